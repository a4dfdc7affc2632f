#include "vm/hardware/pcicapability.h"

#include <set>

#include "common/text/debugoutput.h"
#include "vm/hardware/pciaccess.h"

PciConfigReads DriverPciConfigReads(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  PciConfigReads reads;
  reads.byte = [=](std::uint8_t offset) { return dvmGetPciConfigBYTE(bus, device, function, offset); };
  reads.dword = [=](std::uint8_t index) { return dvmGetPciConfigDWORD(bus, device, function, index); };
  reads.word = [=](std::uint8_t index) { return dvmGetPciConfigWORD(bus, device, function, index); };
  return reads;
}

std::uint8_t FindPciCapability(const PciConfigReads& reads, std::uint8_t id) {
  std::uint8_t pointer = reads.byte(0x34);
  std::set<std::uint8_t> seen;
  for (int steps = 0; pointer != 0 && steps < 48; ++steps) {
    if (pointer < 0x40 || !seen.insert(pointer).second) break;
    if (reads.byte(pointer) == id) return pointer;
    pointer = reads.byte(static_cast<std::uint8_t>(pointer + 1));
  }
  return 0;
}

PciExpressLinkRegisters ReadPciExpressLink(const PciConfigReads& reads) {
  PciExpressLinkRegisters link;
  const std::uint8_t at = FindPciCapability(reads, pciExpressCapabilityId);
  // The status word at 12h must lie inside the 256 bytes.
  if (at == 0 || at > 0xED) return link;
  link.found = true;
  link.offset = at;
  link.capabilities = reads.dword(static_cast<std::uint8_t>((at + 0x0C) / 4));
  link.status = reads.word(static_cast<std::uint8_t>((at + 0x12) / 2));
  debugPrint("Link capabilities = 0x%08x status = 0x%04x\n", link.capabilities, link.status);
  return link;
}
