#include "tc/audio/listening/volumetests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sleeplog.h"
#include "tc/audio/listening/listeningtestsupport.h"

namespace {

using listeningtest::outcomeOf;
using listeningtest::Rig;

TEST(VolumeTests, LevelsRiseChannelByChannelAndGoBackHoweverTheRunEnds) {
  if (!listeningtest::onFastClock()) return;
  const struct {
    const char* what;
    const char* parameters;
    std::vector<int> answers;
    const char* outcome;
    std::size_t questions;
  } cases[] = {
      {"all yes", "", {0, 0, 0, 0}, "passed", 4},
      {"no on the left", "", {0, 1}, "No output from left  channel", 2},
      {"cancel on the right", "", {0, 0, 2}, "Test cancelled by user", 3},
      {"an answer not offered is no yes", "", {0, 0, 0, 3}, "No output from both  channels", 4},
      {"nothing enabled", "leftChannel='0' rightChannel='0' multiChannel='0'", {0}, "passed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.card.SetOutputVolume(0, 20, 40);
    rig.card.SetOutputVolume(1, 55, 65);
    operatorfixture::Operator op(rig.component);
    op.answers = c.answers;
    WaveVolumeTest test("waveVolumeTest", &rig.card);
    EXPECT_EQ(outcomeOf(test, c.parameters), c.outcome);
    EXPECT_EQ(op.questions.size(), c.questions);
    EXPECT_EQ(op.questions.front(), "Prepare to listen to the playback");
    if (c.questions > 1) {
      EXPECT_EQ(op.questions[1], "Did the volume increase for the left channel?");
      EXPECT_EQ(op.buttons[1], (std::vector<std::string>{"Yes", "No", "Cancel"}));
    }
    // Four plays per step asked about, then the saved levels are back.
    EXPECT_EQ(platform::sim::soundOutputs().size(), 4 * (c.questions - 1));
    EXPECT_EQ(rig.level(0), 20 | 40 << 8);
    EXPECT_EQ(rig.level(1), 55 | 65 << 8);
  }
}

TEST(VolumeTests, TheLeftStepPlaysTheLeftChannelAtTenThirtySixtyNinety) {
  if (!listeningtest::onFastClock()) return;
  Rig rig;
  rig.card.SetOutputVolume(0, 100);
  operatorfixture::Operator op(rig.component);
  op.answers = {0, 0};
  WaveVolumeTest wave("waveVolumeTest", &rig.card);
  EXPECT_EQ(outcomeOf(wave, "rightChannel='0' multiChannel='0'"), "passed");
  std::vector<unsigned> left, right;
  for (const auto& o : platform::sim::soundOutputs()) {
    left.push_back(o.left);
    right.push_back(o.right);
  }
  // Both lines at L % let (L/100)^2 of the beeps' peak through.
  ASSERT_EQ(left.size(), 4u);
  EXPECT_LT(left[0], left[1]);
  EXPECT_LT(left[1], left[2]);
  EXPECT_LT(left[2], left[3]);
  EXPECT_EQ(right, (std::vector<unsigned>(4, 0)));
}

TEST(VolumeTests, TheMixerTestDrivesTheMasterOnlyAndTheMidiTestCannotPlay) {
  if (!listeningtest::onFastClock()) return;
  Rig rig;
  rig.card.SetOutputVolume(1, 33);
  operatorfixture::Operator op(rig.component);
  op.answers = {0, 0};
  op.onQuestion = [&] {
    // While the left step asks, the master is at 90 % on the left and the wave line as it was.
    if (op.questions.size() == 2) {
      EXPECT_EQ(rig.level(0), 90);
      EXPECT_EQ(rig.level(1), 33 | 33 << 8);
    }
  };
  MixerVolumeTest mixer("mixerVolumeTest", &rig.card);
  EXPECT_EQ(outcomeOf(mixer, "rightChannel='0' multiChannel='0'"), "passed");
  MidiVolumeTest midi("midiVolumeTest", &rig.card);
  EXPECT_EQ(outcomeOf(midi), "Function not implemented");
  EXPECT_EQ(rig.level(1), 33 | 33 << 8);
}

TEST(VolumeTests, AMissingSoundEndsTheRunWithTheLevelsRestored) {
  if (!listeningtest::onFastClock()) return;
  Rig rig(false);
  rig.card.SetOutputVolume(0, 20);
  operatorfixture::Operator op(rig.component);
  WaveVolumeTest test("waveVolumeTest", &rig.card);
  EXPECT_EQ(outcomeOf(test), "Open failed");
  EXPECT_EQ(rig.level(0), 20 | 20 << 8);
  EXPECT_FALSE(rig.card.WaveDevicesOpen());
}

// A cancel while a step's sound plays ends the run after that play: no further level is set or played
// (four plays of a step outlast a front end's short cancel time-out, which killed the host before it
// put the levels back), no question is asked, and the saved levels are back.
TEST(VolumeTests, ACancelDuringAPlayPlaysNoMoreAndPutsTheLevelsBack) {
  if (!listeningtest::onFastClock()) return;
  Rig rig;
  rig.card.SetOutputVolume(0, 20, 40);
  rig.card.SetOutputVolume(1, 55, 65);
  operatorfixture::Operator op(rig.component);
  WaveVolumeTest test("waveVolumeTest", &rig.card);
  testsupport::SleepLog sleeps([&] {
    if (!test.IsCanceled() && !platform::sim::soundOutputs().empty()) test.Cancel();
  });
  EXPECT_EQ(outcomeOf(test), "canceled");
  EXPECT_EQ(op.questions, std::vector<std::string>{"Prepare to listen to the playback"});
  EXPECT_EQ(platform::sim::soundOutputs().size(), 1u);
  EXPECT_EQ(rig.level(0), 20 | 40 << 8);
  EXPECT_EQ(rig.level(1), 55 | 65 << 8);
  EXPECT_FALSE(rig.card.WaveDevicesOpen());
}

}  // namespace
