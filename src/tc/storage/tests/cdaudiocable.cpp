#include "tc/storage/tests/cdaudiocable.h"

#include <cmath>
#include <complex>

#include "platform/multimedia.h"

namespace cdaudio {

bool ReadWaveData(const std::string& path, std::vector<std::uint8_t>& samples) {
  using platform::fourCc;
  platform::MmioHandle file = platform::mmioOpenRead(path);
  if (!file) return false;
  platform::MmioChunk riff, format, data;
  if (!platform::mmioDescend(*file, riff, nullptr, fourCc('R', 'I', 'F', 'F'), fourCc('W', 'A', 'V', 'E')))
    return false;
  if (!platform::mmioDescend(*file, format, &riff, fourCc('f', 'm', 't', ' '))) return false;
  platform::mmioAscend(*file, format);
  if (!platform::mmioDescend(*file, data, &riff, fourCc('d', 'a', 't', 'a'))) return false;
  // The chunk lies inside the file, so its size never asks for more than the file holds.
  if (data.size < analysedSamples) return false;
  std::vector<std::uint8_t> read(data.size);
  if (platform::mmioRead(*file, read.data(), read.size()) != read.size()) return false;
  samples.swap(read);
  return true;
}

float ToneLevel(const std::vector<std::uint8_t>& samples) {
  constexpr float floorEnergy = 1e-5f;
  const float floorLevel = 10.0f * std::log10(floorEnergy);
  if (samples.size() < analysedSamples) return floorLevel;
  const float step = 2.0f * static_cast<float>(M_PI) / 22000.0f;
  float peak = floorLevel;
  for (int hertz = 900; hertz <= 940; ++hertz) {
    std::complex<float> sum(0.0f, 0.0f);
    for (std::size_t n = 0; n < analysedSamples; ++n) {
      const float angle = step * static_cast<float>(hertz) * static_cast<float>(n);
      const float x = samples[n];
      sum += std::complex<float>(x * std::cos(angle), x * std::sin(angle));
    }
    const float energy = std::norm(sum);
    const float level = energy > floorEnergy ? 10.0f * std::log10(energy) : floorLevel;
    if (level > peak) peak = level;
  }
  return peak;
}

}  // namespace cdaudio
