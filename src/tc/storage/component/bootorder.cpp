/*
 * Turns the firmware's boot order into marks on an identification: the variable is read into a
 * fixed buffer, decoded into entries, and each entry's PCI address is compared with that of the
 * "device" children. The one-argument addBiosBootOrder runs the whole chain, while the
 * two-argument one takes a ready list and needs no management controller. A failed read leaves the
 * list empty, so the marking loop does nothing and the identification stays as it was.
 */
#include "tc/storage/component/bootorder.h"

#include <cstdlib>
#include <string>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "vm/health/healthev.h"

namespace {

constexpr std::size_t entrySize = 8;
constexpr std::size_t maxEntries = 10;

// Leading decimal digits (none: 0), low 8 bits.
std::uint8_t decimalByte(const std::string& text) {
  return static_cast<std::uint8_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

std::vector<BiosBootOrderEntry> decodeBiosBootOrder(const std::uint8_t* bytes, std::size_t length) {
  std::vector<BiosBootOrderEntry> list;
  // A partial entry at the end is dropped: 21 bytes hold two entries, because a third needs 24.
  for (std::size_t i = 0; i < maxEntries && (i + 1) * entrySize <= length; ++i) {
    const std::uint8_t* e = bytes + i * entrySize;
    BiosBootOrderEntry entry;
    // The identifier is stored least significant byte first: 78 56 34 12 gives 0x12345678. The top
    // byte is cast before its shift because a value of 0x80 or more would not fit a signed int.
    entry.id = static_cast<std::uint32_t>(e[0] | e[1] << 8 | e[2] << 16) | static_cast<std::uint32_t>(e[3]) << 24;
    if (entry.id == 0) break;
    entry.slot = e[4];
    entry.bus = e[5];
    entry.deviceFunction = e[6];
    entry.unused = e[7];
    list.push_back(entry);
  }
  return list;
}

void readBiosBootOrder(std::vector<BiosBootOrderEntry>& list) {
  // Zeroed, so bytes the read leaves untouched decode as identifier 0 and end the list.
  std::uint8_t buffer[maxEntries * entrySize] = {};
  std::uint32_t length = sizeof buffer;
  if (!ReadEvThroughIpmi("JXHORD", buffer, length)) {
    debugPrint("readBiosBootOrder: JXHORD not read\n");
    return;
  }
  // The length out is the variable's whole length; only what the buffer holds is read.
  const std::size_t held = length < sizeof buffer ? length : sizeof buffer;
  for (const BiosBootOrderEntry& entry : decodeBiosBootOrder(buffer, held)) list.push_back(entry);
}

void addBiosBootOrder(XmlObject& idResult, const std::vector<BiosBootOrderEntry>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const BiosBootOrderEntry& entry = list[i];
    // 0x0D splits into device 1 (0x0D >> 3) and function 1 (0x0D & 3).
    const std::uint8_t device = entry.deviceFunction >> 3;
    const std::uint8_t function = entry.deviceFunction & 3;
    debugPrint("boot order %u: id %u slot %u bus %u device %u function %u\n", static_cast<unsigned>(i + 1), entry.id,
               entry.slot, entry.bus, device, function);
    for (XmlObject* child : idResult.findChildren("device")) {
      const std::string bus = getPropertyValue(*child, "bus");
      // Without this check a missing bus would read as 0 and match an entry on bus 0. A missing
      // device or function does count as 0.
      if (bus.empty()) continue;
      if (decimalByte(bus) != entry.bus || decimalByte(getPropertyValue(*child, "device")) != device ||
          decimalByte(getPropertyValue(*child, "function")) != function)
        continue;
      debugPrint("boot order %u: %s\n", static_cast<unsigned>(i + 1), child->getAttribute("name").c_str());
      addUInt64Property(*child, "BootOrder", "BIOS boot device order", i + 1, 0);
    }
  }
}

void addBiosBootOrder(XmlObject& idResult) {
  std::vector<BiosBootOrderEntry> list;
  readBiosBootOrder(list);
  addBiosBootOrder(idResult, list);
}
