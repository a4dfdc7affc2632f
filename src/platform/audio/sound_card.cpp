// The described wave output devices and the waveform player's outputs. A playback goes through the first
// mixer's wave and master lines (multimedia/sound_mixer.cpp); its entry in `sound-output` is what an
// operator would have heard. The recorder's microphone is read by the waveform device
// (multimedia/multimedia.cpp).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/audio/sound_card.h"

#include "platform/audio/direct_sound_layout.h"
#include "platform/process/library.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/os/clock.h"

namespace platform {
namespace {

// Guards currentCards. Readers get a copy from soundCards(), so none of them holds a reference
// that a later setSoundCards could change.
std::mutex cardsMutex;
SoundCardDescription currentCards;

constexpr const char* outputItem = "sound-output";
// The playbacks kept: the last ones are what a listening test asks about.
constexpr std::size_t keptOutputs = 64;

struct FormatRow {
  std::uint32_t flag, rate;
  std::uint16_t channels, bits;
};
// Searched in both directions, by format and by flag. Each flag is a single bit, so a set of
// formats can be combined in one word, as refusedFormats is.
constexpr FormatRow formatTable[] = {
    {0x1, 11025, 1, 8},   {0x2, 11025, 2, 8},   {0x4, 11025, 1, 16},  {0x8, 11025, 2, 16},
    {0x10, 22050, 1, 8},  {0x20, 22050, 2, 8},  {0x40, 22050, 1, 16}, {0x80, 22050, 2, 16},
    {0x100, 44100, 1, 8}, {0x200, 44100, 2, 8}, {0x400, 44100, 1, 16}, {0x800, 44100, 2, 16},
};

// A sample's distance from silence, 0..1 of full scale.
double sampleLevel(const std::vector<std::uint8_t>& data, std::size_t at, std::uint16_t bits) {
  // 8-bit samples are unsigned with silence at 128: 0 gives 1.0 and 255 gives 127 / 128.
  if (bits == 8) return std::abs(static_cast<int>(data[at]) - 128) / 128.0;
  // 16-bit samples are signed, low byte first. Widening to int before abs matters for 8000h:
  // -32768 has no positive counterpart in 16 bits, and here it gives exactly 1.0.
  const auto value = static_cast<std::int16_t>(data[at] | data[at + 1] << 8);
  return std::abs(static_cast<int>(value)) / 32768.0;
}

// The lines of `sound-output`: file (escaped), left, right, start, end, tab-separated.
std::string outputLine(const sim::SoundOutput& o) {
  return escapeStateText(o.file, true) + "\t" + std::to_string(o.left) + "\t" + std::to_string(o.right) + "\t" +
         std::to_string(o.startMs) + "\t" + std::to_string(o.endMs);
}

// Fills o only after all four numbers have been accepted, so a rejected line leaves it as it was.
bool parseOutput(const std::string& line, sim::SoundOutput& o) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (fields.size() != 5) return false;
  char* end = nullptr;
  std::uint64_t numbers[4];
  for (int i = 0; i < 4; ++i) {
    numbers[i] = std::strtoull(fields[i + 1].c_str(), &end, 10);
    // The empty test is needed because strtoull stops at the terminator of an empty field, which
    // would otherwise pass as 0.
    if (fields[i + 1].empty() || *end) return false;
  }
  o.file = unescapeStateText(fields[0], true);
  // Levels are percentages, so a stored 250 reads as 100.
  o.left = static_cast<unsigned>(std::min<std::uint64_t>(numbers[0], 100));
  o.right = static_cast<unsigned>(std::min<std::uint64_t>(numbers[1], 100));
  o.startMs = numbers[2];
  o.endMs = numbers[3];
  return true;
}

}  // namespace

void setSoundCards(SoundCardDescription description) {
  // Has to be worked out before the move below empties the description. DirectSound exists only
  // with at least one wave output, and never for a host's sound.
  const bool present = !description.waveOut.empty() && !description.host;
  {
    std::lock_guard<std::mutex> lock(cardsMutex);
    currentCards = std::move(description);
  }
  sim::installDirectSound(present);
}

