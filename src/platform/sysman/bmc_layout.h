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
// Get Self Test Results: result (55h no error, 56h not implemented, 57h corrupted or inaccessible
// data or devices with the failing parts in the second byte, 58h fatal hardware error, FFh reserved).
inline constexpr std::uint8_t cmdGetSelfTestResults = 0x04;
inline constexpr std::uint8_t selfTestPassed = 0x55;
inline constexpr std::uint8_t selfTestNotImplemented = 0x56;
inline constexpr std::uint8_t selfTestCorrupted = 0x57;
inline constexpr std::uint8_t selfTestFatal = 0x58;
// Chassis Identify (chassis netFn): optional interval in seconds (0: off) and optional force byte (bit
// 0: on until switched off); without data, on for the default interval.
inline constexpr std::uint8_t netFnChassis = 0x00;
inline constexpr std::uint8_t cmdChassisIdentify = 0x04;
inline constexpr std::uint8_t identifyForceOn = 0x01;
inline constexpr std::uint32_t identifyDefaultSeconds = 15;
// Master Write-Read: bus byte (channel in bits 7:4, bus in 3:1, private bus in bit 0), 8-bit slave
// address, read count, then the bytes to write.
inline constexpr std::uint8_t cmdMasterWriteRead = 0x52;
inline constexpr std::uint8_t netFnStorage = 0x0A;
inline constexpr std::uint8_t cmdReserveSel = 0x42;
inline constexpr std::uint8_t cmdGetSelEntry = 0x43;
inline constexpr std::uint8_t cmdClearSel = 0x47;
inline constexpr std::uint8_t cmdGetSelTime = 0x48;

// Get Device ID: device id, device revision (bit 7: provides device SDRs), firmware revisions, IPMI
// version, additional device support (bit 0 sensor device, bit 1 SDR repository device, bit 2 SEL
// device, bit 3 FRU inventory device), manufacturer id (3), product id (2).
inline constexpr std::uint8_t cmdGetDeviceId = 0x01;
inline constexpr std::size_t deviceIdReplySize = 11;
inline constexpr std::uint8_t providesDeviceSdrs = 0x80;
inline constexpr std::uint8_t supportSensorDevice = 0x01;
inline constexpr std::uint8_t supportSdrRepository = 0x02;
inline constexpr std::uint8_t supportSelDevice = 0x04;
inline constexpr std::uint8_t supportFruInventory = 0x08;
inline constexpr std::uint8_t ipmiVersion20 = 0x02;

// The SDR repository (storage netFn): Get SDR Repository Info answers the SDR version 51h, the record
// count (2), free space (2), two time stamps (4 + 4) and the operations supported; Reserve answers the
// reservation (2); Get SDR takes reservation (2), record id (2), offset, count (FFh: to the end) and
// answers the next record id (2) and the bytes. A reservation is checked only for a read at an offset
// other than 0.
inline constexpr std::uint8_t cmdGetSdrRepositoryInfo = 0x20;
inline constexpr std::uint8_t cmdReserveSdrRepository = 0x22;
inline constexpr std::uint8_t cmdGetSdr = 0x23;
inline constexpr std::size_t sdrRepositoryInfoSize = 14;
inline constexpr std::uint8_t sdrVersion = 0x51;
inline constexpr std::uint8_t sdrReadWhole = 0xFF;
inline constexpr std::uint16_t sdrFirstRecord = 0x0000;
inline constexpr std::uint16_t sdrLastRecord = 0xFFFF;

