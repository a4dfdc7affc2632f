#include "vm/hardware/wmiclass.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vm/hardware/machinehardware.h"

namespace {

bool isInteger(platform::WmiType type) {
  switch (type) {
    case platform::WmiType::Int8: case platform::WmiType::UInt8: case platform::WmiType::Int16:
    case platform::WmiType::UInt16: case platform::WmiType::Int32: case platform::WmiType::UInt32:
    case platform::WmiType::Int64: case platform::WmiType::UInt64: case platform::WmiType::Boolean: return true;
    default: return false;
  }
}

bool isReal(platform::WmiType type) {
  return type == platform::WmiType::Real32 || type == platform::WmiType::Real64;
}

bool takeable(const char* text) { return text && std::strlen(text) <= WmiClass::maxText; }

// WMI hands a 64-bit value over as its decimal text, whichever provider made it; the other values
// keep their own types.
bool asText(const platform::WmiValue& value, std::string& text) {
  switch (value.type) {
    case platform::WmiType::String: text = value.text; return true;
    case platform::WmiType::Int64: text = std::to_string(value.integer); return true;
    case platform::WmiType::UInt64: text = std::to_string(static_cast<std::uint64_t>(value.integer)); return true;
    default: return false;
  }
}

}  // namespace

WmiClass::WmiClass(const char* nameSpace) {
  // The service the objects come from is part of the machine description.
  vm::installMachineHardware();
  if (!takeable(nameSpace)) return;
  if (!platform::wmiNamespaceExists(nameSpace)) return;
  nameSpace_ = nameSpace;
  connected_ = true;
}

WmiClass::~WmiClass() = default;

std::int32_t WmiClass::ExecQuery(const char* query) {
  if (!connected_) return 1;
  if (!takeable(query)) return 0;
  queried_ = true;
  next_ = 0;
  return static_cast<std::int32_t>(platform::wmiQuery(nameSpace_, query, results_));
}

std::uint32_t WmiClass::Next() {
  current_.reset();
  if (!queried_ || next_ >= results_.size()) return 0;
  current_ = std::make_unique<platform::WmiObject>(results_[next_++]);
  return 1;
}

bool WmiClass::read(const char* name) {
  if (!current_ || !takeable(name)) return false;
  value_ = platform::WmiValue{};
  if (const platform::WmiValue* v = current_->find(name)) value_ = *v;
  return value_.type != platform::WmiType::Empty && value_.type != platform::WmiType::Null;
}

template <typename T>
std::int32_t WmiClass::integerValue(T& value) const {
  if (!isInteger(value_.type)) return WBEM_E_FAILED;
  value = static_cast<T>(value_.integer);
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetVariantValue(std::int8_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(char& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::uint8_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::int16_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::uint16_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::int32_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::uint32_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::int64_t& value) const { return integerValue(value); }
std::int32_t WmiClass::GetVariantValue(std::uint64_t& value) const { return integerValue(value); }

std::int32_t WmiClass::GetVariantValue(float& value) const {
  if (isReal(value_.type)) value = static_cast<float>(value_.real);
  else if (isInteger(value_.type)) value = static_cast<float>(value_.integer);
  else return WBEM_E_FAILED;
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetVariantValue(double& value) const {
  if (isReal(value_.type)) value = value_.real;
  else if (isInteger(value_.type)) value = static_cast<double>(value_.integer);
  else return WBEM_E_FAILED;
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetVariantValue(bool& value) const {
  if (!isInteger(value_.type)) return WBEM_E_FAILED;
  value = value_.integer != 0;
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetVariantValue(std::string& value) const {
  std::string text;
  if (!asText(value_, text)) return WBEM_E_FAILED;
  value = text.size() > maxText - 1 ? std::string() : text;
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetProperty(const char* name, char* buffer, std::size_t capacity, std::size_t& length) {
  length = 0;
  std::string text;
  if (!read(name) || !asText(value_, text)) return WBEM_E_FAILED;
  if (buffer && text.size() < capacity) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    length = text.size();
  }
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetProperty(const char* name, std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
  count = 0;
  if (!current_ || !takeable(name)) return WBEM_E_FAILED;
  // Read where it lies: the array may be a whole firmware table.
  const platform::WmiValue* v = current_->find(name);
  if (!v || v->type != platform::WmiType::Array || !isInteger(v->elementType)) return WBEM_E_FAILED;
  if (!v->bytes.empty()) {
    count = buffer ? std::min(capacity, v->bytes.size()) : 0;
    if (count) std::memcpy(buffer, v->bytes.data(), count);
    return WBEM_S_NO_ERROR;
  }
  for (const platform::WmiValue& e : v->elements) {
    if (count >= capacity || !buffer) break;
    buffer[count++] = static_cast<std::uint8_t>(e.integer);
  }
  return WBEM_S_NO_ERROR;
}

std::int32_t WmiClass::GetPropertyArray(const char* name, std::uint16_t* values, std::size_t capacity) {
  if (!current_ || !takeable(name)) return WBEM_E_FAILED;
  const platform::WmiValue* v = current_->find(name);
  if (!v || v->type != platform::WmiType::Array) return WBEM_E_FAILED;
  if (!v->bytes.empty()) {
    for (std::size_t i = 0; i < v->bytes.size() && i < capacity && values; ++i) values[i] = v->bytes[i];
    return WBEM_S_NO_ERROR;
  }
  if (v->elements.empty()) {
    if (values && capacity > 0) values[0] = 7;
    return WBEM_S_NO_ERROR;
  }
  for (std::size_t i = 0; i < v->elements.size() && i < capacity && values; ++i)
    if (isInteger(v->elements[i].type)) values[i] = static_cast<std::uint16_t>(v->elements[i].integer);
  return WBEM_S_NO_ERROR;
}