SoundCardDescription soundCards() {
  std::lock_guard<std::mutex> lock(cardsMutex);
  return currentCards;
}

// Wider than the flag table: 48000 Hz is playable here although waveFormatFlag has no flag for it.
bool playablePcmFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  return (bits == 8 || bits == 16) && (channels == 1 || channels == 2) && rate >= 8000 && rate <= 192000;
}

std::uint32_t waveOutGetNumDevs() { return static_cast<std::uint32_t>(soundCards().waveOut.size()); }

std::uint32_t waveOutGetDevCaps(std::uint32_t device, WaveOutCaps* caps, std::uint32_t size) {
  const SoundCardDescription cards = soundCards();
  // The device is checked before the arguments, so a bad device is reported even when caps is
  // null.
  if (device >= cards.waveOut.size()) return waveout::errorBadDeviceId;
  if (!caps || size != sizeof(WaveOutCaps)) return waveout::errorInvalidParam;
  const WaveOutDescription& d = cards.waveOut[device];
  // Also provides the name's terminator, as at most the field's size less one is copied.
  std::memset(caps, 0, sizeof *caps);
  caps->manufacturerId = d.manufacturerId;
  caps->productId = d.productId;
  caps->driverVersion = 0x0100;
  // Cut before a character the record cannot hold whole: half of one reads back as a stray character.
  std::size_t kept = std::min(d.productName.size(), sizeof caps->productName - 1);
  // If the first byte left out is a continuation byte (10xxxxxx), the cut falls inside a character
  // and moves back to its lead byte, which is then left out too.
  if (kept < d.productName.size())
    while (kept > 0 && (static_cast<unsigned char>(d.productName[kept]) & 0xC0) == 0x80) --kept;
  std::memcpy(caps->productName, d.productName.data(), kept);
  caps->formats = d.formats;
  caps->channels = d.channels;
  // Separate left and right volume makes sense only with more than one channel.
  caps->support = waveout::supportVolume | (d.channels > 1 ? waveout::supportLrVolume : 0);
  return waveout::noError;
}

// Returns 0 for a format outside the table, which callers must treat as "no flag" rather than as a
// match.
std::uint32_t waveFormatFlag(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  for (const FormatRow& row : formatTable)
    if (row.rate == rate && row.channels == channels && row.bits == bits) return row.flag;
  return 0;
}

void sim::installDirectSound(bool present) { setModuleAbsent(dsound::libraryName, !present); }

// Takes exactly one flag: a combination such as 3h matches no row, returns false and leaves the
// outputs alone.
bool waveFormatOfFlag(std::uint32_t flag, std::uint32_t& rate, std::uint16_t& channels, std::uint16_t& bits) {
  for (const FormatRow& row : formatTable)
    if (row.flag == flag) {
      rate = row.rate;
      channels = row.channels;
      bits = row.bits;
      return true;
    }
  return false;
}

namespace sim {

// Nothing is sounded. The loudest sample of each channel, after the mixer's gain, becomes the
// recorded level, and the length of the data gives the end time.
SoundOutput playWave(const std::string& file, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                     const std::vector<std::uint8_t>& data) {
  SoundOutput out;
  out.file = file;
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
  double peak[2] = {0, 0};
  // A frame size of 0 would keep the loop from advancing. An incomplete frame at the end is
  // ignored, which also keeps sampleLevel within the data.
  if (frameBytes && (bits == 8 || bits == 16))
    for (std::size_t at = 0; at + frameBytes <= data.size(); at += frameBytes)
      for (std::uint16_t c = 0; c < channels && c < 2; ++c)
        peak[c] = std::max(peak[c], sampleLevel(data, at + c * (bits / 8), bits));
  // A mono file goes to both channels.
  if (channels == 1) peak[1] = peak[0];
  const PlaybackGain gain = playbackGain();
  // Rounded by hand: the agent links this file, and needs no maths library of its own.
  out.left = static_cast<unsigned>(std::min(1.0, peak[0] * gain.left) * 100 + 0.5);
  // Adding 0.5 before the cast rounds to the nearest percent: a peak of 0.5 at a gain of 0.25 is
  // 12.5 and becomes 13. The limit of 1.0 holds the result to 100.
  out.right = static_cast<unsigned>(std::min(1.0, peak[1] * gain.right) * 100 + 0.5);
  const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(rate) * frameBytes;
  out.startMs = scaledCountMs();
  // 88200 bytes of 44100 Hz 16-bit stereo, at 176400 bytes a second, last 500 ms. A rate or frame
  // size of 0 gives a playback that ends as it starts.
  out.endMs = out.startMs + (bytesPerSecond ? data.size() * 1000 / bytesPerSecond : 0);
  updateMachineState(currentWriteDirectory(), outputItem, [&](std::string& content, bool) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    lines.push_back(outputLine(out));
    // Drops the oldest: with 65 lines the first one goes.
    if (lines.size() > keptOutputs) lines.erase(lines.begin(), lines.end() - keptOutputs);
    content.clear();
    for (const std::string& line : lines) content += line + "\n";
    return true;
  });
  return out;
}

