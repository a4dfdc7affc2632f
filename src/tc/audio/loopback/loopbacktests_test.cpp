#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/multimedia/multimedia.h"
#include "tc/audio/component/audiodevices.h"
#include "tc/audio/component/audiotestcomponent.h"
#include "tc/audio/listening/listeningtestsupport.h"
#include "tc/audio/loopback/fidelitytests.h"
#include "tc/audio/loopback/inputtests.h"
#include "tc/audio/loopback/loopbacktestsupport.h"
#include "tc/audio/loopback/mutetests.h"
#include "tc/framework/run/scriptedoperator.h"

namespace {

// The default machine's `sound` section, so a test can change one figure of it.
std::string defaultSound() {
    const std::string machine = testsupport::readTextFile(std::string(OSTREL_SOURCE_DIR) + "/machines/default/machine.xml");
    const std::size_t start = machine.find("<sound>"), end = machine.find("</sound>");
    return machine.substr(start, end + 8 - start);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The loopback tests' steady tones, 22050 Hz 8-bit mono, in the write directory: ten seconds, so that a
// recording on the fast clock never outlasts its tone.
void writeTones() {
    const struct {
        const char* name;
        double hertz;
    } tones[] = {{"500M208L.WAV", 500},  {"1KM208L.WAV", 1000},   {"2K5M208L.WAV", 2500},
                 {"5KM208L.WAV", 5000}, {"10KM208L.WAV", 10000}, {"940M208L.WAV", 940}};
    for (const auto& t : tones) {
        std::vector<std::uint8_t> samples;
        for (int n = 0; n < 10 * 22050; ++n)
            samples.push_back(static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(2 * M_PI * t.hertz * n / 22050))));
        testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), t.name),
                                   platform::riffWaveFile(22050, 1, 8, samples));
    }
}

// A machine of the case's own with a sound card, the operator (who answers every question with its first
// button and pulls the plug a question asks for), and one run's outcome.
struct Bench {
    explicit Bench(const std::string& sections) : machine(sections) {
        writeTones();
        op.answers.clear();
    }
    // "passed" or "caption|text".
    std::string run(::Test& test, const std::string& attributes = "retries='0'") {
        XmlObject command("<runTest " + attributes + "/>");
        const XmlObject result(test.Run(command));
        if (result.getAttribute("currentState", "") != "failed") return result.getAttribute("currentState", "");
        const XmlObject* error = result.selectNode("error", "");
        return error ? error->getAttribute("caption", "") + "|" + error->getText() : "no error";
    }
    // The values written to relay register 1292h through the index port, in order.
    static std::vector<int> relayWrites() {
        std::vector<int> values;
        const std::vector<std::string> writes = loopbacktest::Machine::portWrites();
        for (std::size_t i = 0; i + 1 < writes.size(); ++i)
            if (writes[i] == "port 176 50") values.push_back(std::stoi(writes[i + 1].substr(9), nullptr, 16));
        return values;
    }
    static bool anyFixturePort() {
        for (const std::string& w : loopbacktest::Machine::portWrites())
            for (const char* port : {"port 170 ", "port 171 ", "port 176 ", "port 376 ", "port 1292 ", "port 1293 "})
                if (w.rfind(port, 0) == 0) return true;
        return false;
    }

    loopbacktest::Machine machine;
    AudioTestComponent component;
    operatorfixture::Operator op{component, [](const operatorfixture::Question& q) {
                                     if (q.text == "Remove KAZ from headphone") platform::sim::unplugAudioJack("headphone");
                                     if (q.text.rfind("Please COMPLETELY remove loopback cable", 0) == 0)
                                         platform::sim::unplugAudioJack("lineOut");
                                     return 0;
                                 }};
    SoundCard card{"Audio"};
};

using Make = std::function<std::unique_ptr<::Test>(SoundCard*)>;
template <class T>
Make make() {
    return [](SoundCard* card) { return std::make_unique<T>(card); };
}

struct Named {
    const char* name;
    Make make;
};
const Named eight[] = {
    {"harmonicDistortionTest", make<HarmonicDistortionTest>()},
    {"frequencyResponseTest", make<FrequencyResponseTest>()},
    {"volumeLoopbackToMicTest", make<VolumeLoopbackToMicTest>()},
    {"internalLoopbackToLineTest", make<InternalLoopbackToLineTest>()},
    {"micNoiseTest", make<MicNoiseTest>()},
    {"headphoneMuteLineTest", make<HeadphoneMuteLineTest>()},
    {"fidelityCrosstalkTest", make<FidelityCrosstalkTest>()},
    {"lineMuteSpeakerTest", make<LineMuteSpeakerTest>()},
};

