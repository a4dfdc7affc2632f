// The unit-identification LED as the system configuration describes it: where its state is read and its
// blinking set among the management processor's general-purpose bytes.
#pragma once

#include <cstdint>
#include <string>

namespace thermalbench {

struct UID_DeviceRecord {
  std::string desc;
  std::uint32_t statusPort = 0;
  std::uint8_t statusBitMask = 0;
  bool statusInvert = false;
  std::uint32_t togglePort = 0;
  bool gotBack = false;
  bool lightOnly = false;
  bool backOnly = false;
  bool backFirst = false;
  bool frontOnly = false;
  std::uint8_t blinkGetBitMask = 0;
  std::uint32_t blinkSetBitMask = 0;
  std::uint32_t blinkSetBitInvert = 0;
  std::uint32_t blinkGetBitInvert = 0;
  bool blinkCapable = false;
  bool hasDescription = false;
};

}  // namespace thermalbench
