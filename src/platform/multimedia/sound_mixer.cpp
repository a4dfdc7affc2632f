// The described mixers' lines and controls. Line identifiers: a destination d is FFFF0000h | d, its
// source s is (s + 1) << 16 | d. Control identifiers: 16 per line (volume, mute, list, then the further
// controls) from ((d * 256 + line) * 16), line 0 the destination itself. Every mixer's settings are
// machine state (item "sound-mixer", not synced; the first mixer's under "control-N", mixer I's under
// "mixer-I-control-N"), so the next process finds each mixer as the last one left it.
#include "platform/multimedia/sound_mixer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/machine/keyed_state.h"

namespace platform {
namespace {

// Answers queries about mixer lines, controls and values from a list of described devices, and
// works out how loudly recording and playback sources come through. A call copies the device list
// under the mutex, turns an identifier into a destination and line number, and builds the line or
// its controls anew from the description. Values start from defaults, which host readings or saved
// settings then replace; sets go to the saved settings, never into the device list. The gain
// functions at the end read the first mixer through the same path, so a stored set shows in the
// next gain asked for.
std::mutex mixerMutex;
std::vector<MixerDevice> currentMixers;
// Shared like the device list, so both handle variables are touched only while mixerMutex is held.
std::set<std::uint32_t> openHandles;
std::uint32_t nextHandle = 0x1000;

constexpr std::uint32_t destinationLine = 0xFFFF;
// Volume, mute and list take slots 0 to 2 of a line's 16 identifiers, which leaves slots 3 to 15.
// A larger limit would run into the next line's identifiers.
constexpr std::uint32_t maxExtraControls = 13;
constexpr std::uint32_t fullVolume = 0xFFFF;

sim::KeyedStateItem& settings() {
  static sim::KeyedStateItem item("sound-mixer");
  return item;
}

// What a control identifier names.
struct Addressed {
  const MixerDestinationDescription* destination = nullptr;
  const MixerSourceDescription* source = nullptr;  // null: the destination's own control
  std::uint32_t d = 0, slot = 0;
};

// Destination 0 itself gives FFFF0000h, its first source 00010000h, and the second source of
// destination 1 gives 00020001h.
std::uint32_t lineIdOf(std::uint32_t d, std::uint32_t line) {
  return line == 0 ? (destinationLine << 16 | d) : (line << 16 | d);
}
std::uint32_t controlBase(std::uint32_t d, std::uint32_t line) { return (d * 256 + line) * 16; }

// Hands out a copy, so callers work without the lock and pointers into their copy hold while it
// lives, even if the devices are replaced meanwhile. It takes mixerMutex itself, which is not
// recursive: never call it with the lock held.
std::vector<MixerDevice> mixers() {
  std::lock_guard<std::mutex> lock(mixerMutex);
  return currentMixers;
}

// The line an identifier names: destination index and line (0 itself, s + 1 its source s).
bool findLine(const MixerDevice& m, std::uint32_t lineId, std::uint32_t& d, std::uint32_t& line) {
  // Undoes lineIdOf: 00020001h gives d = 1 and line = 2, which is accepted only if destination 1
  // has at least two sources.
  d = lineId & 0xFFFF;
  const std::uint32_t high = lineId >> 16;
  // Both limits count, because the number of destinations reported and the number described may
  // differ. This test must come before lines[d] is indexed below.
  if (d >= m.lines.size() || d >= m.destinations) return false;
  line = high == destinationLine ? 0 : high;
  return line == 0 || line <= m.lines[d].sources.size();
}

// Expects d and line already checked, as findLine does; nothing here tests their range.
void fillLine(const MixerDevice& m, std::uint32_t d, std::uint32_t line, MixerLine& out) {
  const MixerDestinationDescription& dest = m.lines[d];
  // Resetting first matters since the caller's object may hold an earlier line: a destination
  // leaves source at 0, and a source leaves connections at 0.
  out = {};
  out.destination = d;
  out.lineId = lineIdOf(d, line);
  if (line == 0) {
    out.channels = dest.channels;
    out.connections = static_cast<std::uint32_t>(dest.sources.size());
    // Must agree with the number of controls controlsOf builds. A destination with a list and two
    // further controls reports 2 + 1 + 2 = 5.
    out.controls = 2 + (dest.list ? 1 : 0) + std::min(dest.extraControls, maxExtraControls);
    out.componentType = dest.componentType;
    out.name = dest.name;
  } else {
    const MixerSourceDescription& s = dest.sources[line - 1];
    out.source = line - 1;
    out.channels = s.channels;
    out.controls = 2;
    out.componentType = s.componentType;
    out.name = s.name;
  }
}

// The line's controls in order: volume, mute, the list, the further ones.
std::vector<MixerControl> controlsOf(const MixerDevice& m, std::uint32_t d, std::uint32_t line) {
  const MixerDestinationDescription& dest = m.lines[d];
  const std::uint32_t base = controlBase(d, line);
  std::vector<MixerControl> controls = {{base, mixer::controlVolume, 0, 0},
                                        {base + 1, mixer::controlMute, mixer::controlUniform, 0}};
  if (line == 0 && dest.list)
    controls.push_back({base + 2, dest.list, mixer::controlUniform | mixer::controlMultiple,
                        static_cast<std::uint32_t>(dest.sources.size())});
  // Cut to the same limit as the count in fillLine, so a description asking for 20 yields 13.
  if (line == 0)
    for (std::uint32_t i = 0; i < std::min(dest.extraControls, maxExtraControls); ++i)
      controls.push_back({base + 3 + i, mixer::controlBass, 0, 0});
  return controls;
}

bool findControl(const MixerDevice& m, std::uint32_t controlId, std::uint32_t& d, std::uint32_t& line,
                 MixerControl& control) {
  // Splits the identifier the way controlBase joined it: 4129 / 16 = 258, so d = 1 and line = 2.
  const std::uint32_t lineIndex = controlId / 16;
  d = lineIndex / 256;
  line = lineIndex % 256;
  if (d >= m.lines.size() || d >= m.destinations || line > m.lines[d].sources.size()) return false;
  // The slot is not decoded but looked up among the line's real controls, so an identifier in an
  // unused slot, such as the list slot of a source, is not found.
  for (const MixerControl& c : controlsOf(m, d, line))
    if (c.controlId == controlId) {
      control = c;
      return true;
    }
  return false;
}

std::uint32_t lineChannels(const MixerDevice& m, std::uint32_t d, std::uint32_t line) {
  return line == 0 ? m.lines[d].channels : m.lines[d].sources[line - 1].channels;
}

// The state key of a mixer's control: control identifiers repeat from mixer to mixer, so every mixer
// after the first keeps its own keys (the first one's stay as earlier state files hold them).
std::string settingKey(std::uint32_t index, const MixerControl& c) {
  const std::string control = "control-" + std::to_string(c.controlId);
  return index == 0 ? control : "mixer-" + std::to_string(index) + "-" + control;
}

// The values a control holds now: one per channel (uniform: one) times its items.
std::vector<std::uint32_t> currentValues(std::uint32_t index, const MixerDevice& m, std::uint32_t d,
                                         std::uint32_t line, const MixerControl& c) {
  const std::uint32_t channels = c.flags & mixer::controlUniform ? 1 : lineChannels(m, d, line);
  // A plain control has multipleItems 0 but still holds one value per channel, hence the minimum
  // of 1. A stereo volume gives 2 values, a list over four sources 1 * 4.
  const std::uint32_t count = channels * std::max<std::uint32_t>(c.multipleItems, 1);
  std::vector<std::uint32_t> values(count, 0);
  // Defaults for a control nobody has set: volumes at C000h, about three quarters of full, and a
  // single-select list on its first source. Mutes, multiple-select lists and further controls
  // start at 0.
  if (c.type == mixer::controlVolume) std::fill(values.begin(), values.end(), 0xC000);
  if (c.type == mixer::controlMux && !values.empty()) values[0] = 1;
  if (m.host) {
    for (const MixerHostLevels& h : m.hostLevels) {
      if (h.destination != d || h.line != line) continue;
      // Levels are reused in turn when fewer were read than there are channels: one level fills
      // both sides of a stereo line.
      if (c.type == mixer::controlVolume && !h.volume.empty())
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = h.volume[i % h.volume.size()];
      if (c.type == mixer::controlMute && !values.empty()) values[0] = h.muted ? 1 : 0;
      // An index outside the list leaves the default selection in place.
      if (c.type == mixer::controlMux && h.selected < values.size()) {
        std::fill(values.begin(), values.end(), 0);
        values[h.selected] = 1;
      }
    }
    // Returns before the saved settings are looked at, so they never override a host's levels.
    // Controls without a matching reading keep the defaults.
    return values;
  }
  // The text is comma-separated hexadecimal as storeValues writes it: "c000,8000" becomes two
  // values, which fits a stereo volume but not a mono one.
  std::istringstream saved(settings().value(settingKey(index, c)));
  std::vector<std::uint32_t> stored;
  for (std::string field; std::getline(saved, field, ',');) stored.push_back(static_cast<std::uint32_t>(std::strtoul(field.c_str(), nullptr, 16)));
  // A record of another shape (the description changed) is not used.
  if (stored.size() == values.size()) values = stored;
  return values;
}

// Writes the form currentValues parses, {C000h, FFFFh} as "c000,ffff"; the two must change
// together. False means the write did not succeed.
bool storeValues(std::uint32_t index, const MixerControl& c, const std::vector<std::uint32_t>& values) {
  std::string text;
  char digits[16];
  for (std::uint32_t v : values) {
    std::snprintf(digits, sizeof digits, "%x", v);
    text += (text.empty() ? "" : ",") + std::string(digits);
  }
  return settings().write({{settingKey(index, c), text}}, false);
}

// The shape a caller gives must be the control's (one channel for all is taken for a volume).
bool shapeFits(const MixerDevice& m, std::uint32_t d, std::uint32_t line, const MixerControl& c, std::uint32_t channels,
               std::uint32_t items) {
  // Counted as in currentValues, so an accepted shape matches the number of values held. The item
  // count must be exact: 0 for a plain control, the number of sources for a list.
  const std::uint32_t own = c.flags & mixer::controlUniform ? 1 : lineChannels(m, d, line);
  if (items != c.multipleItems) return false;
  return channels == own || channels == 1;
}

bool failing(const MixerDevice& m, std::uint32_t d, std::uint32_t line, const MixerControl& c) {
  // line > 0 is tested first because sources[line - 1] has no meaning for the destination's own
  // line.
  return line > 0 && c.type == mixer::controlVolume && m.lines[d].sources[line - 1].failingVolume;
}

// A control of a mixer and the line it belongs to, for the control-details calls.
struct ControlAt {
  // Owns the snapshot that m points into, so m is good as long as this object lives. Copying the
  // object would leave the copy's m pointing into the original's devices.
  std::vector<MixerDevice> all;
  const MixerDevice* m = nullptr;
  std::uint32_t d = 0, l = 0;
  MixerControl c;
  std::uint32_t error = mixer::noError;
  ControlAt(std::uint32_t index, std::uint32_t controlId) : all(mixers()) {
    if (index >= all.size()) {
      error = mixer::errorBadDeviceId;
      return;
    }
    m = &all[index];
    // On either error the remaining members are not to be used; callers test error before they
    // dereference m, which is null for a bad index.
    if (!findControl(*m, controlId, d, l, c)) error = mixer::errorInvalidControl;
  }
};

}  // namespace

void setMixerDevices(std::vector<MixerDevice> devices) {
  std::lock_guard<std::mutex> lock(mixerMutex);
  // Replaces the whole list at once. Calls already running finish on the copy they took, and open
  // handles and saved settings are untouched.
  currentMixers = std::move(devices);
}

std::vector<MixerDevice> mixerDevices() { return mixers(); }

std::uint32_t mixerDeviceCount() { return static_cast<std::uint32_t>(mixers().size()); }

std::uint32_t mixerCapabilities(std::uint32_t index, std::string& productName, std::uint32_t& destinations) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  productName = all[index].productName;
  // The reported number, which may exceed the lines described; asking for a line beyond those
  // gives errorInvalidLine.
  destinations = all[index].destinations;
  return mixer::noError;
}