// The sensor device (sensor/event netFn): Get Device SDR Info (request byte 01h: the SDR count, 00h:
// the sensor count; answers the count and a flags byte, bits 3-0 the LUNs that have sensors), Get Device
// SDR (as Get SDR), Reserve Device SDR Repository, Get Sensor Thresholds and Get Sensor Reading.
inline constexpr std::uint8_t netFnSensor = 0x04;
inline constexpr std::uint8_t cmdGetDeviceSdrInfo = 0x20;
inline constexpr std::uint8_t cmdGetDeviceSdr = 0x21;
inline constexpr std::uint8_t cmdReserveDeviceSdrRepository = 0x22;
inline constexpr std::uint8_t cmdGetSensorThresholds = 0x27;
inline constexpr std::uint8_t cmdGetSensorReading = 0x2D;
inline constexpr std::uint8_t deviceSdrCount = 0x01;
// Get Sensor Reading: reading, status (bit 7 event messages on, bit 6 scanning on, bit 5 reading
// unavailable), state bits 0-7 (for a threshold sensor: which thresholds the reading is at or past).
inline constexpr std::uint8_t readingUnavailable = 0x20;
inline constexpr std::uint8_t scanningEnabled = 0x40;
inline constexpr std::uint8_t eventMessagesEnabled = 0x80;
// Get Sensor Thresholds: the readable mask (bit 0 lower non-critical, 1 lower critical, 2 lower
// non-recoverable, 3 upper non-critical, 4 upper critical, 5 upper non-recoverable), then six values in
// that order.
inline constexpr std::size_t thresholdCount = 6;
inline constexpr std::uint8_t lowerCriticalBit = 0x02;
inline constexpr std::uint8_t upperCriticalBit = 0x10;

inline constexpr std::uint8_t netFnOem = 0x36;
inline constexpr std::uint8_t cmdLedControl = 0x01;
// Its data: LED type (1 the unit-identification light), operation (1 get status, 2 set), setting.
inline constexpr std::uint8_t ledTypeUid = 1;
inline constexpr std::uint8_t ledGetStatus = 1;
inline constexpr std::uint8_t ledSet = 2;
inline constexpr std::uint8_t cmdEnvironmentVariable = 0x02;
inline constexpr std::uint8_t cmdSpdByte = 0x07;

// Get SEL Info: SEL version 51h, entry count (2), free bytes (2), last addition and last erase (4 + 4),
// operations supported (bit 1: reserve). Get SEL Allocation Info: units (2), unit size (2), free units
// (2), largest free block (2), largest record in units.
inline constexpr std::uint8_t cmdGetSelInfo = 0x40;
inline constexpr std::uint8_t cmdGetSelAllocationInfo = 0x41;
inline constexpr std::uint8_t selVersion = 0x51;
inline constexpr std::uint16_t selCapacityRecords = 1024;
inline constexpr std::uint8_t selSupportsAllocation = 0x01;
inline constexpr std::uint8_t selSupportsReserve = 0x02;
inline constexpr std::uint32_t selNoStamp = 0xFFFFFFFF;

// The LAN channel. Get Channel Info (App) takes the channel and answers channel, medium (04h: 802.3
// LAN), protocol (01h: IPMB), session support, IANA (3) and two auxiliary bytes; a channel the
// controller lacks answers CCh. Get LAN Configuration Parameters (Transport) takes channel, parameter,
// set and block selectors and answers the parameter revision 11h and the parameter's data; a parameter
// the controller does not keep answers 80h.
inline constexpr std::uint8_t cmdGetChannelInfo = 0x42;
inline constexpr std::uint8_t cmdGetSessionInfo = 0x3D;
inline constexpr std::uint8_t netFnTransport = 0x0C;
inline constexpr std::uint8_t cmdGetLanConfiguration = 0x02;
inline constexpr std::uint8_t mediumLan8023 = 0x04;
inline constexpr std::uint8_t protocolIpmb = 0x01;
inline constexpr std::uint8_t lanParameterRevision = 0x11;
inline constexpr std::uint8_t lanIpAddress = 3;
inline constexpr std::uint8_t lanIpSource = 4;  // 1 static, 2 DHCP
inline constexpr std::uint8_t lanMacAddress = 5;
// The channel whose MAC address a controller without a described LAN channel still tells.
inline constexpr std::uint8_t lanMacChannel = 2;
inline constexpr std::uint8_t lanSubnetMask = 6;
inline constexpr std::uint8_t lanGateway = 12;
// The maker's parameter: the network services switched off (bit 0 ping, 1 telnet, 2 HTTP).
inline constexpr std::uint8_t lanServices = 0xE0;
inline constexpr std::uint8_t ccParameterNotSupported = 0x80;