std::vector<SoundOutput> soundOutputs() {
  std::vector<SoundOutput> outputs;
  for (const std::string& line : machineStateLines(outputItem)) {
    SoundOutput o;
    // Lines that do not parse are skipped, so one damaged entry does not hide the rest.
    if (parseOutput(line, o)) outputs.push_back(o);
  }
  return outputs;
}

namespace {
// Atomic because it is set and read without cardsMutex. Null means that no source is installed.
std::atomic<AnalogSource> installedAnalogSource{nullptr};
}  // namespace

void setAnalogSource(AnalogSource source) { installedAnalogSource = source; }

AnalogSource analogSource() { return installedAnalogSource.load(); }

// Cuts short the latest playback, and only if it is of this file and has not run out: an entry
// from 1000 to 5000 ended at 2000 becomes 1000 to 2000. Older entries are not searched.
void endPlayback(const std::string& file) {
  const std::uint64_t now = scaledCountMs();
  updateMachineState(currentWriteDirectory(), outputItem, [&](std::string& content, bool) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    SoundOutput last;
    if (lines.empty() || !parseOutput(lines.back(), last) || last.file != file || last.endMs <= now) return false;
    // Keeps the end from falling before the start if the clock reads less than the recorded start.
    last.endMs = std::max(last.startMs, now);
    lines.back() = outputLine(last);
    content.clear();
    for (const std::string& line : lines) content += line + "\n";
    return true;
  });
}

bool isAudioJack(const std::string& jack) { return jack == "lineOut" || jack == "headphone"; }

namespace {
// The state item lists the pulled jacks, one name per line. The jack's own line is always taken
// out first and added back only when pulled, so a name cannot appear twice.
bool setJackPulled(const std::string& jack, bool pulled) {
  if (!isAudioJack(jack)) return false;
  return updateMachineState(currentWriteDirectory(), audioJacksItem, [&](std::string& content, bool) {
    std::string kept;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line != jack) kept += line + "\n";
    if (pulled) kept += jack + "\n";
    // Nothing to write, for example when plugging in a jack that was not listed.
    if (kept == content) return false;
    content = kept;
    return true;
  });
}
}  // namespace

bool unplugAudioJack(const std::string& jack) { return setJackPulled(jack, true); }
bool plugAudioJack(const std::string& jack) { return setJackPulled(jack, false); }

// The name is not checked against isAudioJack; an unknown one is simply not listed.
bool audioJackPulled(const std::string& jack) {
  for (const std::string& line : machineStateLines(audioJacksItem))
    if (line == jack) return true;
  return false;
}

bool waveOpenFails() {
  const SoundCardDescription cards = soundCards();
  // Only the first device's failingOpen counts, whichever device a program means to open.
  return cards.host || (!cards.waveOut.empty() && cards.waveOut.front().failingOpen);
}

bool recordFormatRefused(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  const SoundCardDescription cards = soundCards();
  const std::uint32_t flag = waveFormatFlag(rate, channels, bits);
  // A format outside the table has flag 0, so a described card cannot refuse it; only host sound
  // does.
  return cards.host || (flag && (cards.refusedFormats & flag));
}

}  // namespace sim
}  // namespace platform
