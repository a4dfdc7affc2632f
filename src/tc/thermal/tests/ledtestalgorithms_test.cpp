// The internal health LED test with an operator who answers by the colour the LED shows when asked
// (or wrongly, or not at all, or cancels), and the UID blink test; what each run hands the facade and the
// state it leaves the LED in.
#include "tc/thermal/tests/ledtestalgorithms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/algorithmsupport.h"
#include "tc/thermal/tests/dsitestalgorithm.h"
#include "tc/thermal/tests/operatorscript.h"
#include "tc/thermal/tests/quenmoortestalgorithms.h"

namespace {

using thermalbench::Status;

constexpr std::uint64_t callFailure = 9001;

// The LED's state as last set, every call logged; a call named in `failing` reports a failure and changes
// nothing.
class FakeLED : public thermalbench::DeviceOperations {
 public:
  Status setState(unsigned char value) override {
    calls.push_back("setState(" + std::to_string(value) + ")");
    if (failing.count("setState")) return {EventStatus(callFailure, failureCategory)};
    state = value;
    return {};
  }
  Status getInternalHealthLED_DeviceRecord(thermalbench::InternalHealthLED_DeviceRecord& record) override {
    calls.push_back("getInternalHealthLED_DeviceRecord");
    record.isBlue = isBlue;
    return {};
  }
  Status getUID_DeviceRecord(thermalbench::UID_DeviceRecord&) override {
    calls.push_back("getUID_DeviceRecord");
    return {};
  }
  Status blinkState(bool blink) override {
    calls.push_back(blink ? "blinkState(true)" : "blinkState(false)");
    return failing.count("blinkState") ? Status{EventStatus(202, failureCategory)} : Status{};
  }

  int state = 1;
  std::uint8_t isBlue = 0;
  std::set<std::string> failing;
  std::vector<std::string> calls;
};

// The operator: the answer that names the state the LED shows, unless told otherwise for the n-th
// question (from 1): "wrong" names the next state, "cancel" cancels, anything else is given as it is.
struct Operator {
  boost::shared_ptr<FakeLED> led;
  std::map<int, std::string> special;
  int asked = 0;
  std::string answer() {
    const auto found = special.find(++asked);
    if (found == special.end()) return std::to_string(led->state);
    if (found->second == "wrong") return std::to_string((led->state + 1) % 3);
    if (found->second == "cancel") throw Canceled();
    return found->second;
  }
};

struct LEDTest : ::testing::Test {
  // A run whose light calls fail leaves the light noted, as a killed one would: not for the next test.
  void TearDown() override { platform::removeFile(thermalbench::healthLightMarkFile()); }
  void run(bool pretest, unsigned int seed) {
    ScriptedHostAnswers();
    thermalbench::InternalHealthLED_TestAlgorithm(led, pretest, seed).run(facade);
  }
  void ScriptedHostAnswers() { thermaltest::ScriptedHost::answer = [this] { return operatorAnswers.answer(); }; }
  // The states shown, in order, from the LED's calls.
  std::vector<std::string> statesSet() const {
    std::vector<std::string> states;
    for (const std::string& call : led->calls)
      if (call.rfind("setState(", 0) == 0) states.push_back(call);
    return states;
  }