// The maker's NIC loopback (its own netFn): 12h takes the mode (02h: NIC) and a 32-bit packet count
// (FFFFh runs until a count of 0 stops it; two bytes of count are accepted too); 13h with the mode
// answers test complete (02h), test successful (01h, else 00h), the time in ms (4), the packets that
// came back (4) and the packets sent (4). Results before any run answer complete 00h.
inline constexpr std::uint8_t netFnOemLoopback = 0x30;
inline constexpr std::uint8_t cmdLoopbackRun = 0x12;
inline constexpr std::uint8_t cmdLoopbackResults = 0x13;
inline constexpr std::uint8_t loopbackModeNic = 0x02;
inline constexpr std::uint8_t loopbackComplete = 0x02;
inline constexpr std::uint8_t loopbackSuccessful = 0x01;
inline constexpr std::size_t loopbackResultsSize = 14;

// Send Message (App): channel (bits 3-0; 0 the primary IPMB), then the IPMB frame: target address,
// netFn/LUN, checksum, requester address, sequence/LUN, command, data, checksum (each checksum makes
// its bytes sum to 0). The answer carries the target's response frame: requester, netFn/LUN,
// checksum, target, sequence/LUN, command, completion code, data, checksum. No controller at the
// address: 83h.
inline constexpr std::uint8_t cmdSendMessage = 0x34;
inline constexpr std::size_t ipmbFrameMinimum = 7;
// FRU inventory (storage): Get FRU Inventory Area Info takes the FRU device id and answers the size (2)
// and the access byte (0: by bytes); Read FRU Data takes the id, the offset (2) and a count, and answers
// the count returned and the bytes. An offset past the image answers C9h.
inline constexpr std::uint8_t cmdGetFruInventoryAreaInfo = 0x10;
inline constexpr std::uint8_t cmdReadFruData = 0x11;
inline constexpr std::uint8_t ccParameterOutOfRange = 0xC9;
// PICMG (its own netFn): Get Address Info takes the PICMG identifier 00h and answers it, the hardware
// address, the IPMB-0 address, FFh (reserved), the FRU device id, the site number and type.
inline constexpr std::uint8_t netFnPicmg = 0x2C;
inline constexpr std::uint8_t cmdGetAddressInfo = 0x01;
inline constexpr std::uint8_t picmgIdentifier = 0x00;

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
inline constexpr std::size_t evShortNameLength = 7;
// The same OEM request with this sub-command empties the maintenance log; the answer echoes it.
inline constexpr std::uint8_t imlClearSubCommand = 0x0A;
inline constexpr std::uint8_t spdRead = 1;
inline constexpr std::uint8_t spdWrite = 2;

// Completion codes.
inline constexpr std::uint8_t ccSuccess = 0x00;
// Master Write-Read: the slave did not acknowledge.
inline constexpr std::uint8_t ccNotAcknowledged = 0x83;
inline constexpr std::uint8_t ccEraseInProgress = 0x81;
inline constexpr std::uint8_t ccInvalidCommand = 0xC1;
inline constexpr std::uint8_t ccReservationInvalid = 0xC5;
inline constexpr std::uint8_t ccCannotReturnBytes = 0xCA;
inline constexpr std::uint8_t ccRequestLengthInvalid = 0xC7;
inline constexpr std::uint8_t ccNotPresent = 0xCB;
inline constexpr std::uint8_t ccInvalidField = 0xCC;
inline constexpr std::uint8_t ccInsufficientPrivilege = 0xD4;
inline constexpr std::uint8_t ccUnspecified = 0xFF;

