// The machine description's `network` section, handed to the platform's network tree
// (platform/network/machine_network.h). machines/default/README.md describes it:
//   <network>
//     <adapter bus="2" device="0" function="0" mac="00:1A:4B:0A:4B:20" link="up" speed="1000000000"
//              firmware="2.7.3100" wakeOnLan="1" guid="{...}" ipv4="127.0.2.1">
//       <fault oid="0x01010101" length="4"/>
//     </adapter>
//     <adapter parent="0" instanceId="ROOT\NET\0000" description="..." mac="..." guid="{...}"/>
//   </network>
// or <network source="host" sysfs="/sys"/> for this host's interfaces, read only.
#pragma once

#include <memory>
#include <string>

#include "platform/network/machine_network.h"
#include "vm/hardware/machine.h"

namespace vm {

// The tree of the description's first `network` section; null when it has none. An adapter whose
// place, MAC or numbers do not read is left out with a debug line, and so is one at the PCI function or
// with the GUID of an adapter kept before it, and a virtual one whose parent was left out; a parent is
// named by its place in the description.
std::shared_ptr<const platform::MachineNetwork> loadMachineNetwork(const MachineDescription& description);

}  // namespace vm