// In the card's order, as a factory station runs them: the operator pulls the headphone plug when the
// headphone test asks, and the line cable when the speaker test does. No fixture port is written.
TEST(LoopbackTests, TheEightPassOnTheDefaultCablesWithTheirDefaults) {
    if (!listeningtest::onLoopbackClock()) return;
    Bench bench(defaultSound());
    for (const Named& n : eight) {
        SCOPED_TRACE(n.name);
        const std::unique_ptr<::Test> test = n.make(&bench.card);
        EXPECT_EQ(test->GetName(), n.name);
        EXPECT_EQ(bench.run(*test), "passed");
        EXPECT_FALSE(bench.card.WaveDevicesOpen());
        EXPECT_FALSE(LoopbackTest::SetUpNoted());
    }
    EXPECT_FALSE(Bench::anyFixturePort());
    EXPECT_TRUE(platform::fileExists(platform::joinPath(platform::currentWriteDirectory(), "tempfile.wav")));
    EXPECT_EQ(bench.op.questions.size(), 2u);
}

// Each fault fails its test with the caption and the HTML detail its check gives.
TEST(LoopbackTests, EachFaultFailsItsTest) {
    if (!listeningtest::onLoopbackClock()) return;
    const std::string sound = defaultSound();
    const std::string line = "<analog output=\"line\" to=\"lineIn\"";
    const std::string headphone = "<analog output=\"headphone\" to=\"microphone\"";
    const struct {
        const char* what;
        std::string sections;
        int test;
        const char* attributes;
        const char* caption;
        const char* detail;
    } cases[] = {
        {"a dead right channel", replaced(sound, line, line + " faults=\"deadChannel\" deadChannel=\"right\""), 6, "",
         "Insufficient signal power", "<br>measurements dB: (L)"},
        {"20 dB between the channels", replaced(sound, "crosstalk=\"-3\"", "crosstalk=\"-20\""), 6, "",
         "High db value", "\n<br>Crosstalk(R) : 20."},
        {"a dip at 10 kHz", replaced(sound, "10000:-1.5\"/>\n    <analog output=\"speaker\"", "10000:-14\"/>\n    <analog output=\"speaker\""),
         1, "", "Out of dynamic range", "<br>difference between measurements: "},
        {"a strong second harmonic", replaced(sound, headphone + " gain=\"-20\" noise=\"3.5\" seed=\"12\" second=\"-50\"",
                                              headphone + " gain=\"-20\" noise=\"3.5\" seed=\"12\" second=\"-10\""),
         0, "", "Insufficient signal power", "<br>Primary(L)   : "},
        {"a speaker the line plug does not mute",
         replaced(sound, "<analog output=\"speaker\"", "<analog output=\"speaker\" faults=\"muteIgnored\""), 7, "",
         "High db value", "dB: measured "},
        {"a silent microphone",
         replaced(replaced(replaced(sound, "<microphone noise=\"2\"/>", ""), "noise=\"3.5\"", "noise=\"0\""),
                  "<analog output=\"line\"", "<analog output=\"none\""),
         4, "", "Insufficient signal power", "dB: measured -9999.00, expected 55.00, LineNoise: 0 dB"},
        {"a noisy path", replaced(sound, headphone, headphone + " faults=\"noisy\""), 0, "",
         "Insufficient signal power", "<br>Secondary(L) : "},
        // The caption follows the option, not the input recorded: the noise was the microphone's.
        {"the microphone's noise beside the line's tone", sound, 3, "loopbackToMic='0' noiseTest='1'",
         "High noise signal on line-in", "<br>\nExpected : 60dB - 140dB   <br>\nMeasured : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(c.sections);
        // The line tests hear the line output once the headphone test's operator pulled the headphone plug.
        if (c.test == 6 || c.test == 3) platform::sim::unplugAudioJack("headphone");
        const std::unique_ptr<::Test> test = eight[c.test].make(&bench.card);
        const std::string outcome = bench.run(*test, std::string("retries='0' ") + c.attributes);
        EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.caption) << outcome;
        EXPECT_NE(outcome.find(c.detail), std::string::npos) << outcome;
        // The failed way out put the mixer back: no set-up is left noted.
        EXPECT_FALSE(LoopbackTest::SetUpNoted());
    }
}

