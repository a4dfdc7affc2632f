// This host's USB controllers, hubs and devices as a USB tree, read only from sysfs (bus/usb/devices):
// the topology, each device's speed, address, port count and descriptors file. Nothing here opens a
// device node, and no host device is ever enabled, disabled, written or reset.
#pragma once

#include <string>

#include "platform/usb/machine_usb.h"

namespace platform {

// One controller per root hub "usbN" (in bus order), at the PCI function its device directory lies in,
// but one for the two root hubs of an xHCI function: the later bus's ports follow the earlier's;
// below it the devices "N-p", "N-p.q" ... on their ports. A USB 2.0 root hub's name holds "ROOT_HUB20",
// a SuperSpeed one's "ROOT_HUB30". A device whose descriptors or port do not read is left out, and so is
// what lies below it.
MachineUsb readHostUsb(const std::string& sysfs);

}  // namespace platform
