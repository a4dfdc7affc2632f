// An optical drive's audio play and what its analogue output carries: the play is machine state (item
// "cd-audio", one line per drive and field, not synced: a play need not outlive a crash), so a recording
// another process makes hears it too.
#include <cstdlib>
#include <string>

#include "platform/machine/keyed_state.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

// Blocks of audio per second.
constexpr std::uint64_t blocksPerSecond = 75;

KeyedStateItem& playState() {
  static KeyedStateItem item("cd-audio");
  return item;
}

struct Play {
  std::uint64_t startMs = 0;
  std::uint32_t lba = 0;
  std::uint32_t blocks = 0;
  // When the play was paused (0: it was not).
  std::uint64_t pausedMs = 0;
};

std::uint64_t field(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

Play readPlay(const StorageTarget& t) {
  Play p;
  const std::string key = t.key();
  auto lines = playState().read();
  auto get = [&](const char* name) {
    auto it = lines->find(key + "-" + name);
    return it == lines->end() ? std::uint64_t{0} : field(it->second);
  };
  p.startMs = get("start");
  p.lba = static_cast<std::uint32_t>(get("lba"));
  p.blocks = static_cast<std::uint32_t>(get("blocks"));
  p.pausedMs = get("paused");
  return p;
}

void writePlay(const StorageTarget& t, const Play& p) {
  const std::string key = t.key();
  playState().write({{key + "-start", std::to_string(p.startMs)},
                     {key + "-lba", std::to_string(p.lba)},
                     {key + "-blocks", std::to_string(p.blocks)},
                     {key + "-paused", std::to_string(p.pausedMs)}},
                    false);
}

}  // namespace

std::vector<TocEntry> tocEntries(const StorageTarget& t) {
  std::vector<TocEntry> entries;
  for (std::size_t at = 4; at + 8 <= t.toc.size(); at += 8) {
    const std::uint8_t* d = &t.toc[at];
    entries.push_back({d[2], static_cast<std::uint8_t>(d[1] & 0x0F),
                       static_cast<std::uint32_t>(d[4]) << 24 | static_cast<std::uint32_t>(d[5]) << 16 |
                           static_cast<std::uint32_t>(d[6]) << 8 | d[7]});
  }
  return entries;
}

bool startCdPlay(const StorageTarget& t, std::uint32_t lba, std::uint32_t blocks) {
  const HeldMedium medium = heldMedium(t);
  if (!medium.present || medium.ejected) return false;
  writePlay(t, {scaledCountMs(), lba, blocks, 0});
  return true;
}

void pauseCdPlay(const StorageTarget& t) {
  Play p = readPlay(t);
  if (p.blocks == 0 || p.pausedMs) return;
  p.pausedMs = scaledCountMs();
  writePlay(t, p);
}

void resumeCdPlay(const StorageTarget& t) {
  Play p = readPlay(t);
  if (p.blocks == 0 || !p.pausedMs) return;
  // The head goes on from where the pause left it: the play's start moves on by the pause's length.
  const std::uint64_t now = scaledCountMs();
  p.startMs += now > p.pausedMs ? now - p.pausedMs : 0;
  p.pausedMs = 0;
  writePlay(t, p);
}

void stopCdPlay(const StorageTarget& t) { writePlay(t, {}); }

CdPlayback::CdPlayback(const StorageTarget& t) : target_(t) {
  if (t.audioCable == StorageTarget::AudioCable::None) return;
  const Play p = readPlay(t);
  startMs_ = p.startMs;
  pausedMs_ = p.pausedMs;
  lba_ = p.lba;
  blocks_ = p.blocks;
  entries_ = tocEntries(t);
}

CdOutput CdPlayback::at(std::uint64_t scaledMs) const {
  CdOutput out;
  const StorageTarget& t = target_;
  if (blocks_ == 0 || scaledMs < startMs_ || (pausedMs_ && scaledMs >= pausedMs_)) return out;
  const std::uint64_t played = (scaledMs - startMs_) * blocksPerSecond / 1000;
  if (played >= blocks_) return out;
  const std::uint64_t at = lba_ + played;
  // The audio track under the head: the last one starting at or before it, before the next start.
  const std::vector<TocEntry>& entries = entries_;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    const TocEntry& e = entries[i];
    if (e.track == 0xAA || (e.control & 0x04) || at < e.start || at >= entries[i + 1].start) continue;
    for (const StorageTarget::Tone& tone : t.tones)
      if (tone.track == e.track) {
        out.frequency = tone.frequency;
        out.left = t.audioCable != StorageTarget::AudioCable::Right ? tone.left : 0;
        out.right = t.audioCable != StorageTarget::AudioCable::Left ? tone.right : 0;
      }
    break;
  }
  return out;
}

}  // namespace platform::sim
