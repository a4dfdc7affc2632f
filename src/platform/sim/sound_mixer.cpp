/*
 * Holds one process-wide mixer list under a lock; setting replaces it whole, and readers get a
 * copy that later changes leave alone.
 */
#include "platform/sound_mixer.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex mixerMutex;
std::vector<MixerDevice> currentMixers;

}  // namespace

void setMixerDevices(std::vector<MixerDevice> devices) {
  std::lock_guard<std::mutex> lock(mixerMutex);
  currentMixers = std::move(devices);
}

std::vector<MixerDevice> mixerDevices() {
  std::lock_guard<std::mutex> lock(mixerMutex);
  return currentMixers;
}

}  // namespace platform
