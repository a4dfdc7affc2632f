/*
 * Reads a host's sound cards from a proc directory and installs them as the machine's sound. The
 * card list gives one mixer per card, the PCM list gives the wave output devices, and an installed
 * reader callback supplies the controls from which a mixer's lines and levels are built. The
 * control names alone decide how controls are grouped into lines. The reader and the last proc
 * path are shared under one mutex, so the two may be installed in either order: a reader that
 * comes later has the host read again.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "platform/audio/host_sound.h"
#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"

namespace platform {
namespace {

// Guards the two values below and is held only while they are copied. setHostMixerReader goes on
// to installHostSound, which takes the same lock, so holding it across that call would deadlock.
std::mutex hostMutex;
HostMixerReader mixerReader = nullptr;
// Empty until installHostSound has run, and not cleared when another machine is described later.
std::optional<std::string> installedProc;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Blank text has to return here: substr with a start of npos throws.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An unreadable file gives no lines, just like an empty one, so callers report no cards rather
// than an error.
std::vector<std::string> linesOf(const std::string& path) {
  std::string content;
  ReadLimits limits;
  limits.maxBytes = 256 * 1024;
  std::vector<std::string> lines;
  if (!readFile(path, content, limits)) return lines;
  std::size_t at = 0;
  while (at < content.size()) {
    // A last line without a newline ends at the end of the content. After a final newline the loop
    // stops, so no empty line is added.
    const std::size_t end = std::min(content.find('\n', at), content.size());
    lines.push_back(content.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which bytes above 7Fh would be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The first match wins, so the order of the tests matters: "Digital Mic" is a microphone, not a
// digital input.
std::uint32_t sourceTypeOf(const std::string& name) {
  const std::string n = lower(name);
  const auto has = [&](const char* part) { return n.find(part) != std::string::npos; };
  if (has("mic")) return mixer::srcMicrophone;
  if (has("line")) return mixer::srcLine;
  if (has("cd")) return mixer::srcCompactDisc;
  if (has("pcm") || has("wave")) return mixer::srcWaveOut;
  if (has("beep") || has("pc speaker")) return mixer::srcPcSpeaker;
  if (has("aux")) return mixer::srcAuxiliary;
  if (has("phone")) return mixer::srcTelephone;
  if (has("iec958") || has("spdif") || has("digital")) return mixer::srcDigital;
  if (has("synth")) return mixer::srcSynthesizer;
  return mixer::srcUndefined;
}

// A control name's group and role: "<group> Playback Volume" and the like ("Capture Volume" has none).
struct Role {
  // Empty when the name is nothing but the role, as "Capture Volume" is.
  std::string group;
  bool playback = false, volume = false;
};
std::optional<Role> roleOf(const std::string& name) {
  static const struct {
    const char* suffix;
    bool playback, volume;
  } suffixes[] = {{"Playback Volume", true, true},
                  {"Playback Switch", true, false},
                  {"Capture Volume", false, true},
                  {"Capture Switch", false, false}};
  for (const auto& s : suffixes) {
    const std::string suffix = s.suffix;
    // The size test keeps the subtraction from wrapping. "Front Mic Playback Volume" has 25
    // characters and its suffix 15; the first 10, trimmed, are the group "Front Mic".
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    return Role{trim(name.substr(0, name.size() - suffix.size())), s.playback, s.volume};
  }
  return std::nullopt;
}

std::vector<std::uint32_t> scaled(const HostMixerControl& c) {
  std::vector<std::uint32_t> levels;
  const long span = c.maximum - c.minimum;
  for (long v : c.values) {
    const long clamped = std::clamp(v, c.minimum, c.maximum);
    levels.push_back(span > 0 ? static_cast<std::uint32_t>((clamped - c.minimum) * 0xFFFFL / span) : 0);
  }
  return levels;
}

// The controls of one group of one direction: its volume and its switch (a switch off is a mute).
struct Group {
  std::string name;
  // Both pointers point into the controls passed to groupsOf, so a Group is valid only as long as
  // that vector is left unchanged. Either may be null.
  const HostMixerControl* volume = nullptr;
  const HostMixerControl* onOff = nullptr;
};

// Groups keep the order in which their names first appear, and hostMixerOf numbers the source
// lines by that order.
std::vector<Group> groupsOf(const std::vector<HostMixerControl>& controls, bool playback) {
  std::vector<Group> groups;
  for (const HostMixerControl& c : controls) {
    const std::optional<Role> role = roleOf(c.name);
    if (!role || role->playback != playback) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == role->group; });
    // The group is added before the control's kind is checked, so it can end up with neither a
    // volume nor a switch.
    if (it == groups.end()) it = groups.insert(groups.end(), Group{role->group});
    if (role->volume && c.kind == HostMixerControl::Kind::Integer) it->volume = &c;
    if (!role->volume && c.kind == HostMixerControl::Kind::Boolean) it->onOff = &c;
  }
  return groups;
}

std::uint32_t channelsOf(const Group& g) {
  // The volume decides and the switch stands in for it. One value means mono; anything else,
  // including a group with no control, counts as two channels.
  const HostMixerControl* c = g.volume ? g.volume : g.onOff;
  return c && c->values.size() == 1 ? 1 : 2;
}

MixerHostLevels levelsOf(const Group& g, std::uint32_t d, std::uint32_t line) {
  MixerHostLevels h;
  h.destination = d;
  h.line = line;
  if (g.volume) h.volume = scaled(*g.volume);
  // Muted only if all channels are off: {0, 1} is not muted.
  if (g.onOff) h.muted = std::all_of(g.onOff->values.begin(), g.onOff->values.end(), [](long v) { return v == 0; });
  return h;
}

}  // namespace

std::vector<HostSoundCard> readHostSoundCards(const std::string& proc) {
  // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH", then a line of details.
  std::vector<HostSoundCard> cards;
  for (const std::string& line : linesOf(joinPath(proc, "asound/cards"))) {
    unsigned index = 0;
    int used = 0;
    // %n is not counted in the result, so a line that has a number but no "[" also returns 1; used
    // still being 0 gives it away. Detail lines fail at the number.
    if (std::sscanf(line.c_str(), " %u [%n", &index, &used) != 1 || used == 0) continue;
    const std::size_t close = line.find("]:", static_cast<std::size_t>(used));
    if (close == std::string::npos) continue;
    HostSoundCard card;
    card.index = index;
    card.id = trim(line.substr(static_cast<std::size_t>(used), close - static_cast<std::size_t>(used)));
    const std::string rest = line.substr(close + 2);
    // Only a hyphen with blanks around it separates driver from name, so "HDA-Intel" stays whole.
    // Without a separator the driver's text serves as the name too.
    const std::size_t dash = rest.find(" - ");
    card.driver = trim(dash == std::string::npos ? rest : rest.substr(0, dash));
    card.name = dash == std::string::npos ? card.driver : trim(rest.substr(dash + 3));
    cards.push_back(card);
  }
  return cards;
}

std::vector<HostPcm> readHostPcms(const std::string& proc) {
  // "00-00: ALC887-VD Analog : ALC887-VD Analog : playback 1 : capture 1"
  std::vector<HostPcm> pcms;
  for (const std::string& line : linesOf(joinPath(proc, "asound/pcm"))) {
    HostPcm pcm;
    int used = 0;
    if (std::sscanf(line.c_str(), "%u-%u: %n", &pcm.card, &pcm.device, &used) != 2 || used == 0) continue;
    std::vector<std::string> fields;
    std::size_t at = static_cast<std::size_t>(used);
    // used is at most the line's length, so the loop runs at least once and a line with nothing
    // after the numbers yields one empty field.
    while (at <= line.size()) {
      const std::size_t end = std::min(line.find(" : ", at), line.size());
      fields.push_back(trim(line.substr(at, end - at)));
      at = end + 3;
    }
    pcm.name = fields.empty() ? std::string() : fields.front();
    for (const std::string& f : fields) {
      // rfind from position 0 tests for a prefix. One device can have both directions.
      pcm.playback = pcm.playback || f.rfind("playback ", 0) == 0;
      pcm.capture = pcm.capture || f.rfind("capture ", 0) == 0;
    }
    pcms.push_back(pcm);
  }
  return pcms;
}

// Levels are tied to lines by destination index and line number, so both must be taken in step
// with the pushes into m.lines and sources.
MixerDevice hostMixerOf(const HostSoundCard& card, const std::vector<HostMixerControl>& controls) {
  MixerDevice m;
  m.host = true;
  m.productName = card.name;
  // Speakers: the master group is the destination's own controls, every other playback group a source.
  const std::vector<Group> playback = groupsOf(controls, true);
  if (!playback.empty()) {
    MixerDestinationDescription speakers;
    speakers.name = "Master Volume";
    speakers.componentType = mixer::dstSpeakers;
    // The index this destination is about to get. The same step further down gives recording index
    // 0 when the card has no playback groups.
    const std::uint32_t d = static_cast<std::uint32_t>(m.lines.size());
    for (const Group& g : playback) {
      if (lower(g.name) == "master") {
        speakers.channels = channelsOf(g);
        m.hostLevels.push_back(levelsOf(g, d, 0));
        continue;
      }
      speakers.sources.push_back({g.name, sourceTypeOf(g.name), channelsOf(g), false});
      m.hostLevels.push_back(levelsOf(g, d, static_cast<std::uint32_t>(speakers.sources.size())));
    }
    m.lines.push_back(speakers);
  }
  // Recording: the capture source list when the card has one, else each capture group a source.
  const std::vector<Group> capture = groupsOf(controls, false);
  const auto list = std::find_if(controls.begin(), controls.end(), [](const HostMixerControl& c) {
    return c.kind == HostMixerControl::Kind::Enumerated && (c.name == "Input Source" || c.name == "Capture Source");
  });
  if (!capture.empty() || list != controls.end()) {
    MixerDestinationDescription recording;
    recording.name = "Recording Control";
    recording.componentType = mixer::dstWaveIn;
    const std::uint32_t d = static_cast<std::uint32_t>(m.lines.size());
    MixerHostLevels own;
    own.destination = d;
    // The nameless group is the plain "Capture Volume" and "Capture Switch", which act on the
    // whole destination.
    for (const Group& g : capture)
      if (g.name.empty()) {
        recording.channels = channelsOf(g);
        own = levelsOf(g, d, 0);
      }
    if (list != controls.end()) {
      recording.list = mixer::controlMux;
      for (const std::string& item : list->items) recording.sources.push_back({item, sourceTypeOf(item), 2, false});
      // Must come after the loop above, which replaces own as a whole. A negative index would turn
      // into a huge unsigned one, so it is passed over.
      if (!list->values.empty() && list->values.front() >= 0) own.selected = static_cast<std::uint32_t>(list->values.front());
    } else {
      for (const Group& g : capture) {
        if (g.name.empty()) continue;
        recording.sources.push_back({g.name, sourceTypeOf(g.name), channelsOf(g), false});
        m.hostLevels.push_back(levelsOf(g, d, static_cast<std::uint32_t>(recording.sources.size())));
      }
    }
    m.hostLevels.push_back(own);
    m.lines.push_back(recording);
  }
  m.destinations = static_cast<std::uint32_t>(m.lines.size());
  return m;
}

// A null reader is accepted: a host that is installed is then read again without controls.
void setHostMixerReader(HostMixerReader reader) {
  std::optional<std::string> proc;
  {
    std::lock_guard<std::mutex> lock(hostMutex);
    mixerReader = reader;
    proc = installedProc;
  }
  // Only while this host's sound is the machine's.
  if (proc && soundCards().host) installHostSound(*proc);
}

void installHostSound(const std::string& proc) {
  HostMixerReader reader;
  {
    std::lock_guard<std::mutex> lock(hostMutex);
    installedProc = proc;
    reader = mixerReader;
  }
  std::vector<MixerDevice> mixers;
  for (const HostSoundCard& card : readHostSoundCards(proc)) {
    std::vector<HostMixerControl> controls;
    // Without a reader, or when it fails, the card keeps its mixer but with no lines. Clearing
    // drops anything a failing reader had already filled in.
    if (reader && !reader(card.index, controls)) controls.clear();
    mixers.push_back(hostMixerOf(card, controls));
  }
  SoundCardDescription cards;
  // Marks the sound as the host's; waveOpenFails and recordFormatRefused then refuse regardless of
  // device or format.
  cards.host = true;
  for (const HostPcm& pcm : readHostPcms(proc))
    if (pcm.playback) cards.waveOut.push_back({pcm.name});
  setMixerDevices(std::move(mixers));
  setSoundCards(std::move(cards));
}

}  // namespace platform
