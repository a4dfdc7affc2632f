#include "tc/sysman/cooling/superio.h"

#include "vm/hardware/portio.h"

namespace superio {
namespace {
constexpr std::uint32_t indexPort = 0x2E, dataPort = 0x2F;
}  // namespace

void EnterConfigMode() {
  IoportOutByte(indexPort, 0x55);
  IoportOutByte(indexPort, 0x07);
  IoportOutByte(dataPort, 0x08);
}

void ExitConfigMode() { IoportOutByte(indexPort, 0xAA); }

std::uint16_t ReadHwmBaseAddress() {
  IoportOutByte(indexPort, 0x60);
  const std::uint8_t high = IoportInByte(dataPort);
  IoportOutByte(indexPort, 0x61);
  const std::uint8_t low = IoportInByte(dataPort);
  return static_cast<std::uint16_t>(high << 8 | low);
}

std::uint8_t ReadHwmRegister(std::uint16_t base, std::uint8_t index) {
  IoportOutByte(base, index);
  return IoportInByte(base + 1u);
}

void WriteHwmRegister(std::uint16_t base, std::uint8_t index, std::uint8_t value) {
  IoportOutByte(base, index);
  IoportOutByte(base + 1u, value);
}

}  // namespace superio
