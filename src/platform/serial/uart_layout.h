// A 16550-compatible UART as its registers lay it out from the port's base address, and the operating
// system's COM port over it: the line settings, the time-outs and the modem-line functions.
#pragma once

#include <cstdint>

namespace uart {

// Register offsets; 0 and 1 are the divisor latch while the line control's bit 7 is set.
inline constexpr std::uint32_t receiveBuffer = 0;  // read; the transmit holding register when written
inline constexpr std::uint32_t interruptEnable = 1;
inline constexpr std::uint32_t fifoControl = 2;  // written; the interrupt identification when read
inline constexpr std::uint32_t lineControl = 3;
inline constexpr std::uint32_t modemControl = 4;
inline constexpr std::uint32_t lineStatus = 5;
inline constexpr std::uint32_t modemStatus = 6;
inline constexpr std::uint32_t scratch = 7;
inline constexpr std::uint32_t registerCount = 8;

inline constexpr std::uint8_t lineControlDivisorLatch = 0x80;
inline constexpr std::uint8_t lineControl8N1 = 0x03;
inline constexpr std::uint8_t fifoEnable = 0x01;
inline constexpr std::uint8_t fifoClearReceive = 0x02;
inline constexpr std::uint8_t fifoClearTransmit = 0x04;
inline constexpr std::uint8_t modemDtr = 0x01;
inline constexpr std::uint8_t modemRts = 0x02;
inline constexpr std::uint8_t modemOut1 = 0x04;
inline constexpr std::uint8_t modemOut2 = 0x08;
inline constexpr std::uint8_t modemLoop = 0x10;
inline constexpr std::uint8_t lineDataReady = 0x01;
inline constexpr std::uint8_t lineTransmitEmpty = 0x20;
inline constexpr std::uint8_t lineTransmitterIdle = 0x40;
inline constexpr std::uint8_t statusCts = 0x10;
inline constexpr std::uint8_t statusDsr = 0x20;
inline constexpr std::uint8_t statusRi = 0x40;
inline constexpr std::uint8_t statusDcd = 0x80;
// The 1.8432 MHz clock over 16: the divisor is this over the rate.
inline constexpr std::uint32_t divisorClock = 115200;
// A receive FIFO's depth; with the FIFO off the receive buffer holds one byte.
inline constexpr std::uint32_t fifoDepth = 16;

// EscapeCommFunction's functions.
inline constexpr std::uint32_t setRts = 3;
inline constexpr std::uint32_t clearRts = 4;
inline constexpr std::uint32_t setDtr = 5;
inline constexpr std::uint32_t clearDtr = 6;

// The line settings' DTR and RTS control.
inline constexpr std::uint8_t controlDisable = 0;
inline constexpr std::uint8_t controlEnable = 1;

// The ports device class, the suffix of a port's interface path "\\?\ACPI#PNP0501#<n><suffix>".
inline constexpr const char* portsClassSuffix = "#{4D36E978-E325-11CE-BFC1-08002BE10318}";

}  // namespace uart
