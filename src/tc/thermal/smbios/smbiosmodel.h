// One object per SMBIOS structure: its type, handle, named and typed properties and the events its checks
// raised. Fields are kept as the firmware wrote them; the formatted area's length alone decides whether a
// field exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/err/eventstatus.h"

class SMBIOS_Handle {
 public:
  SMBIOS_Handle() : value_(0) {}
  explicit SMBIOS_Handle(std::uint16_t value) : value_(value) {}
  std::uint16_t getValue() const { return value_; }
  bool operator==(const SMBIOS_Handle& other) const { return value_ == other.value_; }
  bool operator!=(const SMBIOS_Handle& other) const { return value_ != other.value_; }

 private:
  std::uint16_t value_;
};

typedef boost::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, bool, std::string, SMBIOS_Handle>
    SMBIOS_PropertyValue;

class SMBIOS_Property {
 public:
  // Throws std::invalid_argument for a name that is not a letter followed by letters, digits or '_'.
  SMBIOS_Property(const std::string& name, const SMBIOS_PropertyValue& value);
  virtual ~SMBIOS_Property() = default;
  virtual std::string getName() const { return name_; }
  // "uint8", "uint16", "uint32", "uint64", "bool", "string" or "handle".
  virtual std::string getTypeName() const;
  virtual SMBIOS_PropertyValue getValue() const { return value_; }

 private:
  std::string name_;
  SMBIOS_PropertyValue value_;
};

typedef std::vector<std::uint8_t> SMBIOS_FormattedArea;
typedef std::vector<std::string> SMBIOS_Strings;

class SMBIOS_Structure {
 public:
  typedef std::vector<SMBIOS_Property>::const_iterator PropertyIterator;
  virtual ~SMBIOS_Structure() = default;
  virtual std::uint8_t getType() const = 0;
  virtual SMBIOS_Handle getHandle() const = 0;
  virtual std::size_t getNumberOfProperties() const = 0;
  virtual PropertyIterator propertiesBegin() const = 0;
  virtual PropertyIterator propertiesEnd() const = 0;
  virtual std::vector<EventStatus> getEventStatuses() const = 0;

  // Header present, header length equal to the bytes, no empty string; std::invalid_argument otherwise.
  static void checkForValidArguments(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings);
};

// The members and the decoding every typed structure shares: handle, properties in the order added,
// events in the order raised. A field is added only when it lies wholly inside the formatted area.
class TypedSMBIOS_Structure : public SMBIOS_Structure {
 public:
  SMBIOS_Handle getHandle() const override { return handle_; }
  std::size_t getNumberOfProperties() const override { return properties_.size(); }
  PropertyIterator propertiesBegin() const override { return properties_.begin(); }
  PropertyIterator propertiesEnd() const override { return properties_.end(); }
  std::vector<EventStatus> getEventStatuses() const override { return events_; }

 protected:
  struct StringField {
    const char* name;
    std::size_t offset;
  };
  // The length the version expects: the first threshold, highest first, that the version is not below.
  struct VersionedLength {
    const char* fromVersion;
    std::size_t length;
  };
  static std::size_t expectedLength(const std::string& smbiosVersion, const std::vector<VersionedLength>& lengths);

  TypedSMBIOS_Structure() = default;
  // The common checks, the type check (with the class's own text), the length trace line and the warning
  // for each string field pointing past the string list; then the handle. The area and strings are kept
  // for the add* calls of the constructor that follows.
  void begin(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings,
             const std::string& smbiosVersion, const char* typeError, std::size_t expected,
             const std::vector<StringField>& stringFields);
  // The length check's trace line, for a class that words it its own way.
  static void traceLength(std::uint8_t type, const std::string& smbiosVersion, std::size_t expected,
                          std::size_t actual);

  // True when the field lies wholly inside the formatted area (whose header length is its size).
  bool reaches(std::size_t offset, std::size_t width) const;
  std::uint8_t byteAt(std::size_t offset) const { return (*area_)[offset]; }
  std::uint16_t wordAt(std::size_t offset) const;
  std::uint32_t dwordAt(std::size_t offset) const;
  std::uint64_t qwordAt(std::size_t offset) const;

  void add(const char* name, const SMBIOS_PropertyValue& value) { properties_.push_back(SMBIOS_Property(name, value)); }
  void addString(const char* name, std::size_t offset);
  void addByte(const char* name, std::size_t offset);
  void addWord(const char* name, std::size_t offset);
  void addDword(const char* name, std::size_t offset);
  void addQword(const char* name, std::size_t offset);
  void addHandle(const char* name, std::size_t offset);
  // (field >> shift) & mask from the byte (width 1) or the word (width 2) at `offset`: a Boolean when
  // the mask is 1 and `asBool`, else an 8-bit number, or a 16-bit one when `wide`.
  void addFlag(const char* name, std::size_t offset, std::size_t width, unsigned shift);
  void addBits8(const char* name, std::size_t offset, std::size_t width, unsigned shift, unsigned mask);
  void addBits16(const char* name, std::size_t offset, unsigned shift, unsigned mask);
  // Done decoding: the area and strings are not kept in the object.
  void end() {
    area_ = nullptr;
    strings_ = nullptr;
  }

  // The accessor family: the first property of that name, its value of kind T; empty when there is none.
  template <typename T>
  Optional<T> property(const char* name) const {
    Optional<T> result;
    for (const SMBIOS_Property& p : properties_) {
      if (p.getName() == name) {
        result = boost::get<T>(p.getValue());
        break;
      }
    }
    return result;
  }

 private:
  SMBIOS_Handle handle_;
  std::vector<SMBIOS_Property> properties_;
  std::vector<EventStatus> events_;
  const SMBIOS_FormattedArea* area_ = nullptr;
  const SMBIOS_Strings* strings_ = nullptr;
};

#define OSTREL_SMBIOS_ACCESSOR(kind, name) \
  Optional<kind> name() const { return property<kind>(#name); }

// Every type without a class of its own: its formatted area as hex text and its strings, numbered.
class UnknownSMBIOS_Structure : public SMBIOS_Structure {
 public:
  UnknownSMBIOS_Structure(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings);
  std::uint8_t getType() const override { return type_; }
  SMBIOS_Handle getHandle() const override { return handle_; }
  std::size_t getNumberOfProperties() const override { return properties_.size(); }
  PropertyIterator propertiesBegin() const override { return properties_.begin(); }
  PropertyIterator propertiesEnd() const override { return properties_.end(); }
  std::vector<EventStatus> getEventStatuses() const override { return {}; }

 private:
  std::uint8_t type_ = 0;
  SMBIOS_Handle handle_;
  std::vector<SMBIOS_Property> properties_;
};

class SMBIOS_StructureFactory {
 public:
  // The class of byte 0's type (UnknownSMBIOS_Structure for the rest); std::invalid_argument for an
  // empty formatted area, and whatever the class's constructor throws.
  boost::shared_ptr<SMBIOS_Structure> createStructure(const SMBIOS_FormattedArea& formattedArea,
                                                      const SMBIOS_Strings& strings,
                                                      const std::string& smbiosVersion) const;
};
