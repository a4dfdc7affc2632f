// Whether a USB mouse is plugged in, so that the pointer test's buttons and movement come from the mouse
// under test: every host controller's hubs walked depth first, each device's configuration classified
// in the walk's test mode, HID boot mice counted.
#pragma once

#include "platform/windows/os_version.h"

// Fills `version` (the system's, as GetVersionExA gives it); false, with nothing opened, on anything but
// an NT 5.x system (a host kernel stands in for one).
bool isUSBMousePresent(platform::OsVersionInfo& version);
