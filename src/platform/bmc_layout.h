// The baseboard management controller's IPMI wire formats as they cross the two roads to it: the health
// driver's IPMI request (control code 72270h of "\\.\KvnHlth") and the IPMI driver "\\.\Imb" behind its
// request library "imbapi.dll" (`SendTimedImbpRequest`). Every multi-byte field is little-endian; the
// records are packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bmc {

// ---- the health driver's road ----
inline constexpr std::uint32_t healthDriverIpmiCode = 0x72270;
// Request: data count (2), netFn, command, then the data. Reply: data count (2), the reply's netFn (the
// request's + 1), completion code, then the data.
inline constexpr std::size_t healthHeaderSize = 4;
inline constexpr std::uint32_t healthReplyBufferSize = 512;

// ---- the IPMI driver's road ----
inline constexpr const char* imbDeviceName = "\\\\.\\Imb";
inline constexpr const char* imbLibraryName = "imbapi.dll";
inline constexpr const char* imbSendFunctionName = "SendTimedImbpRequest";
inline constexpr std::uint8_t bmcSlaveAddress = 0x20;

#pragma pack(push, 1)
// The request record handed to SendTimedImbpRequest (17 bytes).
struct ImbRequest {
  std::uint8_t command;
  std::uint8_t responderAddress;
  std::uint8_t busType;
  std::uint8_t netFn;
  std::uint8_t responderLun;
  std::uint64_t dataAddress;  // const std::uint8_t* of the request data
  std::int32_t dataLength;
};
#pragma pack(pop)
static_assert(sizeof(ImbRequest) == 17);

// int SendTimedImbpRequest(ImbRequest*, timeout in ms, reply data, reply data count out, completion code
// out): 1 is a failure. The reply data buffer holds imbMaxReplyData bytes.
using SendTimedImbpRequestFunction = int (*)(ImbRequest* request, std::int32_t timeoutMs, std::uint8_t* replyData,
                                             std::int32_t* replyDataLength, std::uint8_t* completionCode);
inline constexpr std::int32_t imbFailure = 1;
inline constexpr std::size_t imbMaxReplyData = 1024;

// The library's message to the "\\.\Imb" device: timeout (4), responder address, command, netFn, LUN,
// data count (4), data. The device answers with the completion code and then the data.
inline constexpr std::uint32_t imbSendMessageCode = 0x1082CC;
inline constexpr std::size_t imbMessageHeaderSize = 12;

// ---- requests of the controller ----
inline constexpr std::uint8_t netFnApp = 0x06;
// Master Write-Read: bus byte (channel in bits 7:4, bus in 3:1, private bus in bit 0), 8-bit slave
// address, read count, then the bytes to write.
inline constexpr std::uint8_t cmdMasterWriteRead = 0x52;
inline constexpr std::uint8_t netFnStorage = 0x0A;
inline constexpr std::uint8_t cmdReserveSel = 0x42;
inline constexpr std::uint8_t cmdGetSelEntry = 0x43;
inline constexpr std::uint8_t cmdClearSel = 0x47;
inline constexpr std::uint8_t cmdGetSelTime = 0x48;

inline constexpr std::uint8_t netFnOem = 0x36;
inline constexpr std::uint8_t cmdLedControl = 0x01;
inline constexpr std::uint8_t cmdEnvironmentVariable = 0x02;
inline constexpr std::uint8_t cmdSpdByte = 0x07;

inline constexpr std::size_t selRecordSize = 16;
inline constexpr std::uint16_t selFirstRecord = 0x0000;
inline constexpr std::uint16_t selLastRecord = 0xFFFF;
// Clear SEL: reservation (2), 'C', 'L', 'R', then initiate or get status.
inline constexpr std::uint8_t clearInitiate = 0xAA;
inline constexpr std::uint8_t clearGetStatus = 0x00;
inline constexpr std::uint8_t eraseInProgress = 0x00;
inline constexpr std::uint8_t eraseCompleted = 0x01;

inline constexpr std::uint8_t evReadSubCommand = 0x04;
inline constexpr std::size_t evNameLength = 9;
inline constexpr std::uint8_t spdRead = 1;
inline constexpr std::uint8_t spdWrite = 2;

// Completion codes.
inline constexpr std::uint8_t ccSuccess = 0x00;
// Master Write-Read: the slave did not acknowledge.
inline constexpr std::uint8_t ccNotAcknowledged = 0x83;
inline constexpr std::uint8_t ccEraseInProgress = 0x81;
inline constexpr std::uint8_t ccInvalidCommand = 0xC1;
inline constexpr std::uint8_t ccReservationInvalid = 0xC5;
inline constexpr std::uint8_t ccRequestLengthInvalid = 0xC7;
inline constexpr std::uint8_t ccNotPresent = 0xCB;
inline constexpr std::uint8_t ccInvalidField = 0xCC;
inline constexpr std::uint8_t ccUnspecified = 0xFF;

}  // namespace bmc