std::uint32_t mixerOpen(std::uint32_t index, std::uint32_t& handle) {
  // Has to stay ahead of the lock, since mixers() locks the same mutex and would block on itself.
  if (index >= mixers().size()) return mixer::errorBadDeviceId;
  std::lock_guard<std::mutex> lock(mixerMutex);
  // The handle records nothing about which mixer it was opened for; the line and control calls
  // here take the index instead.
  handle = nextHandle++;
  openHandles.insert(handle);
  return mixer::noError;
}

std::uint32_t mixerClose(std::uint32_t handle) {
  std::lock_guard<std::mutex> lock(mixerMutex);
  // erase returns how many entries it removed, so closing a handle twice gives errorInvalidParam
  // the second time.
  return openHandles.erase(handle) ? mixer::noError : mixer::errorInvalidParam;
}

std::uint32_t mixerLineOfDestination(std::uint32_t index, std::uint32_t destination, MixerLine& line) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  const MixerDevice& m = all[index];
  if (destination >= m.destinations || destination >= m.lines.size()) return mixer::errorInvalidLine;
  fillLine(m, destination, 0, line);
  return mixer::noError;
}

std::uint32_t mixerLineOfSource(std::uint32_t index, std::uint32_t destination, std::uint32_t source, MixerLine& line) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  const MixerDevice& m = all[index];
  // The order of the tests matters: the destination is proved in range before its sources are
  // counted.
  if (destination >= m.destinations || destination >= m.lines.size() || source >= m.lines[destination].sources.size())
    return mixer::errorInvalidLine;
  // Sources are numbered from 0 for the caller but from 1 as lines, where 0 means the destination.
  fillLine(m, destination, source + 1, line);
  return mixer::noError;
}

