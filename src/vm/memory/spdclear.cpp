#include "vm/memory/spdclear.h"

#include <mutex>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "vm/health/healthrequests.h"
#include "vm/ipmi/ipmi.h"
#include "vm/memory/dimmspd.h"

namespace {

std::mutex accessMutex;
SpdByteAccess boundAccess() {
  SpdByteAccess access;
  access.ipmiRead = IpmiReadSpdByte;
  access.ipmiClear = IpmiClearSpdByte;
  access.healthRead = HealthDriverReadSpdByte;
  access.healthWrite = HealthDriverWriteSpdByte;
  return access;
}
SpdByteAccess& byteAccess() {
  static SpdByteAccess access = boundAccess();
  return access;
}
SpdByteAccess currentAccess() {
  std::lock_guard<std::mutex> lock(accessMutex);
  return byteAccess();
}

bool ipmiRead(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t& value) {
  SpdByteAccess access = currentAccess();
  return access.ipmiRead && access.ipmiRead(card, dimm, address, value);
}
bool ipmiClear(std::uint8_t card, std::uint8_t dimm, std::uint16_t address) {
  SpdByteAccess access = currentAccess();
  return access.ipmiClear && access.ipmiClear(card, dimm, address);
}

constexpr std::uint8_t logMasks[4] = {0x03, 0xFF, 0x03, 0xFF};

void chooseAddresses(std::int32_t dimmType, std::uint16_t (&addresses)[4]) {
  static const std::uint16_t newest[4] = {0x1B4, 0x1B5, 0x1B6, 0x1B7};
  static const std::uint16_t middle[4] = {0xDA, 0xDC, 0xDB, 0xDD};
  static const std::uint16_t oldest[4] = {0xB1, 0xB4, 0xB2, 0xB5};
  const std::uint16_t* chosen = dimmType >= 12 ? newest : dimmType >= 9 ? middle : oldest;
  for (int i = 0; i < 4; ++i) addresses[i] = chosen[i];
}

// The steps every source shares. A failure, once set, is not undone by a later byte that cleared: the
// DIMM's errors are only cleared when every byte that held one was.
void clearByte(const std::function<bool(std::uint8_t&)>& read, const std::function<bool()>& clear,
               const std::function<bool(std::uint8_t&)>& readBack, std::uint8_t mask, int& status) {
  auto set = [&](int value) {
    if (status == SpdNoErrors || status == SpdClearSucceeded || status == SpdLogOutOfReach) status = value;
  };
  std::uint8_t value = 0;
  if (!read(value)) {
    set(SpdReadFailed);
    return;
  }
  if ((value & mask) == 0) return;
  if (!clear()) {
    set(SpdWriteFailed);
    return;
  }
  std::uint8_t after = 0;
  // A read-back that fails proves nothing cleared: the error written is still there as far as we know.
  if (!readBack(after)) set(SpdReadFailed);
  else set(after != 0 ? SpdClearFailed : SpdClearSucceeded);
}

// The 8-bit sources reach only the first 256 SPD bytes; a higher address is not sent as its low byte,
// and the module's record says its log was out of reach (unless a byte in reach failed).
bool reachableBy8Bits(std::uint16_t address, int& status) {
  if (address <= 0xFF) return true;
  debugPrint("SPD address 0x%X is beyond the source's 8-bit reach\n", address);
  if (status == SpdNoErrors || status == SpdClearSucceeded) status = SpdLogOutOfReach;
  return false;
}

std::int32_t decimalAttribute(const XmlObject& node, const char* name) {
  return parselong(node.getAttribute(name), 10);
}

}  // namespace

void setSpdByteAccess(const SpdByteAccess& access) {
  std::lock_guard<std::mutex> lock(accessMutex);
  byteAccess() = access.ipmiRead || access.healthRead ? access : boundAccess();
}

const std::string& spdClearStatusMessage(int status) {
  static const std::string messages[6] = {
      getLocalizedString("No DIMM SPD errors detected"),
      getLocalizedString("DIMM SPD error clear operation is successful."),
      getLocalizedString("DIMM SPD Read Failed"),
      getLocalizedString("DIMM SPD Write Failed"),
      getLocalizedString("DIMM SPD error clear operation is failed."),
      getLocalizedString("error log out of this source's reach"),
  };
  static const std::string none;
  return status >= 0 && status < 6 ? messages[status] : none;
}

