// The chassis UID test with an operator who watches the simulated UID light (its changes in `led-log`):
// both procedures, the operator's wrong answers and cancels, the wording from the configuration, and the
// light left off however a procedure ends.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/fs.h"
#include "platform/sysman/led_log.h"
#include "sleeplog.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/bmc/chassisuidtest.h"
#include "tc/sysman/sysmantestcomponent.h"

namespace {

using bmcdevicetest::Bmc;

std::size_t switchOns() {
  std::size_t n = 0;
  for (std::uint32_t value : platform::ledValues("uid")) n += value == 1;
  return n;
}

// Answers from what the light did since the last question: blinking when it went on, the count of its
// blinks for the counting question. `lie` turns the answer of that question (from 0) into a wrong one;
// `press` gives a question's button by caption instead.
struct Watcher {
  explicit Watcher(int wrong = -1, std::map<int, std::string> buttons = {}) : lie(wrong), press(std::move(buttons)) {}
  int lie;
  std::map<int, std::string> press;
  std::size_t seen = switchOns();
  int asked = 0;
  int operator()(const operatorfixture::Question& q) {
    const int index = asked++;
    const std::size_t ons = switchOns(), since = ons - seen;
    seen = ons;
    if (press.count(index)) return q.button(press[index]);
    int right = 0;
    if (q.buttons.size() == 2 && q.buttons[0] == "Blinking") right = since ? 0 : 1;
    else if (q.buttons.size() == 6) right = static_cast<int>(since) - 1;
    return index == lie ? (right + 1) % static_cast<int>(q.buttons.size() - (q.buttons.size() == 6)) : right;
  }
};

// The simulated controller's road with Chassis Identify requests (counted from 1) that are not carried:
// the one numbered `drop`, or with `stops` every one from it on.
class DroppingController : public IpmiController {
 public:
  explicit DroppingController(int drop, bool stops = false) : drop_(drop), stops_(stops) {}
  bool SendRequest(const IpmiRequest& request, IpmiReply& reply) override {
    if (request.netFn == 0x00 && request.command == 0x04) {
      ++identifies_;
      if (identifies_ == drop_ || (stops_ && identifies_ > drop_)) return false;
    }
    return IpmiController::SendRequest(request, reply);
  }

 private:
  int drop_;
  bool stops_;
  int identifies_ = 0;
};

class ChassisUid : public Bmc {
 protected:
  // The controller identified with this firmware, inside its Initialize bracket.
  void identified(const std::string& firmware, const std::string& attributes = "") {
    install("imb='yes' firmware='" + firmware + "' " + attributes, "<led type='1' state='0'/>", false);
    device_ = std::make_unique<BmcDevice>("BMC");
    XmlObject(device_->Discover(false));
    device_->Initialize();
  }
  std::string run(Watcher& watcher, std::vector<operatorfixture::Question>* asked = nullptr, int retries = 3) {
    operatorfixture::Operator answers(component_, std::ref(watcher));
    ChassisUidTest test(device_.get());
    test.SetRetries(retries);
    const std::string outcome = sysmantest::outcomeOf(test);
    retriesLeft_ = test.GetRetries();
    if (asked) *asked = answers.asked();
    return outcome;
  }

  SysManTestComponent component_;
  std::unique_ptr<BmcDevice> device_;
  int retriesLeft_ = -1;
};

const std::string failed = "Chassis UID Self Identify Error ||";

TEST_F(ChassisUid, FromFirmwareThreeTheOperatorTellsTwiceWhetherItBlinks) {
  identified("3.05");
  Watcher right;
  std::vector<operatorfixture::Question> asked;
  EXPECT_EQ(run(right, &asked), "passed");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, "What is the status of rear and front UID LED ?");
  EXPECT_EQ(asked[1].text, "Part 2: What is the status of rear and front UID LED ?");
  for (const operatorfixture::Question& q : asked) EXPECT_EQ(q.buttons, (std::vector<std::string>{"Blinking", "Off"}));
  EXPECT_EQ(platform::ledValues("uid"), (std::vector<std::uint32_t>{0, 1, 0})) << "off, one pass on, off";
  EXPECT_FALSE(platform::uidLightOn());

  // Wrong in either pass, whichever of them blinked.
  for (int lie : {0, 1}) {
    resetMachineState();
    Watcher wrong{lie};
    EXPECT_EQ(run(wrong), failed) << "wrong answer " << lie;
    EXPECT_FALSE(platform::uidLightOn());
  }
}

TEST_F(ChassisUid, AControllerWithoutTheForceByteBlinksForItsOwnInterval) {
  identified("3.00", "identifyForce='unsupported'");
  Watcher right;
  EXPECT_EQ(run(right), "passed");
  EXPECT_FALSE(platform::uidLightOn());
}

