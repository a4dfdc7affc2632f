#include "tc/storage/tests/cdaudiocable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "testsupport.h"

namespace {

// The band's peak for x[n] = 128 + a sin(2 pi 920 n / 22050), in closed form: each term's geometric sum
// over the 4000 samples at the analysis step 2 pi f / 22000.
double analyticLevel(double amplitude) {
    const double pi = std::acos(-1.0);
    const double n = 4000;
    auto geometric = [&](double angle) {
        const std::complex<double> z = std::polar(1.0, angle);
        return std::abs(angle) < 1e-12 ? std::complex<double>(n) : (1.0 - std::pow(z, n)) / (1.0 - z);
    };
    const double tone = 2 * pi * 920 / 22050;
    double peak = -1e9;
    for (int f = 900; f <= 940; ++f) {
        const double theta = 2 * pi * f / 22000;
        const std::complex<double> sum = 128.0 * geometric(theta) + amplitude / std::complex<double>(0, 2) *
                                                                         (geometric(theta + tone) - geometric(theta - tone));
        peak = std::max(peak, 10 * std::log10(std::norm(sum)));
    }
    return peak;
}

std::string le32(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// A RIFF WAVE file with the chunk sizes as given (the data as given, whatever the sizes say).
std::string wave(std::uint32_t riffSize, std::uint32_t dataSize, const std::string& data, bool withFormat = true) {
    std::string format = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(22050) + le32(22050) +
                         std::string("\x01\x00\x08\x00", 4);
    return "RIFF" + le32(riffSize) + "WAVE" + (withFormat ? format : "") + "data" + le32(dataSize) + data;
}

}  // namespace

// The tone's level in recordings sox makes, beside the analytic value of the same signal.
TEST(CdAudioCable, ToneLevelsOfSoxMadeRecordingsBesideTheAnalyticValue) {
    if (!dmidecode::installed("sox")) GTEST_SKIP() << "sox is needed";
    testsupport::TempDir dir("cdaudio");
    const struct {
        double volume;  // of full scale (128)
    } cases[] = {{0.5}, {0.1}, {0.02}, {0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::string file = dir.file("tone.wav");
        const std::string out = dmidecode::runTool({"sox", "-D", "-n", "-r", "22050", "-c", "1", "-b", "8", "-e",
                                                   "unsigned-integer", file, "synth", "0.5", "sine", "920", "vol",
                                                   std::to_string(c.volume)});
        std::vector<std::uint8_t> samples;
        ASSERT_TRUE(cdaudio::ReadWaveData(file, samples)) << out;
        EXPECT_EQ(samples.size(), 11025u);
        // 8-bit rounding moves the amplitude by at most half a step.
        EXPECT_NEAR(cdaudio::ToneLevel(samples), analyticLevel(c.volume * 128), c.volume ? 0.3 : 1.0);
    }
    // Silence is the offset alone: about 60 dB, below the test's default minimum of 65.
    std::vector<std::uint8_t> silent(4000, 128);
    EXPECT_NEAR(cdaudio::ToneLevel(silent), analyticLevel(0), 0.1);
    EXPECT_LT(cdaudio::ToneLevel(silent), 65.0f);
    EXPECT_GT(cdaudio::ToneLevel(silent), 55.0f);
    EXPECT_EQ(cdaudio::ToneLevel(std::vector<std::uint8_t>(4000, 0)), -50.0f);
    EXPECT_EQ(cdaudio::ToneLevel(std::vector<std::uint8_t>(3999, 200)), -50.0f);
}

TEST(CdAudioCable, DamagedOrShortWaveFilesAreRefusedWithoutReadingPastThem) {
    testsupport::TempDir dir("cdaudiowave");
    const std::string samples(4000, '\x80');
    const struct {
        const char* name;
        std::string bytes;
        bool read;
    } cases[] = {
        {"whole", wave(36 + 4000, 4000, samples), true},
        {"odd sizes padded", wave(36 + 4001 + 1, 4001, samples + std::string("\x80\0", 2)), true},
        {"data chunk past the file", wave(36 + 8000, 8000, samples), false},
        {"data shorter than the measure", wave(36 + 3999, 3999, samples.substr(0, 3999)), false},
        {"empty data", wave(36, 0, ""), false},
        {"RIFF past the file", wave(0xFFFFFFF0u, 4000, samples), false},
        {"no format chunk", wave(12 + 4000, 4000, samples, false), false},
        {"not WAVE", "RIFF" + le32(4) + "AVI ", false},
        {"cut in a header", "RIFF" + le32(40) + "WAVEfmt ", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const std::string file = dir.file("case.wav");
        std::ofstream(file, std::ios::binary) << c.bytes;
        std::vector<std::uint8_t> read = {1, 2, 3};
        EXPECT_EQ(cdaudio::ReadWaveData(file, read), c.read) << c.name;
        if (c.read) {
            EXPECT_GE(read.size(), 4000u) << c.name;
        } else {
            EXPECT_EQ(read, (std::vector<std::uint8_t>{1, 2, 3})) << c.name;
        }
    }
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(cdaudio::ReadWaveData(dir.file("missing.wav"), none));
}
