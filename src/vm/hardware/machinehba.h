// The Fibre Channel HBA library of a machine description: its adapters from the `storage` controllers
// of kind `fibreChannel` and their `fibreChannel` parts, the library's faults from `hbaLibrary`, or the
// host's adapters from its sysfs directory when the storage section is the host's.
#pragma once

#include <memory>

#include "platform/machine/machine_hardware.h"
#include "platform/storage/hba_library.h"
#include "vm/hardware/machine.h"

namespace vm {

// Null when the machine has no library (no storage section, or `hbaLibrary absent="1"`).
std::shared_ptr<const platform::HbaLibraryDescription> loadMachineHbaLibrary(const MachineDescription& description,
                                                                             const platform::MachineHardware& hardware);

}  // namespace vm
