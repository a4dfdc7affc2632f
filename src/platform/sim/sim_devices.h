// The simulated devices that the platform carries, each opened through openDevice by its name.
#pragma once

#include <memory>

#include "platform/device.h"

namespace platform::sim {

// "\\.\ExampleDisk": opens once the description's disks are installed (platform/example_disks.h).
std::unique_ptr<Device> openExampleDisk(int& error);
// "\\.\dazedav": opens while the driver's service runs.
std::unique_ptr<Device> openDazedav(int& error);
// "\\.\KvnHlth": opens while the machine has a health driver.
std::unique_ptr<Device> openHealthDriver(int& error);
// "\\.\KvnQrb": opens while the machine has the older remote management board.
std::unique_ptr<Device> openQrbBoard(int& error);

}  // namespace platform::sim
