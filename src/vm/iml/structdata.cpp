#include "vm/iml/structdata.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

PropertyMetaData::PropertyMetaData() {
  static std::atomic<std::uint64_t> made{0};
  creationOrder = made++;
}

PropertyMetaDataImpl::~PropertyMetaDataImpl() { delete mapper; }

StructMetaDataImpl::~StructMetaDataImpl() {
  for (auto& entry : properties) delete entry.second;
}

Enumeration<PropertyMetaData*>& StructMetaDataImpl::GetProperties(Enumeration<PropertyMetaData*>& out) {
  out.Attach(new ContainerMappedEnum<Map>(properties));
  return out;
}

PropertyMetaData* StructMetaDataImpl::FindProperty(const std::string& propertyName) {
  auto it = properties.find(propertyName);
  return it == properties.end() ? nullptr : it->second;
}

void StructMetaDataImpl::AddProperty(PropertyMetaData* property) {
  PropertyMetaData*& slot = properties[property->GetName()];
  if (slot != property) delete slot;
  slot = property;
}

StructDataImpl::~StructDataImpl() {
  for (auto& entry : properties) delete entry.second;
}

void StructDataImpl::SetProperty(PropertyMetaData* property, PropertyData* value) {
  PropertyData*& slot = properties[property];
  if (slot != value) delete slot;
  slot = value;
}

Enumeration<PropertyData*>& StructDataImpl::GetProperties(Enumeration<PropertyData*>& out) {
  out.Attach(new ContainerMappedEnum<Map>(properties));
  return out;
}

PropertyData* StructDataImpl::FindProperty(const std::string& propertyName) {
  PropertyMetaData* property = type ? type->FindProperty(propertyName) : nullptr;
  if (!property) return nullptr;
  auto it = properties.find(property);
  return it == properties.end() ? nullptr : it->second;
}

void populateStructData(StructDataImpl* data, StructMetaData* type) {
  Enumeration<PropertyMetaData*> all;
  type->GetProperties(all);
  while (all.HasMoreElements()) {
    PropertyMetaData* property = all.NextElement();
    MetaData* kind = property->GetType();
    Data* value = nullptr;
    // Enumeration before integer: an enumeration type is no integer type, but its value is an integer.
    if (dynamic_cast<EnumMetaData*>(kind)) {
      value = new EnumDataImpl(kind);
    } else if (dynamic_cast<IntegerMetaData*>(kind)) {
      value = new IntegerDataImpl(kind);
    } else if (dynamic_cast<TimeStampMetaData*>(kind)) {
      value = new TimeStampDataImpl(kind);
    } else if (dynamic_cast<StringMetaData*>(kind)) {
      value = new StringDataImpl(kind);
    } else if (auto* nested = dynamic_cast<StructMetaData*>(kind)) {
      auto* structValue = new StructDataImpl(nested);
      populateStructData(structValue, nested);
      value = structValue;
    }
    data->SetProperty(property, new PropertyDataImpl(value, property));
  }
}

size_t MapperBase::FieldAt(size_t size, uint32_t base, size_t width) const {
  size_t at = static_cast<size_t>(base) + offset;
  if (at > size || width > size - at) throw std::runtime_error("Field outside the record");
  return at;
}

namespace {

// The value as its kind; a value of another kind raises the mapper's error.
template <typename Kind>
Kind* as(Data* data, const char* error) {
  auto* value = dynamic_cast<Kind*>(data);
  if (!value) throw std::runtime_error(error);
  return value;
}

IntegerData* asInteger(Data* data) { return as<IntegerData>(data, "Data not an IntegerProperty"); }
StringData* asString(Data* data) { return as<StringData>(data, "Data not a StringData"); }
TimeStampData* asTimeStamp(Data* data) { return as<TimeStampData>(data, "Data not a TimeStampData"); }
StructData* asStruct(Data* data) { return as<StructData>(data, "Data not a StructData"); }

// Every property a structure type holds carries a mapper.
Mapper* mapperOf(PropertyData* value) {
  auto* property = dynamic_cast<PropertyMetaDataInternal*>(value->GetPropertyMetaData());
  if (!property || !property->GetMapper()) throw std::runtime_error("Property without a mapper");
  return property->GetMapper();
}

}  // namespace

template <typename T>
void IntMapper<T>::Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  IntegerData* value = asInteger(data);
  size_t at = FieldAt(size, base, sizeof(T));
  auto bits = static_cast<uint32_t>(value->GetValue());
  for (size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<unsigned char>(bits >> (8 * i));
}

template <typename T>
void IntMapper<T>::Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  IntegerData* value = asInteger(data);
  size_t at = FieldAt(size, base, sizeof(T));
  uint32_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  value->SetValue(static_cast<int32_t>(bits));
}

template class IntMapper<unsigned char>;
template class IntMapper<unsigned short int>;
template class IntMapper<unsigned int>;

void StringMapper::Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  std::string text = asString(data)->GetText();
  size_t at = FieldAt(size, base, text.size() + 1);
  std::memcpy(bytes + at, text.c_str(), text.size() + 1);
}

void StringMapper::Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  StringData* value = asString(data);
  size_t at = FieldAt(size, base, 1);
  size_t end = at;
  while (end < size && bytes[end] != 0) ++end;
  value->SetValue(std::string(reinterpret_cast<const char*>(bytes + at), end - at));
}

void TimeStampMapper::Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  TimeStampData* value = asTimeStamp(data);
  size_t at = FieldAt(size, base, 6);
  int32_t year = value->GetYear();
  const int32_t fields[6] = {year / 100,       year % 100,         value->GetMonth(),
                             value->GetDay(), value->GetHour(), value->GetMinute()};
  for (size_t i = 0; i < 6; ++i) bytes[at + i] = static_cast<unsigned char>(fields[i] & 0xFF);
}

void TimeStampMapper::Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  TimeStampData* value = asTimeStamp(data);
  const unsigned char* b = bytes + FieldAt(size, base, 6);
  value->SetYear(b[0] * 100 + b[1]);
  value->SetMonth(b[2]);
  value->SetDay(b[3]);
  value->SetHour(b[4]);
  value->SetMinute(b[5]);
}

namespace {

// Calls step with each property value of a structure value and that property's mapper.
template <typename Step>
void eachField(Data* data, Step step) {
  Enumeration<PropertyData*> values;
  asStruct(data)->GetProperties(values);
  while (values.HasMoreElements()) {
    PropertyData* value = values.NextElement();
    step(*mapperOf(value), value->GetData());
  }
}

}  // namespace

void StructMapper::Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  eachField(data, [&](Mapper& field, Data* value) { field.Store(bytes, size, value, base + offset); });
}

void StructMapper::Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) {
  eachField(data, [&](Mapper& field, Data* value) { field.Load(bytes, size, value, base + offset); });
}
