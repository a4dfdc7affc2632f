// The QACI controller's request as its miniport takes it (after the 28-byte miniport header, signature
// "ZIVIDUZ", control 2) and the controller's own CDBs; shared by the storage component's channel and the
// simulated controller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qaci {

// The request: LUN address, time-out, CDB, direction, then the error record and the data.
inline constexpr std::size_t minimumSize = 152;
inline constexpr std::size_t lunAddress = 28;
inline constexpr std::size_t timeout = 36;
inline constexpr std::size_t cdbLength = 38;
inline constexpr std::size_t cdb = 40;
inline constexpr std::size_t direction = 56;
inline constexpr std::size_t scsiStatus = 76;
inline constexpr std::size_t senseLength = 77;
inline constexpr std::size_t commandStatus = 78;
inline constexpr std::size_t residual = 80;
inline constexpr std::size_t additional = 84;  // reserved (2), offense size, offense number, offense value
inline constexpr std::size_t sense = 92;
inline constexpr std::size_t senseSize = 32;
inline constexpr std::size_t data = 148;

inline constexpr std::uint32_t dataIn = 1;
inline constexpr std::uint32_t dataOut = 2;
inline constexpr std::uint32_t noData = 4;

// Command statuses of the error record.
inline constexpr std::uint16_t statusSuccess = 0;
inline constexpr std::uint16_t statusTarget = 1;
inline constexpr std::uint16_t statusUnderrun = 2;
inline constexpr std::uint16_t statusInvalidCommand = 4;
inline constexpr std::uint16_t statusHardwareError = 6;
inline constexpr std::uint16_t statusTimeout = 11;

// The controller's own LUN: the first word C0000000h.
inline constexpr std::uint8_t controllerLun[8] = {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00};

// Controller CDBs: LACI commands in 26h (A0h, 17h) or 27h CDBs (unit byte 1, block bytes 2-5 little
// endian, command byte 6, length bytes 7-8 big endian); the LUN reports; vendor command 42h with its
// subcode at byte 8; sense reporting (98h off, 99h on) in byte 6 of a 27h CDB.
inline constexpr std::uint8_t laciRead = 0x26;
inline constexpr std::uint8_t laciWrite = 0x27;
inline constexpr std::uint8_t reportLogicalLuns = 0xC2;
inline constexpr std::uint8_t reportPhysicalLuns = 0xC3;
inline constexpr std::uint8_t vendorCommand = 0x42;
inline constexpr std::uint8_t diagnosticData = 0xD0;
inline constexpr std::uint8_t runDiagnostic = 0xD1;
inline constexpr std::uint8_t diagnosticResult = 0xD3;
inline constexpr std::uint8_t i2cAccess = 0xD4;
inline constexpr std::uint8_t expanderWorldWideName = 0xDA;
inline constexpr std::uint8_t cpldVersion = 0xD5;
inline constexpr std::uint8_t readPic = 0xD6;  // byte 9: the PIC's location
inline constexpr std::uint8_t diagRomVersion = 0xD7;
inline constexpr std::uint8_t siliconRevisions = 0xDC;
inline constexpr std::uint8_t linkWidth = 0xD8;  // the PCI Express lanes, 32 bits little endian
inline constexpr std::uint8_t jbodNvram = 0xDE;  // byte 9: the item
inline constexpr std::uint8_t jbodVersions = 0xDF;
inline constexpr std::size_t storageBoxRegionSize = 1024;
inline constexpr std::size_t jbodVersionsSize = 48;
inline constexpr std::size_t jbodVersionNamesAt = 16;  // the expanders' two 16-character names
inline constexpr std::uint8_t enclosureServices = 0x80;  // the tunnel of platform/arrays/ses_layout.h
inline constexpr std::uint8_t expanderSiliconRevisions = 0xE1;
inline constexpr std::uint8_t picLineCondition = 0xE3;
// Byte 6 of a 27h CDB: a diagnostic firmware image in the data phase.
inline constexpr std::uint8_t diagnosticFirmwareDownload = 0xEF;
// A firmware diagnostic: D1h takes the request block (test, 0, subtest, parameter; 16 bytes for the
// error thresholds of subtest FF20h), D3h returns its 260-byte result, byte 1 the result code.
inline constexpr std::size_t diagnosticRequestSize = 8;
inline constexpr std::size_t diagnosticThresholdsSize = 16;
inline constexpr std::size_t diagnosticResultSize = 260;
inline constexpr std::uint16_t errorThresholdsSubtest = 0xFF20;
inline constexpr std::size_t picConditionSize = 256;
// Battery PIC locations: the cache module's and the board's.
inline constexpr std::uint8_t cacheBatteryPic = 0xC9;
inline constexpr std::uint8_t boardBatteryPic = 0xCD;
inline constexpr std::size_t picReplySize = 6;
inline constexpr std::size_t cpldReplySize = 3;
inline constexpr std::size_t diagRomReplySize = 2;
inline constexpr std::size_t siliconReplySize = 24;
inline constexpr std::uint8_t csmiPassThrough = 0x68;
// An ATA command for a SATA drive behind the controller: the command in byte 2, its task file in 3-8.
inline constexpr std::uint8_t ataCommand = 0xC6;
// One line of the controller's command script (NUL-ended text) in a 27h CDB.
inline constexpr std::uint8_t scriptLine = 0x69;
inline constexpr std::uint8_t senseReportingOff = 0x98;
inline constexpr std::uint8_t senseReportingOn = 0x99;
inline constexpr std::size_t lunListSize = 2056;

// Identify-controller bytes the QACI controllers add to the LACI ones.
inline constexpr std::size_t redundancyMode = 106;
inline constexpr std::size_t redundantStatus = 107;
inline constexpr std::uint8_t activeController = 0x04;
// Subsystem-information bytes: the world wide name and the serial number.
inline constexpr std::size_t worldWideName = 36;
inline constexpr std::size_t serialNumber = 44;

}  // namespace qaci
