// This host's sound devices, read only: the cards and PCM devices the kernel lists under <proc>/asound,
// and each card's mixer controls, which only a library linked with the system's sound library can read
// (audio/host/host_sound.cpp registers that reader). Nothing here opens a device for playing or
// recording, and no control is ever set: the seam answers a set, a play and a record as refused.
#pragma once

#include <string>
#include <vector>

#include "platform/multimedia/sound_mixer.h"

namespace platform {

struct HostSoundCard {
  unsigned index = 0;
  std::string id, driver, name;
};
// The cards of <proc>/asound/cards, in its order; none when the file is missing or unreadable.
std::vector<HostSoundCard> readHostSoundCards(const std::string& proc);

struct HostPcm {
  unsigned card = 0, device = 0;
  std::string name;
  bool playback = false, capture = false;
};
// The PCM devices of <proc>/asound/pcm.
std::vector<HostPcm> readHostPcms(const std::string& proc);

// One control of a card's mixer interface as the sound library reports it.
struct HostMixerControl {
  enum class Kind { Integer, Boolean, Enumerated } kind = Kind::Integer;
  std::string name;
  long minimum = 0, maximum = 0;
  std::vector<long> values;          // one per channel (an enumerated control: the item index)
  std::vector<std::string> items;    // an enumerated control's item names
};
// The card's mixer in the multimedia service's form: "Master Volume" (speakers) with a source per
// playback control group, "Recording Control" (recording) with the capture source list or the capture
// control groups; the levels as read.
MixerDevice hostMixerOf(const HostSoundCard& card, const std::vector<HostMixerControl>& controls);

using HostMixerReader = bool (*)(unsigned card, std::vector<HostMixerControl>& controls);
// The reader of a card's mixer controls; a host installed before it is read again.
void setHostMixerReader(HostMixerReader reader);
// The host's sound as the machine's: a wave output device per playback PCM, a mixer per card (its lines
// when a reader is set), no speaker.
void installHostSound(const std::string& proc);

}  // namespace platform
