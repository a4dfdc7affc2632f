// Named properties, structures of them and the mappers that carry their values to and from the record
// bytes of the health driver. One StructMapper call walks a whole structure; each property's mapper
// reads or writes its field at the enclosing structure's base plus its own offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "vm/iml/enumeration.h"
#include "vm/iml/propertydata.h"

class Mapper;

// ---- property descriptions ----

class PropertyMetaData {
 public:
  virtual MetaData* GetType() = 0;  // shared, not owned
  virtual std::string GetName() = 0;
  virtual ~PropertyMetaData() = default;
  // The order the properties were made in (the schema's), which a structure's values are listed in.
  std::uint64_t CreationOrder() const { return creationOrder; }

 protected:
  PropertyMetaData();

 private:
  std::uint64_t creationOrder;
};

class PropertyMetaDataInternal : public PropertyMetaData {
 public:
  virtual Mapper* GetMapper() = 0;
};

class PropertyMetaDataImpl : public PropertyMetaDataInternal {
 public:
  // Owns the mapper, not the type.
  PropertyMetaDataImpl(MetaData* type, const std::string& name, Mapper* mapper)
      : type(type), name(name), mapper(mapper) {}
  PropertyMetaDataImpl(const PropertyMetaDataImpl&) = delete;
  PropertyMetaDataImpl& operator=(const PropertyMetaDataImpl&) = delete;
  ~PropertyMetaDataImpl() override;
  MetaData* GetType() override { return type; }
  std::string GetName() override { return name; }
  Mapper* GetMapper() override { return mapper; }

 private:
  MetaData* type;
  std::string name;
  Mapper* mapper;
};

// Lets one shared property sit in many structure types: destroying the proxy leaves the target alive.
class DeletableProxy : public PropertyMetaDataInternal {
 public:
  explicit DeletableProxy(PropertyMetaDataImpl* target) : target(target) {}
  MetaData* GetType() override { return target->GetType(); }
  std::string GetName() override { return target->GetName(); }
  Mapper* GetMapper() override { return target->GetMapper(); }

 private:
  PropertyMetaDataImpl* target;  // not owned
};

// ---- property values ----

class PropertyData {
 public:
  virtual Data* GetData() = 0;
  virtual PropertyMetaData* GetPropertyMetaData() = 0;
  virtual ~PropertyData() = default;
};

class PropertyDataImpl : public virtual PropertyData {
 public:
  // Owns the value (null for a type of no known kind), not the property.
  PropertyDataImpl(Data* value, PropertyMetaData* property) : value(value), property(property) {}
  PropertyDataImpl(const PropertyDataImpl&) = delete;
  PropertyDataImpl& operator=(const PropertyDataImpl&) = delete;
  ~PropertyDataImpl() override { delete value; }
  Data* GetData() override { return value; }
  PropertyMetaData* GetPropertyMetaData() override { return property; }

 private:
  Data* value;
  PropertyMetaData* property;
};

// ---- structures ----

class StructMetaData : public virtual MetaData {
 public:
  virtual uint32_t GetPropertyCount() = 0;
  // In name order.
  virtual Enumeration<PropertyMetaData*>& GetProperties(Enumeration<PropertyMetaData*>& out) = 0;
  virtual PropertyMetaData* FindProperty(const std::string& name) = 0;
  virtual void AddProperty(PropertyMetaData* property) = 0;
};

class StructMetaDataImpl : public StructMetaData {
 public:
  explicit StructMetaDataImpl(const std::string& name) : name(name) {}
  StructMetaDataImpl(const StructMetaDataImpl&) = delete;
  StructMetaDataImpl& operator=(const StructMetaDataImpl&) = delete;
  ~StructMetaDataImpl() override;
  std::string GetName() override { return name; }
  uint32_t GetPropertyCount() override { return static_cast<uint32_t>(properties.size()); }
  Enumeration<PropertyMetaData*>& GetProperties(Enumeration<PropertyMetaData*>& out) override;
  PropertyMetaData* FindProperty(const std::string& name) override;
  // Takes the property over; one of the same name already held is destroyed (a proxy only itself), so
  // a structure type is complete before values are made from it.
  void AddProperty(PropertyMetaData* property) override;

 private:
  using Map = std::map<std::string, PropertyMetaData*>;
  std::string name;
  Map properties;  // owned
};

class StructData : public virtual Data {
 public:
  virtual Enumeration<PropertyData*>& GetProperties(Enumeration<PropertyData*>& out) = 0;
  virtual PropertyData* FindProperty(const std::string& name) = 0;
};

class StructDataImpl : public virtual StructData {
 public:
  explicit StructDataImpl(StructMetaData* type) : type(type) {}
  StructDataImpl(const StructDataImpl&) = delete;
  StructDataImpl& operator=(const StructDataImpl&) = delete;
  ~StructDataImpl() override;
  // Takes the value over, destroying one held for the property before.
  virtual void SetProperty(PropertyMetaData* property, PropertyData* value);
  MetaData* GetMetaData() override { return type; }
  std::string GetText() override { return ""; }
  Enumeration<PropertyData*>& GetProperties(Enumeration<PropertyData*>& out) override;
  PropertyData* FindProperty(const std::string& name) override;

 private:
  // In the properties' creation order: keyed by address, the values' order followed the heap's.
  struct ByCreation {
    bool operator()(const PropertyMetaData* a, const PropertyMetaData* b) const {
      return a->CreationOrder() < b->CreationOrder();
    }
  };
  using Map = std::map<PropertyMetaData*, PropertyData*, ByCreation>;
  StructMetaData* type;  // not owned; null when built without one
  Map properties;        // owned
};

// One fresh value per property of the type, in its name order: an enumeration, integer, time-stamp,
// string or (populated the same way) structure value by the property type's kind; no value for a type
// of any other kind.
void populateStructData(StructDataImpl* data, StructMetaData* type);

// ---- mappers ----

// Load and Store get the whole record and its size; a field that does not lie within it raises an error
// before a byte or the value changes, as a value of the wrong kind does.
class Mapper {
 public:
  virtual void Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) = 0;
  virtual void Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) = 0;
  virtual ~Mapper() = default;
};

class MapperBase : public Mapper {
 public:
  explicit MapperBase(uint32_t offset) : offset(offset) {}
  uint32_t GetOffset() const { return offset; }

 protected:
  // Position of the field at base; throws unless width bytes from there lie within size.
  size_t FieldAt(size_t size, uint32_t base, size_t width) const;

  uint32_t offset;
};

// A 1-, 2- or 4-byte unsigned little-endian field of an integer (or enumeration) value.
template <typename T>
class IntMapper : public MapperBase {
 public:
  using MapperBase::MapperBase;
  void Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
  void Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
};

extern template class IntMapper<unsigned char>;
extern template class IntMapper<unsigned short int>;
extern template class IntMapper<unsigned int>;

// A NUL-terminated 8-bit string; reading stops at the end of the record when no NUL comes first.
class StringMapper : public MapperBase {
 public:
  using MapperBase::MapperBase;
  void Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
  void Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
};

// Six bytes: century, year within the century, month, day, hour, minute.
class TimeStampMapper : public MapperBase {
 public:
  using MapperBase::MapperBase;
  void Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
  void Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
};

// A nested structure: each property's own mapper at base plus this offset.
class StructMapper : public MapperBase {
 public:
  using MapperBase::MapperBase;
  void Store(unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
  void Load(const unsigned char* bytes, size_t size, Data* data, uint32_t base) override;
};
