// Integrated maintenance log (IML) classes, record types and records, and the builder through which the
// schema tables and the health structures declare their types. An entry's class number and code select
// its record type, a structure type whose properties decode the entry's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vm/iml/enumeration.h"
#include "vm/iml/imlpropertytypes.h"
#include "vm/iml/structdata.h"

class IMLRecordType;

class IMLClass {
 public:
  virtual int32_t GetNumber() = 0;
  virtual std::string GetName() = 0;
  virtual uint32_t GetRecordTypeCount() = 0;
  // In ascending code order.
  virtual Enumeration<IMLRecordType*>& GetRecordTypes(Enumeration<IMLRecordType*>& out) = 0;
  virtual IMLRecordType* GetRecordType(uint32_t code) = 0;  // null when none; adds nothing
  virtual ~IMLClass() = default;
};

class IMLClassImpl : public IMLClass {
 public:
  IMLClassImpl(const std::string& name, int32_t number) : number(number), name(name) {}
  IMLClassImpl(const IMLClassImpl&) = delete;
  IMLClassImpl& operator=(const IMLClassImpl&) = delete;
  ~IMLClassImpl() override;
  int32_t GetNumber() override { return number; }
  std::string GetName() override { return name; }
  uint32_t GetRecordTypeCount() override { return static_cast<uint32_t>(recordTypes.size()); }
  Enumeration<IMLRecordType*>& GetRecordTypes(Enumeration<IMLRecordType*>& out) override;
  IMLRecordType* GetRecordType(uint32_t code) override;
  // Takes the record type over and becomes its class; one held under the same code is destroyed.
  virtual void AddRecordType(IMLRecordType* recordType);

 private:
  using Map = std::map<uint32_t, IMLRecordType*>;
  int32_t number;
  std::string name;
  Map recordTypes;  // owned
};

class IMLRecordType {
 public:
  virtual IMLClass* GetClass() = 0;  // null until a class adds it
  virtual uint32_t GetCode() = 0;
  // Its name is the record type's text.
  virtual StructMetaData* GetStructMetaData() = 0;
  virtual ~IMLRecordType() = default;
};

class IMLRecordTypeImpl : public IMLRecordType {
 public:
  // Owns the structure type.
  IMLRecordTypeImpl(int32_t code, StructMetaDataImpl* structure) : code(code), structure(structure) {}
  IMLRecordTypeImpl(const IMLRecordTypeImpl&) = delete;
  IMLRecordTypeImpl& operator=(const IMLRecordTypeImpl&) = delete;
  ~IMLRecordTypeImpl() override { delete structure; }
  IMLClass* GetClass() override { return owner; }
  uint32_t GetCode() override { return static_cast<uint32_t>(code); }
  StructMetaData* GetStructMetaData() override { return structure; }
  virtual void SetClass(IMLClass* cls) { owner = cls; }

 private:
  int32_t code;
  StructMetaDataImpl* structure;
  IMLClass* owner = nullptr;  // not owned
};

class IMLRecord {
 public:
  virtual int32_t GetIndex() = 0;
  virtual uint32_t GetNumber() = 0;  // the entry's event number
  virtual StructData* GetData() = 0;
  virtual IMLRecordType* GetRecordType() = 0;
  virtual ~IMLRecord() = default;
};

class IMLRecordImpl : public virtual IMLRecord {
 public:
  // Owns the data, not the record type.
  IMLRecordImpl(IMLRecordType* recordType, StructData* data, uint32_t number)
      : number(number), recordType(recordType), data(data) {}
  IMLRecordImpl(const IMLRecordImpl&) = delete;
  IMLRecordImpl& operator=(const IMLRecordImpl&) = delete;
  ~IMLRecordImpl() override { delete data; }
  virtual void SetIndex(int32_t next) { index = next; }
  int32_t GetIndex() override { return index; }
  uint32_t GetNumber() override { return number; }
  StructData* GetData() override { return data; }
  IMLRecordType* GetRecordType() override { return recordType; }

 private:
  int32_t index = -1;
  uint32_t number;
  IMLRecordType* recordType;
  StructData* data;
};

IMLClassImpl* CreateIMLClass(const std::string& name, int32_t number);
// Owning a new, empty structure type of that name.
IMLRecordTypeImpl* CreateIMLRecordType(const std::string& name, int32_t code);
StructMetaDataImpl* CreateStructMetaData(const std::string& name);
PropertyMetaDataImpl* CreatePropertyMetaData(const std::string& name, MetaData* type, Mapper* mapper);

// Declares classes, record types and structures; every operation returns the builder so calls chain.
// The classes it collects are handed on, never owned by the builder.
class SchemaBuilder {
 public:
  // The table whose shared header properties every record type gets.
  explicit SchemaBuilder(IMLPropertyTypes& types) : types(types) {}
  SchemaBuilder& AddClass(IMLClassImpl* cls);
  // Gives the record type the four shared header properties, adds it to the current class (if any) and
  // makes it and its structure current.
  SchemaBuilder& AddRecordType(IMLRecordTypeImpl* recordType);
  // Adds to the current structure, which a record type or SetCurrentStruct must have set.
  SchemaBuilder& AddProperty(PropertyMetaData* property);
  SchemaBuilder& SetCurrentStruct(StructMetaDataImpl* structure);

  const std::vector<IMLClassImpl*>& GetClasses() const { return classes; }
  IMLRecordTypeImpl* GetCurrentRecordType() const { return currentRecordType; }

 private:
  IMLPropertyTypes& types;
  std::vector<IMLClassImpl*> classes;  // not owned
  IMLClassImpl* currentClass = nullptr;
  IMLRecordTypeImpl* currentRecordType = nullptr;
  StructMetaDataImpl* currentStruct = nullptr;
};

// Offsets in the health driver's entry buffer of the header fields that select and number a record.
constexpr size_t IMLEntryNumberOffset = 14;
constexpr size_t IMLClassOffset = 20;
constexpr size_t IMLCodeOffset = 22;
constexpr size_t IMLEntryBufferSize = 331;

// Decodes one entry buffer into a new record: findClass gives the class registered under a number (or
// null), the class the record type of the entry's code; without either, the fallback type is used.
// A field outside the size bytes of the buffer raises a runtime error and no record is made.
IMLRecordImpl* DecodeIMLEntry(const unsigned char* entry, size_t size,
                              const std::function<IMLClass*(int32_t)>& findClass, IMLRecordType* fallback);
