#include "vm/iml/imlmodel.h"

#include <stdexcept>

IMLClassImpl::~IMLClassImpl() {
  for (auto& entry : recordTypes) delete entry.second;
}

Enumeration<IMLRecordType*>& IMLClassImpl::GetRecordTypes(Enumeration<IMLRecordType*>& out) {
  out.Attach(new ContainerMappedEnum<Map>(recordTypes));
  return out;
}

IMLRecordType* IMLClassImpl::GetRecordType(uint32_t code) {
  auto it = recordTypes.find(code);
  return it == recordTypes.end() ? nullptr : it->second;
}

void IMLClassImpl::AddRecordType(IMLRecordType* recordType) {
  if (auto* settable = dynamic_cast<IMLRecordTypeImpl*>(recordType)) settable->SetClass(this);
  IMLRecordType*& slot = recordTypes[recordType->GetCode()];
  if (slot != recordType) delete slot;  // the map owns what it replaces
  slot = recordType;
}

IMLClassImpl* CreateIMLClass(const std::string& name, int32_t number) { return new IMLClassImpl(name, number); }

IMLRecordTypeImpl* CreateIMLRecordType(const std::string& name, int32_t code) {
  return new IMLRecordTypeImpl(code, new StructMetaDataImpl(name));
}

StructMetaDataImpl* CreateStructMetaData(const std::string& name) { return new StructMetaDataImpl(name); }

PropertyMetaDataImpl* CreatePropertyMetaData(const std::string& name, MetaData* type, Mapper* mapper) {
  return new PropertyMetaDataImpl(type, name, mapper);
}

SchemaBuilder& SchemaBuilder::AddClass(IMLClassImpl* cls) {
  classes.push_back(cls);
  currentClass = cls;
  return *this;
}

SchemaBuilder& SchemaBuilder::AddRecordType(IMLRecordTypeImpl* recordType) {
  StructMetaData* structure = recordType->GetStructMetaData();
  for (PropertyMetaDataImpl* shared : types.SharedProperties()) structure->AddProperty(new DeletableProxy(shared));
  if (currentClass) currentClass->AddRecordType(recordType);
  currentRecordType = recordType;
  currentStruct = static_cast<StructMetaDataImpl*>(structure);
  return *this;
}

SchemaBuilder& SchemaBuilder::AddProperty(PropertyMetaData* property) {
  if (!currentStruct) {
    delete property;  // taken over like any other, so not left behind
    throw std::logic_error("SchemaBuilder::AddProperty without a current structure");
  }
  currentStruct->AddProperty(property);
  return *this;
}

SchemaBuilder& SchemaBuilder::SetCurrentStruct(StructMetaDataImpl* structure) {
  currentStruct = structure;
  return *this;
}

namespace {

uint32_t readLittleEndian(const unsigned char* entry, size_t size, size_t at, size_t width) {
  if (at > size || width > size - at) throw std::runtime_error("Field outside the record");
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(entry[at + i]) << (8 * i);
  return value;
}

}  // namespace

IMLRecordImpl* DecodeIMLEntry(const unsigned char* entry, size_t size,
                              const std::function<IMLClass*(int32_t)>& findClass, IMLRecordType* fallback) {
  auto number = static_cast<int32_t>(readLittleEndian(entry, size, IMLClassOffset, 2));
  uint32_t code = readLittleEndian(entry, size, IMLCodeOffset, 2);
  uint32_t eventNumber = readLittleEndian(entry, size, IMLEntryNumberOffset, 4);
  IMLClass* cls = findClass ? findClass(number) : nullptr;
  IMLRecordType* recordType = cls ? cls->GetRecordType(code) : nullptr;
  if (!recordType) recordType = fallback;

  auto* data = new StructDataImpl(recordType->GetStructMetaData());
  auto* record = new IMLRecordImpl(recordType, data, eventNumber);
  try {
    populateStructData(data, recordType->GetStructMetaData());
    StructMapper(0).Load(entry, size, data, 0);
  } catch (...) {
    delete record;
    throw;
  }
  return record;
}
