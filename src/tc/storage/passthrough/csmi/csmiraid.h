// The drives of a CSMI controller's RAID sets and the phys they are reached through.
#pragma once

#include <cstdint>
#include <vector>

// One RAID drive's 136-byte record; returns per drive (in set order, across all sets) the index of its
// phy in the 2052-byte phy information, or -1. A SAS drive (an address in its record) takes the phy
// attached at that address; SATA drives take the attached SATA phys in phy-table order, so a SAS drive
// never uses up a SATA drive's phy.
std::vector<int> pairRaidDrivesWithPhys(const std::vector<const std::uint8_t*>& drives, const std::uint8_t* phyInfo);
