// The internal health LED as the system configuration describes it: its red and amber elements are two
// bits of one general-purpose output byte of the management processor.
#pragma once

#include <cstdint>

namespace thermalbench {

struct InternalHealthLED_DeviceRecord {
  std::uint8_t ioPort = 0;
  std::uint8_t internalRedLedMask = 0;
  std::uint8_t internalRedLedOn = 0;
  std::uint8_t internalAmberLedMask = 0;
  std::uint8_t internalAmberLedOn = 0;
  std::uint8_t isBlue = 0;
  std::uint16_t ioBase = 0;
  bool valid = false;
};

}  // namespace thermalbench
