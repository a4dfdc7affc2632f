// Raw sensor readings turned into values in their units by the factors of a full sensor record, and
// fixed-width integers stored as their wire bytes in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/noncopyable.hpp>

enum Endianness { BigEndian = 0, LittleEndian = 1 };

template <std::size_t LENGTH>
struct MultiByteValue;
template <>
struct MultiByteValue<1> {
  using type = unsigned char;
};
template <>
struct MultiByteValue<2> {
  using type = unsigned short;
};
template <>
struct MultiByteValue<4> {
  using type = unsigned int;
};

// Exactly its LENGTH bytes, so it can stand as a field of a packed record.
template <std::size_t LENGTH, int ORDER>
class MultiByte {
 public:
  using Value = typename MultiByteValue<LENGTH>::type;
  MultiByte() : bytes_{} {}
  explicit MultiByte(Value value) : bytes_{} {
    for (std::size_t ii = 0; ii < LENGTH; ++ii) bytes_[ii] = static_cast<unsigned char>(value >> getShift(ii));
  }
  Value getValue() const {
    Value value = 0;
    for (std::size_t ii = 0; ii < LENGTH; ++ii) value = static_cast<Value>(value | Value(bytes_[ii]) << getShift(ii));
    return value;
  }
  // std::out_of_range past the last byte; std::invalid_argument for an order that is neither.
  static std::size_t getShift(const std::size_t& ii) {
    if (ii >= LENGTH)
      throw std::out_of_range("MultiByte::getShift: ii (" + std::to_string(ii) + ") must be < LENGTH (" +
                              std::to_string(LENGTH) + ")");
    if (ORDER == BigEndian) return (LENGTH - 1 - ii) * 8;
    if (ORDER == LittleEndian) return ii * 8;
    throw std::invalid_argument("MultiByte::getShift: Unknown Endianness value " + std::to_string(ORDER) + "!");
  }
  const unsigned char* bytes() const { return bytes_; }

 private:
  unsigned char bytes_[LENGTH];
};
static_assert(sizeof(MultiByte<2, LittleEndian>) == 2 && sizeof(MultiByte<4, LittleEndian>) == 4);

namespace IPMI {

class SensorReadingHelper : boost::noncopyable {
 public:
  virtual ~SensorReadingHelper() = default;
  // `record` is a whole Get SDR answer (completion code, next record id, the record). A record other
  // than a full sensor record, or one without an analog reading, gives the raw value.
  virtual double getComputedReading(const std::vector<unsigned char>& record, unsigned char raw);
};

}  // namespace IPMI