std::uint32_t mixerLineById(std::uint32_t index, std::uint32_t lineId, MixerLine& line) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  std::uint32_t d = 0, l = 0;
  if (!findLine(all[index], lineId, d, l)) return mixer::errorInvalidLine;
  fillLine(all[index], d, l, line);
  return mixer::noError;
}

std::uint32_t mixerLineByComponentType(std::uint32_t index, std::uint32_t componentType, MixerLine& line) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  const MixerDevice& m = all[index];
  // Looks at destinations only, in order; a source's component type is never matched.
  for (std::uint32_t d = 0; d < m.lines.size() && d < m.destinations; ++d)
    if (m.lines[d].componentType == componentType) {
      fillLine(m, d, 0, line);
      return mixer::noError;
    }
  return mixer::errorInvalidLine;
}

std::uint32_t mixerControlOfType(std::uint32_t index, std::uint32_t lineId, std::uint32_t type, MixerControl& control) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  std::uint32_t d = 0, l = 0;
  if (!findLine(all[index], lineId, d, l)) return mixer::errorInvalidLine;
  // The type is compared whole and the first match wins, so of several further controls, which
  // share one type, this returns the first. mixerLineControls gives them all.
  for (const MixerControl& c : controlsOf(all[index], d, l))
    if (c.type == type) {
      control = c;
      return mixer::noError;
    }
  return mixer::errorInvalidControl;
}