TEST_F(ChassisUid, BelowFirmwareThreeTheOperatorCountsTheBlinks) {
  identified("2.10");
  Watcher right;
  std::vector<operatorfixture::Question> asked;
  EXPECT_EQ(run(right, &asked), "passed");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, "Please count the number of times the rear and front UID LED blinks");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(asked[1].text, "How many times did the UID light blink ?");
  EXPECT_EQ(asked[1].buttons, (std::vector<std::string>{"1", "2", "3", "4", "5", "Cancel"}));
  const std::size_t blinks = switchOns();
  EXPECT_GE(blinks, 1u);
  EXPECT_LE(blinks, 5u);
  EXPECT_EQ(platform::ledValues("uid").size(), 2 * blinks + 1) << "each blink is switched off";
  EXPECT_EQ(retriesLeft_, 3);

  resetMachineState();
  Watcher miscount{1};
  EXPECT_EQ(run(miscount), failed);
  EXPECT_EQ(retriesLeft_, 3) << "a wrong count may be tried again";
}

TEST_F(ChassisUid, CancelEndsTheRunWithoutFurtherTries) {
  identified("2.10");
  Watcher first{-1, {{0, "Cancel"}}};
  EXPECT_EQ(run(first), failed);
  EXPECT_EQ(retriesLeft_, 0);
  EXPECT_EQ(switchOns(), 0u) << "canceled before the light blinks";
  Watcher second{-1, {{1, "Cancel"}}};
  EXPECT_EQ(run(second), failed);
  EXPECT_EQ(retriesLeft_, 0);
}

// A controller that tells of each Chassis Identify request (counted from 1) before it is carried.
class IdentifyWatchingController : public IpmiController {
 public:
  explicit IdentifyWatchingController(std::function<void(std::size_t)> onIdentify)
      : onIdentify_(std::move(onIdentify)) {}
  bool SendRequest(const IpmiRequest& request, IpmiReply& reply) override {
    if (request.netFn == 0x00 && request.command == 0x04) onIdentify_(++identifies_);
    return IpmiController::SendRequest(request, reply);
  }

 private:
  std::function<void(std::size_t)> onIdentify_;
  std::size_t identifies_ = 0;
};

// A cancel while the light is on for a blink switches it off without waiting out the blink and blinks
// no more: the host kills a canceled run within seconds, which the blinks' waits would outlast.
TEST_F(ChassisUid, ACancelDuringTheBlinksSwitchesTheLightOffAtOnce) {
  identified("2.10");
  ChassisUidTest test(device_.get());
  testsupport::SleepLog sleeps;
  std::vector<std::size_t> sleptBefore;  // at each Chassis Identify
  device_->SetController(std::make_unique<IdentifyWatchingController>([&](std::size_t n) {
    sleptBefore.push_back(sleeps.count());
    if (n == 2) test.Cancel();  // the first is the switch-off before the blinks, the second lights it
  }));
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
  EXPECT_EQ(sysmantest::outcomeOf(test), failed) << "as a canceled run of this test ends";
  EXPECT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(platform::ledValues("uid"), (std::vector<std::uint32_t>{0, 1, 0}));
  ASSERT_EQ(sleptBefore.size(), 3u);
  EXPECT_EQ(sleptBefore[2], sleptBefore[1]) << "nothing slept with the light on";
  EXPECT_EQ(sleeps.count(), sleptBefore[2]) << "nor once it is off";
}

// The host ends the question open when the run is canceled with an empty answer, which reads as "OK".
TEST_F(ChassisUid, ARunCanceledAtTheCountingWarningBlinksNothing) {
  identified("2.10");
  ChassisUidTest test(device_.get());
  operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
    test.Cancel();
    return 0;
  });
  EXPECT_NE(sysmantest::outcomeOf(test), "passed");
  EXPECT_EQ(answers.asked().size(), 1u);
  EXPECT_EQ(switchOns(), 0u);
}

// Another job's UID test holds the light (the UID device's, or the power-and-cooling component's): let
// in, this run switched the light under that one's questions, or had its own switched under its own.
TEST_F(ChassisUid, ARunFindingTheUidLightHeldElsewhereAsksAndSwitchesNothing) {
  identified("3.05");
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {"uid light"}));
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
  ChassisUidTest test(device_.get());
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_TRUE(answers.asked().empty());
  EXPECT_TRUE(platform::ledValues("uid").empty());
}

// While the light may be on for a question it is noted, so that a host killed there leaves the note to
// the controller's next identification; every end of the run drops it.
TEST_F(ChassisUid, TheLightIsNotedWhileItIsOnAtAQuestion) {
  for (const char* firmware : {"3.05", "2.10"}) {
    identified(firmware);
    const std::string note = device_->LitUidNote();
    ASSERT_FALSE(note.empty());
    Watcher right;
    std::size_t lit = 0;
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
      lit += platform::uidLightOn();
      EXPECT_EQ(platform::fileExists(note), platform::uidLightOn()) << firmware << ": " << q.text;
      return right(q);
    });
    ChassisUidTest test(device_.get());
    EXPECT_EQ(sysmantest::outcomeOf(test), "passed") << firmware;
    // Below firmware 3 the light blinks between the questions, off at each.
    EXPECT_EQ(lit, std::string(firmware) == "3.05" ? 1u : 0u) << firmware;
    EXPECT_FALSE(platform::fileExists(note)) << firmware;
    resetMachineState();
  }
}

