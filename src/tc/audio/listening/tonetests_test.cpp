#include "tc/audio/listening/tonetests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text/stringutils.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "sleeplog.h"
#include "tc/audio/listening/listeningtestsupport.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/sysconf.h"

namespace {

// The machine's identity is read under a lock of the write directory: one of this program's own.
const testsupport::ProcessWriteDir toneWriteDir("tonetests");

using listeningtest::outcomeOf;
using listeningtest::Rig;

// A current directory whose system configuration gives this server's "FrequencyTest" apparatus the
// attribute (none: no apparatus).
struct Sysconf {
  explicit Sysconf(const char* attribute) : saved(platform::currentDirectory()) {
    const std::string apparatus =
        attribute ? std::string("<APPARATUS name='FrequencyTest' ") + attribute + "/>" : std::string();
    testsupport::writeTextFile(dir.file("sysconf.xml"), "<SYSCONF><SYSTEM key='" + trimString(dvmGetMachineOrProductId()) +
                                                            "'>" + apparatus + "</SYSTEM></SYSCONF>");
    platform::changeDirectory(dir.path);
  }
  ~Sysconf() { platform::changeDirectory(saved); }
  testsupport::TempDir dir{"tonesysconf"};
  std::string saved;
};

TEST(ToneTest, TheConfiguredFrequencyWinsOverTheCommand) {
  const struct {
    const char* command;
    const char* apparatus;
    int frequency;
  } cases[] = {
      {"<runTest/>", nullptr, 900},
      {"<runTest frequency='1000'/>", nullptr, 1000},
      {"<runTest FREQUENCY='440'/>", nullptr, 440},
      {"<runTest frequency='12ab'/>", nullptr, 12},
      {"<runTest frequency='1000'/>", "frequency='1200'", 1200},
      {"<runTest/>", "frequency='1200'", 1200},
      {"<runTest frequency='1000'/>", "frequency=''", 1000},
      {"<runTest frequency='1000'/>", "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.apparatus ? c.apparatus : "(none)"));
    Sysconf sysconf(c.apparatus);
    ToneTest test("continuousToneTest", nullptr);
    test.ReadFrequency(XmlObject(c.command));
    EXPECT_EQ(test.Frequency(), c.frequency);
  }
}

TEST(ToneTest, ATwoSecondToneAndTheOperatorsAnswer) {
  if (!listeningtest::onFastClock()) return;
  const struct {
    int answer;
    const char* outcome;
  } cases[] = {{0, "passed"}, {1, "User could not hear test tone"}, {2, "Test cancelled by user"}, {3, "User could not hear test tone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Rig rig;
    operatorfixture::Operator op(rig.component);
    op.answers = {0, c.answer};
    ToneTest test("continuousToneTest", &rig.speaker);
    EXPECT_EQ(outcomeOf(test, "frequency='1000'"), c.outcome);
    EXPECT_EQ(op.questions, (std::vector<std::string>{"Are you ready to test the speaker?", "Did you hear a tone?"}));
    const std::vector<platform::sim::SpeakerTone> tones = platform::sim::speakerTones();
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].frequency, 1000u);
    EXPECT_FALSE(tones[0].sounding);
    EXPECT_GE(tones[0].endMs - tones[0].startMs, 1900u);
  }
}

TEST(RandomToneTest, TheOperatorMustCountTheBeeps) {
  if (!listeningtest::onFastClock()) return;
  // The operator counts the tones the speaker sounded and presses that count, one more, or Cancel.
  const struct {
    int offset;  // from the right button; -1: Cancel
    const char* outcome;
  } cases[] = {{0, "passed"}, {1, "User could not hear test tone"}, {-1, "Test cancelled by user"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Rig rig;
    operatorfixture::Operator op(rig.component, [&](const operatorfixture::Question& q) {
      const int heard = static_cast<int>(platform::sim::speakerTones().size());
      return c.offset < 0 ? q.button("Cancel") : (heard - 1 + c.offset) % 6;
    });
    RandomToneTest test(&rig.speaker);
    EXPECT_EQ(outcomeOf(test), c.outcome);
    ASSERT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(op.questions[1], "How many beeps did you hear?");
    EXPECT_EQ(op.buttons[1], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "Cancel"}));
    const std::vector<platform::sim::SpeakerTone> tones = platform::sim::speakerTones();
    ASSERT_GE(tones.size(), 1u);
    ASSERT_LE(tones.size(), 6u);
    for (const auto& t : tones) EXPECT_EQ(t.frequency, 900u);
  }
}

