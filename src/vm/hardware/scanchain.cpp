#include "vm/hardware/scanchain.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/tamselinterface.h"

namespace {

const char* const pciDeviceIds[] = {"B203", "00D7", "A0F0"};

// The index mismatches are kept in the write directory.
void appendDebugLine(const std::string& line) {
  platform::writeFile(platform::joinPath(platform::currentWriteDirectory(), "scanchaindebug.txt"), line,
                      platform::WriteOpen::append);
}

// The first function of the listed identities in the PCI summary.
bool findFunction(ScanChainPciDevice& record, std::size_t identities) {
  if (identities > 3) identities = 3;
  XmlObject summary{dvmGetPCISummary()};
  for (std::size_t i = 0; i < identities; ++i) {
    const XmlObject* node =
        summary.selectNode(std::string("structure[$vendorID='0E10' $deviceID='") + pciDeviceIds[i] + "']");
    if (!node) continue;
    record.node = node;
    auto number = [&](const char* name) {
      return static_cast<std::uint8_t>(std::strtoul(getPropertyValue(*node, name).c_str(), nullptr, 10));
    };
    record.bus = number("bus");
    record.device = number("device");
    record.function = number("function");
    record.node = nullptr;
    return true;
  }
  return false;
}

}  // namespace

ScanChainPciDevice::ScanChainPciDevice(std::size_t identities) {
  if (!findFunction(*this, identities)) reg = notFound;
}

bool FindScanChainPciDevice(ScanChainPciDevice& record) { return findFunction(record, 3); }

void ResetScanChainIndex(const ScanChainPciDevice& record) {
  dvmSetPciConfigWORD(record.bus, record.device, record.function, static_cast<std::uint8_t>(record.reg / 2), 0);
}

std::uint16_t ReadScanChainWord(const ScanChainPciDevice& record, std::uint8_t count) {
  ResetScanChainIndex(record);
  std::uint16_t word = 0;
  for (std::uint8_t i = 0; i < count; ++i)
    word = dvmGetPciConfigWORD(record.bus, record.device, record.function, static_cast<std::uint8_t>(record.reg / 2));
  return word;
}

std::uint16_t ScanChainSwitchPort::ReadWord(std::uint8_t count) const {
  if (!IsFound()) return 0;
  return ReadScanChainWord(record, count);
}

// ---- the documents ----

bool IsXmcDriverLoaded() {
  TamselInterface channel(0);
  return channel.checkxmcdriver();
}

namespace {

XmlObject structure(const std::string& name, const std::string& caption) {
  XmlObject node;
  node.setName("structure");
  node.setStringAttribute("name", name);
  node.setStringAttribute("caption", caption);
  return node;
}

void addBits(XmlObject& node, std::uint8_t value) {
  for (int bit = 0; bit < 8; ++bit)
    addProperty(node, formatString("bit%d", bit), formatString("Bit %d", bit), (value >> bit) & 1 ? "1" : "0");
}

}  // namespace

std::string ReadScanChainByteXml(std::uint8_t operation, std::uint8_t n) {
  std::uint8_t value = 0;
  {
    TamselInterface channel;
    value = channel.ReadIOBitsAccessByte(operation, n);
  }
  debugPrint("The Scanchain Byte value %x\n", value);
  XmlObject node = structure(formatString("scanChain%d", n), formatString("%s %d", getLocalizedString("Scan Chain Byte").c_str(), n));
  node.setStringAttribute("value", std::to_string(value));
  addBits(node, value);
  return node.toString();
}

std::string GetScanChainXml() {
  ScanChainPciDevice record;
  if (record.reg != ScanChainPciDevice::registerOffset)
    return structure("scanChain", getLocalizedString("Scan Chain DNE")).toString();
  XmlObject document = structure("scanChain", getLocalizedString("Scan Chain Byte"));
  document.setStringAttribute("techDetail", "1");
  for (std::uint8_t i = 1; i <= 8; ++i) {
    const unsigned requested = i - 1u;
    std::uint16_t word = ReadScanChainWord(record, i);
    debugPrint("scanchain: index returned (%x) index requested (%x) value = %x\n", word >> 8, requested, word);
    if ((word >> 8) != requested) {
      debugPrint("scanchain: index returned (%x) not equal to index requested (%x)\n", word >> 8, requested);
      sleepMilliseconds(1);
      appendDebugLine(formatString("scanchain: index returned (%x) not equal to index requested (%x) value = %x\n",
                                            word >> 8, requested, word));
      word = ReadScanChainWord(record, i);
      debugPrint("scanchain: retry - index returned (%x) index requested (%x) value = %x\n", word >> 8, requested, word);
      if ((word >> 8) != requested) {
        debugPrint("scanchain: retry - index returned (%x) not equal to index requested (%x)\n", word >> 8, requested);
        appendDebugLine(formatString("scanchain: retry index returned (%x) not equal to index requested (%x) value = %x\n",
                                              word >> 8, requested, word));
        word = ReadScanChainWord(record, i);
        debugPrint("scanchain: retry 2 - index returned (%x) index requested (%x) value = %x\n", word >> 8, requested,
                   word);
      }
    }
    const unsigned index = word >> 8;
    XmlObject byte = structure(formatString("scanChain%u", index),
                               formatString("%s %u", getLocalizedString("Scan Chain Byte").c_str(), index));
    addBits(byte, static_cast<std::uint8_t>(word));
    document.addChild(byte);
  }
  return document.toString();
}

