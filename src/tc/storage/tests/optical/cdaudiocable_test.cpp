#include "tc/storage/tests/optical/cdaudiocable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/audio/sound_card.h"
#include "tc/framework/run/heldelsewhere.h"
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

// ---- The test on the removable machine's writer, holding the manufacturing test CD ----

#include <algorithm>
#include <functional>
#include <map>

#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/windows/setupapi.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/removable/audiomixer.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/removablemachine_fixture.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "vm/hardware/machine.h"
#include "vm/osi/oswmi.h"

namespace {

struct CableTest : CdAudioCableTest {
    using CdAudioCableTest::CdAudioCableTest;
    void MakeInteractive() { interactive = true; }
    // Interactive, quick, complete and single-threaded; nothing else.
    bool FlagsAsCataloged() const {
        return interactive && quick && complete && singleThread && !requiresMedia && !requiresEquipment &&
               !requiresWindow && !localOnly && !fieldTest && !destructive && !romTest;
    }
};

// The board's mixer: the microphone is the recording source it starts with.
const char* const boardSound = R"(<machine><sound><mixer name="Onboard Audio">
  <destination name="Master Volume" type="speakers">
    <source name="Wave" type="waveout"/><source name="CD Player" type="compactdisc"/>
    <source name="Microphone" type="microphone" channels="1"/></destination>
  <destination name="Recording Control" type="wavein" list="mux">
    <source name="Microphone" type="microphone" channels="1"/><source name="CD Player" type="compactdisc"/>
  </destination></mixer></sound></machine>)";

struct Tones {
    double left, right;  // tracks 2 and 3; track 4 carries both at 10
};

const std::string verifyPrompt =
    "Verify that the Mfg CD is in the drive and the CD audio cable is attached, then press OK.";

// The drive's volume, mute and the recording list as the mixer holds them.
struct MixerState {
    std::uint32_t cdVolume = 0, masterVolume = 0;
    std::vector<std::uint32_t> recordingList;
    bool masterMuted = true;
};

MixerState mixerState() {
    namespace mx = platform::mixer;
    MixerState s;
    auto values = [](std::uint32_t lineId, std::uint32_t type, std::uint32_t channels, std::uint32_t items) {
        platform::MixerControl c;
        std::vector<std::uint32_t> v;
        platform::mixerControlOfType(0, lineId, type, c);
        platform::mixerGetValues(0, c.controlId, channels, items, v);
        return v;
    };
    platform::MixerLine master, cd, recording;
    platform::mixerLineOfDestination(0, 0, master);
    platform::mixerLineOfSource(0, 0, 1, cd);
    platform::mixerLineOfDestination(0, 1, recording);
    auto packed = [](const std::vector<std::uint32_t>& v) { return v.size() == 2 ? v[0] << 16 | v[1] : 0; };
    s.cdVolume = packed(values(cd.lineId, mx::controlVolume, 2, 0));
    s.masterVolume = packed(values(master.lineId, mx::controlVolume, 2, 0));
    s.masterMuted = values(master.lineId, mx::controlMute, 1, 0) == std::vector<std::uint32_t>{1};
    s.recordingList = values(recording.lineId, mx::controlMux, 1, 2);
    return s;
}

struct Outcome {
    std::string failure;  // empty: passed
    std::string text;
    std::int32_t left = 0, right = 0;
    std::vector<std::string> questions;
    MixerState mixer;
};

// One run of the test on the writer, cabled as `cable`, with the tones given.
// `onQuestion`: the operator's act at a question.
Outcome runCable(const std::string& cable, Tones tones, int minPower = 65, int maxDelta = 2,
                 std::function<void()> onQuestion = {}) {
    const std::string children = "<tone track=\"2\" frequency=\"920\" left=\"" + std::to_string(tones.left) +
                                 "\"/><tone track=\"3\" frequency=\"920\" right=\"" + std::to_string(tones.right) +
                                 "\"/><tone track=\"4\" frequency=\"920\" left=\"10\" right=\"10\"/>";
    removabletest::RemovableMachine machine({removabletest::audioDiscDrive("audioCable=\"" + cable + "\"", children)},
                                            removabletest::audioDiscPages("TARABIN"));
    testsupport::TempDir sound("sound");
    testsupport::writeTextFile(sound.file("machine.xml"), boardSound);
    platform::setMixerDevices(vm::describedMixers(vm::MachineDescription(sound.path)));
    removabletest::CurrentComponent current;
    removabletest::RemovableMachine::discover(current.component, platform::guidDevclassCdrom,
                                              platform::guidDevinterfaceCdrom);
    IdeCdrom* writer = nullptr;
    for (IdeCdrom* drive : removabletest::drivesOf<IdeCdrom>(current.component))
        if (drive->GetDrivePath().find("dvd-rw") != std::string::npos) writer = drive;
    Outcome out;
    if (!writer) {
        for (IdeCdrom* drive : removabletest::drivesOf<IdeCdrom>(current.component))
            out.failure += drive->GetDrivePath() + ";";
        out.failure = "no writer among " + out.failure;
        return out;
    }
    CableTest test(writer);
    test.ResetParameters();
    for (Parameter* parameter : test.GetParameters().Items()) parameter->SetValue("");
    test.MakeInteractive();
    test.minPower.SetValue(std::to_string(minPower));
    test.maxChannelDelta.SetValue(std::to_string(maxDelta));
    operatorfixture::Operator op;
    op.onQuestion = std::move(onQuestion);
    XmlObject command("<runTest/>");
    try {
        test.DoRun(command);
    } catch (const ZunError& error) {
        out.failure = error.caption;
        out.text = error.text;
    }
    out.left = test.LeftLevel();
    out.right = test.RightLevel();
    out.questions = op.questions;
    out.mixer = mixerState();
    platform::setMixerDevices({});
    return out;
}

