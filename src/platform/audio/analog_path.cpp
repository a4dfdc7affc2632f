// The card's analog paths as the recorder hears them (the `analog` children of the `sound` section): the
// tone the player sends out on the path's output, through the mixer's levels and the jacks' switches, a
// cable or the audio test fixture's relays, the path's harmonics, frequency response, gain and
// crosstalk, and the input's noise floor, at the recording input's volume. The response is applied in
// the frequency domain: forward transform, the response per bin, inverse. Built into a library of its
// own, linked by the audio component and its tests only, which joins the recorder when linked.
#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/audio_fixture.h"
#include "platform/audio/sound_card.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "platform/multimedia/sound_mixer.h"

namespace platform {
namespace {

struct ToneFile {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::vector<std::uint8_t> data;
  // Channel c of frame k in 8-bit sample steps about the centre (0 past the end).
  double at(std::size_t k, int c) const {
    const std::size_t width = bits / 8, frame = width * channels;
    const std::size_t p = k * frame + static_cast<std::size_t>(std::min<int>(c, channels - 1)) * width;
    if (p + width > data.size()) return 0;
    if (bits == 8) return static_cast<int>(data[p]) - 128;
    return static_cast<std::int16_t>(data[p] | data[p + 1] << 8) / 256.0;
  }
};

bool loadTone(const std::string& name, ToneFile& tone) {
  const std::string path = multimediaReadPath(name);
  if (path.empty()) return false;
  MmioHandle file = mmioOpenRead(path);
  MmioChunk riff, fmt, data;
  std::uint8_t f[16];
  if (!file || !mmioDescend(*file, riff, nullptr, fourCc('R', 'I', 'F', 'F'), fourCc('W', 'A', 'V', 'E')) ||
      !mmioDescend(*file, fmt, &riff, fourCc('f', 'm', 't', ' ')) || fmt.size < 16 ||
      mmioRead(*file, f, sizeof f) != sizeof f || !mmioAscend(*file, fmt) ||
      !mmioDescend(*file, data, &riff, fourCc('d', 'a', 't', 'a')))
    return false;
  tone.channels = static_cast<std::uint16_t>(f[2] | f[3] << 8);
  tone.rate = f[4] | f[5] << 8 | f[6] << 16 | static_cast<std::uint32_t>(f[7]) << 24;
  tone.bits = static_cast<std::uint16_t>(f[14] | f[15] << 8);
  if (!playablePcmFormat(tone.rate, tone.channels, tone.bits)) return false;
  tone.data.resize(data.size);
  return mmioRead(*file, tone.data.data(), data.size) == data.size;
}

double fromDb(double dB) { return std::pow(10.0, dB / 20); }

// The response at a frequency: linear in dB between the points, the end points' beyond them.
double responseAt(const std::vector<std::pair<double, double>>& points, double hertz) {
  if (points.empty()) return 1;
  if (hertz <= points.front().first) return fromDb(points.front().second);
  for (std::size_t i = 1; i < points.size(); ++i)
    if (hertz <= points[i].first) {
      const auto& [f0, d0] = points[i - 1];
      const auto& [f1, d1] = points[i];
      return fromDb(d0 + (d1 - d0) * (hertz - f0) / (f1 - f0));
    }
  return fromDb(points.back().second);
}

// Forward, the response per bin (each negative frequency as its positive one), inverse; over the
// recording padded with silence to a length of small factors, so that no length costs the square of
// itself.
void applyResponse(const std::vector<std::pair<double, double>>& points, std::uint32_t rate, std::vector<double>& x) {
  const int frames = static_cast<int>(x.size());
  if (points.empty() || frames < 2) return;
  const int n = kiss_fft_next_fast_size(frames);
  kiss_fft_cfg forward = kiss_fft_alloc(n, 0, nullptr, nullptr), inverse = kiss_fft_alloc(n, 1, nullptr, nullptr);
  if (forward && inverse) {
    std::vector<kiss_fft_cpx> in(static_cast<std::size_t>(n), kiss_fft_cpx{0.0f, 0.0f}), out(static_cast<std::size_t>(n));
    for (int i = 0; i < frames; ++i) in[i] = {static_cast<float>(x[i]), 0.0f};
    kiss_fft(forward, in.data(), out.data());
    for (int k = 0; k < n; ++k) {
      const double g = responseAt(points, static_cast<double>(std::min(k, n - k)) * rate / n);
      out[k].r = static_cast<float>(out[k].r * g);
      out[k].i = static_cast<float>(out[k].i * g);
    }
    kiss_fft(inverse, out.data(), in.data());
    // The transform does not scale: the inverse comes back n times over.
    for (int i = 0; i < frames; ++i) x[i] = in[i].r / n;
  }
  kiss_fft_free(forward);
  kiss_fft_free(inverse);
}

// A tone's second and third harmonics at their levels below it: for x = A cos t, A T2(x/A) = A cos 2t and
// A T3(x/A) = A cos 3t.
void addHarmonics(double secondDb, double thirdDb, std::vector<double>& x) {
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  if (peak <= 0) return;
  const double h2 = fromDb(secondDb), h3 = fromDb(thirdDb);
  for (double& v : x) {
    const double u = v / peak;
    v += peak * (h2 * (2 * u * u - 1) + h3 * (4 * u * u * u - 3 * u));
  }
}

// The one player's last playback, when it still sounds during the recording.
bool playingDuring(std::uint64_t startMs, std::uint64_t endMs, sim::SoundOutput& playing) {
  const std::vector<sim::SoundOutput> outputs = sim::soundOutputs();
  for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) {
    if (it->startMs >= endMs) continue;
    if (it->endMs <= startMs) return false;
    playing = *it;
    return true;
  }
  return false;
}

void analogSignal(std::uint64_t startMs, std::uint32_t rate, std::size_t frames, std::vector<double>& left,
                  std::vector<double>& right) {
  left.assign(frames, 0);
  right.assign(frames, 0);
  const SoundCardDescription cards = soundCards();
  if (cards.analog.empty() || rate == 0) return;
  const sim::RecordingGain input = sim::recordingGain();
  const sim::PlaybackGain output = sim::playbackGain();
  const sim::AudioFixtureRelays relays = sim::audioFixtureRelays();
  bool lineOutPlugged = false, headphonePlugged = relays.headphonePlugged;
  for (const AnalogPathDescription& path : cards.analog) {
    if (path.viaFixture) continue;
    lineOutPlugged = lineOutPlugged || (path.output == "line" && !sim::audioJackPulled("lineOut"));
    headphonePlugged = headphonePlugged || (path.output == "headphone" && !sim::audioJackPulled("headphone"));
  }
  sim::SoundOutput playing;
  ToneFile tone;
  const std::uint64_t endMs = startMs + frames * 1000 / rate;
  const bool sounding = playingDuring(startMs, endMs, playing) && loadTone(playing.file, tone);
  for (const AnalogPathDescription& path : cards.analog) {
    const bool toMicrophone = path.to == "microphone";
    // The card's line input gain is ganged: its louder channel's volume sets both.
    const double inLeft = toMicrophone ? input.micLeft : std::max(input.lineLeft, input.lineRight);
    const double inRight = toMicrophone ? input.micRight : inLeft;
    if (inLeft <= 0 && inRight <= 0) continue;
    std::vector<double> channel[2] = {std::vector<double>(frames, 0), std::vector<double>(frames, 0)};
    // Whether the output reaches the input, and at what level per channel.
    const std::string jack = path.output == "line" ? "lineOut" : path.output;
    bool connected = path.viaFixture ? relays.present : !sim::audioJackPulled(jack);
    if (path.viaFixture) {
      const std::uint8_t mask = path.output == "line" ? 0x01 : path.output == "speaker" ? 0x04 : 0x00;
      connected = connected && (relays.relay & mask) == mask;
    }
    double level[2] = {output.left, output.right};
    if (path.output == "line") {
      level[0] *= output.lineLeft;
      level[1] *= output.lineRight;
      if (headphonePlugged && path.headphoneAutoMute && !path.muteIgnored) level[0] = level[1] = 0;
    } else if (path.output == "speaker") {
      if (lineOutPlugged && path.lineMute && !path.muteIgnored) level[0] = level[1] = 0;
    }
    if (sounding && connected && (level[0] > 0 || level[1] > 0)) {
      const double offset = (static_cast<double>(startMs) - static_cast<double>(playing.startMs)) * tone.rate / 1000;
      for (std::size_t n = 0; n < frames; ++n) {
        const double k = offset + static_cast<double>(n) * tone.rate / rate;
        if (k < 0) continue;
        const std::size_t at = static_cast<std::size_t>(k);
        // The speaker is one channel: both of the file's, mixed.
        const double l = tone.at(at, 0), r = tone.at(at, 1);
        channel[0][n] = (path.output == "speaker" ? (l + r) / 2 : l) * level[0];
        channel[1][n] = (path.output == "speaker" ? (l + r) / 2 : r) * level[1];
      }
      const double gain = fromDb(path.gainDb), share = fromDb(path.crosstalkDb);
      for (auto& x : channel) {
        addHarmonics(path.secondDb, path.thirdDb, x);
        applyResponse(path.response, rate, x);
        for (double& v : x) v *= gain;
      }
      for (std::size_t n = 0; n < frames; ++n) {
        const double l = channel[0][n], r = channel[1][n];
        channel[0][n] = l + share * r;
        channel[1][n] = r + share * l;
      }
      if (path.deadChannel == "left" || path.deadChannel == "both") std::fill(channel[0].begin(), channel[0].end(), 0);
      if (path.deadChannel == "right" || path.deadChannel == "both") std::fill(channel[1].begin(), channel[1].end(), 0);
    }
    // The microphone is one channel.
    if (toMicrophone)
      for (std::size_t n = 0; n < frames; ++n) channel[0][n] = channel[1][n] = (channel[0][n] + channel[1][n]) / 2;
    const double floor = path.noise * (path.noisy ? 100 : 1);
    std::mt19937 random(path.seed);
    std::normal_distribution<double> noise(0, floor > 0 ? floor : 1);
    for (std::size_t n = 0; n < frames; ++n) {
      double hiss[2] = {0, 0};
      if (floor > 0) {
        hiss[0] = noise(random);
        hiss[1] = toMicrophone ? hiss[0] : noise(random);
      }
      left[n] += (channel[0][n] + hiss[0]) * inLeft;
      right[n] += (channel[1][n] + hiss[1]) * inRight;
    }
  }
}

[[maybe_unused]] const bool joined = [] {
  sim::setAnalogSource(&analogSignal);
  return true;
}();

}  // namespace
}  // namespace platform
