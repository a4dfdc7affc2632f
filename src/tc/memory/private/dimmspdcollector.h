// The SPD configuration record every SPD path fills (the health driver's reply layout, 638 bytes,
// little-endian), and the process-wide answers of the management processor's memory-module path.
#pragma once

#include <cstdint>
#include <string>

namespace spdrecord {

inline constexpr std::size_t size = 638;
inline constexpr std::size_t cartIdOffset = 0;
inline constexpr std::size_t moduleOffset = 4;
inline constexpr std::size_t presentOffset = 12;
inline constexpr std::size_t validOffset = 122;
inline constexpr std::size_t imageOffset = 126;
inline constexpr std::size_t imageSize = 512;

inline std::uint32_t get(const std::uint8_t* record, std::size_t at) {
  return record[at] | record[at + 1] << 8 | record[at + 2] << 16 | static_cast<std::uint32_t>(record[at + 3]) << 24;
}
inline void put(std::uint8_t* record, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace spdrecord

// SPD byte 2 of 8 (DDR2), 11 (DDR3) or 12 (DDR4).
bool IsValidSpdImage(const std::uint8_t* image);

// The files the collection writes in the current directory.
inline constexpr const char* dimmConfigLogName = "dimmConfig.log";
inline constexpr const char* dimmExcludeLogName = "DimmVendorExcludeParts.log";

namespace rambench::detail {
// Forgets the memory-module capability and list the process keeps.
void resetDwekSpdForTests();
}  // namespace rambench::detail