const MixerState restored{0x77777777, 0x77777777, {1, 0}, false};

void expectRestored(const MixerState& s) {
    EXPECT_EQ(s.cdVolume, restored.cdVolume);
    EXPECT_EQ(s.masterVolume, restored.masterVolume);
    EXPECT_EQ(s.recordingList, restored.recordingList);
    EXPECT_FALSE(s.masterMuted);
}

}  // namespace

// The recordings take 4 s each on the drive's and the recorder's clock: run on a fast one, in the factory.
TEST(CdAudioCableTestChild, DISABLED_OnTheTestCd) {
    storagetest::inFreshProcess("<diagConfig><factory/></diagConfig>", [](const std::string&) {
        {
            // A sound card's run of another job holds the one mixer and recorder: the run asks nothing and
            // switches no recording source under that one's measurement.
            SCOPED_TRACE("the sound devices held elsewhere");
            DeviceHold other;
            ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {platform::soundDevicesUnit}));
            const Outcome o = runCable("both", {20, 20});
            EXPECT_EQ(o.failure, "Device in use");
            EXPECT_TRUE(o.questions.empty());
            EXPECT_TRUE(platform::machineStateLines("sound-mixer").empty());
        }
        {
            SCOPED_TRACE("both channels loud");
            const Outcome o = runCable("both", {20, 20});
            EXPECT_EQ(o.failure, "");
            EXPECT_EQ(o.left, 92);
            EXPECT_EQ(o.right, 92);
            EXPECT_TRUE(o.questions.empty());
            expectRestored(o.mixer);
        }
        {
            SCOPED_TRACE("levels 80 and 83, delta 2");
            const Outcome o = runCable("both", {5.3, 7.5});
            EXPECT_EQ(o.failure, "Left and right channel delta is out of acceptable range");
            EXPECT_EQ(o.text, "Left channel=80, Right channel=83, Max delta=2\n");
            expectRestored(o.mixer);
        }
        {
            SCOPED_TRACE("levels 80 and 82, delta 2");
            const Outcome o = runCable("both", {5.3, 6.5});
            EXPECT_EQ(o.failure, "");
            EXPECT_EQ(o.left, 80);
            EXPECT_EQ(o.right, 82);
        }
        {
            // The right track reaches the recorder silent: the offset's own energy in the band.
            SCOPED_TRACE("a left-only cable");
            const Outcome o = runCable("left", {20, 20});
            EXPECT_EQ(o.failure, "CD audio cable test failed.");
            EXPECT_EQ(o.text, "Actual Level=59, Expected Level=65\n");
            EXPECT_EQ(o.questions, std::vector<std::string>{verifyPrompt});
            expectRestored(o.mixer);
        }
        {
            SCOPED_TRACE("no cable");
            const Outcome o = runCable("none", {20, 20});
            EXPECT_EQ(o.failure, "CD audio cable test failed.");
            EXPECT_EQ(o.text, "Actual Level=59, Expected Level=65\n");
            EXPECT_EQ(o.questions, std::vector<std::string>{verifyPrompt});
            expectRestored(o.mixer);
        }
        {
            // The reply to the question does not read: the run ends with that error, the mixer put back
            // as every other end leaves it, and its note goes.
            SCOPED_TRACE("an error at the question");
            const Outcome o = runCable("none", {20, 20}, 65, 2, [] { throw ZunError("Reply not read", "", ""); });
            EXPECT_EQ(o.failure, "Reply not read");
            EXPECT_EQ(o.questions, std::vector<std::string>{verifyPrompt});
            expectRestored(o.mixer);
            std::string text;
            EXPECT_FALSE(readKeptState(keptStateFile("diskbench.mixer.", "cdaudio"), text));
        }
        {
            // The minimum is a floor: a peak of 59.85 dB meets 59, not 60.
            SCOPED_TRACE("silence against a minimum of 59 and 60");
            EXPECT_EQ(runCable("none", {20, 20}, 59).failure, "");
            EXPECT_EQ(runCable("none", {20, 20}, 60).failure, "CD audio cable test failed.");
        }
    });
}

