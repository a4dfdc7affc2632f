// What the loopback tests share: a recording's samples, the level of one channel of it at one frequency
// (a single-bin sum over every stride-th byte from a start), and the loading of "tempfile.wav".
#pragma once

#include <cstdint>

class SoundCard;

namespace loopback {

struct ToneLevel {
    double power = 0;
    // 10 log10 of the power; -99.0 below 0.0001.
    double dB = -99.0;
};

// 8-bit unsigned samples about 128; frame n is byte position p / stride. No window, no division by the
// count: the level grows with the recording's length, and the tests' thresholds are on that scale.
ToneLevel MeasureTonePower(const std::uint8_t* samples, std::uint32_t count, int stride, int start, double frequency);

// The recording a test measures, exactly as its data chunk holds it.
class Recording {
public:
    Recording() = default;
    Recording(const Recording&) : Recording() {}
    Recording& operator=(const Recording&) = delete;
    ~Recording();

    // The card's recording file into the buffer; "Record failed" when it has no samples.
    void Load(SoundCard& card, const char* file);
    // Every later measurement of this recording reads at most the first `bytes`.
    void Limit(std::uint32_t bytes) {
        if (count > bytes) count = bytes;
    }
    ToneLevel Measure(int stride, int start, double frequency) const {
        return MeasureTonePower(samples, count, stride, start, frequency);
    }
    // The energy about the recording's mean in dB, -9999.0 without any.
    double NoiseLevel() const;

    const std::uint8_t* Samples() const { return samples; }
    std::uint32_t Count() const { return count; }

private:
    std::uint8_t* samples = nullptr;
    std::uint32_t count = 0;
};

inline constexpr const char* recordingFile = "tempfile.wav";

}  // namespace loopback