// A damaged tone file is the file's failure, named, never a verdict on the card's level.
TEST(LoopbackTests, ADamagedToneFileFailsAsTheFileNotAsTheCard) {
    if (!listeningtest::onLoopbackClock()) return;
    const struct {
        const char* what;
        std::uint32_t rate;
        std::uint16_t channels, bits;
    } cases[] = {{"a rate of 0", 0, 1, 8},   {"a rate of 2^32-1", 4294967295u, 1, 8}, {"no channels", 22050, 0, 8},
                 {"no bits", 22050, 1, 0}, {"a rate of 1 Hz", 1, 1, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(defaultSound());
        platform::sim::unplugAudioJack("headphone");
        testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), "1KM208L.WAV"),
                                   platform::riffWaveFile(c.rate, c.channels, c.bits, std::vector<std::uint8_t>(22050, 200)));
        FidelityCrosstalkTest test(&bench.card);
        EXPECT_EQ(bench.run(test), "Open failed|Device, Couldn't open wav file: 1KM208L.WAV");
        EXPECT_FALSE(bench.card.WaveDevicesOpen());
    }
}

// The response test plays its four tones in rising order: 1 kHz to 10 kHz, or 500 Hz to 5 kHz.
TEST(LoopbackTests, TheResponseTestPlaysFourTones) {
    if (!listeningtest::onLoopbackClock()) return;
    const struct {
        const char* attributes;
        std::vector<std::string> played;
    } cases[] = {
        {"", {"1KM208L.WAV", "2K5M208L.WAV", "5KM208L.WAV", "10KM208L.WAV"}},
        {"extFreq='0'", {"500M208L.WAV", "1KM208L.WAV", "2K5M208L.WAV", "5KM208L.WAV"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        Bench bench(defaultSound());
        FrequencyResponseTest test(&bench.card);
        EXPECT_EQ(bench.run(test, std::string("retries='0' ") + c.attributes), "passed");
        std::vector<std::string> played;
        for (const platform::sim::SoundOutput& out : platform::sim::soundOutputs()) played.push_back(out.file);
        EXPECT_EQ(played, c.played);
    }
}

// Canceled at the question to pull the headphone plug or the line cable, the two mute tests end there:
// the plug is still in, and recording again would fail the card with a level nobody should judge.
TEST(LoopbackTests, ACancelAtTheUnplugQuestionEndsTheMuteTestsThere) {
    if (!listeningtest::onLoopbackClock()) return;
    for (int index : {5, 7}) {
        SCOPED_TRACE(eight[index].name);
        Bench bench(defaultSound());
        const std::unique_ptr<::Test> test = eight[index].make(&bench.card);
        bench.op.answerer = [&](const operatorfixture::Question&) {
            test->Cancel();
            return 0;
        };
        EXPECT_EQ(bench.run(*test), "canceled");
        EXPECT_EQ(bench.op.questions.size(), 1u);
        EXPECT_FALSE(bench.card.WaveDevicesOpen());
    }
}

// The distortion test asks for the equipment before each retry, never after the last try, and for the
// fixture's removal only after a pass.
TEST(LoopbackTests, TheDistortionTestAsksBeforeEachRetry) {
    if (!listeningtest::onLoopbackClock()) return;
    const std::string sound = defaultSound();
    const std::string distorted = replaced(sound, "seed=\"12\" second=\"-50\"", "seed=\"12\" second=\"-10\"");
    const struct {
        const char* what;
        const std::string& sections;
        const char* attributes;
        const char* outcome;
        std::vector<std::string> questions;
    } cases[] = {
        {"no retry", distorted, "retries='0'", "Insufficient signal power", {}},
        {"two retries", distorted, "retries='2'", "Insufficient signal power",
         {"Connect the equipment appropriately", "Connect the equipment appropriately (try #2)"}},
        {"a pass with the removal asked", sound, "retries='2' removeKaz='1' removePrompt='Unplug it'", "passed",
         {"Unplug it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(c.sections);
        HarmonicDistortionTest test(&bench.card);
        const std::string outcome = bench.run(test, c.attributes);
        EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.outcome) << outcome;
        EXPECT_EQ(bench.op.questions, c.questions);
    }
}

// A volume step's level, truncated to whole dB, is the next step's threshold.
class ScriptedLevels : public VolumeLoopbackToMicTest {
public:
    ScriptedLevels(Device* device, std::vector<double> levels) : VolumeLoopbackToMicTest(device), levels(std::move(levels)) {}
    void MeasureTonePower(int, int, double& level) override { level = levels.at(next++ % levels.size()); }
    std::vector<double> levels;
    std::size_t next = 0;
};

TEST(VolumeLoopbackToMicTest, EachStepKeepsUpWithThePreviousStepsWholeDecibels) {
    if (!listeningtest::onLoopbackClock()) return;
    const struct {
        std::vector<double> levels;
        const char* attributes;
        const char* outcome;
        std::size_t measured;
    } cases[] = {
        {{70.4, 75.9, 74.8}, "", "Insufficient signal power|Device, dB((L)eft): 74.80", 3},
        {{70.4, 70.9, 70.2}, "", "passed", 3},
        {{59.99}, "", "Insufficient signal power|Device, dB((L)eft): 59.99", 1},
        // Stereo: left, right per step; the right one drops below its previous whole dB.
        {{70.0, 70.5, 72.0, 69.9}, "TestRecordingFormat='SelectStereo'",
         "Insufficient signal power|Device, dB((L)eft): 72.00, dB((R)ight): 69.90", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        Bench bench(defaultSound());
        ScriptedLevels test(&bench.card, c.levels);
        EXPECT_EQ(bench.run(test, std::string("retries='0' ") + c.attributes), c.outcome);
        EXPECT_EQ(test.next, c.measured);
    }
}

// The headphone test on the fixture's auto-mute relay: the line output comes back when the relay lifts
// the plug, and stays muted where the auto-mute is ignored or the relay stuck.
TEST(LoopbackTests, TheHeadphoneJacksAutoMuteOnTheFixture) {
    if (!listeningtest::onLoopbackClock()) return;
    std::string sound = defaultSound();
    // The fixture holds the headphone jack in place of the microphone's cable.
    sound = replaced(sound, "<analog output=\"headphone\"", "<analog output=\"headphone\" via=\"fixture\"");
    const struct {
        const char* what;
        std::string sections;
        const char* outcome;
        std::vector<int> relays;
    } cases[] = {
        {"a working jack", sound + "<fixtures><audioFixture jack=\"headphone\"/></fixtures>", "passed", {0, 0x40}},
        {"an auto-mute that does not mute",
         replaced(sound, "<analog output=\"line\"", "<analog output=\"line\" faults=\"muteIgnored\"") +
             "<fixtures><audioFixture jack=\"headphone\"/></fixtures>",
         "High db value", {0}},
        {"a stuck relay", sound + "<fixtures><audioFixture jack=\"headphone\" fault=\"stuckRelay\"/></fixtures>",
         "Low db value", {0, 0x40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(c.sections);
        HeadphoneMuteLineTest test(&bench.card);
        const std::string outcome = bench.run(test, "retries='0' fbtAutoMuteHP='1'");
        EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.outcome) << outcome;
        EXPECT_EQ(Bench::relayWrites(), c.relays);
        EXPECT_TRUE(bench.op.questions.empty());
        // The relay stays where the run left it.
        EXPECT_EQ(Kaz1998().ReadRegister(Kaz1998::relayRegister), c.relays.back());
    }
}

// Relay register 1292h per test and option, as preparation and restoration write it; a run that never
// probed the fixture writes none of its ports.
TEST(LoopbackTests, EachRelayOptionSetsAndReleasesTheFixture) {
    if (!listeningtest::onLoopbackClock()) return;
    const struct {
        int test;
        const char* attributes;
        std::vector<int> relays;
    } cases[] = {
        {0, "FBTRelay='SelectBoth'", {68, 0}},      {0, "FBTRelay='SelectHeadphone'", {0}},
        {0, "FBTRelay='SelectNA'", {}},             {1, "FBTRelay='SelectAutoMuteHP'", {64, 0}},
        {1, "FBTRelay='SelectNA'", {}},             {2, "FBTRelay='SelectSpeaker'", {4, 0}},
        {2, "FBTRelay='SelectHeadphone'", {0}},     {2, "FBTRelay='SelectNA'", {}},
        {3, "FBTRelay='SelectHpLoCombo'", {5, 0}},  {3, "FBTRelay='SelectNA'", {}},
        {6, "FBTRelay='SelectHpLoCombo'", {5, 0}},  {6, "FBTRelay='SelectNA'", {}},
        {7, "FBTSpeakerSet='SelectAutoMuteHP'", {68, 0}}, {7, "FBTSpeakerSet='SelectSpeaker'", {4, 0}},
        {7, "FBTSpeakerSet='SelectNA'", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(eight[c.test].name) + " " + c.attributes);
        Bench bench(defaultSound() + "<fixtures><audioFixture/></fixtures>");
        const std::unique_ptr<::Test> test = eight[c.test].make(&bench.card);
        bench.run(*test, std::string("retries='0' ") + c.attributes);
        EXPECT_EQ(Bench::relayWrites(), c.relays);
        if (c.relays.empty()) {
            EXPECT_FALSE(Bench::anyFixturePort());
        }
    }
}

// The mixer's settings as the machine keeps them, one control a line.
std::string mixerState() {
    const std::string item = platform::joinPath(platform::currentWriteDirectory(), "machine-state/sound-mixer");
    return platform::fileExists(item) ? testsupport::readTextFile(item) : std::string();
}

// A set-up note a killed host left, whole, cut or damaged: the card's put-back restores the mixer with
// the named test's own restore step (as its run's own way out leaves it) and its relay where the
// option is the test's, or leaves the mixer alone when the note names no loopback test; the note goes.
TEST(LoopbackSetUpNote, ANoteAKilledHostLeftIsPutBackAsItsTestRestoresOrDroppedWhenDamaged) {
    if (!listeningtest::onLoopbackClock()) return;
    const struct {
        int test;  // whose canceled run gives the restored state
        std::string note;
        bool restored;
        std::vector<int> relays;
    } cases[] = {
        {7, "lineMuteSpeakerTest\nSelectSpeaker\n", true, {0}},
        {7, "lineMuteSpeakerTest\nSelectNA\n", true, {}},
        {7, "lineMuteSpeakerTest\n", true, {}},
        {7, "lineMuteSpeakerTest", true, {}},
        {7, "lineMuteSpeakerTest\nSelectSpea", true, {}},
        {7, "lineMuteSpeakerTest\nSelectHeadphone\n", true, {}},
        {5, "headphoneMuteLineTest\nSelectSpeaker\n", true, {}},
        {2, "volumeLoopbackToMicTest\nSelectSpeaker\n", true, {0}},
        {7, "lineMuteSpeak", false, {}},
        {7, "", false, {}},
        {7, "waveRecordTest\n", false, {}},
        {7, std::string("\0\xff\nlineMuteSpeakerTest\n", 22), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.note));
        Bench bench(defaultSound() + "<fixtures><audioFixture/></fixtures>");
        const std::string note = platform::joinPath(platform::currentWriteDirectory(), "soundbench.setup");
        const std::unique_ptr<::Test> test = eight[c.test].make(&bench.card);
        bench.op.answerer = [&](const operatorfixture::Question&) {
            test->Cancel();
            return 0;
        };
        // Canceled at its question, or whole where it asks none.
        const std::string outcome = bench.run(*test);
        EXPECT_TRUE(outcome == "canceled" || outcome == "passed") << outcome;
        EXPECT_FALSE(platform::fileExists(note));
        const std::string restored = mixerState();
        // What a killed set-up leaves: the recording from the CD, the microphone muted, the line out on.
        bench.card.SetInputLine(2);
        bench.card.SetInputMute(0, true);
        bench.card.SetOutputMute(4, false);
        const std::string left = mixerState();
        ASSERT_NE(left, restored);
        const std::size_t relaysBefore = Bench::relayWrites().size();
        testsupport::writeTextFile(note, c.note);
        EXPECT_TRUE(SoundCard::SetUpLeftByKilledRun());
        bench.card.PutBackSetUpLeftByKilledRun();
        EXPECT_EQ(mixerState(), c.restored ? restored : left);
        const std::vector<int> relays = Bench::relayWrites();
        EXPECT_EQ(std::vector<int>(relays.begin() + static_cast<long>(relaysBefore), relays.end()), c.relays);
        EXPECT_FALSE(platform::fileExists(note));
        EXPECT_FALSE(bench.card.WaveDevicesOpen());
    }
}

// Another loopback test's run puts a killed run's set-up back before its own: the noted relay is released
// though the noise test never touches the fixture, and only the run's own note was left to drop.
TEST(LoopbackSetUpNote, TheNextLoopbackRunPutsBackAKilledRunsSetUpFirst) {
    if (!listeningtest::onLoopbackClock()) return;
    Bench bench(defaultSound() + "<fixtures><audioFixture/></fixtures>");
    testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), "soundbench.setup"),
                               "lineMuteSpeakerTest\nSelectSpeaker\n");
    const std::unique_ptr<::Test> test = eight[4].make(&bench.card);
    EXPECT_EQ(bench.run(*test), "passed");
    EXPECT_EQ(Bench::relayWrites(), std::vector<int>{0});
    EXPECT_FALSE(LoopbackTest::SetUpNoted());
}

}  // namespace

