// The management controller of the machine description, for the simulated controller of the platform
// layer (platform/sysman/machine_bmc.h). machines/default/README.md describes the sections:
//   <bmc imb="yes"> <sel file="sel.bin" erasePolls="2"/> <variable name="JXHSTS" text="..."/>
//     <led type="1" state="0"/> <fault netFn="0x0A" command="0x43" code="0xC1" replies="1"/> </bmc>
//   <memory> <socket processor="1" dimm="1" spdFile="spd/p1d1.bin"/> </memory>
#pragma once

#include <memory>
#include <string>

#include "platform/sysman/machine_bmc.h"
#include "vm/hardware/machine.h"

namespace vm {

// Null when the description has no `bmc` section. Entries that cannot be read are left out with a debug
// line; a SEL file that cannot be read also leaves why in `selDamage`, and a sensor record with a value
// that does not read (kept, reading unavailable, when only its reading does not) in `descriptionErrors`.
std::shared_ptr<const platform::MachineBmc> loadMachineBmc(const MachineDescription& description);
// The same for the description in a directory; null when it cannot be read.
std::shared_ptr<const platform::MachineBmc> loadMachineBmc(const std::string& directory);

}  // namespace vm
