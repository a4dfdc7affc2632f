// A SCSI backplane processor (peripheral device type 03h): the two six-byte vendor page commands,
// RECEIVE (08h, data in) and SEND (0Ah, data out) with the page in CDB byte 3 and the length in byte 4,
// and the pages they move: one per drive slot, the chassis alarm page, the relay to the I2C devices on
// the backplane's boards and the chassis serial number. Shared by the storage component's backplane
// devices and the simulated processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scsibackplane {

inline constexpr std::uint8_t processorType = 0x03;
inline constexpr std::uint8_t receive = 0x08;
inline constexpr std::uint8_t send = 0x0A;
inline constexpr std::size_t cdbSize = 6;
inline constexpr std::size_t cdbPage = 3;
inline constexpr std::size_t cdbLength = 4;

// Slot pages: page code = slot number.
inline constexpr unsigned maxSlots = 32;
inline constexpr std::size_t slotPageSize = 8;
inline constexpr std::uint8_t slotPageLength = 0x06;  // byte 1
inline constexpr std::size_t slotStatus = 2;
inline constexpr std::uint8_t slotUnusable = 0x80;
inline constexpr std::uint8_t slotDrivePresent = 0x01;
inline constexpr std::size_t slotLeds = 3;  // bytes 3, 4 and 5
inline constexpr std::size_t slotLedCount = 3;
inline constexpr std::uint8_t ledStateMask = 0x07;
inline constexpr std::uint8_t ledOff = 0;
inline constexpr std::uint8_t ledState1 = 1;
inline constexpr std::uint8_t ledBlinking = 3;
inline constexpr std::uint8_t ledOn = 7;
// A slot's LEDs at rest: only the middle one lit.
inline constexpr std::uint8_t normalSlotLeds[slotLedCount] = {ledOff, ledOn, ledOff};

// The chassis alarm page.
inline constexpr std::uint8_t alarmPage = 0x81;
inline constexpr std::size_t alarmPageSize = 12;
inline constexpr std::size_t alarmBits = 3;  // 0, 4 fan; 1 over temperature; 2 door open; 3 power supply
inline constexpr std::size_t alarmTemperature = 5;  // bits 0-1
inline constexpr std::size_t alarmFan = 6;          // bits 0-1
inline constexpr std::size_t alarmPresence = 7;     // 0 fan, 1 temperature, 2 door, 3 redundant supply

// The I2C relay: a read request (90h 02h address offset) is sent, then its answer received (the data
// from byte 3, at most five bytes); a write request (90h 03h address index value) writes one byte.
inline constexpr std::uint8_t i2cPage = 0x90;
inline constexpr std::uint8_t i2cRead = 0x02;
inline constexpr std::uint8_t i2cWrite = 0x03;
inline constexpr std::size_t i2cReadRequestSize = 4;
inline constexpr std::size_t i2cWriteRequestSize = 5;
inline constexpr std::size_t i2cAnswerData = 3;
inline constexpr std::size_t i2cChunk = 5;

// The chassis serial number: text from byte 2 to the first NUL or byte 31.
inline constexpr std::uint8_t serialPage = 0x93;
inline constexpr std::size_t serialPageSize = 32;
inline constexpr std::size_t serialText = 2;
inline constexpr std::size_t serialTextSize = serialPageSize - serialText;

}  // namespace scsibackplane