std::string dvmGetScanChainSwitchData() {
  XmlObject result;
  if (!IsXmcDriverLoaded()) {
    debugPrint("Xmc Driver not loaded\n");
    debugPrint("dvmGetScanChainSwitchData, returning value: %s\n", result.toString().c_str());
    return result.toString();
  }
  std::uint32_t hardwareVersion = 0;
  {
    TamselInterface channel;
    if (!channel.isIoBitsUsable()) {
      debugPrint("Failed to lhw access\n");
      debugPrint("dvmGetScanChainSwitchData, returning value: %s\n", result.toString().c_str());
      return result.toString();
    }
    hardwareVersion = channel.getHardwareVersion();
  }
  const std::uint16_t id = dvmGetMachineId();
  debugPrint("dvmGetScanChainSwitchData, got system ID: %x\n", id);
  const XmlObject sysconf = LoadSysconfXml();
  std::vector<const XmlObject*> bytes;
  if (const XmlObject* system = sysconf.selectNode(formatString("SYSTEM[@key='%x']", id))) {
    for (const XmlObject* node : system->selectNodes("ScanChain/Byte"))
      if (node->getName() == "Byte") {
        debugPrint("Got a BYTE\n");
        bytes.push_back(node);
      }
  } else {
    debugPrint("No Switch Data for %s\n", "");
  }
  result = structure("scanChainData", "Maintenance Switch Data");
  result.setStringAttribute("techDetail", "1");
  for (const XmlObject* byteNode : bytes) {
    const std::string numberText = byteNode->getAttribute("number");
    const auto number = static_cast<std::uint8_t>(std::strtoul(numberText.c_str(), nullptr, 10));
    const std::string cls = byteNode->getAttribute("Class");
    const std::string operationText = byteNode->getAttribute("Operation");
    std::uint8_t operation = 0;
    if (operationText.empty() || operationText == "MEMID") operation = 1;
    else if (operationText == "GPI") operation = 2;
    else if (operationText == "GPO") operation = 4;
    else {
      debugPrint("Invalid operarion\n");
      break;
    }
    const std::string byteText = ReadScanChainByteXml(operation, number);
    const XmlObject byteDocument(byteText);
    if (byteDocument.isEmpty()) {
      debugPrint("No scan chain data available during dvmGetScanChain!\n");
      break;
    }
    debugPrint("scXml: %s\n", byteText.c_str());
    const auto raw = static_cast<std::uint8_t>(std::strtoul(byteDocument.getAttribute("value").c_str(), nullptr, 10));
    XmlObject child = structure("scanChain" + numberText, cls);
    auto bitValue = [&](const std::string& bit) {
      const XmlObject* property = byteDocument.selectNode("property[@name='bit" + bit + "']");
      return property ? property->getAttribute("value") : std::string();
    };
    for (const XmlObject* bitNode : byteNode->findChildren("Bit")) {
      const std::string bitText = bitNode->getAttribute("number");
      std::string value;
      if (bitNode->getAttribute("method") == "GPI") {
        const auto port = static_cast<std::uint32_t>(std::strtoul(bitNode->getAttribute("IOport").c_str(), nullptr, 16));
        const auto shift = static_cast<unsigned>(std::strtoul(bitNode->getAttribute("bitshift").c_str(), nullptr, 16));
        TamselInterface channel;
        const std::uint8_t portByte = channel.InPortByte(port & 0xFF, port & ~0xFFu);
        value = shift < 8 && ((portByte >> shift) & 1) ? "ON" : "OFF";
      } else if (bitText.find(':') == std::string::npos) {
        value = bitNode->getAttribute("PropertyValue" + bitValue(bitText));
      } else {
        const int a = std::atoi(bitText.substr(0, bitText.find(':')).c_str());
        const int b = std::atoi(bitText.substr(bitText.find(':') + 1).c_str());
        const int high = std::max(a, b), low = std::min(a, b);
        // Only bits 0-7 are in the byte's document: a number above them adds a leading zero, one below
        // them doubles the value. Walking such a range bit by bit would never end for a wide one.
        long long v = 0;
        for (int k = std::min(high, 7); k >= std::max(low, 0); --k)
          v = v * 2 + std::atoi(bitValue(std::to_string(k)).c_str());
        for (long long k = -1; v != 0 && v <= INT_MAX && k >= low; --k) v *= 2;
        value = v <= INT_MAX ? bitNode->getAttribute(formatString("PropertyValue%d", static_cast<int>(v))) : std::string();
      }
      addProperty(child, "bit" + bitText, bitNode->getAttribute("PropertyName"), value);
    }
    std::uint8_t shown = raw;
    if (hardwareVersion > 2 && cls.find("CPLD") != std::string::npos) shown = static_cast<std::uint8_t>(shown & 0x7F);
    addProperty(child, "scanChainByteValue", cls, formatString("0x%02X", shown));
    debugPrint(" Raw scan chain Byte value: 0x%02X\n", shown);
    result.addChild(child);
  }
  debugPrint(" dvmGetScanChainSwitchData returning with value: %s\n", result.toString().c_str());
  return result.toString();
}
