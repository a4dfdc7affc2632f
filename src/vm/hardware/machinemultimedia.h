// The multimedia libraries a machine description's sections give: the disc-labelling library of its
// `discLabelling` section (format in machines/default/README.md).
#pragma once

#include <memory>

#include "platform/removable/disc_labelling.h"
#include "vm/hardware/machine.h"

namespace vm {

// Null when the machine has no disc-labelling library.
std::shared_ptr<const platform::DiscLabellingDescription> loadMachineDiscLabelling(
    const MachineDescription& description);

}  // namespace vm
