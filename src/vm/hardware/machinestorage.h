// The machine description's `storage` section, handed to the platform's storage tree
// (platform/storage/machine_storage.h). machines/default/README.md describes it:
//   <storage>
//     <controller kind="sas" bus="7" device="0" function="0" port="1" description="...">
//       <target bus="0" target="0" lun="0" type="disk" drive="1" blocks="1171875000" blockSize="512"
//               inquiryFile="storage/sas600.inq" vpdFile=".." modeFile=".." logFile=".." mediaFile="..">
//         <fault command="0x28" lba="100" count="8" sense="3 11 0"/>
//         <ata identifyFile=".." smartFile=".." thresholdsFile=".." faults="status hang" failLba="N">
//           <log address="0x80" dataFile=".."/>
//         </ata>
//       </target>
//     </controller>
//     <target type="floppy" letter="a" blocks="2880"/>
//   </storage>
// or <storage source="host" sysfs="/sys" dev="/dev"/> for this host's devices.
#pragma once

#include <memory>

#include "platform/storage/machine_storage.h"
#include "vm/hardware/machine.h"

namespace vm {

// The tree of the description's first `storage` section; null when it has none. Entries that cannot
// be read are left out with a debug line; a target's file (a blob or its medium) that cannot be read
// leaves it out and a damaged page blob leaves it without those pages, each with a description error.
std::shared_ptr<const platform::MachineStorage> loadMachineStorage(const MachineDescription& description);

}  // namespace vm
