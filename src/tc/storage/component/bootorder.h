// The firmware's boot order of the storage controllers: the variable "JXHORD" (up to ten 8-byte
// entries: identifier, slot, PCI bus, device and function) read through the management controller, and
// the "BootOrder" property each matching device element of an identification gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class XmlObject;

struct BiosBootOrderEntry {
  std::uint32_t id = 0;
  std::uint8_t slot = 0;
  std::uint8_t bus = 0;
  std::uint8_t deviceFunction = 0;  // device in bits 7-3, function in bits 1-0
  std::uint8_t unused = 0;
};

// The entries of the variable's bytes, in order, up to the first of identifier 0, at most ten.
std::vector<BiosBootOrderEntry> decodeBiosBootOrder(const std::uint8_t* bytes, std::size_t length);
// Appends the variable's entries; a variable that cannot be read appends none.
void readBiosBootOrder(std::vector<BiosBootOrderEntry>& list);
// Gives each "device" child of `idResult` whose bus, device and function match an entry a "BootOrder"
// property with the entry's position (from 1), once per matching entry.
void addBiosBootOrder(XmlObject& idResult);
void addBiosBootOrder(XmlObject& idResult, const std::vector<BiosBootOrderEntry>& list);
