// The drives of a CSMI controller's RAID sets and the phys they are reached through.
#pragma once

#include <cstdint>
#include <vector>

// At most this many RAID sets of one controller are asked for (the SATA drive identification asks one
// index more): a controller's set count is a 32-bit field, and a wild one must not stall discovery.
inline constexpr std::uint32_t csmiRaidSetLimit = 255;

// One RAID drive's 136-byte record; returns per drive (in set order, across all sets) the index of its
// phy in the 2052-byte phy information, or -1. A SAS drive (an address in its record) takes the phy
// attached at that address; SATA drives take the attached SATA phys in phy-table order, so a SAS drive
// never uses up a SATA drive's phy.
std::vector<int> pairRaidDrivesWithPhys(const std::vector<const std::uint8_t*>& drives, const std::uint8_t* phyInfo);
