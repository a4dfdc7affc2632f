// The multimedia service's mixer devices, in its order, as the machine describes them (its `sound`
// section). A machine without sound has none.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct MixerDevice {
  std::uint32_t destinations = 0;  // the destination lines its capabilities report
};

// Installs the devices (from above the platform layer).
void setMixerDevices(std::vector<MixerDevice> devices);
std::vector<MixerDevice> mixerDevices();

}  // namespace platform