TEST(CdAudioCableTest, MeasuresTheTestCdsTracksOnAFastClock) {
    storagetest::runOnFastClock("CdAudioCableTestChild.DISABLED_OnTheTestCd", "0.025");
}

TEST(CdAudioCableTest, OutsideTheFactoryTheDiscIsRefusedBeforeTheMixerIsTouched) {
    storageiotest::Installed installed;
    testsupport::TempWriteDir write;
    const Outcome o = runCable("both", {20, 20});
    EXPECT_EQ(o.failure, "Incorrect or missing media");
    EXPECT_TRUE(platform::machineStateLines("sound-mixer").empty());
}

// The mixer a host killed in a run left prepared (playback muted, the CD line at full volume) is put back
// as a run leaves it only when the run's note is there, and not while a live run holds the sound devices;
// the note goes with the put-back.
TEST(CdAudioCableTest, TheMixerAKilledRunLeftIsPutBackByItsNoteUnlessALiveRunHoldsTheSoundDevices) {
    testsupport::TempWriteDir write;
    testsupport::TempDir sound("sound");
    testsupport::writeTextFile(sound.file("machine.xml"), boardSound);
    platform::setMixerDevices(vm::describedMixers(vm::MachineDescription(sound.path)));
    {
        storageio::AudioMixer mixer;
        mixer.SetLineMute(0, true);
        mixer.SetLineVolume(5, 0xFFFFFFFF);
    }
    const MixerState prepared = mixerState();
    ASSERT_TRUE(prepared.masterMuted);
    const auto unchanged = [&] {
        const MixerState now = mixerState();
        return now.masterMuted == prepared.masterMuted && now.masterVolume == prepared.masterVolume &&
               now.cdVolume == prepared.cdVolume && now.recordingList == prepared.recordingList;
    };
    const std::string note = keptStateFile("diskbench.mixer.", "cdaudio");
    std::string text;
    {
        SCOPED_TRACE("nothing noted: the mixer is another's setting");
        EXPECT_FALSE(cdaudio::RestoreLeftMixer());
        EXPECT_TRUE(unchanged());
    }
    ASSERT_TRUE(keepState(note, "prepared\n"));
    {
        SCOPED_TRACE("noted, with a live run holding the sound devices");
        DeviceHold live;
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(live, {platform::soundDevicesUnit}));
        EXPECT_FALSE(cdaudio::RestoreLeftMixer());
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(readKeptState(note, text));
    }
    {
        SCOPED_TRACE("noted");
        EXPECT_TRUE(cdaudio::RestoreLeftMixer());
        expectRestored(mixerState());
        EXPECT_FALSE(readKeptState(note, text));
        EXPECT_FALSE(cdaudio::RestoreLeftMixer());
    }
    platform::setMixerDevices({});
}

TEST(CdAudioCableTest, CatalogParametersAndItsStream) {
    CableTest test;
    test.ResetParameters();
    for (Parameter* parameter : test.GetParameters().Items()) parameter->SetValue("");
    EXPECT_EQ(test.GetName(), "cdAudioCableTest");
    EXPECT_EQ(test.GetCaption(), "Audio Cable test");
    EXPECT_TRUE(test.FlagsAsCataloged());
    EXPECT_FALSE(test.LocksDevice());
    EXPECT_EQ(test.minPower.GetValue(), 65);
    EXPECT_EQ(test.maxChannelDelta.GetValue(), 2);
    const XmlObject entry(test.ToXml());
    const XmlObject* retries = nullptr;
    for (const XmlObject* p : entry.findChildren("parameter"))
        if (p->getAttribute("name") == "retries") retries = p;
    ASSERT_NE(retries, nullptr);
    EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
    // Stored and read back by class name: the path, the data size and the levels.
    optstream out;
    test.Serialize(out, true, 0);
    CdAudioCableTest back;
    iptstream in(out.buffer(), iptstream::memory);
    back.Serialize(in, false, 0);
    EXPECT_EQ(back.LeftLevel(), 0);
    EXPECT_EQ(back.DataSize(), 0u);
    // A path longer than its 256-character buffer is refused.
    optstream longer;
    test.RemovableMediaTest::Serialize(longer, true, 0);
    longer.output().writeString(std::string(257, 'x'));
    longer.output().writeUInt32(0);
    longer.output().writeInt32(0);
    longer.output().writeInt32(0);
    iptstream bad(longer.buffer(), iptstream::memory);
    EXPECT_THROW(back.Serialize(bad, false, 0), std::exception);
}
