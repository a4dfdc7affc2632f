// A PCI function's capability list as its configuration space gives it: the search for a capability
// by its ID, and the PCI Express capability's link registers.
#pragma once

#include <cstdint>
#include <functional>

// Reads of one function's configuration space: a byte at an offset, a dword and a word by index.
struct PciConfigReads {
  std::function<std::uint8_t(std::uint8_t offset)> byte;
  std::function<std::uint32_t(std::uint8_t index)> dword;
  std::function<std::uint16_t(std::uint8_t index)> word;
};
// The reads of a function through the kernel driver (a failed read throws as dvmGetPciConfig* do).
PciConfigReads DriverPciConfigReads(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

// The offset of the first capability with this ID, 0 when the list has none. The walk stops at a zero
// pointer, a pointer below 40h or one seen before, and after 48 capabilities, so a list that loops
// back on itself ends.
std::uint8_t FindPciCapability(const PciConfigReads& reads, std::uint8_t id);

inline constexpr std::uint8_t pciExpressCapabilityId = 0x10;

// Link Capabilities (the dword at 0Ch) and Link Status (the word at 12h) of the PCI Express capability.
struct PciExpressLinkRegisters {
  bool found = false;
  std::uint8_t offset = 0;
  std::uint32_t capabilities = 0;
  std::uint16_t status = 0;
};
// Not found when the list has no PCI Express capability or its registers would lie past the space.
PciExpressLinkRegisters ReadPciExpressLink(const PciConfigReads& reads);
