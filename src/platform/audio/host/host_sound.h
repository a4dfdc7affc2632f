// The reader of this host's mixer controls through the system's sound library, linked only by the
// audio component and its tests (so no other program needs the library).
#pragma once

#include <vector>

#include "platform/audio/host_sound.h"

namespace platform {

// Every mixer-interface control of card N that can be read, opened as "hw:N" read-only; false when the
// card cannot be opened.
bool readHostMixerControls(unsigned card, std::vector<HostMixerControl>& controls);
// Makes it the reader of platform/audio/host_sound.h.
void useHostSoundLibrary();

}  // namespace platform
