/*
 * Runs the real window and the pointer test with queued mouse presses in place of an operator.
 * Each case replaces the queued input, lets the window run to its end and checks the result, the
 * recorded screen events or the error thrown. Cases that leave a target unfinished last until the
 * tick limit, so the tests containing them run on the faster clock.
 */
#include "tc/mouse/pointer/pointerwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"
#include "platform/windows/os_version.h"
#include "tc/mouse/device/mousedevice.h"
#include "tc/mouse/mousetestsupport.h"
#include "slowclock.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"

namespace {

using platform::InputKind;
using platform::KeyInput;

// A press of the left or right button at the screen's point.
KeyInput press(bool right, int x, int y) {
  KeyInput b{true, 0, 0, InputKind::mouse};
  b.rightButton = right, b.x = x, b.y = y;
  return b;
}

// On the default machine's 1024 x 768 screen the targets are 204 x 153, at 30,0 and 820,615.
const KeyInput leftOnLeft = press(false, 40, 10), rightOnRight = press(true, 1000, 700),
               rightOnLeft = press(true, 40, 10), leftOnRight = press(false, 1000, 700),
               onTheFrame = press(false, 500, 400);

struct PointerWindow : ::testing::Test {
  PointerWindow() {
    vm::installMachineHardware();
    platform::resetWindowsForTests();
  }
  ~PointerWindow() override { platform::resetWindowsForTests(); }
  void queue(const std::vector<KeyInput>& input) {
    // Empties the stored input before the new presses are appended, so that nothing left from an
    // earlier case is counted in this one.
    platform::updateMachineState(platform::currentWriteDirectory(), platform::inputStateItem, [](std::string& text, bool) {
      text.clear();
      return true;
    });
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), input));
  }
  testsupport::TempWriteDir write{"pointer"};
};

// The window's 30 s limit runs on a clock a hundred times faster, in a child process.
TEST_F(PointerWindow, TwoPressesOfEachTargetsButtonPassAndAnyOtherPressCountsForNothing) {
  // The text repeats the suite and test name, so a renamed test needs it changed as well.
  if (!testsupport::runsOnClock("0.01", "PointerWindow.TwoPressesOfEachTargetsButtonPassAndAnyOtherPressCountsForNothing"))
    return;
  const struct {
    const char* name;
    std::vector<KeyInput> input;
    int result;
  } cases[] = {
      {"both twice", {leftOnLeft, leftOnLeft, rightOnRight, rightOnRight}, pointerBothDone},
      {"one each", {leftOnLeft, rightOnRight}, pointerLeftNotDone},
      {"left done, right never", {leftOnLeft, leftOnLeft}, pointerRightNotDone},
      {"the wrong buttons and the frame", {rightOnLeft, rightOnLeft, leftOnRight, leftOnRight, onTheFrame, onTheFrame},
       pointerLeftNotDone},
      {"nothing", {}, pointerLeftNotDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue(c.input);
    EXPECT_EQ(runPointerWindow(), c.result);
  }
}

TEST_F(PointerWindow, TheTargetsArePlacedByTheScreensWidthAndTheWindowClosesAtTheTickAfterBothAreDone) {
  // All four presses are there, so the window closes by its done flags and the ordinary clock is
  // quick enough.
  queue({leftOnLeft, leftOnLeft, rightOnRight, rightOnRight});
  ASSERT_EQ(runPointerWindow(), pointerBothDone);
  // The frame took the whole screen; the ticks before it closed are few, not the 60 of the limit.
  std::vector<std::string> shown;
  for (const platform::ScreenEvent& e : platform::screenEvents(platform::currentWriteDirectory())) shown.push_back(e.what);
  ASSERT_FALSE(shown.empty());
  bool wholeScreen = false;
  for (const std::string& what : shown) wholeScreen = wholeScreen || what.ends_with(" shown 0,0 1024x768");
  EXPECT_TRUE(wholeScreen);
}

TEST_F(PointerWindow, TheTestPassesOrNamesTheButtonThatWasNotConfirmed) {
  if (!testsupport::runsOnClock("0.01", "PointerWindow.TheTestPassesOrNamesTheButtonThatWasNotConfirmed")) return;
  MouseDevice device("mouse");
  PointerTest test(&device);
  // Without a checkUSBMouse attribute DoRun takes "0" and goes straight to the window.
  XmlObject command("<runTest/>");
  queue({leftOnLeft, leftOnLeft, rightOnRight, rightOnRight});
  EXPECT_TRUE(test.DoRun(command));
  const struct {
    std::vector<KeyInput> input;
    std::string text;
  } failures[] = {
      {{leftOnLeft, rightOnRight}, "left button failure, errorCode=72001"},
      {{leftOnLeft, leftOnLeft, rightOnRight}, "right button failure, errorCode=72002"},
  };
  // The left target gets one press in the first case and two in the second, so each reaches a
  // different code.
  for (const auto& f : failures) {
    queue(f.input);
    try {
      test.DoRun(command);
      // Reached only if DoRun returns instead of throwing.
      ADD_FAILURE() << "passed";
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "mouse movement not detected");
      EXPECT_EQ(error.text, f.text);
    }
  }
  // The catalog entry offers the USB check, off by default.
  XmlObject entry(test.ToXml());
  const std::string xml = entry.toString();
  EXPECT_NE(xml.find("name=\"checkUSBMouse\" caption=\"Check USB Mouse\" description=\"Check USB Mouse\" type=\"bool\" "
                     "defaultValue=\"0\""),
            std::string::npos)
      << xml;
}

}  // namespace
