// The system's small WMI client: connect to one namespace, run one WQL query, step through the objects
// it returns and read their properties into typed values. Nothing throws; results are WMI's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/wmi.h"

inline constexpr std::int32_t WBEM_S_NO_ERROR = 0;
inline constexpr std::int32_t WBEM_E_FAILED = static_cast<std::int32_t>(0x80041001u);

class WmiClass {
 public:
  // Names, the namespace and the query hold at most this many characters.
  static constexpr std::size_t maxText = 1024;

  explicit WmiClass(const char* nameSpace);
  virtual ~WmiClass();
  WmiClass(const WmiClass&) = delete;
  WmiClass& operator=(const WmiClass&) = delete;

  bool isConnected() const { return connected_; }
  // The query's result; 1 when not connected; 0 when the text cannot be taken (then Next finds nothing).
  std::int32_t ExecQuery(const char* query);
  // 1 when an object was fetched and is now current, 0 when none is left.
  std::uint32_t Next();

  // 0 when the value was read and converted; WBEM_E_FAILED when the name cannot be taken, there is no
  // current object, the property is empty or null, or its type does not convert to the target's.
  template <typename T>
  std::int32_t GetProperty(const char* name, T& value) {
    if (!read(name)) return WBEM_E_FAILED;
    return GetVariantValue(value);
  }
  // The text converted to UTF-8 into the caller's buffer of `capacity` bytes, NUL included; the result
  // is 0 on success with `length` the converted length (0 when it does not fit).
  std::int32_t GetProperty(const char* name, char* buffer, std::size_t capacity, std::size_t& length);
  // The elements of a one-dimensional array of bytes, at most `capacity` of them; `count` gets how many
  // were copied.
  std::int32_t GetProperty(const char* name, std::uint8_t* buffer, std::size_t capacity, std::size_t& count);
  // The elements of an array of 16-bit values, at most `capacity`; an empty array sets the first to 7.
  std::int32_t GetPropertyArray(const char* name, std::uint16_t* values, std::size_t capacity);

  std::int32_t GetVariantValue(std::int8_t& value) const;
  std::int32_t GetVariantValue(char& value) const;
  std::int32_t GetVariantValue(std::uint8_t& value) const;
  std::int32_t GetVariantValue(std::int16_t& value) const;
  std::int32_t GetVariantValue(std::uint16_t& value) const;
  std::int32_t GetVariantValue(std::int32_t& value) const;
  std::int32_t GetVariantValue(std::uint32_t& value) const;
  std::int32_t GetVariantValue(std::int64_t& value) const;
  std::int32_t GetVariantValue(std::uint64_t& value) const;
  std::int32_t GetVariantValue(float& value) const;
  std::int32_t GetVariantValue(double& value) const;
  std::int32_t GetVariantValue(bool& value) const;
  // A text of more than 1,023 UTF-8 bytes gives an empty string. A 64-bit integer reads as its decimal
  // text too, as WMI hands those over, whichever provider made it.
  std::int32_t GetVariantValue(std::string& value) const;

 private:
  bool read(const char* name);
  template <typename T>
  std::int32_t integerValue(T& value) const;

  bool connected_ = false;
  std::string nameSpace_;
  bool queried_ = false;
  std::vector<platform::WmiObject> results_;
  std::size_t next_ = 0;
  std::unique_ptr<platform::WmiObject> current_;
  platform::WmiValue value_;
};
