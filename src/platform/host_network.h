// This host's network interfaces as a network tree, read only from sysfs (class/net): each interface
// with a device link, its address, carrier, speed, driver and nearest PCI ancestor. Nothing here ever
// changes a host link.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/machine_network.h"

namespace platform {

// The interfaces under `<sysfs>/class/net` that have a device link, in name order. A carrier that does
// not read (EINVAL while the interface is down) is no link; a speed of -1 or one that does not read is
// unknown (0). An interface whose address does not read is left out.
MachineNetwork readHostNetwork(const std::string& sysfs);

// The interface GUID of an adapter that the description gives none: made from its MAC, so it stays the
// same in every process.
std::string adapterGuidFor(const std::array<std::uint8_t, 6>& mac);

}  // namespace platform