std::uint32_t mixerLineControls(std::uint32_t index, std::uint32_t lineId, std::vector<MixerControl>& controls) {
  const auto all = mixers();
  if (index >= all.size()) return mixer::errorBadDeviceId;
  std::uint32_t d = 0, l = 0;
  if (!findLine(all[index], lineId, d, l)) return mixer::errorInvalidLine;
  controls = controlsOf(all[index], d, l);
  return mixer::noError;
}

std::uint32_t mixerGetValues(std::uint32_t index, std::uint32_t controlId, std::uint32_t channels, std::uint32_t items,
                             std::vector<std::uint32_t>& values) {
  const ControlAt at(index, controlId);
  if (at.error) return at.error;
  const MixerDevice& m = *at.m;
  const std::uint32_t d = at.d, l = at.l;
  const MixerControl& c = at.c;
  if (!shapeFits(m, d, l, c, channels, items)) return mixer::errorInvalidParam;
  // Checked after the shape, so a malformed request to a failing volume is still reported as an
  // invalid parameter.
  if (failing(m, d, l, c)) return mixer::errorError;
  std::vector<std::uint32_t> held = currentValues(index, m, d, l, c);
  // A caller asking for one channel gets the first: a stereo volume holding {C000h, 8000h} answers
  // {C000h}.
  if (channels == 1 && held.size() > std::max<std::uint32_t>(items, 1)) held.resize(std::max<std::uint32_t>(items, 1));
  values = held;
  return mixer::noError;
}

