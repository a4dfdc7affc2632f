// The graphics adapters of a machine description's `video` section (format in
// machines/default/README.md), installed below the platform layer by the machine's hardware.
#pragma once

#include <memory>

#include "platform/video/machine_video.h"
#include "vm/hardware/machine.h"

namespace vm {

// Null when the description has no video section.
std::shared_ptr<const platform::MachineVideo> loadMachineVideo(const MachineDescription& description);

}  // namespace vm