namespace {

// A recording of the line input at full volume on a path of known figures, as independent readers see
// it: numpy's sum gives our level, sox's statistics the path's gain and noise floor, its spectrum the
// described response.
TEST(LoopbackRecording, IndependentReadersSeeThePathAsDescribed) {
    if (!listeningtest::onLoopbackClock()) return;
    if (!dmidecode::installed("sox") || !dmidecode::installed("python3")) GTEST_SKIP() << "sox and python3 are needed";
    std::string sound = defaultSound();
    const std::size_t first = sound.find("<analog"), last = sound.find("<speaker/>");
    sound.replace(first, last - first,
                  "<analog output=\"line\" to=\"lineIn\" gain=\"-6\" noise=\"3\" seed=\"5\" response=\"1000:0 5000:-6\"/>");
    sound = replaced(sound, "<microphone noise=\"2\"/>", "");
    Bench bench(sound);
    SoundCard& card = bench.card;
    for (int line : {0, 1, 4}) {
        card.SetOutputVolume(line, 100);
        card.SetOutputMute(line, false);
    }
    card.SetInputLine(1);
    card.SetInputMute(1, false);
    const std::string path = platform::joinPath(platform::currentWriteDirectory(), loopback::recordingFile);
    // Records with the tone playing (none: silence on the output) and keeps a copy under the name.
    auto record = [&](const char* tone, const std::string& name) {
        card.OpenWaveDevices();
        if (tone) card.PlayWaveFile(tone, false);
        card.RecordWaveFile(loopback::recordingFile, 1000, false);
        card.CloseWaveDevices();
        const std::string copy = platform::joinPath(platform::currentWriteDirectory(), name);
        testsupport::writeTextFile(copy, testsupport::readTextFile(path));
        return copy;
    };
    const std::string oneKilohertz = record("1KM208L.WAV", "1k.wav"), fiveKilohertz = record("5KM208L.WAV", "5k.wav"),
                      quiet = record(nullptr, "quiet.wav");
    // Our level at 1 kHz against numpy's sum over the same data chunk.
    loopback::Recording recording;
    recording.Load(card, "1k.wav");
    const double ours = recording.Measure(1, 0, 1000).dB;
    const std::string script =
        "import sys, wave, numpy as np\n"
        "w = wave.open(sys.argv[1])\n"
        "x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8).astype(np.float64) - 128\n"
        "n = np.arange(len(x), dtype=np.float64)\n"
        "t = float(np.float32(6.283185)) / (22050.0 / 1000.0) * n\n"
        "print('%.9f' % (10 * np.log10(np.sum(x * np.cos(t)) ** 2 + np.sum(x * np.sin(t)) ** 2)))\n";
    const std::string numpy = dmidecode::runTool({"python3", "-c", script, oneKilohertz});
    EXPECT_NEAR(ours, std::stod(numpy), 1e-6) << numpy;
    // The tone's RMS: 100 steps at four volumes of 65500/65535, 6 dB down, with the two channels' noise
    // (3 steps each, independent) averaged into the mono recording; within 2 %.
    auto rms = [](const std::string& file) {
        const std::string stat = dmidecode::runTool({"sox", file, "-n", "stat"});
        const std::size_t at = stat.find("RMS     amplitude:");
        return at == std::string::npos ? -1.0 : std::stod(stat.substr(at + 18));
    };
    const double g = std::pow(65500.0 / 65535.0, 4) * std::pow(10.0, -6.0 / 20), noise = 3 * 65500.0 / 65535.0 / std::sqrt(2.0);
    EXPECT_NEAR(rms(oneKilohertz), std::sqrt(std::pow(100 * g, 2) / 2 + noise * noise) / 128, 0.02 * 0.28);
    // The floor alone (with the rounding's 1/12 step): within 10 %.
    EXPECT_NEAR(rms(quiet), std::sqrt(noise * noise + 1.0 / 12) / 128, 0.1 * 0.0167);
    // The spectrum's strongest bin by each tone: 5 kHz 6 dB below 1 kHz, within 1 dB.
    auto peak = [](const std::string& file, double hertz) {
        std::istringstream lines(dmidecode::runTool({"sox", file, "-n", "stat", "-freq"}));
        double best = 0, f = 0, p = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            if (fields >> f >> p && std::abs(f - hertz) < 30) best = std::max(best, p);
        }
        return best;
    };
    EXPECT_NEAR(10 * std::log10(peak(fiveKilohertz, 5000) / peak(oneKilohertz, 1000)), -6, 1);
}

}  // namespace

