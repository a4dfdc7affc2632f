// The keyboards and repeat settings of a machine description's `input` section (format in
// machines/default/README.md), installed below the platform layer by the machine's hardware.
#pragma once

#include <memory>

#include "platform/input/keyboard_class.h"
#include "vm/hardware/machine.h"

namespace vm {

// Null when the description has no input section.
std::shared_ptr<const platform::InputDescription> loadMachineInput(const MachineDescription& description);

}  // namespace vm
