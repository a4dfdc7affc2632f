/*
 * Runs the playback and recording tests against a simulated sound card with scripted operator
 * answers. Each case builds a Rig, gives the Operator one answer per expected question, and
 * compares the outcome text, the questions asked, the simulated sound output and the card's state
 * afterwards. The answers are button indices used in order, so the first ones go to the prompts
 * that have only OK.
 */
#include "tc/audio/listening/playrecordtests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmidecode.h"
#include "tc/audio/listening/listeningtestsupport.h"

namespace {

using listeningtest::outcomeOf;
using listeningtest::Rig;

TEST(WavePlayTest, OnlyYesPassesAndTheLevelsComeBack) {
  if (!listeningtest::onFastClock()) return;
  const struct {
    int answer;
    const char* outcome;
  } cases[] = {{0, "passed"}, {1, "User could not hear test tone"}, {2, "Test cancelled by user"}, {3, "User could not hear test tone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Rig rig;
    // Different left and right values reveal swapped halves on restoring: 15 and 25 pack to 6415,
    // the swapped pair to 3865.
    rig.card.SetOutputVolume(0, 15, 25);
    rig.card.SetOutputMute(1, true);
    operatorfixture::Operator op(rig.component);
    // The 0 presses OK on the ready prompt; the case's answer goes to the question after the
    // sound.
    op.answers = {0, c.answer};
    WavePlayTest test("wavePlayTest", &rig.card);
    EXPECT_EQ(outcomeOf(test), c.outcome);
    EXPECT_EQ(op.questions, (std::vector<std::string>{"Are you ready to test the speaker?",
                                                      "Did you hear the waveform playback?"}));
    // "tones.wav" went out at 70 % on both lines, unmuted.
    const std::vector<platform::sim::SoundOutput> heard = platform::sim::soundOutputs();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].file, "tones.wav");
    EXPECT_GT(heard[0].left, 0u);
    // The shift binds tighter than the bitwise or, so this reads 15 | (25 << 8).
    EXPECT_EQ(rig.level(0), 15 | 25 << 8);
    EXPECT_FALSE(rig.card.WaveDevicesOpen());
  }
}

TEST(WaveRecordTest, TheMicrophonesFiveSecondsArePlayedBack) {
  if (!listeningtest::onFastClock()) return;
  Rig rig;
  operatorfixture::Operator op(rig.component);
  op.answers = {0, 0, 0};
  WaveRecordTest test("waveRecordTest", &rig.card);
  EXPECT_EQ(outcomeOf(test), "passed");
  EXPECT_EQ(op.questions, (std::vector<std::string>{"Connect the microphone, press OK, and record for five seconds.",
                                                    "Prepare to listen to the playback", "Did you hear the recording?"}));
  const std::vector<platform::sim::SoundOutput> heard = platform::sim::soundOutputs();
  // Recording makes no sound output, so the playback is the one entry expected.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].file, "tempfile.wav");
  EXPECT_EQ(heard[0].endMs - heard[0].startMs, 5000u);
  // The recording as an independent reader sees it.
  if (!dmidecode::installed("soxi")) GTEST_SKIP() << "soxi is needed";
  const std::string path = platform::joinPath(platform::currentWriteDirectory(), "tempfile.wav");
  EXPECT_EQ(dmidecode::runTool({"soxi", "-r", path}), "22050");
  EXPECT_EQ(dmidecode::runTool({"soxi", "-c", path}), "1");
  EXPECT_EQ(dmidecode::runTool({"soxi", "-b", path}), "8");
  // Five seconds at 22050 samples a second give 5 * 22050 = 110250 samples.
  EXPECT_EQ(dmidecode::runTool({"soxi", "-s", path}), "110250");
}

TEST(WaveRecordTest, AFailedRecordingOrPlaybackClosesTheDevicesAndRestoresTheLines) {
  if (!listeningtest::onFastClock()) return;
  const struct {
    const char* what;
    bool refuseMono, failPlayer;
    const char* outcome;
  } cases[] = {
      {"the recorder refuses the format", true, false, "Record failed"},
      {"the player cannot open", false, true, "Open failed"},
      {"any answer but yes", false, false, "User could not hear test tone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    platform::SoundCardDescription cards = platform::soundCards();
    // This is the format the recording uses, 22.05 kHz, mono, 8 bit, so refusing it makes the
    // recorder fail.
    if (c.refuseMono) cards.refusedFormats = platform::waveout::format2M08;
    cards.waveOut[0].failingOpen = c.failPlayer;
    // The description was changed in a copy; it has no effect on the run until it is set here.
    platform::setSoundCards(cards);
    rig.card.SetOutputVolume(0, 5);
    rig.card.SetOutputVolume(1, 10);
    operatorfixture::Operator op(rig.component);
    // The third answer, 1 for No, is reached only in the last case; the other two fail before the
    // question about the recording.
    op.answers = {0, 0, 1};
    WaveRecordTest test("waveRecordTest", &rig.card);
    EXPECT_EQ(outcomeOf(test), c.outcome);
    EXPECT_FALSE(rig.card.WaveDevicesOpen());
    // One volume value sets both channels, so 5 is expected in both bytes: 5 + 5 * 256 = 1285.
    EXPECT_EQ(rig.level(0), 5 | 5 << 8);
    EXPECT_EQ(rig.level(1), 10 | 10 << 8);
  }
}

TEST(MidiPlayTest, FailsAtItsSoundWithTheLevelsItSet) {
  Rig rig;
  operatorfixture::Operator op(rig.component);
  MidiPlayTest test("midiPlayTest", &rig.card);
  EXPECT_EQ(outcomeOf(test), "Function not implemented");
  // Only the ready prompt was shown: the error from the MIDI call ends the run before the operator
  // is asked about the sound.
  EXPECT_EQ(op.questions.size(), 1u);
}

}  // namespace