// ---- sensor data records ----
namespace sdr {
// The header: record id (2), SDR version, record type, the count of bytes after the header.
inline constexpr std::size_t headerSize = 5;
inline constexpr std::size_t typeAt = 3;
inline constexpr std::size_t lengthAt = 4;
inline constexpr std::uint8_t fullSensor = 0x01;
inline constexpr std::uint8_t compactSensor = 0x02;
inline constexpr std::uint8_t mcLocator = 0x12;
// Body offsets (0 is the first byte after the header) shared by both sensor records.
inline constexpr std::size_t ownerIdAt = 0;
inline constexpr std::size_t ownerLunAt = 1;
inline constexpr std::size_t sensorNumberAt = 2;
inline constexpr std::size_t entityIdAt = 3;
inline constexpr std::size_t entityInstanceAt = 4;
inline constexpr std::size_t initializationAt = 5;
inline constexpr std::size_t capabilitiesAt = 6;
inline constexpr std::size_t sensorTypeAt = 7;
inline constexpr std::size_t eventReadingTypeAt = 8;
// Assertion, deassertion and reading masks (2 each); for a threshold sensor the last is the readable
// (low byte) and settable (high byte) threshold mask.
inline constexpr std::size_t assertionMaskAt = 9;
inline constexpr std::size_t deassertionMaskAt = 11;
inline constexpr std::size_t readingMaskAt = 13;
// Units 1: bits 7-6 analog data format (0 unsigned, 1 ones' complement, 2 two's complement, 3 no
// analog reading), bits 5-3 rate unit, bits 2-1 modifier unit, bit 0 percentage.
inline constexpr std::size_t units1At = 15;
inline constexpr std::size_t baseUnitAt = 16;
inline constexpr std::size_t modifierUnitAt = 17;
// Full record only.
inline constexpr std::size_t linearizationAt = 18;
// M and B: low 8 bits, then bits 9-8 in bits 7-6 of the next byte (tolerance and accuracy below them).
inline constexpr std::size_t mAt = 19;
inline constexpr std::size_t bAt = 21;
inline constexpr std::size_t accuracyAt = 23;
// Bits 7-4 R (result) exponent, bits 3-0 B exponent, 4-bit two's complement each.
inline constexpr std::size_t exponentsAt = 24;
inline constexpr std::size_t analogFlagsAt = 25;
inline constexpr std::size_t nominalReadingAt = 26;
inline constexpr std::size_t normalMaxAt = 27;
inline constexpr std::size_t normalMinAt = 28;
inline constexpr std::size_t sensorMaxAt = 29;
inline constexpr std::size_t sensorMinAt = 30;
// Upper non-recoverable, upper critical, upper non-critical, lower non-recoverable, lower critical,
// lower non-critical.
inline constexpr std::size_t fullThresholdsAt = 31;
inline constexpr std::size_t fullHysteresisAt = 37;
inline constexpr std::size_t fullOemAt = 41;
inline constexpr std::size_t fullIdCodeAt = 42;
inline constexpr std::size_t fullIdAt = 43;
// Compact record: sharing (2), hysteresis (2), reserved (3), OEM, the id string's type and length code.
inline constexpr std::size_t compactSharingAt = 18;
inline constexpr std::size_t compactHysteresisAt = 20;
inline constexpr std::size_t compactOemAt = 25;
inline constexpr std::size_t compactIdCodeAt = 26;
inline constexpr std::size_t compactIdAt = 27;
// The id string's type and length code: bits 7-6 type (3: 8-bit ASCII + Latin 1), bits 4-0 length.
inline constexpr std::uint8_t idLatin1 = 0xC0;
inline constexpr std::size_t idMax = 16;
// Event/reading type codes.
inline constexpr std::uint8_t thresholdReading = 0x01;
inline constexpr std::uint8_t sensorSpecificReading = 0x6F;
}  // namespace sdr

}  // namespace bmc
