// ostrelwavefiles DIR: writes the audio tests' sound files into DIR: "tone.wav" (one short tone),
// "tones.wav" (three rising tones), "WAVE1.WAV" to "WAVE6.WAV" (n beeps each, so a listener can tell
// the number) and the loopback tests' steady tones "500M208L.WAV" .. "940M208L.WAV" (four seconds each, longer
// than any recording made while one plays), 22050 Hz, 8-bit mono.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/multimedia/multimedia.h"

namespace {

constexpr std::uint32_t rate = 22050;

void tone(std::vector<std::uint8_t>& out, double hertz, double seconds, double amplitude) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::uint8_t>(std::lround(128 + amplitude * std::sin(2 * M_PI * hertz * i / rate))));
}

void silence(std::vector<std::uint8_t>& out, double seconds) { out.insert(out.end(), static_cast<std::size_t>(seconds * rate), 128); }

bool write(const std::string& path, const std::vector<std::uint8_t>& samples) {
  return platform::writeFileAtomic(path, platform::riffWaveFile(rate, 1, 8, samples), 0644, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ostrelwavefiles DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::uint8_t> samples;
  tone(samples, 1000, 0.5, 100);
  bool ok = write(dir + "/tone.wav", samples);
  samples.clear();
  for (double hertz : {500.0, 1000.0, 2000.0}) {
    tone(samples, hertz, 0.4, 100);
    silence(samples, 0.1);
  }
  ok = write(dir + "/tones.wav", samples) && ok;
  for (int n = 1; n <= 6; ++n) {
    samples.clear();
    for (int beep = 0; beep < n; ++beep) {
      tone(samples, 800, 0.15, 100);
      silence(samples, 0.15);
    }
    ok = write(dir + "/WAVE" + std::to_string(n) + ".WAV", samples) && ok;
  }
  const struct {
    const char* name;
    double hertz;
  } steady[] = {{"500M208L.WAV", 500},  {"1KM208L.WAV", 1000},   {"2K5M208L.WAV", 2500},
                {"5KM208L.WAV", 5000}, {"10KM208L.WAV", 10000}, {"940M208L.WAV", 940}};
  for (const auto& t : steady) {
    samples.clear();
    tone(samples, t.hertz, 4.0, 100);
    ok = write(dir + "/" + t.name, samples) && ok;
  }
  return ok ? 0 : 1;
}