std::uint32_t mixerSetValues(std::uint32_t index, std::uint32_t controlId, std::uint32_t channels, std::uint32_t items,
                             const std::vector<std::uint32_t>& values) {
  const ControlAt at(index, controlId);
  if (at.error) return at.error;
  const MixerDevice& m = *at.m;
  const std::uint32_t d = at.d, l = at.l;
  const MixerControl& c = at.c;
  // The vector must match the stated shape too: two channels of a plain control need exactly 2
  // values, one channel of a three-item list needs 3.
  if (!shapeFits(m, d, l, c, channels, items) || values.size() != channels * std::max<std::uint32_t>(items, 1))
    return mixer::errorInvalidParam;
  // A host's mixer is read, never set.
  if (m.host) return mixer::errorNotSupported;
  if (failing(m, d, l, c)) return mixer::errorError;
  // Only the size of this matters, since each element is overwritten below.
  std::vector<std::uint32_t> held = currentValues(index, m, d, l, c);
  // With channels equal to own, values are copied one to one. With one value for a stereo volume,
  // each index maps to 0, so {8000h} becomes {8000h, 8000h}.
  const std::uint32_t own = c.flags & mixer::controlUniform ? 1 : lineChannels(m, d, l);
  // One channel given sets every channel.
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = values[channels == own ? i : i / own % values.size()];
  // Volumes above the range are lowered rather than refused: 12345h is stored as FFFFh.
  if (c.type == mixer::controlVolume)
    for (std::uint32_t& v : held) v = std::min(v, fullVolume);
  // Stored as 0 or 1 whatever nonzero value came in; a mute is uniform, so it has exactly one
  // value.
  if (c.type == mixer::controlMute) held[0] = held[0] ? 1 : 0;
  if (c.type == mixer::controlMux) {
    // A single-select list holds its first selected item.
    auto first = std::find_if(held.begin(), held.end(), [](std::uint32_t v) { return v != 0; });
    // first still marks the position after the fill, though its value is gone. {0, 1, 1} becomes
    // {0, 1, 0}, and a list with nothing selected stays all 0.
    std::fill(held.begin(), held.end(), 0);
    if (first != held.end()) held[static_cast<std::size_t>(first - held.begin())] = 1;
  }
  return storeValues(index, c, held) ? mixer::noError : mixer::errorError;
}

std::uint32_t mixerGetListTexts(std::uint32_t index, std::uint32_t controlId, std::uint32_t channels,
                                std::uint32_t items, std::vector<std::string>& texts) {
  const ControlAt at(index, controlId);
  if (at.error) return at.error;
  const MixerDevice& m = *at.m;
  const std::uint32_t d = at.d, l = at.l;
  const MixerControl& c = at.c;
  // Comparing the top four bits admits both list types, single and multiple select, and turns away
  // volumes, mutes and further controls.
  if ((c.type & mixer::classMask) != mixer::classList || !shapeFits(m, d, l, c, channels, items))
    return mixer::errorInvalidParam;
  texts.clear();
  // List items follow the order of the sources, so text i names the source that value i of the
  // same control selects.
  for (const MixerSourceDescription& s : m.lines[d].sources) texts.push_back(s.name);
  return mixer::noError;
}

