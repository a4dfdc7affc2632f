// Little-endian fields of byte buffers (request and reply layouts, firmware tables, images), read and
// written at any alignment.
#pragma once

#include <cstdint>

namespace platform {

inline std::uint16_t readLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(readLe16(p)) | static_cast<std::uint32_t>(readLe16(p + 2)) << 16;
}
inline std::uint64_t readLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(readLe32(p)) | static_cast<std::uint64_t>(readLe32(p + 4)) << 32;
}
inline void writeLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
  writeLe16(p, static_cast<std::uint16_t>(value));
  writeLe16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace platform