bool ReadSpdByteThroughHealthDriver(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t& value) {
  SpdByteAccess access = currentAccess();
  std::uint8_t bytes[4] = {0, static_cast<std::uint8_t>(address), dimm, card};
  if (!access.healthRead || !access.healthRead(bytes)) return false;
  value = bytes[0];
  return true;
}

bool ClearSpdByteThroughHealthDriver(std::uint8_t card, std::uint8_t dimm, std::uint16_t address) {
  SpdByteAccess access = currentAccess();
  std::uint8_t bytes[4] = {0, static_cast<std::uint8_t>(address), dimm, card};
  return access.healthWrite && access.healthWrite(bytes);
}

void ClearSpdLogByteThroughIpmi(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t mask,
                                int& status) {
  if (!reachableBy8Bits(address, status)) return;
  auto read = [&](std::uint8_t& v) { return ipmiRead(card, dimm, address, v); };
  clearByte(read, [&] { return ipmiClear(card, dimm, address); }, read, mask, status);
}

void ClearSpdLogByteThroughHealthDriver(std::uint8_t card, std::uint8_t dimm, std::uint16_t address,
                                        std::uint8_t mask, int& status) {
  if (!reachableBy8Bits(address, status)) return;
  // The check after the clear reads back through the source it wrote through: a machine with the health
  // driver need not have IPMI.
  auto read = [&](std::uint8_t& v) { return ReadSpdByteThroughHealthDriver(card, dimm, address, v); };
  clearByte(read, [&] { return ClearSpdByteThroughHealthDriver(card, dimm, address); }, read, mask, status);
}

void ClearSpdLogByteThroughDwek(std::uint32_t dimmIndex, std::uint16_t address, std::uint8_t mask, int& status) {
  auto read = [&](std::uint8_t& v) { return ReadSpdByteThroughDwek(dimmIndex, address, v); };
  clearByte(read, [&] { return ClearSpdByteThroughDwek(dimmIndex, address); }, read, mask, status);
}

int ClearDimmSpdErrors(std::int32_t card, std::int32_t dimm, std::int32_t dimmType, const std::string& source,
                       std::int32_t dimmIndex) {
  std::uint16_t addresses[4];
  chooseAddresses(dimmType, addresses);
  int status = SpdNoErrors;
  const auto c = static_cast<std::uint8_t>(card), d = static_cast<std::uint8_t>(dimm);
  for (int i = 0; i < 4; ++i) {
    if (source == "ipmi") {
      ClearSpdLogByteThroughIpmi(c, d, addresses[i], logMasks[i], status);
    } else if (source == "health") {
      ClearSpdLogByteThroughHealthDriver(c, d, addresses[i], logMasks[i], status);
    } else if (source == "dwek") {
      ClearSpdLogByteThroughDwek(static_cast<std::uint32_t>(dimmIndex), addresses[i], logMasks[i], status);
    } else {
      debugPrint("Source of DIMM SPD discovery is not set\n");
      status = SpdClearFailed;
    }
  }
  return status;
}

std::string memoryFilePath(const char* name) { return joinPath(getWriteDirectory(), name); }

xml::XmlDocument BuildSpdClearLog() {
  xml::XmlDocument document(xml::XmlElement("spdClearLog"));
  const std::string spdInfoPath = memoryFilePath(spdInfoFileName);
  if (!isReadableFile(spdInfoPath)) {
    debugPrint("%s does not exists\n", spdInfoFileName);
    return document;
  }
  XmlObject info;
  // The identification's own list: a link in its place names modules of some other file to clear.
  if (!info.loadFromOwnFile(spdInfoPath)) {
    debugPrint("%s cannot be read\n", spdInfoFileName);
    return document;
  }
  for (const XmlObject* dimm : info.findChildren("spdDIMMdata")) {
    const std::string source = dimm->getAttribute("sourceOfDiscovery");
    const std::int32_t card = decimalAttribute(*dimm, "Card");
    const std::int32_t socket = decimalAttribute(*dimm, "DIMM");
    const std::int32_t type = decimalAttribute(*dimm, "dimmType");
    const std::int32_t index = decimalAttribute(*dimm, "dimmIndex");
    const int status = ClearDimmSpdErrors(card, socket, type, source, index);
    if (status == SpdNoErrors) continue;
    xml::XmlElement record;
    record.setName("spdClearLogRecord");
    record.setIntAttribute("Card", card);
    record.setIntAttribute("DIMM", socket);
    record.setIntAttribute("status", status);
    record.setAttribute("statusMsg", spdClearStatusMessage(status));
    document.appendChild(record);
  }
  return document;
}
