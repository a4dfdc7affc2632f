// The SPD configuration record every SPD path fills (the health driver's reply layout, 638 bytes,
// little-endian), and the process-wide answers of the management processor's memory-module path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sysman/health_driver_layout.h"

namespace spdrecord {

inline constexpr std::size_t size = healthdriver::spdInfoSize;
inline constexpr std::size_t cartIdOffset = healthdriver::spdInfoCartOffset;
inline constexpr std::size_t moduleOffset = healthdriver::spdInfoModuleOffset;
inline constexpr std::size_t presentOffset = healthdriver::spdInfoPresentOffset;
inline constexpr std::size_t validOffset = healthdriver::spdInfoValidOffset;
inline constexpr std::size_t imageOffset = healthdriver::spdInfoImageOffset;
inline constexpr std::size_t imageSize = healthdriver::spdInfoImageSize;

inline std::uint32_t get(const std::uint8_t* record, std::size_t at) {
  return record[at] | record[at + 1] << 8 | record[at + 2] << 16 | static_cast<std::uint32_t>(record[at + 3]) << 24;
}
inline void put(std::uint8_t* record, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace spdrecord

// SPD byte 2 of 8 (DDR2), 11 (DDR3) or 12 (DDR4).
bool IsValidSpdImage(const std::uint8_t* image);
// A DDR4 image (512 bytes) whose upper page the module did not give.
bool SpdUpperPageMissing(const std::uint8_t* image);

// The files the collection writes in the write directory (memoryFilePath).
inline constexpr const char* dimmConfigLogName = "dimmConfig.log";
inline constexpr const char* dimmExcludeLogName = "DimmVendorExcludeParts.log";

// The caption of the error the collection ends with when a module's SPD does not read or a list file
// fails its decoding, and the texts of a socket's failed read.
inline constexpr const char* spdNotDecodedCaption = "DIMM SPD not decoded";
inline constexpr const char* spdNotReadText = "SPD read failed";
inline constexpr const char* spdUpperPageMissingText = "the DDR4 SPD's upper page (bytes 256-511) is missing";

namespace rambench::detail {
// Forgets the memory-module capability and list the process keeps.
void resetDwekSpdForTests();
}  // namespace rambench::detail
