// This host's display controllers and monitors as a video tree, read only from sysfs (class/drm): each
// card with its PCI function, each of its connectors with status, enabled, modes, EDID and power state.
// Nothing here sets a host's display mode or power state.
#pragma once

#include <string>

#include "platform/video/machine_video.h"

namespace platform {

// The cards under `<sysfs>/class/drm` whose device link leads to a PCI function, in name order, each
// described by the PCI ID list's names; their connectors (cardN-NAME) in name order: a connected one
// has a monitor (its EDID whole blocks only, none when the file is empty or does not read), an
// enabled one is active; a card without a device link is left out.
MachineVideo readHostDisplays(const std::string& sysfs, const std::string& pciIds = "/usr/share/misc/pci.ids");

}  // namespace platform
