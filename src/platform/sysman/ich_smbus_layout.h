// The SMBus host controller of the I/O controller hub: the hub's LPC bridge is PCI 8086h:24D0h, the
// SMBus host function 3 of the same device, and its I/O registers lie at the base in configuration word
// 20h (BAR 4) of that function. Configuration byte F2h of the bridge disables functions (bit 3 the
// SMBus host), byte 40h of function 3 is the host configuration (bit 2: I2C mode).
#pragma once

#include <cstdint>

namespace ichsmbus {

inline constexpr std::uint16_t vendorId = 0x8086;
inline constexpr std::uint16_t bridgeDeviceId = 0x24D0;
inline constexpr std::uint8_t hostFunction = 3;
inline constexpr std::uint8_t baseWordIndex = 0x10;  // byte offset 20h
inline constexpr std::uint8_t functionDisable = 0xF2;
inline constexpr std::uint8_t smbusDisabled = 0x08;
inline constexpr std::uint8_t hostConfiguration = 0x40;
inline constexpr std::uint8_t i2cMode = 0x04;
inline constexpr std::uint32_t delayPort = 0x84;

// Registers from the I/O base.
inline constexpr std::uint32_t status = 0;
inline constexpr std::uint32_t control = 2;
inline constexpr std::uint32_t command = 3;
inline constexpr std::uint32_t address = 4;  // 8-bit slave address, bit 0 = read
inline constexpr std::uint32_t data0 = 5;
inline constexpr std::uint32_t data1 = 6;
inline constexpr std::uint32_t range = 0x10;

// Status bits. A read of the status takes the in-use flag when it was clear (the read still shows it
// clear); writing 1 clears it. Writing 1 to bits 1-4 clears them.
inline constexpr std::uint8_t busy = 0x01;
inline constexpr std::uint8_t completed = 0x02;
inline constexpr std::uint8_t deviceError = 0x04;
inline constexpr std::uint8_t busError = 0x08;
inline constexpr std::uint8_t failed = 0x10;
inline constexpr std::uint8_t inUse = 0x40;

// Control: bit 6 starts the command in bits 4-2: 001b byte (the command register is the only byte
// sent, or read), 010b byte data (command, then data 0 written or read).
inline constexpr std::uint8_t startByte = 0x44;
inline constexpr std::uint8_t startByteData = 0x48;
inline constexpr std::uint8_t startBit = 0x40;
inline constexpr std::uint8_t commandMask = 0x1C;
inline constexpr std::uint8_t commandByte = 0x04;
inline constexpr std::uint8_t commandByteData = 0x08;

}  // namespace ichsmbus
