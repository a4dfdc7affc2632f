/*
 * Runs the LED test against a simulated keyboard and a scripted operator, and checks the outcome
 * text, the questions asked and the LED bits the simulation holds. A test usually builds a machine
 * with chosen LEDs lit, identifies its keyboard, scripts the answers and then runs LEDTest. The
 * operator's callback runs while the question is open, which is where the lit LEDs and the kept
 * note are sampled. The simulation also counts LED changes, so a test can tell untouched LEDs from
 * ones that were changed and put back.
 */
#include "tc/keyboard/leds/ledtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/input/keyboard_class.h"
#include "platform/mp/remote_console.h"
#include "slowclock.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/keyboard/device/kbdevice.h"
#include "tc/keyboard/keyboardmachine.h"
#include "tc/keyboard/leds/kbcontrol.h"

namespace {

using keyboardtest::oneKeyboard;
using keyboardtest::KeyboardMachine;

// The machine's keyboard as identification found it.
kbDevice* identified(KeyboardMachine& machine) {
  // Identification has to run before the list is read, as it fills in the device path. The result
  // is null when the list is empty or its first device is of another class, so callers assert on
  // it before use.
  machine.component.ID();
  const auto devices = machine.component.DeviceList();
  return devices.empty() ? nullptr : dynamic_cast<kbDevice*>(devices.front());
}

using operatorfixture::outcomeOf;

TEST(LEDTest, IdentificationKeepsTheClassDeviceTheControlOpens) {
  KeyboardMachine machine(oneKeyboard(kbCapsLock));
  kbDevice* keyboard = identified(machine);
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->devicePath, "\\\\.\\KeyboardClass0");
  kbControl control(keyboard->devicePath);
  EXPECT_EQ(control.QueryIndicators(), kbCapsLock);
  control.SetIndicators(kbNumLock | kbScrollLock);
  EXPECT_EQ(control.QueryIndicators(), kbNumLock | kbScrollLock);
  // Num Lock and Scroll Lock are 2 | 1 = 3, read here from the simulated hardware rather than
  // through the control that set them.
  EXPECT_EQ(platform::sim::keyboardLeds(0).bits, 3u);
}

TEST(LEDTest, TheOperatorJudgesTheLitLedsWhichAreRestoredBeforeTheVerdict) {
  struct Case {
    int answer;
    const char* outcome;
    bool cancel = false;
  };
  // A cancel while the question is open answers it with nothing, which reads as "Yes": no pass.
  for (const Case& c : {Case{0, "passed"}, Case{1, "Keyboard LED"}, Case{2, "Test cancelled by user"},
                        Case{0, "Test cancelled by user", true}}) {
    SCOPED_TRACE(std::to_string(c.answer) + (c.cancel ? " cancelled" : ""));
    KeyboardMachine machine(oneKeyboard(kbNumLock));
    kbDevice* keyboard = identified(machine);
    ASSERT_NE(keyboard, nullptr);
    operatorfixture::Operator op(machine.component);
    op.answers = {c.answer};
    // 99 lies outside the LED range of 0 to 7, so a question that was never asked cannot look like
    // a valid reading.
    std::uint32_t litAtQuestion = 99;
    LEDTest test(keyboard);
    // The callback holds test by reference, so test is declared first; cancelling here puts the
    // cancel before the answer 0, which alone would pass.
    op.onQuestion = [&] {
      litAtQuestion = platform::sim::keyboardLeds(0).bits;
      if (c.cancel) test.Cancel();
    };
    EXPECT_EQ(outcomeOf(test), c.outcome);
    ASSERT_EQ(op.asked().size(), 1u);
    EXPECT_EQ(op.questions[0], "Are all keyboard LEDs on or blinking?");
    EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(litAtQuestion, 7u);
    // Checked for each outcome, including those that throw: Num Lock (2) is back although 7 was
    // lit at the question.
    EXPECT_EQ(platform::sim::keyboardLeds(0).bits, kbNumLock);
  }
}

