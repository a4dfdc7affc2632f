// The DIMM SPD error clear: the error-logging bytes of every module listed in "spdinfo.xml" are cleared
// through the source its SPD was read by (IPMI, the health driver or the management processor's
// memory-module request), and the outcome is an `spdClearLog` document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/xml/xmldocument.h"

inline constexpr const char* spdInfoFileName = "spdinfo.xml";
// Where the memory files (spdinfo.xml, dimmConfig.log, DimmVendorExcludeParts.log) lie: the write
// directory, as every file the programs write. Every writer and reader finds them through this.
std::string memoryFilePath(const char* name);

// One status per DIMM; the messages are those of spdClearStatusMessage.
enum SpdClearStatus : int {
  SpdNoErrors = 0,
  SpdClearSucceeded = 1,
  SpdReadFailed = 2,
  SpdWriteFailed = 3,
  SpdClearFailed = 4,
  // The module's error log lies beyond what its source reaches (DDR4's 1B4h-1B7h on the 8-bit sources).
  SpdLogOutOfReach = 5,
};
const std::string& spdClearStatusMessage(int status);

xml::XmlDocument BuildSpdClearLog();
int ClearDimmSpdErrors(std::int32_t card, std::int32_t dimm, std::int32_t dimmType, const std::string& source,
                       std::int32_t dimmIndex);

void ClearSpdLogByteThroughIpmi(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t mask,
                                int& status);
void ClearSpdLogByteThroughHealthDriver(std::uint8_t card, std::uint8_t dimm, std::uint16_t address,
                                        std::uint8_t mask, int& status);
void ClearSpdLogByteThroughDwek(std::uint32_t dimmIndex, std::uint16_t address, std::uint8_t mask, int& status);

bool ReadSpdByteThroughHealthDriver(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t& value);
bool ClearSpdByteThroughHealthDriver(std::uint8_t card, std::uint8_t dimm, std::uint16_t address);

// The byte access of the IPMI and health-driver sources: the controller's OEM SPD byte request and the
// health driver's single-byte request, unless a test puts its own in their place (an empty one puts
// them back).
struct SpdByteAccess {
  std::function<bool(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t& value)> ipmiRead;
  std::function<bool(std::uint8_t card, std::uint8_t dimm, std::uint16_t address)> ipmiClear;
  // The four address bytes: value, SPD address, DIMM, card; a read puts the byte into the first.
  std::function<bool(std::uint8_t* address)> healthRead;
  std::function<bool(std::uint8_t* address)> healthWrite;
};
void setSpdByteAccess(const SpdByteAccess& access);
