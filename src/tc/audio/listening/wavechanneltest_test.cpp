/*
 * Runs the channel test on simulated sound outputs with a scripted operator who answers from the
 * file name the simulation recorded. numberHeard turns that record into a button index, which the
 * first test passes on or deliberately shifts by one. The other two cover a playback that fails
 * while the question is open and a device that is no sound card.
 */
#include "tc/audio/listening/wavechanneltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tc/audio/listening/listeningtestsupport.h"

namespace {

using listeningtest::outcomeOf;
using listeningtest::Rig;

// The number of the file the outputs carry after the question came: the first playback that starts
// once it was asked (waited for with a generous deadline), "WAVEn.WAV" giving button n - 1.
int numberHeard(std::size_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<platform::sim::SoundOutput> heard = platform::sim::soundOutputs();
    if (heard.size() > before) {
      // The entry at this index is the first one added since the count was taken; had a play
      // already begun, the loop's next one carries the same file.
      const std::string& file = heard[before].file;
      // "WAVE3.WAV" has nine characters and '3' - '1' gives button 2; a name of another shape
      // gives -1, which matches no index.
      return file.size() == 9 && file.rfind("WAVE", 0) == 0 ? file[4] - '1' : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

TEST(WaveChannelTest, TheOperatorNamesTheFileEachChannelPlays) {
  if (!listeningtest::onFastClock()) return;
  const struct {
    const char* what;
    bool wrongOnRight;
    const char* outcome;
    std::vector<char> channels;
  } cases[] = {
      {"every channel named", false, "passed", {'L', 'R', 'M'}},
      {"a wrong number on the right", true, "No output from Right channel", {'L', 'R'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // 44 differs from the 60 the run sets, so the check at the end sees whether the level was
    // really put back.
    rig.card.SetOutputVolume(0, 44);
    std::vector<std::size_t> played;
    operatorfixture::Operator op(rig.component, [&](const operatorfixture::Question& q) {
      const int heard = numberHeard(platform::sim::soundOutputs().size());
      const bool right = q.text.rfind("[R]", 0) == 0;
      return c.wrongOnRight && right ? (heard + 1) % 6 : heard;
    });
    WaveChannelTest test(&rig.card);
    EXPECT_EQ(outcomeOf(test, "promptDelay='1' volume='60'"), c.outcome);
    // The wrong number ends the run at the right channel, so that case has no question for M.
    ASSERT_EQ(op.questions.size(), c.channels.size());
    for (std::size_t i = 0; i < c.channels.size(); ++i)
      EXPECT_EQ(op.questions[i], std::string("[") + c.channels[i] + "] Enter number you are hearing");
    EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(rig.level(0), 44 | 44 << 8);
    EXPECT_FALSE(rig.card.WaveDevicesOpen());
  }
}

TEST(WaveChannelTest, AFailingPlaybackWithTheQuestionOpenEndsCleanly) {
  if (!listeningtest::onFastClock()) return;
  Rig rig(false);
  operatorfixture::Operator op(rig.component, [](const operatorfixture::Question&) { return 0; });
  WaveChannelTest test(&rig.card);
  // The playback's own error must come out, not the text for a channel without output.
  EXPECT_EQ(outcomeOf(test, "promptDelay='1'"), "Open failed");
  EXPECT_FALSE(rig.card.WaveDevicesOpen());
}

TEST(WaveChannelTest, OnADeviceThatIsNoSoundCardItFailsAtOnce) {
  Rig rig;
  operatorfixture::Operator op(rig.component);
  WaveOutputDevice player("player");
  WaveChannelTest test(&player);
  EXPECT_EQ(outcomeOf(test), "Not a sound card");
  EXPECT_TRUE(op.questions.empty());
}

}  // namespace