// While a test has the LEDs changed, the ones it found wait in the write directory: a host killed then
// leaves them there, and the next test of that keyboard puts them back before it reads what is lit, rather
// than taking the lights the killed run left for the operator's and keeping them.
TEST(LEDTest, TheNextRunPutsBackTheLedsAKilledRunLeftChanged) {
  // One machine serves both passes, so the second starts with the write directory and the LED
  // state the first one left.
  KeyboardMachine machine(oneKeyboard(kbNumLock));
  kbDevice* keyboard = identified(machine);
  ASSERT_NE(keyboard, nullptr);
  const std::string kept = machine.write.file("typingbench.leds.KeyboardClass0");
  for (const bool killedBefore : {false, true}) {
    SCOPED_TRACE(killedBefore ? "after a killed run" : "first run");
    if (killedBefore) {
      // The temporary control has no kbSavedIndicators beside it, so the LEDs stay at 7 when it is
      // destroyed. With the note written by hand below, that is the state a killed run leaves.
      kbControl(keyboard->devicePath).AllOn();
      testsupport::writeTextFile(kept, "2\n");
    }
    operatorfixture::Operator op(machine.component);
    op.answers = {0};
    std::string keptAtQuestion;
    std::uint32_t litAtQuestion = 99;
    op.onQuestion = [&] {
      keptAtQuestion = testsupport::readTextFile(kept);
      litAtQuestion = platform::sim::keyboardLeds(0).bits;
    };
    LEDTest test(keyboard);
    EXPECT_EQ(outcomeOf(test), "passed");
    // In the second pass the keyboard starts at 7. A note of 2 at the question shows that the old
    // note was put back before the LEDs were read; reading first would have noted 7.
    EXPECT_EQ(keptAtQuestion, "2\n");
    EXPECT_EQ(litAtQuestion, 7u);
    EXPECT_EQ(platform::sim::keyboardLeds(0).bits, kbNumLock);
    // A put-back that works also removes the note, so a later run starts from the LEDs it finds.
    EXPECT_FALSE(std::filesystem::exists(kept));
  }
}

