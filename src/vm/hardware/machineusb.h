// The machine description's `usb` section, handed to the platform's USB tree
// (platform/usb/machine_usb.h). machines/default/README.md describes it:
//   <usb>
//     <controller bus="0" device="29" function="0" instanceId="PCI\VEN_...\3&..." driverKey="{36FC9E60-...}\0000"
//                 description="..." rootHub="USB#ROOT_HUB20#..." ports="4" fails="open">
//       <device port="1" descriptors="usb/key.bin" address="2" status="1" driverKey="..." driverDesc="..."
//               instanceId="USB\VID_...\..." lowSpeed="1" fails="connection descriptor"/>
//       <hub port="2" ports="4" name="USB#VID_...#..." descriptors="usb/hub.bin" address="3" ...>
//         <device port="1" .../>
//       </hub>
//     </controller>
//   </usb>
// or <usb source="host" sysfs="/sys"/> for this host's controllers and devices, read only.
#pragma once

#include <memory>

#include "platform/usb/machine_usb.h"
#include "vm/hardware/machine.h"

namespace vm {

// The tree of the description's first `usb` section; null when it has none. A controller or device whose
// numbers or descriptor file do not read is left out with a debug line.
std::shared_ptr<const platform::MachineUsb> loadMachineUsb(const MachineDescription& description);

}  // namespace vm