namespace sim {

RecordingGain recordingGain() {
  const auto all = mixers();
  RecordingGain gain;
  if (all.empty()) return gain;
  const MixerDevice& m = all.front();
  for (std::uint32_t d = 0; d < m.lines.size() && d < m.destinations; ++d) {
    const MixerDestinationDescription& dest = m.lines[d];
    if (dest.componentType != mixer::dstWaveIn) continue;
    const std::vector<MixerControl> own = controlsOf(m, d, 0);
    // Index 2 is the list only because controlsOf puts it straight after volume and mute; the
    // branch is taken only when there is one.
    const std::vector<std::uint32_t> selected =
        dest.list ? currentValues(0, m, d, 0, own[2]) : std::vector<std::uint32_t>(dest.sources.size(), 1);
    for (std::uint32_t s = 0; s < dest.sources.size(); ++s) {
      const std::uint32_t type = dest.sources[s].componentType;
      double *left = nullptr, *right = nullptr;
      if (type == mixer::srcCompactDisc) left = &gain.cdLeft, right = &gain.cdRight;
      if (type == mixer::srcMicrophone) left = &gain.micLeft, right = &gain.micRight;
      if (type == mixer::srcLine) left = &gain.lineLeft, right = &gain.lineRight;
      // Sources of other types have no place in the result and are passed over, as are unselected
      // ones.
      if (!left || !selected[s]) continue;
      const std::vector<MixerControl> controls = controlsOf(m, d, s + 1);
      if (currentValues(0, m, d, s + 1, controls[1])[0]) continue;
      // front and back are left and right; a mono source has one value, which then serves both.
      // Sources of the same type add up.
      const std::vector<std::uint32_t> volume = currentValues(0, m, d, s + 1, controls[0]);
      *left += static_cast<double>(volume.front()) / fullVolume;
      *right += static_cast<double>(volume.back()) / fullVolume;
    }
    // Only the first recording destination counts. Its own volume and mute play no part in the
    // result.
    break;
  }
  return gain;
}

PlaybackGain playbackGain() {
  const auto all = mixers();
  PlaybackGain gain;
  if (all.empty()) return gain;
  const MixerDevice& m = all.front();
  for (std::uint32_t d = 0; d < m.lines.size() && d < m.destinations; ++d) {
    const MixerDestinationDescription& dest = m.lines[d];
    if (dest.componentType != mixer::dstSpeakers) continue;
    // A line's volume per channel, nothing when muted.
    auto through = [&](std::uint32_t line, double& left, double& right) {
      // When muted, returns false and leaves left and right as they were, so callers must test the
      // result before using them.
      const std::vector<MixerControl> controls = controlsOf(m, d, line);
      if (currentValues(0, m, d, line, controls[1])[0]) return false;
      const std::vector<std::uint32_t> volume = currentValues(0, m, d, line, controls[0]);
      left = static_cast<double>(volume.front()) / fullVolume;
      right = static_cast<double>(volume.back()) / fullVolume;
      return true;
    };
    double masterLeft = 0, masterRight = 0;
    // A muted destination silences the line source as well, since nothing has been put into gain
    // yet.
    if (!through(0, masterLeft, masterRight)) return gain;
    // The line source's gain is kept without the master volume. If several line sources are
    // unmuted, the last one stands.
    for (std::uint32_t s = 0; s < dest.sources.size(); ++s) {
      double left = 0, right = 0;
      if (dest.sources[s].componentType == mixer::srcLine && through(s + 1, left, right)) {
        gain.lineLeft = left;
        gain.lineRight = right;
      }
    }
    for (std::uint32_t s = 0; s < dest.sources.size(); ++s) {
      double left = 0, right = 0;
      // A muted wave source is skipped, so a later unmuted one can still supply the gain; with
      // none the result stays 0.
      if (dest.sources[s].componentType != mixer::srcWaveOut || !through(s + 1, left, right)) continue;
      // A master at 8000h, about 0.5, over a wave source at C000h, about 0.75, lets through about
      // 0.375.
      gain.left = masterLeft * left;
      gain.right = masterRight * right;
      break;
    }
    break;
  }
  return gain;
}

}  // namespace sim
}  // namespace platform