// A cancel while the tone or a beep sounds silences the speaker without waiting out the tone or the beep
// and beeps no more: the host kills a canceled run within seconds, which would leave the speaker
// sounding. The tone's test is canceled at its question (whose empty answer reads as OK), the beeps'
// inside the first beep. Nothing is slept after the cancel, the random test's silent tail (which gives
// every count one length for the question a canceled run does not ask) included: a front end's cancel
// time-out shorter than that tail killed the host. The tail is there only for a count below the largest,
// which the run draws from the clock's second: the random case runs until one such count was drawn.
TEST(ToneTests, ACancelWhileTheSpeakerSoundsSilencesItAtOnce) {
  if (!listeningtest::onFastClock()) return;
  // The count a run started in this second draws, as the test seeds it.
  const auto countOf = [](std::int64_t second) {
    cRandomNumber random(static_cast<std::int32_t>(second % 60));
    return static_cast<int>(random.NextInRange(RandomToneTest::maxBeeps - 1)) + 1;
  };
  for (bool random : {false, true}) {
    SCOPED_TRACE(random);
    for (bool tailDrawn = false; !tailDrawn;) {
      // A second whose count is the largest has no tail: the run waits for the next second.
      const std::int64_t now = platform::secondsSinceEpoch();
      if (random && countOf(now) == RandomToneTest::maxBeeps) {
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::seconds(now + 1)));
        continue;
      }
      Rig rig;
      std::unique_ptr<ToneTest> test;
      if (random) test = std::make_unique<RandomToneTest>(&rig.speaker);
      else test = std::make_unique<ToneTest>("continuousToneTest", &rig.speaker);
      testsupport::SleepLog sleeps;
      std::size_t sleptAtTheCancel = 0;
      auto cancel = [&] {
        sleptAtTheCancel = sleeps.count();
        test->Cancel();
      };
      operatorfixture::Operator op(rig.component);
      if (random) {
        sleeps.onSleep = [&] {
          const std::vector<platform::sim::SpeakerTone> tones = platform::sim::speakerTones();
          if (!test->IsCanceled() && !tones.empty() && tones.back().sounding) cancel();
        };
      } else {
        op.onQuestion = cancel;
      }
      const std::int64_t started = platform::secondsSinceEpoch();
      EXPECT_EQ(outcomeOf(*test), "canceled");
      const std::int64_t ended = platform::secondsSinceEpoch();
      tailDrawn = !random || (started == ended && countOf(started) < RandomToneTest::maxBeeps);
      EXPECT_EQ(op.questions.size(), 1u);
      const std::vector<platform::sim::SpeakerTone> tones = platform::sim::speakerTones();
      ASSERT_EQ(tones.size(), 1u);
      EXPECT_FALSE(tones[0].sounding);
      ASSERT_TRUE(test->IsCanceled());
      const std::vector<std::uint64_t> after(sleeps.slept.begin() + static_cast<std::ptrdiff_t>(sleptAtTheCancel),
                                             sleeps.slept.end());
      EXPECT_EQ(after, std::vector<std::uint64_t>()) << "nothing slept after the cancel";
    }
  }
}

TEST(ToneTests, TheCatalogEntryOffersTheFrequency) {
  ToneTest test("continuousToneTest", nullptr);
  const XmlObject entry(test.ToXml());
  const XmlObject* parameter = nullptr;
  for (const XmlObject* p : entry.selectNodes("parameter", ""))
    if (p->getAttribute("name", "") == "frequency") parameter = p;
  ASSERT_NE(parameter, nullptr) << entry.toString();
  EXPECT_EQ(parameter->getAttribute("type", ""), "int");
  EXPECT_EQ(parameter->getAttribute("min", ""), "300");
  EXPECT_EQ(parameter->getAttribute("max", ""), "5000");
  EXPECT_EQ(parameter->getAttribute("defaultValue", ""), "700");
  EXPECT_EQ(entry.getAttribute("interactive", ""), "1");
}

}  // namespace
