#include "audiomixer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/multimedia/sound_mixer.h"
#include "vm/multimedia/mciwave.h"

namespace storageio {
namespace {

namespace mx = platform::mixer;

struct KindLine {
  bool playback;
  bool destination;
  AudioMixer::Source source;
};

// The line each kind code addresses.
KindLine kindLine(int kind) {
  using S = AudioMixer::Source;
  switch (kind) {
    case 1: return {true, false, S::Wave};
    case 2: return {false, true, S::Wave};
    case 3: return {true, false, S::Midi};
    case 4: return {false, false, S::Midi};
    case 5: return {true, false, S::Cd};
    case 6: return {false, false, S::Cd};
    case 7: return {true, false, S::PcSpeaker};
    case 8: return {false, false, S::Line};
    case 9: return {true, false, S::Line};
    case 10: return {false, false, S::Mic};
    case 11: return {true, false, S::Mic};
    case 12: return {false, false, S::Wave};
    case 13: return {false, false, S::Aux};
    case 14: return {true, false, S::Aux};
    case 15: return {false, false, S::Video};
    case 16: return {true, false, S::Video};
    default: return {true, true, S::Wave};
  }
}

// The names a recording source's list item is known by (Shift-JIS forms for the Japanese ones).
struct NameForms {
  const char* forms[3];
};
NameForms recordingNames(int kind) {
  switch (kind) {
    case 2: case 12: return {{"Wav", "Wav", "Wav"}};
    case 6: return {{"CD", "CD", "CD"}};
    case 8: return {{"Lin", "\x83\x89\x83\x43\x83\x93", "\xD7\xB2\xDD"}};
    case 10: return {{"Mic", "\x83\x7D\x83\x43\x83\x4E", "\xCF\xB2\xB8"}};
    default: return {{"Aux", "Aux", "Aux"}};
  }
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::uint32_t id(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// Mixer 0 opened for the length of one operation, and its recording destination (wave-in) read.
class OpenMixer {
 public:
  OpenMixer() {
    opened_ = platform::mixerOpen(0, handle_) == mx::noError;
    if (!opened_) debugPrint("Unable to open mixer\n");
    else if (!(found_ = platform::mixerLineByComponentType(0, mx::dstWaveIn, recording) == mx::noError))
      debugPrint("Unable to get info for line-in\n");
  }
  ~OpenMixer() {
    if (opened_) platform::mixerClose(handle_);
  }
  // Opened, with the recording destination found.
  bool ready() const { return opened_ && found_; }
  platform::MixerLine recording;

 private:
  std::uint32_t handle_ = 0;
  bool opened_ = false;
  bool found_ = false;
};

}  // namespace

AudioMixer::AudioMixer() {
  if (!IsAvailable()) {
    available_ = false;
    return;
  }
  platform::MixerLine line;
  const bool playback = platform::mixerLineOfDestination(mixer_, 0, line) == mx::noError;
  const std::int64_t playbackId = line.lineId;
  const bool recording = platform::mixerLineOfDestination(mixer_, 1, line) == mx::noError;
  if (playback && recording) {
    playbackLine_ = playbackId;
    recordingLine_ = line.lineId;
  } else {
    playbackLine_ = 0;
    recordingLine_ = 1;
  }
  for (int s = 0; s < sourceKinds; ++s) playback_[s] = recording_[s] = FoundSource{};
  // The playback sources from the last to the first; a lower index of the same kind replaces a higher.
  const std::uint32_t n = ConnectionCount(playbackLine_);
  for (std::uint32_t i = n; i-- > 0;) {
    platform::MixerLine source;
    if (platform::mixerLineOfSource(mixer_, 0, i, source) != mx::noError) break;
    const std::string name = upper(source.name);
    int kind = -1;
    if (contains(name, "LINE")) kind = Line;
    else if (contains(name, "WAVE") && !contains(name, "SYNTH")) kind = Wave;
    else if (contains(name, "CD")) kind = Cd;
    else if (contains(name, "AUX")) kind = Aux;
    else if (contains(name, "MIC")) kind = Mic;
    else if (contains(name, "MIDI") || contains(name, "SYNTH") || source.componentType == mx::srcSynthesizer) kind = Midi;
    else if (contains(name, "PC")) kind = PcSpeaker;
    else if (contains(name, "VIDEO")) kind = Video;
    if (kind < 0) continue;
    playback_[kind].line = source.lineId;
    playback_[kind].index = static_cast<std::uint8_t>(std::min<std::uint32_t>(i, noIndex));
  }
  FindListControl(playbackLine_, playbackList_);
  FindListControl(recordingLine_, recordingList_);
  available_ = true;
}

void AudioMixer::FindListControl(std::int64_t line, ListControlId& list) {
  list = {};
  for (std::uint32_t type : {mx::controlMux, mx::controlMixer}) {
    const std::int64_t id = ControlOfType(line, type);
    if (id < 0) continue;
    list.id = id;
    list.type = type;
    return;
  }
}

bool AudioMixer::IsAvailable() {
  if (platform::mixerDeviceCount() < 1) return false;
  std::string name;
  std::uint32_t destinations = 0;
  if (platform::mixerCapabilities(0, name, destinations) != mx::noError) return false;
  destinations_ = destinations;
  return destinations >= 1;
}

std::uint32_t AudioMixer::ConnectionCount(std::int64_t line) const {
  platform::MixerLine info;
  if (line < 0 || platform::mixerLineById(mixer_, id(line), info) != mx::noError) return 0;
  return info.connections;
}

std::int64_t AudioMixer::ControlOfType(std::int64_t line, std::uint32_t type) const {
  return vm::mixerControlId(mixer_, line, type);
}

std::uint32_t AudioMixer::GetPlaybackSourceCount() const { return ConnectionCount(playbackLine_); }
std::uint32_t AudioMixer::GetRecordingSourceCount() const { return ConnectionCount(recordingLine_); }

std::int64_t AudioMixer::LineOfKind(int kind) const {
  const KindLine k = kindLine(kind);
  if (k.destination) return k.playback ? playbackLine_ : recordingLine_;
  return (k.playback ? playback_ : recording_)[k.source].line;
}

std::uint8_t AudioMixer::IndexOfKind(int kind) const {
  switch (kind) {
    case 1: case 3: case 5: case 7: case 9: case 11: case 14: case 16:
      return playback_[kindLine(kind).source].index;
    case 4: case 6: case 8: case 10: case 13: case 15:
      return recording_[kindLine(kind).source].index;
    case 2: case 12:
      return recording_[Wave].index;
    default:
      return noIndex;
  }
}

std::uint32_t AudioMixer::SetLineVolume(int kind, std::uint32_t value) {
  const std::uint32_t first = value >> 16, second = value & 0xFFFF;
  std::uint32_t result = mx::errorInvalidLine;
  const std::int64_t line = LineOfKind(kind);
  platform::MixerLine info;
  const std::int64_t volume = ControlOfType(line, mx::controlVolume);
  if (volume < 0) {
    result = mx::errorInvalidControl;
  } else if ((result = platform::mixerLineById(mixer_, id(line), info)) == mx::noError) {
    std::vector<std::uint32_t> values = {first, second};
    values.resize(std::min<std::uint32_t>(info.channels, 2));
    result = platform::mixerSetValues(mixer_, id(volume), static_cast<std::uint32_t>(values.size()), 0, values);
  }
  OpenMixer open;
  if (!open.ready()) return 0;
  const platform::MixerLine& in = open.recording;
  for (std::uint32_t i = 0; i < in.connections; ++i) {
    platform::MixerLine source;
    if (platform::mixerLineOfSource(0, in.destination, i, source) != mx::noError) continue;
    platform::MixerControl control;
    if (platform::mixerControlOfType(0, source.lineId, mx::controlVolume, control) != mx::noError) {
      debugPrint("Unable to set the line-in volume level\n");
      continue;
    }
    std::vector<std::uint32_t> values;
    if (platform::mixerGetValues(0, control.controlId, source.channels, 0, values) != mx::noError || values.empty()) {
      debugPrint("Unable to get the volume level of line-in\n");
      continue;
    }
    values[0] = first;
    if (source.channels > 1 && values.size() > 1) values[1] = second;
    if (platform::mixerSetValues(0, control.controlId, source.channels, 0, values) != mx::noError)
      debugPrint("Unable to set the volume of the line-in\n");
  }
  return result;
}

std::uint32_t AudioMixer::GetLineVolume(int kind, std::uint32_t& value) {
  const std::int64_t line = LineOfKind(kind);
  const std::int64_t volume = ControlOfType(line, mx::controlVolume);
  platform::MixerLine info;
  if (volume < 0) return mx::errorInvalidControl;
  if (std::uint32_t r = platform::mixerLineById(mixer_, id(line), info); r != mx::noError) return r;
  std::vector<std::uint32_t> values;
  const std::uint32_t r = platform::mixerGetValues(mixer_, id(volume), info.channels, 0, values);
  if (r == mx::noError && !values.empty()) {
    const std::uint32_t second = values.size() > 1 ? values[1] : values[0];
    value = (values[0] & 0xFFFF) | (second & 0xFFFF) << 16;
  }
  return r;
}

std::uint32_t AudioMixer::SetLineMute(int kind, bool mute) {
  const std::int64_t control = ControlOfType(LineOfKind(kind), mx::controlMute);
  if (control < 0) return mx::errorInvalidControl;
  return platform::mixerSetValues(mixer_, id(control), 1, 0, {mute ? 1u : 0u});
}

std::uint32_t AudioMixer::SelectRecordingSource(int kind, bool value) {
  const NameForms names = recordingNames(kind);
  OpenMixer open;
  if (!open.ready()) return 0;
  const platform::MixerLine& in = open.recording;
  platform::MixerControl volume;
  debugPrint(platform::mixerControlOfType(0, in.lineId, mx::controlVolume, volume) == mx::noError
                 ? "OK!\n"
                 : "Unable to set the line-in volume level\n");
  platform::MixerLine again;
  if (platform::mixerLineById(0, in.lineId, again) != mx::noError) {
    debugPrint("Unable to get info for line\n");
    return 0;
  }
  // All the controls the line reports, however many.
  std::vector<platform::MixerControl> controls;
  if (platform::mixerLineControls(0, again.lineId, controls) != mx::noError) {
    debugPrint("Unable to find a list control for line-in\n");
    return 0;
  }
  auto list = std::find_if(controls.begin(), controls.end(), [](const platform::MixerControl& c) {
    return (c.type & mx::classMask) == mx::classList;
  });
  if (list == controls.end()) {
    debugPrint("Unable to select line-in as a record source\n");
    return 0;
  }
  const bool single = list->type == mx::controlMux || list->type == mx::controlSingleSelect;
  const std::uint32_t channels = list->flags & mx::controlUniform ? 1 : again.channels;
  const std::uint32_t items = list->flags & mx::controlMultiple ? list->multipleItems : 0;
  std::vector<std::string> texts;
  if (platform::mixerGetListTexts(0, list->controlId, channels, items, texts) != mx::noError) {
    debugPrint("Unable to get description of line\n");
    return 0;
  }
  std::vector<std::uint32_t> values;
  if (platform::mixerGetValues(0, list->controlId, channels, items, values) != mx::noError) {
    debugPrint("Unable to get value for line-in\n");
    return 0;
  }
  for (std::uint32_t i = 0; channels && i < items; i += channels) {
    const std::string name = i < texts.size() ? texts[i] : "";
    const bool match = contains(name, names.forms[0]) || contains(name, names.forms[1]) || contains(name, names.forms[2]);
    if (!match && !single) continue;
    for (std::uint32_t c = 0; c < channels && i + c < values.size(); ++c) values[i + c] = match && value ? 1 : 0;
  }
  if (platform::mixerSetValues(0, list->controlId, channels, items, values) != mx::noError)
    debugPrint("Unable to set new value for line-in\n");
  return 0;
}

std::uint32_t AudioMixer::SelectRecordingSourceAndVolume(int kind, std::uint32_t value) {
  SelectRecordingSource(kind, true);
  return SetLineVolume(kind, value);
}

std::uint32_t AudioMixer::SetListItem(std::int64_t control, std::uint32_t items, std::uint32_t index,
                                      std::int64_t type, bool value) {
  if (index == noIndex) return 10;
  std::vector<std::uint32_t> values;
  const std::uint32_t read = platform::mixerGetValues(mixer_, id(control), 1, items, values);
  // An item the list does not have is not written.
  if (read != mx::noError || index >= values.size()) return read | mx::errorInvalidParam;
  if (type == mx::controlMux && value) std::fill(values.begin(), values.end(), 0);
  values[index] = value ? 1 : 0;
  return read | platform::mixerSetValues(mixer_, id(control), 1, items, values);
}

std::uint32_t AudioMixer::SetPlaybackListItem(int kind, bool value) {
  return SetListItem(playbackList_.id, GetPlaybackSourceCount(), IndexOfKind(kind), playbackList_.type, value);
}

std::uint32_t AudioMixer::SetRecordingListItem(std::uint32_t index, bool value) {
  return SetListItem(recordingList_.id, GetRecordingSourceCount(), index, recordingList_.type, value);
}

std::uint32_t AudioMixer::SetRecordingListItemByKind(int kind, bool value) {
  return SetListItem(recordingList_.id, GetRecordingSourceCount(), IndexOfKind(kind), mx::controlMixer, value);
}

std::uint32_t AudioMixer::GetMixerName(std::uint32_t mixer, std::string& name) {
  std::uint32_t destinations = 0;
  return platform::mixerCapabilities(mixer, name, destinations);
}

void AudioMixer::ClassifyRecordingSource(std::uint32_t index) {
  platform::MixerLine source;
  if (platform::mixerLineOfSource(mixer_, 1, index, source) != mx::noError) return;
  const std::string& name = source.name;
  int kind = -1;
  if (contains(name, "LINE")) {
    if (name == "PHONE LINE") return;
    kind = Line;
  } else if (contains(name, "CD")) {
    if (name == "Dock CD" || name == "CD Digital") return;
    kind = Cd;
  } else if (contains(name, "MIC")) {
    kind = Mic;
  } else if (contains(name, "WAVE")) {
    kind = Wave;
  } else if (contains(name, "AUX")) {
    kind = Aux;
  } else if (contains(name, "MIDI") || contains(name, "SYNTH")) {
    kind = Midi;
  } else if (contains(name, "VIDEO")) {
    kind = Video;
  }
  if (kind < 0) return;
  recording_[kind].line = source.lineId;
  recording_[kind].index = static_cast<std::uint8_t>(std::min<std::uint32_t>(index, noIndex));
}

}  // namespace storageio
