#include "vm/iml/propertydata.h"

#include "common/config/fileutils.h"

Data* IntegerMetaDataImpl::CreateData() { return new IntegerDataImpl(this); }

EnumMetaDataImpl::EnumMetaDataImpl(const std::string& name, EnumEntry* const* entryList) : name(name) {
  while (entryList && entryList[count]) ++count;
  entries = new EnumEntry*[count];
  for (uint32_t i = 0; i < count; ++i) entries[i] = entryList[i];
}

EnumMetaDataImpl::~EnumMetaDataImpl() {
  for (uint32_t i = 0; i < count; ++i) delete entries[i];
  delete[] entries;
}

std::string EnumMetaDataImpl::GetOptionText(uint32_t index) {
  return index < count ? entries[index]->text : "ParseError";
}

int32_t EnumMetaDataImpl::GetOptionValue(uint32_t index) { return index < count ? entries[index]->value : 0; }

uint32_t EnumMetaDataImpl::FindOption(int32_t value) {
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i]->value == value) return i;
  return NoOption;
}

Data* EnumMetaDataImpl::CreateData() { return new EnumDataImpl(this); }

Data* StringMetaDataImpl::CreateData() { return new StringDataImpl(this); }

Data* TimeStampMetaDataImpl::CreateData() { return new TimeStampDataImpl(this); }

std::string IntegerDataImpl::GetText() { return std::to_string(GetValue()); }

std::string EnumDataImpl::GetText() {
  auto* type = dynamic_cast<EnumMetaData*>(GetMetaData());
  if (!type) return "ParseError";
  return type->GetOptionText(type->FindOption(GetValue()));
}

std::string TimeStampDataImpl::GetText() {
  return formatString("%d/%02d/%02d %d:%02d\n", month, day, year, hour, minute);
}
