// The CD audio cable test's measurement: the sample data of a recorded waveform file and the strength
// of the test disc's tone in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdaudio {

// The samples the tone is measured over: the first 4000 of the recording.
inline constexpr std::size_t analysedSamples = 4000;

// The "data" chunk of the file's RIFF "WAVE" form (after its "fmt " chunk), read whole: false when the
// file cannot be opened, a chunk is missing or runs past the file, or the data are empty or fewer
// than the samples measured (a short recording cannot be judged).
bool ReadWaveData(const std::string& path, std::vector<std::uint8_t>& samples);

// The peak level in decibels of the tone energy |sum x[n] e^(i w f n)|^2 over 900 to 940 Hz in steps
// of 1 Hz, the first 4000 unsigned 8-bit samples taken as they are (w = 2 pi / 22000, single
// precision), an energy at or below 1e-5 being -50 dB. Fewer samples than that: -50.
float ToneLevel(const std::vector<std::uint8_t>& samples);

}  // namespace cdaudio
