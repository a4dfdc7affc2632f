// The older system-management chip's byte-wide I2C engine, in the I/O space of the management
// processor's PCI function (vendor 0E10h, device B203h, function 0; BAR 0 gives the I/O base), and the
// bus multiplexer beside it. Offsets are from the I/O base.
#pragma once

#include <cstdint>

namespace asmi2c {

inline constexpr std::uint16_t vendorId = 0x0E10;
inline constexpr std::uint16_t deviceId = 0xB203;

inline constexpr std::uint32_t dataRegister = 0x50;
// Written: control; read: status.
inline constexpr std::uint32_t controlRegister = 0x51;
inline constexpr std::uint32_t chipRegister = 0x52;
inline constexpr std::uint32_t chipFlagsRegister = 0xDD;
inline constexpr std::uint32_t resetRegister = 0xE6;
// The engine's ports span this much from the base (the multiplexer lies at an offset the board names).
inline constexpr std::uint32_t range = 0x100;

// Control values.
inline constexpr std::uint8_t idle = 0xC9;            // engine on, idle, acknowledge received bytes
inline constexpr std::uint8_t start = 0xC5;           // START: the data register's address byte goes out
inline constexpr std::uint8_t repeatedStart = 0x45;   // repeated START with the data register's address
inline constexpr std::uint8_t noAcknowledge = 0x40;   // do not acknowledge the next received byte
inline constexpr std::uint8_t stop = 0xC3;            // STOP
inline constexpr std::uint8_t stopPending = 0x43;     // STOP while a transfer is still marked pending
inline constexpr std::uint8_t selectOwnAddress = 0x89;
inline constexpr std::uint8_t selectClock = 0xA9;

// Status bits.
inline constexpr std::uint8_t pending = 0x80;       // a byte is being sent or received
inline constexpr std::uint8_t notAcknowledged = 0x08;  // the last acknowledge bit: the slave did not answer
inline constexpr std::uint8_t arbitrationLost = 0x02;
inline constexpr std::uint8_t busFree = 0x01;

}  // namespace asmi2c
