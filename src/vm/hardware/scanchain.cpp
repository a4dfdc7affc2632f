#include "vm/hardware/scanchain.h"

#include <cstdlib>
#include <string>

#include "common/xmlobject.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"

namespace {

const char* const pciDeviceIds[] = {"B203", "00D7", "A0F0"};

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
