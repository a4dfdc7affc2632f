// The management processor's packet interface (the DWEK packets) as its callers build them and the
// processor answers them: the header every packet starts with, the command codes, and the offsets of
// every field of the commands. Every field is little-endian; requests are zero-filled, so a field a
// command does not set is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/machine/byte_order.h"

namespace dwek {

// The channel library's file name, and its statuses that callers interpret.
inline constexpr const char* channelLibraryName = "kvnci.dll";
inline constexpr std::uint32_t statusSuccess = 0;
inline constexpr std::uint32_t statusFifoFull = 20;
inline constexpr std::uint32_t statusFifoEmpty = 21;
// The cross-process lock of every exchange with the processor.
inline constexpr const char* channelLockName = "xmc_pavo_semaphore";
inline constexpr unsigned int channelLockTimeoutSeconds = 300;

// The library's entry points as the system calls them.
using KvnCiInitializeFn = std::uint32_t(void* reserved);
using KvnCiCreateFn = std::uint32_t(void* reserved, void** handle, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t, std::uint32_t, std::uint32_t* wait);
using KvnCiOpenFn = std::uint32_t(void* handle, void* argument);
using KvnCiCloseFn = std::uint32_t(void* handle);
using KvnCiSendFn = std::uint32_t(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status,
                                  void* reserved);
using KvnCiRecvFn = std::uint32_t(void* handle, void* buffer, std::uint32_t capacity, std::uint32_t* status,
                                  std::uint32_t* wait);
using KvnCiStatusMessageFn = const char*(std::uint32_t status);
using KvnCiPrintBufferFn = std::uint32_t(const void* buffer, std::uint32_t length);

// The packet header: size, sequence, command, reserved. A reply echoes the sequence and sets bit 15.
inline constexpr std::size_t sizeOffset = 0;
inline constexpr std::size_t sequenceOffset = 2;
inline constexpr std::size_t commandOffset = 4;
inline constexpr std::size_t headerSize = 8;
inline constexpr std::uint16_t replyBit = 0x8000;
// The error code of most replies (0 = success).
inline constexpr std::size_t errorCodeOffset = 8;
inline constexpr std::size_t packetBufferSize = 4096;

// Guard fields: seven ASCII characters and a NUL.
inline constexpr std::size_t guardFieldSize = 8;
inline constexpr std::size_t guardTextLength = 7;

inline std::uint16_t get16(const std::uint8_t* p, std::size_t offset) { return platform::readLe16(p + offset); }
inline std::uint32_t get32(const std::uint8_t* p, std::size_t offset) { return platform::readLe32(p + offset); }
inline void put16(std::uint8_t* p, std::size_t offset, std::uint32_t value) {
  platform::writeLe16(p + offset, static_cast<std::uint16_t>(value));
}
inline void put32(std::uint8_t* p, std::size_t offset, std::uint32_t value) { platform::writeLe32(p + offset, value); }
inline void putHeader(std::uint8_t* p, std::uint16_t size, std::uint16_t sequence, std::uint16_t command) {
  put16(p, sizeOffset, size);
  put16(p, sequenceOffset, sequence);
  put16(p, commandOffset, command);
  put16(p, 6, 0);
}

// Script pass-through on the diagnosis channel: a script exchange is four packets of command 0x43 (0 the
// XML header, 1 the configuration, 2 the script, 3 an empty end packet), each the header and the text
// without a NUL. The answer comes in replies of up to 2060 bytes, each with an error code at 8 and a part
// of the answer text from 12: 0 means more replies follow, resendLater that the packet must go again,
// any other value that the packet has no further reply.
namespace xml {
inline constexpr std::uint16_t command = 0x43;
inline constexpr std::uint16_t headerPacket = 0;
inline constexpr std::uint16_t configurationPacket = 1;
inline constexpr std::uint16_t scriptPacket = 2;
inline constexpr std::uint16_t endPacket = 3;
inline constexpr std::size_t textCapacity = 2048;
inline constexpr std::size_t replyCapacity = 2060;
inline constexpr std::size_t replyTextOffset = 12;
inline constexpr std::uint32_t moreFollows = 0;
inline constexpr std::uint32_t resendLater = 0x80000004u;
inline constexpr std::uint32_t lastReply = 1;
}  // namespace xml

// Firmware version and status (request 8 bytes, reply 100).
namespace version {
inline constexpr std::uint16_t command = 0x02;
inline constexpr std::uint16_t requestSize = 8;
inline constexpr std::uint16_t replySize = 100;
// The status query reads one byte more: the same fields.
inline constexpr std::uint16_t statusReplySize = 101;
inline constexpr std::size_t firmwareOffset = 16;  // 16 bits: major in the high byte
inline constexpr std::size_t hardwareOffset = 30;
inline constexpr std::size_t boardClassOffset = 68;
inline constexpr std::size_t statusOffset = 70;
inline constexpr std::size_t applicationOffset = 71;
// The status fields of the same reply. Dates are packed words: month bits 22-25, day 17-21, year
// (from 1990) 26-31, hour 12-16, minute 6-11, second 0-5.
inline constexpr std::size_t flagsOffset = 12;
inline constexpr std::size_t maxUsersOffset = 14;
inline constexpr std::size_t firmwareDateOffset = 18;
inline constexpr std::size_t postResultOffset = 22;
inline constexpr std::size_t clockOffset = 26;
inline constexpr std::size_t serialOffset = 34;
inline constexpr std::size_t serialEnd = 56;
inline constexpr std::size_t logCountOffset = 56;
inline constexpr std::size_t postMaskOffset = 64;
}  // namespace version

// Firmware details (request 12, reply 100): operation 4 at 8; the firmware pass text and the CPLD byte.
namespace firmwareDetail {
inline constexpr std::uint16_t command = 0x50;
inline constexpr std::uint16_t requestSize = 12;
inline constexpr std::uint16_t replySize = 100;
inline constexpr std::size_t operationOffset = 8;
inline constexpr std::uint32_t operationDetails = 4;
// The flash-support queries of the first and second flash generation and their follow-ups; the reply
// carries a status at 8 (0: supported) and a NUL-terminated text from 16.
inline constexpr std::uint32_t operationFlashQuery1 = 1;
inline constexpr std::uint32_t operationFlashFollowUp1 = 2;
inline constexpr std::uint32_t operationFlashQuery2 = 5;
inline constexpr std::uint32_t operationFlashFollowUp2 = 6;
inline constexpr std::size_t flashTextOffset = 16;
inline constexpr std::size_t flashTextEnd = 66;
inline constexpr std::size_t passOffset = 66;
inline constexpr std::size_t passEnd = 98;
inline constexpr std::size_t cpldOffset = 98;
}  // namespace firmwareDetail

// The event log (request 14): the start index at 8 (from the oldest entry, 0; newestEntries for the
// newest) and the entry count at 12. The reply holds the total at 12, the entries returned at 14 and
// the entries from 16, newest first: a packed time at 4 and a NUL-terminated text from 8 of each.
namespace eventLog {
inline constexpr std::uint16_t command = 15;
inline constexpr std::uint16_t requestSize = 14;
inline constexpr std::size_t startOffset = 8;
inline constexpr std::size_t countOffset = 12;
inline constexpr std::uint32_t newestEntries = 0xFFFFFFFF;
inline constexpr std::size_t totalOffset = 12;
inline constexpr std::size_t returnedOffset = 14;
inline constexpr std::size_t entriesOffset = 16;
inline constexpr std::size_t entrySize = 108;
inline constexpr std::size_t entryTimeOffset = 4;
inline constexpr std::size_t entryTextOffset = 8;
}  // namespace eventLog

// The settings write (request 100, reply 12): the settings word at 12; 0204h (bits 9 and 2) empties the
// event log.
namespace settings {
inline constexpr std::uint16_t command = 3;
inline constexpr std::uint16_t requestSize = 100;
inline constexpr std::uint16_t replySize = 12;
inline constexpr std::size_t wordOffset = 12;
inline constexpr std::uint16_t clearLogWord = 0x0204;
}  // namespace settings

// Network settings (request 8, reply 276). Addresses are stored last byte first.
namespace network {
inline constexpr std::uint16_t command = 0x32;
inline constexpr std::uint16_t requestSize = 8;
inline constexpr std::uint16_t replySize = 276;
inline constexpr std::size_t optionsOffset = 16;
inline constexpr std::uint32_t optionDhcp = 0x2;
inline constexpr std::size_t conditionOffset = 23;
inline constexpr std::size_t mtuOffset = 24;
inline constexpr std::size_t macOffset = 26;
inline constexpr std::size_t ipOffset = 32;
inline constexpr std::size_t maskOffset = 36;
inline constexpr std::size_t gatewayOffset = 40;
inline constexpr std::size_t dnsServerOffset = 44;
inline constexpr std::size_t dnsNameOffset = 48;
inline constexpr std::size_t productNameOffset = 98;
inline constexpr std::size_t textSize = 50;
inline constexpr std::size_t httpPortOffset = 148;
inline constexpr std::size_t telnetPortOffset = 150;
inline constexpr std::size_t httpsPortOffset = 152;
inline constexpr std::size_t telnetStatusOffset = 154;
}  // namespace network

// Security settings (request 8, reply 28).
namespace security {
inline constexpr std::uint16_t command = 0x5D;
inline constexpr std::uint16_t requestSize = 8;
inline constexpr std::uint16_t replySize = 28;
inline constexpr std::size_t optionsOffset = 12;
inline constexpr std::size_t timeoutOffset = 16;
inline constexpr std::size_t passwordLengthOffset = 20;
inline constexpr std::size_t loginThresholdOffset = 22;
inline constexpr std::size_t anonymousLevelOffset = 24;
}  // namespace security

// Remote management settings (request 8, reply 100).
namespace remoteManagement {
inline constexpr std::uint16_t command = 0x67;
inline constexpr std::uint16_t requestSize = 8;
inline constexpr std::uint16_t replySize = 100;
inline constexpr std::size_t postErrorsOffset = 16;
inline constexpr std::size_t optionsOffset = 20;
inline constexpr std::size_t serverNameOffset = 36;
inline constexpr std::size_t serverNameEnd = 86;
inline constexpr std::size_t serverIdOffset = 86;
inline constexpr std::size_t serverIdEnd = 96;
inline constexpr std::size_t usbOffset = 96;
}  // namespace remoteManagement

// The video capture engine (request 16, reply 12): operation 1 starts it, 2 asks for its result, the
// result code at 8 (bit 3 with bits 0-2 clear: still busy).
namespace dvc {
inline constexpr std::uint16_t command = 0x87;
inline constexpr std::uint16_t requestSize = 16;
inline constexpr std::uint16_t replySize = 12;
inline constexpr std::size_t operationOffset = 8;
inline constexpr std::size_t resultOffset = 8;
inline constexpr std::uint32_t operationStart = 1;
inline constexpr std::uint32_t operationResults = 2;
}  // namespace dvc

// The remote management settings written back (request 104, reply 12): the record as 67h answered it,
// its options at 20 changed (bit 0: the processor enabled).
namespace miscConfig {
inline constexpr std::uint16_t setCommand = 0x68;
inline constexpr std::uint16_t recordSize = 104;
inline constexpr std::uint16_t setReplySize = 12;
inline constexpr std::uint32_t optionEnabled = 0x1;
}  // namespace miscConfig

// The NIC configuration record (get 63h: request 8, reply 284; set 64h: request 284, reply 12): the
// flags at 12 (bit 0: DHCP client), the IP address at 20 and the mask at 24 (last byte first), the
// domain suffix at 156, 128 bytes.
namespace nicConfig {
inline constexpr std::uint16_t getCommand = 0x63;
inline constexpr std::uint16_t setCommand = 0x64;
inline constexpr std::uint16_t requestSize = 8;
inline constexpr std::uint16_t recordSize = 284;
inline constexpr std::uint16_t setReplySize = 12;
inline constexpr std::size_t flagsOffset = 12;
inline constexpr std::size_t ipOffset = 20;
inline constexpr std::size_t maskOffset = 24;
inline constexpr std::size_t domainOffset = 156;
inline constexpr std::size_t domainSize = 128;
inline constexpr std::uint32_t flagDhcp = 0x1;
}  // namespace nicConfig

// The security override jumper (request 8, reply 12): not 0 at 8 when it is set.
namespace jumper {
inline constexpr std::uint16_t command = 0x6B;
inline constexpr std::uint16_t requestSize = 8;
inline constexpr std::uint16_t replySize = 12;
inline constexpr std::size_t stateOffset = 8;
}  // namespace jumper

// FMP and FPGA versions (request 9, reply 78).
namespace fmp {
inline constexpr std::uint16_t command = 0x101;
inline constexpr std::uint16_t requestSize = 9;
inline constexpr std::uint16_t replySize = 78;
inline constexpr std::size_t platformOffset = 12;
inline constexpr std::size_t fmpUpperOffset = 18;
inline constexpr std::size_t fmpLowerOffset = 22;
inline constexpr std::size_t fpgaUpperOffset = 26;
inline constexpr std::size_t fpgaLowerOffset = 30;
}  // namespace fmp

// Reset of the user accounts or erase of the NVRAM (request 16, reply 12): the users or the erase word
// at 8; the status at 8 of the reply.
namespace usersReset {
inline constexpr std::uint16_t command = 0x17;
inline constexpr std::uint16_t requestSize = 16;
inline constexpr std::uint16_t replySize = 12;
inline constexpr std::size_t guardOffset = 8;
inline constexpr std::uint32_t statusInvalidWord = 0x170001;
inline constexpr std::uint32_t statusWriteFailure = 0x170002;
inline constexpr std::uint32_t statusFlashInProgress = 0x170003;
}  // namespace usersReset

// Manufacturing EEPROM (request 148, reply 140).
namespace eeprom {
inline constexpr std::uint16_t command = 0x70;
inline constexpr std::uint16_t requestSize = 148;
inline constexpr std::uint16_t replySize = 140;
inline constexpr std::size_t guardOffset = 8;
inline constexpr std::size_t operationOffset = 16;
inline constexpr std::size_t writeDataOffset = 20;
inline constexpr std::size_t readDataOffset = 12;
inline constexpr std::size_t dataSize = 128;
inline constexpr std::uint32_t operationRead = 1;
inline constexpr std::uint32_t operationWrite = 2;
}  // namespace eeprom

// I2C transaction (57 bytes both ways).
namespace i2c {
inline constexpr std::uint16_t command = 0x72;
inline constexpr std::uint16_t packetSize = 57;
inline constexpr std::size_t guardOffset = 12;
inline constexpr std::size_t addressOffset = 20;
inline constexpr std::size_t busOffset = 22;
inline constexpr std::size_t writeCountOffset = 23;
inline constexpr std::size_t readCountOffset = 24;
inline constexpr std::size_t dataOffset = 25;
inline constexpr std::size_t dataSize = 32;
}  // namespace i2c

// I2C block transfer (request 1056 bytes, reply 1052): a data area of 1024 bytes each way.
namespace block {
inline constexpr std::uint16_t command = 0x123;
inline constexpr std::uint16_t requestSize = 1056;
inline constexpr std::uint16_t replySize = 1052;
inline constexpr std::size_t guardOffset = 12;
inline constexpr std::size_t addressOffset = 20;
inline constexpr std::size_t busOffset = 22;
inline constexpr std::size_t thirdOffset = 24;
inline constexpr std::size_t areaSizeOffset = 28;
inline constexpr std::size_t requestDataOffset = 32;
inline constexpr std::size_t replyDataOffset = 28;
inline constexpr std::size_t dataSize = 1024;
}  // namespace block

// Network loopback test (request 24, reply 32).
namespace loopback {
inline constexpr std::uint16_t command = 0x77;
inline constexpr std::uint16_t requestSize = 24;
inline constexpr std::uint16_t replySize = 32;
inline constexpr std::size_t guardOffset = 8;
inline constexpr std::size_t modeOffset = 16;
inline constexpr std::size_t packetsOffset = 20;
inline constexpr std::size_t runningOffset = 12;
inline constexpr std::size_t sentOffset = 16;
inline constexpr std::size_t receivedOffset = 20;
inline constexpr std::size_t badOffset = 24;
inline constexpr std::size_t discardedOffset = 28;
inline constexpr std::uint32_t modeStart = 42;
inline constexpr std::uint32_t modePoll = 15;
inline constexpr std::uint32_t modeStop = 0;
inline constexpr std::int32_t errorBadGuard = 1;
inline constexpr std::int32_t errorBadMode = 2;
inline constexpr std::int32_t errorRunning = -1;
}  // namespace loopback

// Login and logout of a user account (request 268, reply 24).
namespace login {
inline constexpr std::uint16_t command = 0x78;
inline constexpr std::uint16_t requestSize = 268;
inline constexpr std::uint16_t replySize = 24;
inline constexpr std::size_t modeOffset = 8;
inline constexpr std::size_t userOffset = 12;
inline constexpr std::size_t credentialOffset = 140;
inline constexpr std::size_t textFieldSize = 128;
inline constexpr std::size_t textCopied = 24;
inline constexpr std::size_t handleOffset = 12;
inline constexpr std::size_t typeOffset = 16;
inline constexpr std::size_t privilegeOffset = 20;
inline constexpr std::uint32_t modeLogin = 0;
inline constexpr std::uint32_t modeLogout = 1;
}  // namespace login

// CLI configuration (request 20, reply 12): four setting bytes at 8.
namespace cli {
inline constexpr std::uint16_t command = 0x84;
inline constexpr std::uint16_t requestSize = 20;
inline constexpr std::uint16_t replySize = 12;
inline constexpr std::size_t settingsOffset = 8;
}  // namespace cli

// I/O-bits access (28 bytes both ways); its status is at 20, not 8.
namespace iobits {
inline constexpr std::uint16_t command = 0x88;
inline constexpr std::uint16_t packetSize = 28;
inline constexpr std::size_t operationOffset = 8;
inline constexpr std::size_t indexOffset = 12;
inline constexpr std::size_t statusOffset = 20;
inline constexpr std::size_t valueOffset = 27;
inline constexpr std::uint32_t readIoBits = 1;
inline constexpr std::uint32_t readPort = 2;
inline constexpr std::uint32_t readRegister = 3;
inline constexpr std::uint32_t writePort = 4;
inline constexpr std::uint32_t writeRegister = 5;
inline constexpr std::uint32_t readStatusPort = 10;
inline constexpr std::uint32_t statusBadOperation = 1;
inline constexpr std::uint32_t statusBadIndex = 2;
inline constexpr std::uint32_t statusFailed = 3;
}  // namespace iobits

// Requests passed to the BIOS (zADU): write (84/88 bytes), read (84/88), lock (52/56).
namespace bios {
inline constexpr std::uint16_t command = 0x110;
inline constexpr std::uint16_t requestSize = 84;
inline constexpr std::uint16_t replySize = 88;
inline constexpr std::uint16_t lockRequestSize = 52;
inline constexpr std::uint16_t lockReplySize = 56;
inline constexpr std::uint32_t signature = 0x24694352;
inline constexpr std::size_t signatureOffset = 8;
inline constexpr std::size_t functionOffset = 28;
inline constexpr std::size_t argumentOffset = 48;  // the tag text, or the lock value
inline constexpr std::size_t tagFieldSize = 36;
inline constexpr std::size_t tagMaxLength = 35;
inline constexpr std::uint32_t functionWriteTag = 9;
inline constexpr std::uint32_t functionReadTag = 8;
inline constexpr std::uint32_t functionLockTag = 7;
inline constexpr std::size_t featureSupportedOffset = 16;
inline constexpr std::size_t revisionSupportedOffset = 24;
inline constexpr std::size_t functionSupportedOffset = 36;
inline constexpr std::size_t functionRevisionOffset = 44;
inline constexpr std::size_t functionSuccessfulOffset = 48;
inline constexpr std::size_t resultOffset = 52;  // the tag text, or the lock state
inline constexpr std::int32_t errorTimeout = -1;
inline constexpr std::int32_t errorInvalidData = -2;
inline constexpr std::int32_t errorSmiNotInitialised = -3;
inline constexpr std::int32_t errorNoZadu = -4;

// The fixed words of the request (offset, value) besides the signature and function.
struct Word {
  std::size_t offset;
  std::uint32_t value;
};
inline constexpr Word fixedWords[] = {{12, 0}, {16, 1}, {20, 0}, {24, 4}, {32, 0}, {36, 1}, {40, 0}, {44, 0}};
}  // namespace bios

// Platform-definition (APML) table commands: request 4032 bytes, reply buffer 4122.
namespace apml {
inline constexpr std::uint16_t command = 0x200;
inline constexpr std::uint16_t requestSize = 4032;
inline constexpr std::uint16_t replySize = 4122;
inline constexpr std::size_t subCommandOffset = 12;
inline constexpr std::size_t lengthOffset = 16;
inline constexpr std::size_t tableOffsetOffset = 20;
inline constexpr std::size_t recordIdOffset = 28;  // sub-command 6; the start index for 7
inline constexpr std::size_t patchCountOffset = 30;
inline constexpr std::size_t dataOffset = 32;
inline constexpr std::size_t nextIndexOffset = 28;  // reply of 7
inline constexpr std::size_t entryCountOffset = 30;  // reply of 7
inline constexpr std::uint16_t subReadTable = 8;
inline constexpr std::uint16_t subListRecords = 7;
inline constexpr std::uint16_t subReadRecord = 6;
inline constexpr std::uint16_t subPatch = 5;
inline constexpr std::uint16_t listComplete = 0xFFFF;
inline constexpr std::size_t listEntrySize = 32;
inline constexpr std::size_t recordSize = 128;
inline constexpr std::size_t patchEntrySize = 6;
// The table's header block and the head of every record.
inline constexpr std::size_t headerBlockSize = 112;
inline constexpr std::size_t majorVersionOffset = 66;
inline constexpr std::size_t minorVersionOffset = 67;
inline constexpr std::size_t recordCountOffset = 72;
inline constexpr std::size_t totalSizeOffset = 76;
inline constexpr std::size_t recordHeadSize = 32;  // what a walk reads of each record
inline constexpr std::uint8_t lastRecordType = 255;
inline constexpr std::size_t recordLengthUnit = 16;
// A patch entry's second field: the byte offset in bits 0-11, the mode in bits 12-15.
inline constexpr std::uint16_t patchModeWrite = 1;
inline constexpr std::uint16_t patchModeMask = 0;
}  // namespace apml

// Memory-module information (command 8Dh): the long request of 284 bytes or the short one of 24, and a
// reply of 614 bytes with the DIMM's location, its SPD or its temperature sensor's two bytes.
namespace memoryModule {
inline constexpr std::uint16_t command = 0x8D;
inline constexpr std::uint16_t longRequestSize = 284;
inline constexpr std::uint16_t shortRequestSize = 24;
inline constexpr std::uint16_t replySize = 614;
inline constexpr std::size_t operationOffset = 12;
inline constexpr std::size_t indexOffset = 16;
inline constexpr std::size_t addressOffset = 20;
inline constexpr std::size_t countOffset = 24;
inline constexpr std::size_t writeByteOffset = 28;
inline constexpr std::size_t errorTextOffset = 12;
inline constexpr std::size_t errorTextSize = 56;
inline constexpr std::size_t handleOffset = 68;
inline constexpr std::size_t presentOffset = 70;
inline constexpr std::size_t dimmOffset = 73;
inline constexpr std::size_t processorOffset = 80;
inline constexpr std::size_t spdSizeOffset = 86;
inline constexpr std::size_t dataOffset = 102;
inline constexpr std::size_t dataSize = 512;
inline constexpr std::uint32_t operationTemperature = 0;
inline constexpr std::uint32_t operationReadSpd = 1;
inline constexpr std::uint32_t operationWriteSpd = 3;
inline constexpr std::uint32_t errorNoDimm = 3;
inline constexpr std::uint32_t errorBusy = 5;
}  // namespace memoryModule

// The fan and temperature microcontroller's registers, read (40h) and written (42h) on service 10h: the
// header, the service at 6, the code again at 8, the register address at 12, the transfer size at 16 and
// the bytes written from 20. A reply's data begin at 16. Writing 1 to the monitoring command register
// starts the processor's own fan monitoring, 2 stops it; the status register shows bit 0 while it runs and
// bit 1 while it is stopped. The PWM block holds 16 entries of 32 bytes; an entry is in use when its
// status has bit 0, and bit 5 holds its fan at the lock speed (blowout).
namespace fanRegisters {
inline constexpr std::uint16_t readCommand = 0x40;
inline constexpr std::uint16_t writeCommand = 0x42;
inline constexpr std::uint16_t serviceType = 0x10;
inline constexpr std::size_t serviceOffset = 6;
inline constexpr std::size_t codeOffset = 8;
inline constexpr std::size_t addressOffset = 12;
inline constexpr std::size_t transferOffset = 16;
inline constexpr std::size_t requestHeaderSize = 20;
inline constexpr std::size_t replyDataOffset = 16;
inline constexpr std::size_t replyTrailerSize = 5;
inline constexpr std::uint32_t monitoringCommandRegister = 1;
inline constexpr std::uint32_t monitoringStatusRegister = 2;
inline constexpr std::uint8_t startMonitoring = 1;
inline constexpr std::uint8_t stopMonitoring = 2;
inline constexpr std::uint8_t monitoringRunning = 1;
inline constexpr std::uint8_t monitoringStopped = 2;
inline constexpr std::uint32_t pwmBlock = 0x1D20;
inline constexpr std::size_t pwmEntries = 16;
inline constexpr std::size_t pwmEntrySize = 32;
inline constexpr std::size_t pwmStatusOffset = 21;
inline constexpr std::uint8_t pwmInUse = 0x01;
inline constexpr std::uint8_t pwmBlowout = 0x20;
// The hold's unit of the PWM block, which the power-and-cooling fan tests and the system-management fan
// PWM test both lock, whichever device a run names.
inline constexpr const char* holdUnit = "fan controller";
}  // namespace fanRegisters

}  // namespace dwek
