/*
 * Checks the level sums against worked values and the loading of recordings against good and
 * damaged files. The tone tests call MeasureTonePower directly on synthetic bytes; the others
 * write a wave file into a temporary write directory and load it through a SoundCard, as the
 * loopback tests do. The expected levels follow from amplitude and length, so a change of scaling
 * shows up here.
 */
#include "tc/audio/loopback/loopbackmeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "tc/audio/component/audiodevices.h"
#include "testsupport.h"

namespace {

// A full-scale sine of the frequency: `frames` frames of `channels` bytes, each channel alike.
std::vector<std::uint8_t> sine(double hertz, std::size_t frames, int channels = 1, double amplitude = 127) {
    std::vector<std::uint8_t> out;
    // The phase follows the frame number, not the byte position, so a stereo tone keeps its
    // frequency in each channel.
    for (std::size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::uint8_t>(std::lround(128 + amplitude * std::sin(2 * M_PI * hertz * n / 22050))));
    return out;
}

TEST(MeasureTonePower, LevelsOnTheThresholdsScale) {
    const std::vector<std::uint8_t> silence(22050, 128), mono = sine(1000, 22050), stereo = sine(1000, 22050, 2);
    std::vector<std::uint8_t> rightOnly = stereo;
    // Even bytes are the left channel, and 128 is the zero level of unsigned 8-bit samples.
    for (std::size_t p = 0; p < rightOnly.size(); p += 2) rightOnly[p] = 128;
    // Odd length: the right channel's last frame is cut, the left one still ends before the count.
    std::vector<std::uint8_t> odd(stereo.begin(), stereo.begin() + 1501);
    // A tone of amplitude 127 over N whole-cycle frames sums to about 127 * N / 2, and the level
    // is 20 log10 of that: 22,050 frames give 122.9 dB, 750 frames 93.6 dB. The wide band in the 2
    // kHz row, 15 to 65 dB, leaves room for the residue of rounding to bytes while staying far
    // below the tone's 123 dB.
    const struct {
        const char* what;
        const std::vector<std::uint8_t>& samples;
        std::uint32_t count;
        int stride, start;
        double frequency, dB, within;
    } cases[] = {
        {"silence at 1 kHz", silence, 22050, 1, 0, 1000, -99.0, 0},
        {"silence at 940 Hz in stereo", silence, 22050, 2, 1, 940, -99.0, 0},
        {"full scale over 22,050 samples", mono, 22050, 1, 0, 1000, 123.0, 0.3},
        {"full scale over 750 frames", stereo, 1500, 2, 0, 1000, 93.5, 0.3},
        {"the other frequency hears little", mono, 22050, 1, 0, 2000, 40, 25},
        {"the left channel of a right-only tone", rightOnly, 44100, 2, 0, 1000, -99.0, 0},
        {"the right channel of a right-only tone", rightOnly, 44100, 2, 1, 1000, 123.0, 0.3},
        {"odd stereo length, left", odd, 1501, 2, 0, 1000, 93.5, 0.3},
        {"odd stereo length, right", odd, 1501, 2, 1, 1000, 93.5, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const loopback::ToneLevel level = loopback::MeasureTonePower(c.samples.data(), c.count, c.stride, c.start, c.frequency);
        EXPECT_NEAR(level.dB, c.dB, c.within);
        // The floor of -99 is assigned, not computed from the power, so the logarithm is compared
        // only for rows above it.
        if (c.dB > -99.0) {
            EXPECT_DOUBLE_EQ(level.dB, 10 * std::log10(level.power));
        }
    }
}

// The sum exactly as the thresholds were set: 2 pi rounded to single precision, frame n = p / stride.
TEST(MeasureTonePower, TheBinIsTheSingleBinSumOverTheChannelsBytes) {
    const std::vector<std::uint8_t> samples = {0, 255, 17, 128, 200, 3, 99};
    double re = 0, im = 0;
    // The literal is 6.283185f widened to double. EXPECT_DOUBLE_EQ allows only four units in the
    // last place, so a more exact 2 pi would not match.
    const double w = 6.2831850051879883 / (22050.0 / 2500);
    // Bytes 1, 3 and 5 are frames 0, 1 and 2 with values 127, 0 and -125; the seventh byte belongs
    // to the other channel.
    for (std::uint32_t p = 1; p < samples.size(); p += 2) {
        re += (samples[p] - 128) * std::cos(w * (p / 2));
        im += (samples[p] - 128) * std::sin(w * (p / 2));
    }
    const loopback::ToneLevel level = loopback::MeasureTonePower(samples.data(), 7, 2, 1, 2500);
    EXPECT_DOUBLE_EQ(level.power, re * re + im * im);
}

// Members are built in the order declared, so the temporary write directory is in place before the
// card. One Recording serves a whole test, which lets a test load again over an earlier result.
class RecordingFile : public ::testing::Test {
protected:
    void write(const std::string& bytes) {
        testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), loopback::recordingFile), bytes);
    }
    // Folds success and failure into one string so that a table can compare both. The error text
    // is empty, which is why the expected failures end in a bar.
    std::string loaded() {
        try {
            recording.Load(card, loopback::recordingFile);
        } catch (const ZunError& e) {
            return e.caption + "|" + e.text;
        }
        return "loaded " + std::to_string(recording.Count());
    }
    testsupport::TempWriteDir dir{"recording"};
    SoundCard card{"Audio"};
    loopback::Recording recording;
};