  boost::shared_ptr<FakeLED> led = boost::make_shared<FakeLED>();
  Operator operatorAnswers{led, {}};
  thermaltest::OperatorScript facade;
};

TEST_F(LEDTest, ThePretestShowsRedAndAsksOnce) {
  const struct {
    const char* answer;
    std::vector<std::uint64_t> events;
  } cases[] = {{"0", {}}, {"1", {469}}};
  for (const auto& c : cases) {
    led = boost::make_shared<FakeLED>();
    operatorAnswers = Operator{led, {{1, c.answer}}};
    facade.events.clear();
    facade.asked.clear();
    run(true, 1);
    EXPECT_EQ(led->calls, (std::vector<std::string>{"setState(0)", "setState(2)"})) << c.answer;
    EXPECT_EQ(facade.asked, (std::vector<thermaltest::Question>{{2048, {10, 11}}})) << c.answer;
    EXPECT_EQ(facade.eventKeys(), c.events) << c.answer;
  }
}

TEST_F(LEDTest, EachStateIsAskedForOnceInADrawnOrderAndTheRightAnswersPass) {
  std::set<std::vector<std::string>> orders;
  for (unsigned int seed = 1; seed <= 40; ++seed) {
    led = boost::make_shared<FakeLED>();
    operatorAnswers = Operator{led, {}};
    facade.events.clear();
    facade.asked.clear();
    run(false, seed);
    EXPECT_TRUE(facade.events.empty()) << "seed " << seed;
    std::vector<std::string> states = statesSet();
    ASSERT_EQ(states.size(), 4u) << "seed " << seed;
    EXPECT_EQ(states.back(), "setState(2)") << "the normal colour at the end, seed " << seed;
    states.pop_back();
    EXPECT_EQ(std::set<std::string>(states.begin(), states.end()),
              (std::set<std::string>{"setState(0)", "setState(1)", "setState(2)"}))
        << "seed " << seed;
    orders.insert(states);
    const std::vector<std::uint64_t> answers = {2047, 1310, 1311};
    EXPECT_EQ(facade.asked, (std::vector<thermaltest::Question>{{2049, answers}, {2055, answers}, {2056, answers}}))
        << "seed " << seed;
    EXPECT_EQ(led->calls.front(), "getInternalHealthLED_DeviceRecord");
  }
  EXPECT_EQ(orders.size(), 6u) << "every order of the three states is drawn";
}

TEST_F(LEDTest, AWrongColourFailsAndTheLEDIsBackAtItsNormalColourOnEveryWayOut) {
  const struct {
    const char* name;
    std::map<int, std::string> special;
    std::set<std::string> failing;
    bool canceled;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"one wrong answer", {{2, "wrong"}}, {}, false, {469}},
      {"three wrong answers", {{1, "wrong"}, {2, "wrong"}, {3, "wrong"}}, {}, false, {469, 469, 469}},
      {"an answer that names no choice", {{2, "7"}}, {}, false, {62}},
      {"canceled at the first question", {{1, "cancel"}}, {}, true, {}},
      {"canceled at the last question", {{3, "cancel"}}, {}, true, {}},
  };
  for (const auto& c : cases) {
    led = boost::make_shared<FakeLED>();
    operatorAnswers = Operator{led, c.special};
    facade.events.clear();
    bool canceled = false;
    try {
      run(false, 7);
    } catch (const Canceled&) {
      canceled = true;
    }
    EXPECT_EQ(canceled, c.canceled) << c.name;
    EXPECT_EQ(facade.eventKeys(), c.events) << c.name;
    EXPECT_EQ(led->calls.back(), "setState(2)") << c.name;
    EXPECT_EQ(led->state, 2) << c.name;
  }
}

