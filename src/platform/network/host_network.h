// This host's network interfaces as a network tree, read only from sysfs (class/net): each interface
// with a device link, its address, carrier, speed, driver and nearest PCI ancestor. Nothing here ever
// changes a host link.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/network/machine_network.h"

namespace platform {

// The interfaces under `<sysfs>/class/net` that have a device link, in name order. A carrier that does
// not read (EINVAL while the interface is down) is no link; a speed of -1 or one that does not read is
// unknown (0). An interface whose address does not read is left out. An adapter on a PCI function is
// described by the PCI ID list's vendor and device names (the board tables, read above the platform
// layer, still come first); any other by its interface name. A function of a PCI domain other than 0
// names the adapter but gives it no PCI place: the machine's PCI functions are domain 0's. Its IPv4
// address is the kernel's for an interface of that name (read, never set).
MachineNetwork readHostNetwork(const std::string& sysfs, const std::string& pciIds = "/usr/share/misc/pci.ids");

// "Vendor Device" of the PCI ID list for the two ids; empty when the list does not name the vendor.
std::string pciIdsName(const std::string& pciIds, std::uint16_t vendor, std::uint16_t device);

// The interface GUID of an adapter that the description gives none: made from its MAC, so it stays the
// same in every process.
std::string adapterGuidFor(const std::array<std::uint8_t, 6>& mac);
// The first GUID made from the MAC that none of `others` carries: adapters that share an address (a
// bond's slaves, a team's adapter and its member) each open their own endpoint; the first of them
// keeps the plain one above.
std::string adapterGuidFor(const std::array<std::uint8_t, 6>& mac, const std::vector<NetworkAdapter>& others);

}  // namespace platform