// A put-back the keyboard refuses leaves the note of the LEDs found, for the next test (whose own put-back,
// refused too, keeps it rather than noting the lights left on) and for the next identification.
TEST(LEDTest, APutBackTheKeyboardRefusesKeepsTheLedsFoundNoted) {
  KeyboardMachine machine(oneKeyboard(kbNumLock));
  kbDevice* keyboard = identified(machine);
  ASSERT_NE(keyboard, nullptr);
  const std::string kept = machine.write.file("typingbench.leds.KeyboardClass0");
  // The keyboard takes no setting from then on (the host's own keyboards answer so).
  const auto refuseSettings = [] {
    platform::InputDescription refusing = oneKeyboard(kbNumLock);
    refusing.host = true;
    platform::setMachineInput(std::make_shared<platform::InputDescription>(refusing));
  };
  // In the first pass the keyboard accepts the lighting and refuses from the question on, so the
  // LEDs stick at 7. The second pass starts with them stuck and with the note from the first still
  // in place, and neither the lighting nor the put-back gets through.
  for (const bool refusedFromTheStart : {false, true}) {
    SCOPED_TRACE(refusedFromTheStart ? "refused from the start" : "refused at the question");
    if (refusedFromTheStart) refuseSettings();
    operatorfixture::Operator op(machine.component);
    op.answers = {0};
    op.onQuestion = refuseSettings;
    LEDTest test(keyboard);
    // A refused indicator request fails no test.
    EXPECT_EQ(outcomeOf(test), "passed");
    EXPECT_EQ(platform::sim::keyboardLeds(0).bits, 7u);
    ASSERT_TRUE(std::filesystem::exists(kept));
    // Still 2 after the second pass: had that run noted what was lit, the file would hold 7 and
    // Num Lock's state would be lost.
    EXPECT_EQ(testsupport::readTextFile(kept), "2\n");
  }
  // With a keyboard that takes settings again, identification alone applies the note and removes
  // it; no LED test runs in between.
  platform::setMachineInput(std::make_shared<platform::InputDescription>(oneKeyboard(kbNumLock)));
  ASSERT_NE(identified(machine), nullptr);
  EXPECT_EQ(platform::sim::keyboardLeds(0).bits, kbNumLock);
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(LEDTest, RefusedFromARemoteConsoleWithoutTouchingTheLeds) {
  KeyboardMachine machine(oneKeyboard(kbNumLock));
  kbDevice* keyboard = identified(machine);
  ASSERT_NE(keyboard, nullptr);
  operatorfixture::Operator op(machine.component);
  platform::scriptRemoteConsole(true);
  LEDTest test(keyboard);
  // The outcome is held in a variable so that the remote console is switched off before the
  // checks.
  const std::string outcome = outcomeOf(test);
  platform::scriptRemoteConsole(false);
  EXPECT_EQ(outcome, "Testing disabled from a remote connection");
  EXPECT_EQ(op.questions, (std::vector<std::string>{"Testing disabled from a remote connection"}));
  // No changes at all is stricter than comparing the bits, which would also match after lighting
  // and restoring. It holds because the refusal comes before the control is made.
  EXPECT_EQ(platform::sim::keyboardLeds(0).changes, 0u);
}

TEST(LEDTest, WithoutTheManagementProcessorsChannelTheTestRuns) {
  KeyboardMachine machine(oneKeyboard(kbNumLock));
  kbDevice* keyboard = identified(machine);
  ASSERT_NE(keyboard, nullptr);
  // The script still reports a remote user, but without the channel library isRemoteSession gives
  // false, so the run goes on to the LED question instead of refusing.
  KeyboardMachine::useChannelLibrary(false);
  platform::scriptRemoteConsole(true);
  operatorfixture::Operator op(machine.component);
  op.answers = {0};
  LEDTest test(keyboard);
  const std::string outcome = outcomeOf(test);
  platform::scriptRemoteConsole(false);
  KeyboardMachine::useChannelLibrary(true);
  EXPECT_EQ(outcome, "passed");
  EXPECT_EQ(op.questions, (std::vector<std::string>{"Are all keyboard LEDs on or blinking?"}));
}

TEST(LEDTest, AKeyboardThatDoesNotOpenLeavesItToTheOperator) {
  KeyboardMachine machine(oneKeyboard(kbNumLock));
  // Built by hand instead of identified, so that its path can name a class device other than the
  // machine's single keyboard.
  kbDevice keyboard("kbDevice");
  keyboard.devicePath = "\\\\.\\KeyboardClass7";
  operatorfixture::Operator op(machine.component);
  op.answers = {0};
  LEDTest test(&keyboard);
  // The answer 0 decides the pass although no LED changed: DoRun does not look at whether the
  // control opened.
  EXPECT_EQ(outcomeOf(test), "passed");
  EXPECT_EQ(platform::sim::keyboardLeds(0).changes, 0u);
}

TEST(LEDTest, SuperLedModeBlinksUntilTheOperatorPicksADevice) {
  if (!testsupport::runsOnClock("0.01", "LEDTest.SuperLedModeBlinksUntilTheOperatorPicksADevice")) return;
  // A cancel answers the question with nothing, which reads as the first device, the keyboard: no pass.
  const struct {
    const char* pick;
    bool cancel;
    const char* outcome;
  } cases[] = {{"Keyboard", false, "passed"}, {"Hard Drive", false, "Keyboard LED"},
               {"Keyboard", true, "Test cancelled by user"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pick) + (c.cancel ? " cancelled" : ""));
    KeyboardMachine machine(oneKeyboard(kbCapsLock));
    kbDevice* keyboard = identified(machine);
    ASSERT_NE(keyboard, nullptr);
    LEDTest test(keyboard);
    // The operator watches the LEDs go off and on three times before picking.
    operatorfixture::Operator op(machine.component, [&](const operatorfixture::Question& q) {
      // The deadline keeps a run that stops blinking from hanging the test; the count check after
      // the run then fails.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Lighting all three is change 1 and each blink adds an off and an on, so three blinks give
      // 1 + 3 * 2 = 7.
      while (platform::sim::keyboardLeds(0).changes < 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (c.cancel) test.Cancel();
      return q.button(c.pick);
    });
    EXPECT_EQ(outcomeOf(test, "superLedTest='1'"), c.outcome);
    EXPECT_EQ(op.questions, (std::vector<std::string>{"Select the device that its LED is blinking"}));
    const auto leds = platform::sim::keyboardLeds(0);
    // At least 8, not exactly: the blink loop may make another turn before it sees the answer, and
    // the put-back comes last.
    EXPECT_GE(leds.changes, 8u) << "all on, three blinks, the saved bits";
    EXPECT_EQ(leds.bits, kbCapsLock);
  }
}

TEST(LEDTest, TheSuperLedParameterIsOfferedInTheFactory) {
  // The same entry is built without and with the factory element, and the parameter is expected in
  // the second case alone. The device needs no path, as ToXml opens no keyboard.
  for (const char* config : {"<diagConfig/>", "<diagConfig><factory/></diagConfig>"}) {
    KeyboardMachine machine(oneKeyboard(0), config);
    kbDevice keyboard("kbDevice");
    LEDTest test(&keyboard);
    const XmlObject entry(test.ToXml());
    const XmlObject* parameter = entry.selectNode("parameter[@name='superLedTest']", "");
    EXPECT_EQ(parameter != nullptr, std::string(config) != "<diagConfig/>") << config;
    if (parameter) {
      EXPECT_EQ(parameter->getAttribute("type", ""), "bool");
      EXPECT_EQ(parameter->getAttribute("defaultValue", ""), "0");
    }
  }
}

}  // namespace
