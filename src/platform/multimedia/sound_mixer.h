// The multimedia service's mixer devices, in its order, as the machine describes them (its `sound`
// section). A machine without sound has none. A mixer has destination lines, each with its source lines
// (connections); every line has a volume and a mute control, a destination may have a source-selection
// list (MUX: one source, MIXER: any number). Settings are machine state (multimedia/sound_mixer.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

namespace mixer {
inline constexpr std::uint32_t noError = 0, errorBadDeviceId = 2, errorError = 1, errorNotSupported = 8,
                               errorInvalidParam = 11,
                               errorInvalidLine = 1024, errorInvalidControl = 1025;
inline constexpr std::uint32_t dstSpeakers = 4, dstWaveIn = 7;
inline constexpr std::uint32_t srcUndefined = 0x1000, srcDigital = 0x1001, srcLine = 0x1002, srcMicrophone = 0x1003,
                               srcSynthesizer = 0x1004, srcCompactDisc = 0x1005, srcTelephone = 0x1006,
                               srcPcSpeaker = 0x1007, srcWaveOut = 0x1008, srcAuxiliary = 0x1009, srcAnalog = 0x100A;
inline constexpr std::uint32_t controlVolume = 0x50030001, controlMute = 0x20010002, controlMux = 0x70010001,
                               controlMixer = 0x71010001, controlSingleSelect = 0x70010000,
                               controlMultipleSelect = 0x71010000, controlBass = 0x50030002;
inline constexpr std::uint32_t classMask = 0xF0000000, classList = 0x70000000;
inline constexpr std::uint32_t controlUniform = 0x1, controlMultiple = 0x2;
}  // namespace mixer

struct MixerSourceDescription {
  std::string name;
  std::uint32_t componentType = mixer::srcUndefined;
  std::uint32_t channels = 2;
  // Its volume control fails every read and write.
  bool failingVolume = false;
};

struct MixerDestinationDescription {
  std::string name;
  std::uint32_t componentType = mixer::dstSpeakers;
  std::uint32_t channels = 2;
  // The source-selection list: 0 (none), mixer::controlMux or mixer::controlMixer.
  std::uint32_t list = 0;
  // Further controls (tone controls) the line has besides volume, mute and the list.
  std::uint32_t extraControls = 0;
  std::vector<MixerSourceDescription> sources;
};

// A host mixer's line as it was read: its volume per channel (0..FFFFh), its mute and, for a destination
// with a list, the source selected.
struct MixerHostLevels {
  std::uint32_t destination = 0, line = 0;  // line 0 the destination itself, s + 1 its source s
  std::vector<std::uint32_t> volume;
  bool muted = false;
  std::uint32_t selected = 0;
};

struct MixerDevice {
  std::uint32_t destinations = 0;  // the destination lines its capabilities report
  std::string productName;
  // The lines described (fewer than `destinations` leaves the rest unreadable).
  std::vector<MixerDestinationDescription> lines;
  // A mixer of this host: its controls answer the levels read from it and refuse every set.
  bool host = false;
  std::vector<MixerHostLevels> hostLevels;
};

// Installs the devices (from above the platform layer).
void setMixerDevices(std::vector<MixerDevice> devices);
std::vector<MixerDevice> mixerDevices();

struct MixerLine {
  std::uint32_t destination = 0;
  std::uint32_t source = 0;
  std::uint32_t lineId = 0;
  std::uint32_t channels = 0;
  std::uint32_t connections = 0;
  std::uint32_t controls = 0;
  std::uint32_t componentType = 0;
  std::string name;
};

struct MixerControl {
  std::uint32_t controlId = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t multipleItems = 0;
};

std::uint32_t mixerDeviceCount();
std::uint32_t mixerCapabilities(std::uint32_t mixer, std::string& productName, std::uint32_t& destinations);
std::uint32_t mixerOpen(std::uint32_t mixer, std::uint32_t& handle);
std::uint32_t mixerClose(std::uint32_t handle);
// A line by its destination index, by destination and source index, by its identifier, or the first
// destination of a component type.
std::uint32_t mixerLineOfDestination(std::uint32_t mixer, std::uint32_t destination, MixerLine& line);
std::uint32_t mixerLineOfSource(std::uint32_t mixer, std::uint32_t destination, std::uint32_t source, MixerLine& line);
std::uint32_t mixerLineById(std::uint32_t mixer, std::uint32_t lineId, MixerLine& line);
std::uint32_t mixerLineByComponentType(std::uint32_t mixer, std::uint32_t componentType, MixerLine& line);
// A line's control of one type, or all of them (as many as the line reports).
std::uint32_t mixerControlOfType(std::uint32_t mixer, std::uint32_t lineId, std::uint32_t type, MixerControl& control);
std::uint32_t mixerLineControls(std::uint32_t mixer, std::uint32_t lineId, std::vector<MixerControl>& controls);
// A control's values: channels x items (items 0 for a control of one item), unsigned or Boolean; a list
// control's item texts (one per item of the first channel). A count other than the control's is refused.
std::uint32_t mixerGetValues(std::uint32_t mixer, std::uint32_t controlId, std::uint32_t channels, std::uint32_t items,
                             std::vector<std::uint32_t>& values);
std::uint32_t mixerSetValues(std::uint32_t mixer, std::uint32_t controlId, std::uint32_t channels, std::uint32_t items,
                             const std::vector<std::uint32_t>& values);
std::uint32_t mixerGetListTexts(std::uint32_t mixer, std::uint32_t controlId, std::uint32_t channels,
                                std::uint32_t items, std::vector<std::string>& texts);

namespace sim {
// How the first mixer's recording destination hears the optical drives' CD input now, per channel
// (0..1): the CD source's volume when it is selected (every source is, without a list) and not muted;
// else 0.
struct RecordingGain {
  double cdLeft = 0, cdRight = 0;
  // The same for the microphone and line-in sources.
  double micLeft = 0, micRight = 0;
  double lineLeft = 0, lineRight = 0;
};
RecordingGain recordingGain();
// What the first mixer's speakers destination lets through of the wave source, per channel (0..1): the
// wave source's volume times the destination's (master), 0 when either is muted.
struct PlaybackGain {
  double left = 0, right = 0;
  // The destination's line source's own volume (0 when muted), which the line output carries on top.
  double lineLeft = 0, lineRight = 0;
};
PlaybackGain playbackGain();
}  // namespace sim

}  // namespace platform
