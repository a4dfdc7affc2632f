/*
 * Loads a recording and turns its bytes into decibels, either at one frequency for one channel or
 * as energy about the mean. Both results are sums over the samples, so recordings compare only at
 * equal length.
 */
#include "tc/audio/loopback/loopbackmeasure.h"

#include <cmath>
#include <cstdlib>

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/audio/component/audiodevices.h"

namespace loopback {

ToneLevel MeasureTonePower(const std::uint8_t* samples, std::uint32_t count, int stride, int start, double frequency) {
    ToneLevel level;
    // Leaves the default -99 dB, so a recording that was never loaded reads as no tone.
    if (!samples || stride < 1 || start < 0) return level;
    // 2 pi as the single-precision constant the thresholds were set with.
    const double step = static_cast<double>(6.283185f) / (22050.0 / frequency);
    double re = 0, im = 0;
    for (std::uint32_t p = static_cast<std::uint32_t>(start); p < count; p += static_cast<std::uint32_t>(stride)) {
        const int x = static_cast<int>(samples[p]) - 128;
        // Integer division gives both channels the same frame number: with stride 2, bytes 4 and 5
        // are both frame 2.
        const double theta = step * static_cast<double>(p / static_cast<std::uint32_t>(stride));
        re += x * std::cos(theta);
        im += x * std::sin(theta);
    }
    level.power = re * re + im * im;
    level.dB = level.power < 0.0001 ? -99.0 : 10 * std::log10(level.power);
    return level;
}

Recording::~Recording() { std::free(samples); }

void Recording::Load(SoundCard& card, const char* file) {
    if (!card.ReadWaveData(file, &samples, &count)) {
        // Hides bytes of an earlier load from anyone who catches the error and measures anyway.
        count = 0;
        throw ZunError(getLocalizedString("Record failed"), "", "");
    }
}

double Recording::NoiseLevel() const {
    if (!samples || count == 0) return -9999.0;
    double sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum += static_cast<int>(samples[i]) - 128;
    const double mean = sum / count;
    double energy = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double d = static_cast<int>(samples[i]) - 128 - mean;
        energy += d * d;
    }
    return energy > 0.0001 ? 10 * std::log10(energy) : -9999.0;
}

}  // namespace loopback