namespace {

// An analog path is read whole or not at all.
TEST(AnalogPathDescription, APathWithAFigureThatCannotBeReadIsLeftOut) {
    const struct {
        const char* attributes;
        bool read;
    } cases[] = {
        {"output='line' to='lineIn' gain='-6' response='500:0 1000:-1 10000:-3' faults='deadChannel noisy'", true},
        {"output='speaker' to='microphone' via='fixture'", true},
        {"output='line' to='cdIn'", false},
        {"output='line' via='radio'", false},
        {"output='line' gain='loud'", false},
        {"output='line' crosstalk='3'", false},
        {"output='line' response='1000:0 500:-1'", false},
        {"output='line' response='1000'", false},
        {"output='line' faults='crackle'", false},
        {"output='line' faults='deadChannel' deadChannel='Right'", false},
        {"output='line' faults='deadChannel' deadChannel='both'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        testsupport::TempDir dir{"analogpath"};
        testsupport::writeTextFile(dir.file("machine.xml"),
                                   std::string("<machine><sound><analog ") + c.attributes + "/></sound></machine>");
        const platform::SoundCardDescription cards = vm::describedSoundCards(vm::MachineDescription(dir.path));
        ASSERT_EQ(cards.analog.size(), c.read ? 1u : 0u);
        // One left out is named, or a loopback test passes over the fault it was meant to meet.
        EXPECT_EQ(cards.descriptionErrors.size(), c.read ? 0u : 1u);
    }
    testsupport::TempDir named{"analogpath"};
    testsupport::writeTextFile(named.file("machine.xml"),
                               "<machine><sound><analog output='speaker' to='microphone' faults='deadChannel' "
                               "deadChannel='rigth'/><analog output='line' gain='loud'/></sound></machine>");
    EXPECT_EQ(vm::describedSoundCards(vm::MachineDescription(named.path)).descriptionErrors,
              (std::vector<std::string>{"sound analog path from 'speaker' to 'microphone' left out: its "
                                        "deadChannel=\"rigth\" is none of left, right and both",
                                        "sound analog path from 'line' to 'lineIn' left out: it does not read"}));
    testsupport::TempDir dir{"analogpath"};
    testsupport::writeTextFile(dir.file("machine.xml"),
                               "<machine><sound><analog output='line' gain='-6' response='500:0 10000:-3' "
                               "faults='deadChannel' deadChannel='right' autoMute='0'/></sound></machine>");
    const platform::AnalogPathDescription path = vm::describedSoundCards(vm::MachineDescription(dir.path)).analog.at(0);
    EXPECT_EQ(path.to, "lineIn");
    EXPECT_EQ(path.gainDb, -6);
    EXPECT_EQ(path.response, (std::vector<std::pair<double, double>>{{500, 0}, {10000, -3}}));
    EXPECT_EQ(path.deadChannel, "right");
    EXPECT_FALSE(path.headphoneAutoMute);
    EXPECT_TRUE(path.lineMute);
}

}  // namespace
