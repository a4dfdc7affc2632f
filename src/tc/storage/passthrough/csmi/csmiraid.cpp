/*
 * Matches each RAID drive record with a phy in one pass over the drives. A nonzero address is
 * searched for among the phys, while a zero address takes the next attached SATA phy from a cursor
 * that only moves forward, so the order of the drives matters.
 */
#include "tc/storage/passthrough/csmi/csmiraid.h"

#include <algorithm>
#include <cstring>

#include "platform/arrays/csmi_layout.h"

namespace {

constexpr std::size_t attached = offsetof(csmi::PhyEntity, attached);

const std::uint8_t* phyAt(const std::uint8_t* phyInfo, int n) {
  return phyInfo + offsetof(csmi::PhyInfo, phy) + static_cast<std::size_t>(n) * csmi::phyEntitySize;
}

}  // namespace

std::vector<int> pairRaidDrivesWithPhys(const std::vector<const std::uint8_t*>& drives, const std::uint8_t* phyInfo) {
  // Capped at 32 so that a larger count byte cannot lead reads past the table.
  int phys = std::min<int>(phyInfo[0], 32);
  std::vector<int> paired;
  int next = 0;
  for (const std::uint8_t* drive : drives) {
    const std::uint8_t* address = drive + offsetof(csmi::RaidDrive, sasAddress);
    int found = -1;
    if (std::any_of(address, address + 8, [](std::uint8_t b) { return b != 0; })) {
      for (int n = 0; n < phys && found < 0; ++n)
        if (phyAt(phyInfo, n)[attached] != csmi::noDeviceAttached &&
            std::memcmp(phyAt(phyInfo, n) + attached + offsetof(csmi::Identify, sasAddress), address, 8) == 0)
          found = n;
    } else {
      // With phys SATA, SAS, SATA, the first two zero-address drives get 0 and 2, and a third gets
      // -1.
      while (next < phys && (phyAt(phyInfo, next)[attached] == csmi::noDeviceAttached ||
                             phyAt(phyInfo, next)[attached + offsetof(csmi::Identify, targetPortProtocol)] !=
                                 csmi::protocolSata))
        ++next;
      if (next < phys) found = next++;
    }
    paired.push_back(found);
  }
  return paired;
}
