// One I2C write-read on a private bus behind the management controller: IPMI Master Write-Read (App
// 52h). The power-supply FRUs and microcontrollers, the backplane and fan microcontrollers and the DIMMs'
// SPD EEPROMs are all reached this way; each caller chooses its channel, bus, address, the bytes it
// writes and how many it reads, and judges the completion code itself. Nothing is retried here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/ipmi/ipmi.h"

namespace ipmii2c {

constexpr std::uint8_t netFnApp = 0x06;
constexpr std::uint8_t cmdMasterWriteRead = 0x52;
// The request data: bus selector, slave address, read count, then the bytes to write.
constexpr std::size_t requestDataSize = 64;
constexpr std::size_t headerSize = 3;
constexpr std::size_t maxWriteCount = requestDataSize - headerSize;

// Bits 4-7 the channel, bits 1-3 the bus, bit 0 set for a private bus.
std::uint8_t busSelector(std::uint8_t channel, std::uint8_t bus);

// Fills `data` (requestDataSize bytes, cleared first) and answers the request's data length, 3 + the
// bytes written; 0, with nothing built, when more than maxWriteCount bytes are to be written.
std::uint8_t buildRequestData(std::uint8_t* data, std::uint8_t channel, std::uint8_t bus, std::uint8_t address,
                              std::uint8_t readCount, const std::uint8_t* write, std::size_t writeCount);

// The meaning of a non-zero completion code, as the debug log writes it (" Bus Error" ...).
const char* completionCodeText(std::uint8_t code);

// Sends the exchange and waits `pauseMs` after the send. False when no reply came ("ipmi request
// failed" in the debug log; the reply is then not to be read) or when the request could not be built.
// True otherwise, whatever the completion code: the bytes read are reply.data[0 .. readCount-1].
bool MasterWriteRead(std::uint8_t channel, std::uint8_t bus, std::uint8_t address, const std::uint8_t* write,
                     std::size_t writeCount, std::uint8_t readCount, IpmiReply& reply, unsigned pauseMs = 0);

// For the callers that judge the completion code: true for 0, else the debug line " Completion code
// error: " and the code's meaning, and false.
bool CompletionCodeOk(const IpmiReply& reply);

}  // namespace ipmii2c