// A host killed at a question leaves the light lit: the run notes it in the write directory whenever it
// shows a state other than the normal colour, until a set back to that colour that took, for the next
// identification to set back.
TEST_F(LEDTest, TheLightIsNotedInTheWriteDirectoryWhileItShowsAStateAskedAbout) {
  const std::string note = platform::currentWriteDirectory() + "/thermalbench.healthlight";
  const struct {
    const char* name;
    bool pretest;
    std::map<int, std::string> special;
    std::set<std::string> failing;
    bool noteKept;
  } cases[] = {{"the pretest", true, {}, {}, false},
               {"every state asked about", false, {}, {}, false},
               {"canceled at the second question", false, {{2, "cancel"}}, {}, false},
               // The light may still show what it was set to last.
               {"the light's calls fail", true, {{1, "0"}}, {"setState"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    led = boost::make_shared<FakeLED>();
    led->failing = c.failing;
    operatorAnswers = Operator{led, c.special};
    std::vector<std::string> notedAtQuestions, expected;
    thermaltest::ScriptedHost::answer = [&] {
      const bool lit = !led->failing.empty() || led->state != 2;
      notedAtQuestions.push_back(std::to_string(led->state) + (std::filesystem::exists(note) ? " noted" : ""));
      expected.push_back(std::to_string(led->state) + (lit ? " noted" : ""));
      return operatorAnswers.answer();
    };
    try {
      thermalbench::InternalHealthLED_TestAlgorithm(led, c.pretest, 5).run(facade);
    } catch (const Canceled&) {
    }
    EXPECT_FALSE(notedAtQuestions.empty());
    EXPECT_EQ(notedAtQuestions, expected);
    EXPECT_EQ(std::filesystem::exists(note), c.noteKept);
    std::filesystem::remove(note);
  }
}

TEST_F(LEDTest, ABlueLEDIsOfferedItsOwnNormalColour) {
  const struct {
    std::uint8_t isBlue;
    std::uint64_t normal;
  } cases[] = {{0, 1311}, {1, 1312}, {2, 1311}};
  for (const auto& c : cases) {
    led = boost::make_shared<FakeLED>();
    led->isBlue = c.isBlue;
    operatorAnswers = Operator{led, {}};
    facade.events.clear();
    facade.asked.clear();
    run(false, 3);
    ASSERT_EQ(facade.asked.size(), 3u);
    EXPECT_EQ(facade.asked[0].answers, (std::vector<std::uint64_t>{2047, 1310, c.normal})) << int{c.isBlue};
    EXPECT_TRUE(facade.events.empty()) << int{c.isBlue};
  }
}

TEST_F(LEDTest, AFailedLEDCallIsKeptAndTheRunGoesOn) {
  led->failing = {"setState"};
  operatorAnswers = Operator{led, {{1, "0"}}};
  run(true, 1);
  EXPECT_EQ(facade.eventKeys(), (std::vector<std::uint64_t>{callFailure, callFailure}));
  EXPECT_EQ(facade.asked.size(), 1u);
}

TEST(UIDBlinkTest, BlinkOnStartsTheBlinkingAndAnythingElseStopsIt) {
  const struct {
    const char* state;
    bool blinkFails;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"BLINK_ON", false, {"getUID_DeviceRecord", "blinkState(true)"}, {}},
      {"BLINK_ON", true, {"getUID_DeviceRecord", "blinkState(true)"}, {202}},
      {"BLINK_OFF", true, {"getUID_DeviceRecord", "blinkState(false)", "setState(0)"}, {}},
      {"blink_on", false, {"getUID_DeviceRecord", "blinkState(false)", "setState(0)"}, {}},
      {"", false, {"getUID_DeviceRecord", "blinkState(false)", "setState(0)"}, {}},
  };
  for (const auto& c : cases) {
    auto uid = boost::make_shared<FakeLED>();
    if (c.blinkFails) uid->failing = {"blinkState"};
    thermaltest::OperatorScript facade;
    thermalbench::UID_BlinkTestAlgorithm(uid, c.state).run(facade);
    EXPECT_EQ(uid->calls, c.calls) << c.state;
    EXPECT_EQ(facade.eventKeys(), c.events) << c.state;
  }
}

// Every algorithm of this folder refuses to be made without its device.
TEST(TestAlgorithmConstructors, ANullDeviceIsRefusedWithTheConstructorsPlace) {
  CommonTimeOperations time;
  CommonFileSystemOperations files(boost::make_shared<PosixFileSystemOperationsHelper>());
  const TestParameters parameters;
  const boost::shared_ptr<thermalbench::DeviceOperations> none;
  const struct {
    std::function<void()> make;
    std::string algorithm;
  } cases[] = {
      {[&] { thermalbench::QuenmoorPWMTestAlgorithm(none, time, parameters); }, "QuenmoorPWMTestAlgorithm"},
      {[&] { thermalbench::QuenmoorPowerCAPModeTestAlgorithm(none, parameters); }, "QuenmoorPowerCAPModeTestAlgorithm"},
      {[&] { thermalbench::DiscoveryServiceInterfaceTestAlgorithm(none, files, parameters); },
       "DiscoveryServiceInterfaceTestAlgorithm"},
      {[&] { thermalbench::InternalHealthLED_TestAlgorithm(none, false); }, "InternalHealthLED_TestAlgorithm"},
      {[&] { thermalbench::UID_BlinkTestAlgorithm(none, "BLINK_ON"); }, "UID_BlinkTestAlgorithm"},
  };
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.algorithm << " was made";
    } catch (const err::SoftwareAssertionError& e) {
      EXPECT_EQ(e.getThrower().rfind("__cdecl thermalbench::" + c.algorithm + "::" + c.algorithm + "(class boost::shared_ptr<class thermalbench::DeviceOperations>,", 0), 0u)
          << e.getThrower();
      EXPECT_EQ(e.getMessage(), "Invalid deviceOperationsPtr pointer in " + c.algorithm + " ctor.");
    }
  }
}

}  // namespace