TEST_F(RecordingFile, DamagedRecordingsFailToLoad) {
    const std::string good = platform::riffWaveFile(22050, 2, 8, sine(1000, 22050, 2));
    std::string pastTheEnd = good;
    // The data chunk claims more than the file holds.
    const std::size_t data = pastTheEnd.find("data");
    // The chunk size follows the four-letter tag in little-endian order, so offset 6 is its third
    // byte, worth 65,536 each. 127 of them added to 44,100 claim 8,367,172 bytes.
    pastTheEnd[data + 6] = '\x7F';
    std::string noFormat = good;
    // The replacement has the same length, so every later offset and size stays right and only the
    // missing chunk can cause the failure.
    noFormat.replace(noFormat.find("fmt "), 4, "junk");
    const struct {
        const char* what;
        std::string bytes;
        const char* outcome;
    } cases[] = {
        {"a stereo second", good, "loaded 44100"},
        {"an empty data chunk", platform::riffWaveFile(22050, 1, 8, {}), "Record failed|"},
        {"a data chunk past the end", pastTheEnd, "Record failed|"},
        {"no fmt chunk", noFormat, "Record failed|"},
        {"no RIFF form", "RIFX" + good.substr(4), "Record failed|"},
        {"nothing", "", "Record failed|"},
    };
    // The good file comes first, so the failures after it also show that an earlier successful
    // load does not cover for a bad file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.bytes);
        EXPECT_EQ(loaded(), c.outcome);
    }
}

TEST_F(RecordingFile, TheByteLimitStaysUntilTheNextLoad) {
    write(platform::riffWaveFile(22050, 2, 8, sine(1000, 22050, 2)));
    ASSERT_EQ(loaded(), "loaded 44100");
    // 1500 bytes are 750 stereo frames, hence 93.5 dB below instead of the 123 dB of the full
    // second.
    recording.Limit(1500);
    EXPECT_EQ(recording.Count(), 1500u);
    EXPECT_NEAR(recording.Measure(2, 1, 1000).dB, 93.5, 0.3);
    // A limit only ever shortens, so repeating it changes nothing; only the next load brings the
    // full count back.
    recording.Limit(1500);
    EXPECT_EQ(recording.Count(), 1500u);
    ASSERT_EQ(loaded(), "loaded 44100");
    EXPECT_NEAR(recording.Measure(2, 1, 1000).dB, 123.0, 0.3);
}

// Energy is the summed square of the distance from the mean: 88,200 samples at 2 away give
// 352,800, or 55.48 dB, and at 1 away 88,200, or 49.45 dB. Constant bytes of 200 have a mean of 72
// above 128 and no energy left.
TEST(NoiseLevel, EnergyAboutTheMean) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> samples;
        double dB;
    } cases[] = {
        {"constant bytes", std::vector<std::uint8_t>(88200, 200), -9999.0},
        {"126 and 130 alternating", {}, 55.48},
        {"127 and 129 alternating", {}, 49.45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> samples = c.samples;
        // An empty vector marks a row whose bytes are built here; the first three characters of
        // its name choose the low value, and 256 - low mirrors it about 128, as 126 and 130.
        if (samples.empty()) {
            const int low = std::string(c.what).substr(0, 3) == "126" ? 126 : 127;
            for (int i = 0; i < 88200; ++i) samples.push_back(static_cast<std::uint8_t>(i % 2 ? 256 - low : low));
        }
        // A DC offset does not count.
        for (int offset : {0, 20}) {
            // A copy, so the offset 20 is applied to the original bytes. It moves 130 to 150, well
            // inside a byte, so nothing wraps and the expected level stays the same.
            std::vector<std::uint8_t> shifted = samples;
            if (offset && c.dB > -9999.0)
                for (auto& s : shifted) s = static_cast<std::uint8_t>(s + offset);
            testsupport::TempWriteDir dir{"noise"};
            testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), loopback::recordingFile),
                                       platform::riffWaveFile(22050, 1, 8, shifted));
            SoundCard card{"Audio"};
            loopback::Recording recording;
            recording.Load(card, loopback::recordingFile);
            EXPECT_NEAR(recording.NoiseLevel(), c.dB, 0.01);
        }
    }
}

}  // namespace
