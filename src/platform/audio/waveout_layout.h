// The wave output devices' capability record as the multimedia service answers it, byte for byte, and
// its result codes.
#pragma once

#include <cstdint>

namespace platform {
namespace waveout {
inline constexpr std::uint32_t noError = 0, errorError = 1, errorBadDeviceId = 2, errorInvalidParam = 11;
// Format flags: rate (11025, 22050, 44100 Hz), channels, bits, in the service's order.
inline constexpr std::uint32_t format1M08 = 0x1, format1S08 = 0x2, format1M16 = 0x4, format1S16 = 0x8,
                               format2M08 = 0x10, format2S08 = 0x20, format2M16 = 0x40, format2S16 = 0x80,
                               format4M08 = 0x100, format4S08 = 0x200, format4M16 = 0x400, format4S16 = 0x800;
inline constexpr std::uint32_t supportVolume = 0x4, supportLrVolume = 0x8;
}  // namespace waveout

#pragma pack(push, 1)
struct WaveOutCaps {
  std::uint16_t manufacturerId;
  std::uint16_t productId;
  std::uint32_t driverVersion;
  char productName[32];  // NUL-terminated
  std::uint32_t formats;
  std::uint16_t channels;
  std::uint16_t reserved;
  std::uint32_t support;
};
#pragma pack(pop)
static_assert(sizeof(WaveOutCaps) == 52, "the service's capability record");

}  // namespace platform
