// The PC speaker: the timer's channel 2 (control word at 43h, the divisor at 42h, low byte then high)
// and bits 0-1 of port 61h (gate and speaker data). With both bits set it sounds 1193180 / divisor Hz.
// Machine state `speaker`: a "state" line (the two bits, the divisor, which byte 42h takes next, the low
// byte taken) and one "tone" line per tone (frequency, start and end on the scaled clock, 1 while it
// sounds), so each process of a run sees the speaker as the last one left it.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio/sound_card.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"

namespace platform {
namespace {

constexpr const char* speakerItem = "speaker";
constexpr std::uint32_t timerClock = 1193180;
constexpr std::size_t keptTones = 256;
constexpr std::uint32_t control = 0x43, counter2 = 0x42, systemControl = 0x61;

struct SpeakerState {
  unsigned bits = 0;
  unsigned divisor = 0;
  bool highNext = false;
  unsigned low = 0;
  std::vector<sim::SpeakerTone> tones;
};

SpeakerState parse(const std::string& content) {
  SpeakerState s;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "state") {
      unsigned high = 0;
      fields >> s.bits >> s.divisor >> high >> s.low;
      s.bits &= 3;
      s.divisor &= 0xFFFF;
      s.highNext = high != 0;
      s.low &= 0xFF;
    } else if (kind == "tone") {
      sim::SpeakerTone t;
      unsigned long long start = 0, end = 0;
      unsigned on = 0;
      if (fields >> t.frequency >> start >> end >> on) {
        t.startMs = start;
        t.endMs = end;
        t.sounding = on != 0;
        s.tones.push_back(t);
      }
    }
  }
  return s;
}

std::string format(const SpeakerState& s) {
  char line[96];
  std::snprintf(line, sizeof line, "state %u %u %u %u\n", s.bits, s.divisor, s.highNext ? 1u : 0u, s.low);
  std::string out = line;
  for (const sim::SpeakerTone& t : s.tones) {
    std::snprintf(line, sizeof line, "tone %u %llu %llu %u\n", t.frequency, static_cast<unsigned long long>(t.startMs),
                  static_cast<unsigned long long>(t.endMs), t.sounding ? 1u : 0u);
    out += line;
  }
  return out;
}

bool sounding(const SpeakerState& s) { return s.bits == 3; }

// A divisor of 0 counts 65536.
unsigned frequencyOf(unsigned divisor) { return timerClock / (divisor ? divisor : 0x10000); }

void startTone(SpeakerState& s, std::uint64_t now) {
  s.tones.push_back({frequencyOf(s.divisor), now, now, true});
  if (s.tones.size() > keptTones) s.tones.erase(s.tones.begin(), s.tones.end() - keptTones);
}

void endTone(SpeakerState& s, std::uint64_t now) {
  if (!s.tones.empty() && s.tones.back().sounding) {
    s.tones.back().endMs = now;
    s.tones.back().sounding = false;
  }
}

}  // namespace

namespace sim {

std::vector<SpeakerTone> speakerTones() {
  std::string content;
  if (!readMachineState(currentWriteDirectory(), speakerItem, content)) return {};
  return parse(content).tones;
}

bool pcSpeakerRead(std::uint32_t port, std::uint32_t described, std::uint32_t& value) {
  if (port != systemControl || !soundCards().speaker) return false;
  std::string content;
  readMachineState(currentWriteDirectory(), speakerItem, content);
  value = (described & ~3u) | parse(content).bits;
  return true;
}

bool pcSpeakerWrite(std::uint32_t port, std::uint32_t value) {
  if ((port != control && port != counter2 && port != systemControl) || !soundCards().speaker) return false;
  value &= 0xFF;
  // Control words for the other channels are not the speaker's.
  if (port == control && (value & 0xC0) != 0x80) return true;
  const std::uint64_t now = scaledCountMs();
  updateMachineState(currentWriteDirectory(), speakerItem, [&](std::string& content, bool) {
    SpeakerState s = parse(content);
    if (port == control) {
      s.highNext = false;
    } else if (port == counter2) {
      if (!s.highNext) {
        s.low = value;
        s.highNext = true;
      } else {
        s.divisor = s.low | value << 8;
        s.highNext = false;
        // A new divisor while sounding is a new tone.
        if (sounding(s)) {
          endTone(s, now);
          startTone(s, now);
        }
      }
    } else {
      const bool was = sounding(s);
      s.bits = value & 3;
      if (was && !sounding(s)) endTone(s, now);
      if (!was && sounding(s)) startTone(s, now);
    }
    content = format(s);
    return true;
  }, false);
  return true;
}

}  // namespace sim
}  // namespace platform