// A controller that refuses every Chassis Identify, when told to.
class RefusingBmc : public BmcDevice {
 public:
  RefusingBmc(const std::string& name, bool refuses) : BmcDevice(name), refuses_(refuses) {}
  bool SetUid(int option, std::uint8_t seconds) override { return !refuses_ && BmcDevice::SetUid(option, seconds); }

 private:
  bool refuses_;
};

// What a host killed at the lit question left: the light on and its note. The controller's next
// identification switches it off and drops the note, unless another job's run holds the light, which
// is that run's own then; a controller that refuses the switch-off keeps the note for the next one.
TEST_F(ChassisUid, TheIdentificationSwitchesOffALightAKilledRunLeftOn) {
  const struct {
    const char* name;
    bool heldElsewhere, refused, on;
  } cases[] = {{"free", false, false, false}, {"held elsewhere", true, false, true}, {"refused", false, true, true}};
  const sysmantest::CurrentComponent current(component_);
  for (const auto& c : cases) {
    identified("3.05");
    ASSERT_TRUE(platform::setUidLight(true));
    const std::string note = device_->LitUidNote();
    ASSERT_TRUE(keepState(note, "on\n"));
    DeviceHold other;
    if (c.heldElsewhere) {
      ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {"uid light"}));
    }
    RefusingBmc again("BMC", c.refused);
    XmlObject(again.Discover(false));
    EXPECT_EQ(platform::uidLightOn(), c.on) << c.name;
    EXPECT_EQ(platform::fileExists(note), c.on) << c.name;
    platform::removeFile(note);
    resetMachineState();
  }
}

TEST_F(ChassisUid, AControllerNeverIdentifiedFailsBeforeAnyQuestionOrRequest) {
  install("imb='yes'", "", false);
  BmcDevice device("BMC");
  std::vector<bmcdevicetest::ScriptedController::Sent> sent;
  auto controller = std::make_unique<bmcdevicetest::ScriptedController>();
  controller->sent = &sent;
  device.SetController(std::move(controller));
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
  ChassisUidTest test(&device);
  EXPECT_EQ(sysmantest::outcomeOf(test), failed);
  EXPECT_TRUE(answers.asked().empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(ChassisUid, TheConfigurationWordsTheQuestion) {
  struct Case {
    std::string apparatus, question;
  };
  const Case cases[] = {
      {"", "What is the status of rear and front UID LED ?"},
      {"<APPARATUS type='IPMI' rearUID='no'/>", "What is the status of front UID LED ?"},
      {"<APPARATUS type='IPMI' frontUID='No'/>", "What is the status of rear UID LED ?"},
      {"<APPARATUS type='IPMI' rearUID='NO' frontUID='NO'/>", "What is the status of  UID LED ?"},
      {"<APPARATUS type='IPMI' rearUID='yes' frontUID='0'/>", "What is the status of rear and front UID LED ?"},
  };
  identified("3.05");
  for (const Case& c : cases) {
    sysconf(c.apparatus);
    Watcher right;
    std::vector<operatorfixture::Question> asked;
    EXPECT_EQ(run(right, &asked), "passed") << c.apparatus;
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].text, c.question) << c.apparatus;
  }
}

TEST_F(ChassisUid, ALightLeftOnByAnErrorIsSwitchedOff) {
  for (const char* firmware : {"3.05", "2.10"}) {
    identified(firmware);
    // The third Chassis Identify, the switch-off after the first time the light went on, is not carried.
    device_->SetController(std::make_unique<DroppingController>(3));
    Watcher right;
    EXPECT_EQ(run(right), failed) << firmware;
    EXPECT_FALSE(platform::uidLightOn()) << firmware;
    EXPECT_EQ(platform::ledValues("uid").back(), 0u) << firmware;
    resetMachineState();
  }
}

// A controller that stops answering while the light is on: the switch-off fails, and so does the one
// tried again on the way out; the run fails with the test's error rather than ending the process.
TEST_F(ChassisUid, AControllerThatStopsAnsweringWhileTheLightIsOnFailsTheRun) {
  for (const char* firmware : {"3.05", "2.10"}) {
    identified(firmware);
    device_->SetController(std::make_unique<DroppingController>(3, true));
    Watcher right;
    EXPECT_EQ(run(right), failed) << firmware;
    EXPECT_EQ(platform::ledValues("uid"), (std::vector<std::uint32_t>{0, 1})) << firmware << ": off, then on";
    // Still on: noted for the controller's next identification.
    EXPECT_TRUE(platform::fileExists(device_->LitUidNote())) << firmware;
    platform::removeFile(device_->LitUidNote());
    resetMachineState();
  }
}

}  // namespace
