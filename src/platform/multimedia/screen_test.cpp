#include "platform/multimedia/screen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "otherprogram.h"
#include "platform/process/process.h"
#include "testsupport.h"

namespace {

class ScreenMachine : public platform::MachineHardware {
 public:
  Screen described;
  bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) const override { return false; }
  std::vector<platform::PciFunctionInfo> pciFunctions() const override { return {}; }
  Screen screen() const override { return described; }
};

// A machine with the screen (or none), a write directory of its own, no window of an earlier test.
class WithScreen {
 public:
  explicit WithScreen(bool present, bool taskBar = true) {
    auto machine = std::make_shared<ScreenMachine>();
    machine->described.present = present;
    machine->described.width = 640;
    machine->described.height = 480;
    machine->described.taskBar = taskBar;
    platform::setMachineHardware(machine);
    platform::resetWindowsForTests();
  }
  ~WithScreen() {
    platform::resetWindowsForTests();
    platform::setMachineHardware(nullptr);
  }
  testsupport::TempWriteDir dir{"screen"};
};

std::vector<std::string> changes() {
  std::vector<std::string> out;
  for (const platform::ScreenEvent& e : platform::screenEvents(platform::currentWriteDirectory())) out.push_back(e.what);
  return out;
}

std::vector<std::string> messages;
std::intptr_t recordingProcedure(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
  static const char* const names[] = {"create", "paint",    "keyDown",   "sysKeyDown", "command",
                                      "destroy", "other",    "keyUp",     "timer",      "user",
                                      "sysKeyUp", "killFocus", "close",    "setText",    "size",
                                      "leftButtonDown", "leftButtonUp", "rightButtonDown", "rightButtonUp"};
  messages.push_back(names[static_cast<int>(message)]);
  if (message == platform::WindowMessage::paint) {
    platform::Bitmap b;
    b.width = 1, b.height = 1, b.bitsPerPixel = 32, b.pixels = {1, 2, 3, 0};
    platform::drawBitmap(window, b, 0, 0);
  }
  if (message == platform::WindowMessage::keyDown && wParam == platform::virtualKeyF1) platform::destroyWindow(window);
  return platform::defaultWindowProcedure(window, message, wParam, lParam);
}

TEST(Screen, AWindowIsCreatedShownPaintedOnceAndGoneAndTheScreenStateSaysWhen) {
  WithScreen screen(true);
  messages.clear();
  EXPECT_EQ(platform::primaryScreenSize().width, 640);
  ASSERT_TRUE(platform::registerWindowClass("Probe", &recordingProcedure));
  EXPECT_FALSE(platform::registerWindowClass("Probe", &recordingProcedure)) << "registered already in this process";
  const platform::WindowHandle window = platform::createWindow("Probe", "", 0, 0, 640, 480);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(platform::findWindow("Probe"), window);
  EXPECT_TRUE(platform::updateWindow(window)) << "hidden: nothing painted";
  platform::showWindow(window, true);
  platform::updateWindow(window);
  EXPECT_EQ(platform::showCursor(false), -1);
  platform::sendWindowMessage(window, platform::WindowMessage::keyDown, 0x41, 0);
  EXPECT_EQ(platform::findWindow("Probe"), window) << "only F1 closes it";
  platform::sendWindowMessage(window, platform::WindowMessage::keyDown, platform::virtualKeyF1, 0);
  EXPECT_EQ(platform::findWindow("Probe"), 0u);
  EXPECT_FALSE(platform::destroyWindow(window)) << "gone already";
  EXPECT_EQ(platform::showCursor(true), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{"create", "paint", "keyDown", "keyDown", "destroy"}));
  const std::string id = std::to_string(window);
  EXPECT_EQ(changes(), (std::vector<std::string>{"window " + id + " shown 0,0 640x480",
                                                 "picture " + id + " 1x1x32 at 0,0 " +
                                                     platform::bitmapDigest({1, 1, 32, {1, 2, 3, 0}, {}}),
                                                 "cursor hidden", "window " + id + " gone", "cursor shown"}));
}

TEST(Screen, TheTaskBarIsTheShellsAndItsStateOutlivesTheProcessThatHidIt) {
  struct Case {
    bool present, taskBar;
    bool found;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    WithScreen screen(c.present, c.taskBar);
    const platform::WindowHandle bar = platform::findWindow(platform::taskBarClass);
    EXPECT_EQ(bar != 0, c.found) << c.present << c.taskBar;
    EXPECT_EQ(platform::registerWindowClass("Probe", &recordingProcedure), c.present);
    if (!bar) continue;
    EXPECT_TRUE(platform::showWindow(bar, false));
    EXPECT_FALSE(platform::showWindow(bar, false));
    EXPECT_FALSE(platform::taskBarVisible(platform::currentWriteDirectory()));
    platform::showWindow(bar, true);
    EXPECT_TRUE(platform::taskBarVisible(platform::currentWriteDirectory()));
    EXPECT_EQ(changes(), (std::vector<std::string>{"taskbar hidden", "taskbar shown"}));
  }
}

// The cursor's display count is the program's: steps a process took and never took back (a host
// killed with the cursor hidden) go when it has ended, as the system forgets them; live steps stay.
TEST(Screen, TheCursorStepsOfAProcessThatEndedAreTakenBack) {
  WithScreen screen(true);
  const std::string dir = platform::currentWriteDirectory();
  const auto stepInChild = [](int hides) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0; i < hides; ++i) platform::showCursor(false);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(stepInChild(2));
  EXPECT_EQ(platform::cursorDisplayCount(dir), 0) << "the ended process hid the cursor twice";
  EXPECT_EQ(platform::showCursor(false), -1) << "this process's own step, from the count given back";
  ASSERT_TRUE(stepInChild(1));
  EXPECT_EQ(platform::cursorDisplayCount(dir), -1) << "this live process's step stays";
  EXPECT_EQ(platform::showCursor(true), 0);
  EXPECT_EQ(changes(), (std::vector<std::string>{"cursor hidden", "cursor shown", "cursor hidden", "cursor shown"}));
}

// A damaged item's counts at or past int's ends: a step holds there rather than wrapping (a cursor shown
// by the count would read hidden), and a count past them is none.
TEST(Screen, ACursorCountAtItsEndsHoldsThereAndOnePastThemIsNone) {
  WithScreen screen(true);
  const std::string dir = platform::currentWriteDirectory();
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string gone = "cursor-of " + std::to_string(ended) + " ";
  const struct {
    std::string content;
    bool show;
    int count;
  } cases[] = {
      {"cursor 2147483647\n", true, 2147483647},
      {"cursor -2147483648\n", false, -2147483647 - 1},
      {"cursor 0\n" + gone + "-2147483648\n", true, 2147483647},
      {"cursor 99999999999\n", true, 1},
      {"cursor 5\n" + gone + "99999999999\n", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(platform::updateMachineState(dir, "screen", [&](std::string& content, bool) {
      content = c.content;
      return true;
    }));
    EXPECT_EQ(platform::showCursor(c.show), c.count);
    // This process's own step stays beside the count, whatever the count.
    EXPECT_EQ(platform::showCursor(!c.show), std::clamp<long long>(static_cast<long long>(c.count) + (c.show ? -1 : 1),
                                                                    -2147483647 - 1, 2147483647));
  }
}

// A damaged item's owner that names no process, 0 or a number past any pid (one that would wrap to a live
// process: the first, or this one), is an ended one: its steps are taken back rather than hide the cursor
// for good.
TEST(Screen, TheCursorStepsOfAnOwnerThatNamesNoProcessAreTakenBack) {
  WithScreen screen(true);
  const std::string dir = platform::currentWriteDirectory();
  const std::string wrapsToThis = std::to_string((1ull << 32) + static_cast<unsigned long long>(::getpid()));
  const struct {
    std::string content;
    int count;
  } cases[] = {
      {"cursor -1\ncursor-of 4294967297 -1\n", 0},
      {"cursor -1\ncursor-of " + wrapsToThis + " -1\n", 0},
      {"cursor -2\ncursor-of 0 -2\n", 0},
      {"cursor -3\ncursor-of 0 -1\ncursor-of 4294967297 -2\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(platform::updateMachineState(dir, "screen", [&](std::string& content, bool) {
      content = c.content;
      return true;
    }));
    EXPECT_EQ(platform::cursorDisplayCount(dir), c.count);
    EXPECT_EQ(platform::showCursor(false), c.count - 1) << "this process's own step, from the count given back";
    EXPECT_EQ(platform::showCursor(true), c.count);
  }
}

// Steps kept under the id of a process that has ended, which a process of another program has taken
// over since (a child of this test running another program stands for it): they are taken back as for
// an id nobody holds. Before, they hid the cursor for as long as that other program ran.
TEST(Screen, TheCursorStepsOfAnIdThatAnotherProgramTookOverAreTakenBack) {
  WithScreen screen(true);
  const std::string dir = platform::currentWriteDirectory();
  const testsupport::OtherProgramChild child;
  const std::uint32_t other = child.pid();
  ASSERT_NE(other, 0u) << child.error();
  const std::string otherProgram = child.program();
  const struct {
    std::string owner;
    int count;
  } cases[] = {
      {std::to_string(other) + " -1 " + platform::currentExecutablePath(), 0},
      {std::to_string(other) + " -1 " + otherProgram, -1},
      {std::to_string(other) + " -1", -1},  // an earlier build's item: the id is all there is to ask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    ASSERT_TRUE(platform::updateMachineState(dir, "screen", [&](std::string& content, bool) {
      content = "cursor -1\ncursor-of " + c.owner + "\n";
      return true;
    }));
    EXPECT_EQ(platform::cursorDisplayCount(dir), c.count);
    // This process's own step is kept with its program and stays.
    EXPECT_EQ(platform::showCursor(false), c.count - 1);
    std::string content;
    ASSERT_TRUE(platform::readMachineState(dir, "screen", content));
    EXPECT_NE(content.find("cursor-of " + std::to_string(::getpid()) + " -1 " + platform::currentExecutablePath() + "\n"),
              std::string::npos)
        << content;
    EXPECT_EQ(platform::showCursor(true), c.count);
  }
}

// A bitmap file: headers, then `pixelBytes` bytes of pixels.
std::string bitmapFile(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                       std::size_t pixelBytes) {
  std::string b = "BM";
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
  };
  put(54 + pixelBytes, 4), put(0, 4), put(54, 4), put(40, 4);
  put(static_cast<std::uint32_t>(width), 4), put(static_cast<std::uint32_t>(height), 4), put(1, 2), put(bits, 2);
  put(compression, 4), put(pixelBytes, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  return b + std::string(pixelBytes, '\x11');
}

TEST(Screen, OnlyUncompressedBitmapsWhosePixelsFitAreLoaded) {
  struct Case {
    const char* what;
    std::string bytes;
    bool parsed;
    std::size_t pixelBytes;
  } cases[] = {
      {"32 bits", bitmapFile(3, 2, 32, 0, 24), true, 24},
      {"24-bit rows padded to 4 bytes", bitmapFile(3, 2, 24, 0, 24), true, 24},
      {"24-bit rows one byte short", bitmapFile(3, 2, 24, 0, 23), false, 0},
      {"top-down rows", bitmapFile(1, -2, 32, 0, 8), true, 8},
      {"compressed", bitmapFile(3, 2, 32, 1, 24), false, 0},
      {"8 bits", bitmapFile(4, 2, 8, 0, 8), false, 0},
      {"no rows", bitmapFile(3, 0, 32, 0, 0), false, 0},
      {"a width whose rows would overflow", bitmapFile(0x7FFFFFFF, 2, 32, 0, 24), false, 0},
      {"headers cut short", bitmapFile(3, 2, 32, 0, 24).substr(0, 40), false, 0},
      {"not a bitmap", "PK" + bitmapFile(3, 2, 32, 0, 24).substr(2), false, 0},
  };
  for (const Case& c : cases) {
    platform::Bitmap bitmap;
    EXPECT_EQ(platform::parseBitmapFile(c.bytes, bitmap), c.parsed) << c.what;
    EXPECT_EQ(bitmap.pixels.size(), c.pixelBytes) << c.what;
  }
}

TEST(Screen, AModulesBitmapResourceIsTheFileBesideIt) {
  WithScreen screen(true);
  testsupport::TempDir dir("screenmodule");
  const std::string saved = platform::currentDirectory();
  ASSERT_TRUE(platform::changeDirectory(dir.path));
  unsigned long error = 0;
  EXPECT_EQ(platform::moduleHandle("probebench.dll", &error), 0u);
  EXPECT_EQ(error, 126u);
  testsupport::writeTextFile(dir.file("libprobebench.so"), "");
  const platform::ModuleHandle module = platform::moduleHandle("probebench.dll", &error);
  ASSERT_NE(module, 0u);
  EXPECT_EQ(platform::moduleHandle("libprobebench.so"), module);
  platform::Bitmap bitmap;
  EXPECT_FALSE(platform::loadBitmap(module, 800, bitmap, &error));
  EXPECT_EQ(error, 1814u);
  testsupport::writeTextFile(dir.file("probebench.800.bmp"), "BM broken");
  EXPECT_FALSE(platform::loadBitmap(module, 800, bitmap, &error));
  EXPECT_EQ(error, 13u);
  testsupport::writeTextFile(dir.file("probebench.800.bmp"), bitmapFile(3, 2, 32, 0, 24));
  EXPECT_TRUE(platform::loadBitmap(module, 800, bitmap, &error));
  EXPECT_EQ(bitmap.width, 3);
  platform::changeDirectory(saved);
}

// A window that, once painted, sends itself its private message, then waits for a timer, then for keys:
// F1 ends it.
std::vector<std::string> loopSeen;
std::intptr_t loopProcedure(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  using platform::WindowMessage;
  switch (message) {
    case WindowMessage::paint:
      loopSeen.push_back("paint");
      platform::postWindowMessage(window, WindowMessage::user, 7, 0);
      return 0;
    case WindowMessage::user:
      loopSeen.push_back("user " + std::to_string(wParam));
      platform::setTimer(window, 3, 50);
      return 0;
    case WindowMessage::timer:
      loopSeen.push_back("timer " + std::to_string(wParam));
      platform::killTimer(window, 3);
      return 0;
    case WindowMessage::keyDown:
    case WindowMessage::keyUp:
      loopSeen.push_back(std::string(message == WindowMessage::keyDown ? "down " : "up ") + std::to_string(wParam) +
                         " scan " + std::to_string((lParam >> 16) & 0xFF));
      if (wParam == platform::virtualKeyF1) platform::destroyWindow(window);
      return 0;
    case WindowMessage::destroy:
      platform::postQuitMessage(4);
      return 0;
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}

TEST(ScreenMessageLoop, PostedMessagesTimersAndScriptedKeysReachTheWindowUntilItQuits) {
  WithScreen screen(true);
  loopSeen.clear();
  ASSERT_TRUE(platform::registerWindowClass("Loop", loopProcedure));
  const platform::WindowHandle window = platform::createWindow("Loop", "Loop", 0, 0, 640, 480);
  ASSERT_NE(window, 0u);
  // Keys wait while no window is shown; a line that is no key is dropped.
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), {{true, 0x37, 0x08}, {false, 0x37, 0x08}}));
  ASSERT_TRUE(platform::updateMachineState(platform::currentWriteDirectory(), platform::inputStateItem,
                                           [](std::string& content, bool) {
                                             content = "press 1\n" + content + "down 70 3b\ndown 41 1e\n";
                                             return true;
                                           }));
  platform::showWindow(window, true);
  platform::QueuedMessage message;
  int dispatched = 0;
  while (platform::getMessage(message)) {
    platform::dispatchMessage(message);
    ASSERT_LT(++dispatched, 100);
  }
  EXPECT_EQ(message.wParam, 4u);
  // Keys come before the paint; F1 ends the window before it is painted.
  EXPECT_EQ(loopSeen, (std::vector<std::string>{"down 55 scan 8", "up 55 scan 8", "down 112 scan 59"}));
  // The key after F1 stays for the next window.
  EXPECT_EQ(platform::pendingKeyInput(platform::currentWriteDirectory()).size(), 1u);
  EXPECT_FALSE(platform::quitPosted());
}

TEST(ScreenMessageLoop, AShownWindowIsPaintedThenHearsItsOwnMessageAndTimerBeforeTheKeys) {
  WithScreen screen(true);
  loopSeen.clear();
  ASSERT_TRUE(platform::registerWindowClass("Loop", loopProcedure));
  const platform::WindowHandle window = platform::createWindow("Loop", "Loop", 0, 0, 640, 480);
  platform::showWindow(window, true);
  platform::QueuedMessage message;
  // No key yet: paint, the private message, then the timer once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(platform::getMessage(message));
    platform::dispatchMessage(message);
  }
  EXPECT_EQ(loopSeen, (std::vector<std::string>{"paint", "user 7", "timer 3"}));
  // The key an operator types later ends the window.
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), {{true, 0x70, 0x3b}}));
  while (platform::getMessage(message)) platform::dispatchMessage(message);
  EXPECT_EQ(loopSeen.back(), "down 112 scan 59");
  EXPECT_TRUE(platform::pendingKeyInput(platform::currentWriteDirectory()).empty());
}

TEST(ScreenMessageLoop, KeyLinesRoundTripAndOthersAreNoKeys) {
  platform::KeyInput key;
  using platform::InputKind;
  platform::KeyInput right{false, 0, 0, InputKind::mouse};
  right.rightButton = true, right.x = 1023, right.y = 0;
  platform::KeyInput left{true, 0, 0, InputKind::mouse};
  left.x = 30, left.y = 65535;
  platform::KeyInput upArrow{true, 0x26, 0x48};
  upArrow.extended = true;
  for (const platform::KeyInput& k : {platform::KeyInput{true, 0x67, 0x47}, platform::KeyInput{false, 0x10, 0x2a},
                                      platform::KeyInput{true, 0, 0, InputKind::click, 2},
                                      platform::KeyInput{true, 0, 0, InputKind::focusLost}, right, left, upArrow}) {
    ASSERT_TRUE(platform::parseKeyInputLine(platform::keyInputLine(k), key)) << platform::keyInputLine(k);
    EXPECT_EQ(key.kind, k.kind);
    EXPECT_EQ(key.down, k.down);
    EXPECT_EQ(key.virtualKey, k.virtualKey);
    EXPECT_EQ(key.scanCode, k.scanCode);
    EXPECT_EQ(key.control, k.control);
    EXPECT_EQ(key.rightButton, k.rightButton);
    EXPECT_EQ(key.x, k.x);
    EXPECT_EQ(key.y, k.y);
    EXPECT_EQ(key.extended, k.extended);
  }
  for (const char* bad : {"", "down 37", "press 37 8", "down 37 8 9", "down 137 8", "down zz 8", "up 37 8 ", "click",
                          "click ", "click -1", "click 1x", "click 123456", "focus-lost ", "ldown 1", "ldown -1 2",
                          "rup 1 2 3", "lup 70000 1", "ldown  1 2", "mdown 1 2", "rdown 1 2 ", "down 26 ext", "down 26 48 ext ",
                          "down 26 48 e", "ldown 1 2 ext", "click 1 ext"})
    EXPECT_FALSE(platform::parseKeyInputLine(bad, key)) << bad;
}

// A window with a button and a text field, as an operator's dialog has them.
std::vector<std::string> dialogSeen;
std::intptr_t dialogProcedure(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                              std::intptr_t lParam) {
  using platform::WindowMessage;
  switch (message) {
    case WindowMessage::create:
      platform::createChildWindow(window, platform::buttonClass, "Pass", 1, 10, 250, 80, 24);
      platform::createChildWindow(window, platform::staticClass, "", 3, 350, 80, 50, 12);
      return 0;
    case WindowMessage::keyDown:
    case WindowMessage::sysKeyDown:
    case WindowMessage::keyUp:
    case WindowMessage::sysKeyUp: {
      const char* kind = message == WindowMessage::keyDown     ? "down"
                         : message == WindowMessage::sysKeyDown ? "sysdown"
                         : message == WindowMessage::keyUp      ? "up"
                                                                : "sysup";
      dialogSeen.push_back(std::string(kind) + " " + std::to_string(wParam));
      platform::setWindowText(platform::childWindow(window, 3), std::to_string(wParam));
      return 0;
    }
    case WindowMessage::killFocus:
      dialogSeen.push_back("killFocus");
      platform::injectKey({true, platform::virtualKeyEscape, 1});
      return 0;
    case WindowMessage::command:
      dialogSeen.push_back("command " + std::to_string(wParam) +
                           (static_cast<platform::WindowHandle>(lParam) == platform::childWindow(window, wParam) ? " from its button" : ""));
      platform::destroyWindow(window);
      return 0;
    case WindowMessage::destroy:
      platform::postQuitMessage(0);
      return 0;
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}

TEST(ScreenMessageLoop, ControlsClicksSystemKeysAndALostFocus) {
  WithScreen screen(true);
  dialogSeen.clear();
  ASSERT_TRUE(platform::registerWindowClass("Dialog", dialogProcedure));
  const platform::WindowHandle window = platform::createWindow("Dialog", "Dialog", 0, 0, 600, 300);
  const platform::WindowHandle field = platform::childWindow(window, 3);
  ASSERT_NE(field, 0u);
  EXPECT_EQ(platform::childWindow(window, 9), 0u);
  EXPECT_EQ(platform::createChildWindow(window, "edit", "", 4, 0, 0, 1, 1), 0u);
  EXPECT_EQ(platform::findWindow("static"), 0u);
  using platform::InputKind;
  // Alt, a key while it is held and F10 are system keys; the key another program took never arrives; a
  // click on a button no window has is nothing; the click on Pass brings the focus back.
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(),
                                       {{true, 0x41, 0x1e}, {true, 0x12, 0x38}, {true, 0x46, 0x21}, {false, 0x12, 0x38},
                                        {false, 0x46, 0x21}, {true, 0x79, 0x44}, {true, 0, 0, InputKind::focusLost},
                                        {true, 0x42, 0x30}, {true, 0, 0, InputKind::click, 7},
                                        {true, 0, 0, InputKind::click, 1}}));
  platform::showWindow(window, true);
  platform::QueuedMessage message;
  int dispatched = 0;
  while (platform::getMessage(message)) {
    platform::dispatchMessage(message);
    ASSERT_LT(++dispatched, 100);
  }
  EXPECT_EQ(dialogSeen, (std::vector<std::string>{"down 65", "sysdown 18", "sysdown 70", "sysup 18", "up 70",
                                                  "sysdown 121", "killFocus", "command 1 from its button"}));
  // The Escape the window made went to the program that had the focus: the screen state has it, the
  // window never heard it.
  const std::vector<std::string> seen = changes();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "key down 1b 1 injected"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "text " + std::to_string(field) + " 121"), seen.end());
  // The controls went with their window.
  EXPECT_EQ(platform::windowText(field), "");
  EXPECT_FALSE(platform::setWindowText(field, "x"));
  EXPECT_TRUE(platform::pendingKeyInput(platform::currentWriteDirectory()).empty());
}

TEST(ScreenMessageLoop, AWindowThatLosesTheFocusToAnotherOfItsProcessHearsSo) {
  WithScreen screen(true);
  dialogSeen.clear();
  ASSERT_TRUE(platform::registerWindowClass("Dialog", dialogProcedure));
  const platform::WindowHandle first = platform::createWindow("Dialog", "Dialog", 0, 0, 600, 300);
  const platform::WindowHandle second = platform::createWindow("Dialog", "Dialog", 0, 0, 600, 300);
  platform::setFocus(first);
  platform::setFocus(second);
  // The first made its Escape, which the second (now with the focus) takes as a key.
  EXPECT_EQ(dialogSeen, (std::vector<std::string>{"killFocus"}));
  platform::QueuedMessage message;
  ASSERT_TRUE(platform::getMessage(message));
  EXPECT_EQ(message.window, second);
  EXPECT_EQ(message.message, platform::WindowMessage::keyDown);
  EXPECT_EQ(message.wParam, platform::virtualKeyEscape);
  EXPECT_EQ((message.lParam >> 16) & 0xFF, 1);
}

// A frame with two targets of its own class, placed when it is sized.
std::vector<std::string> frameSeen;
platform::WindowHandle targets[2];
std::intptr_t targetProcedure(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                              std::intptr_t lParam) {
  using platform::WindowMessage;
  const std::string who = window == targets[0] ? "left " : "right ";
  if (message == WindowMessage::paint) frameSeen.push_back(who + "paint");
  if (message == WindowMessage::leftButtonDown || message == WindowMessage::rightButtonDown ||
      message == WindowMessage::leftButtonUp)
    frameSeen.push_back(who + (message == WindowMessage::rightButtonDown ? "rdown " : message == WindowMessage::leftButtonUp ? "lup " : "ldown ") +
                        std::to_string(platform::parameterX(lParam)) + "," + std::to_string(platform::parameterY(lParam)));
  return platform::defaultWindowProcedure(window, message, wParam, lParam);
}
std::intptr_t frameProcedure(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  using platform::WindowMessage;
  switch (message) {
    case WindowMessage::create:
      targets[0] = platform::createChildWindow(window, "Target", "", 1, 0, 0, 0, 0);
      targets[1] = platform::createChildWindow(window, "Target", "", 2, 0, 0, 0, 0);
      return 0;
    case WindowMessage::size: {
      const int w = platform::parameterX(lParam) / 5, h = platform::parameterY(lParam) / 5;
      frameSeen.push_back("size " + std::to_string(platform::parameterX(lParam)) + "x" + std::to_string(platform::parameterY(lParam)));
      platform::moveWindow(targets[0], 30, 0, w, h);
      platform::moveWindow(targets[1], platform::parameterX(lParam) - w, platform::parameterY(lParam) - h, w, h);
      return 0;
    }
    case WindowMessage::paint:
      frameSeen.push_back("frame paint");
      return 0;
    case WindowMessage::leftButtonDown:
      frameSeen.push_back("frame ldown " + std::to_string(platform::parameterX(lParam)) + "," +
                          std::to_string(platform::parameterY(lParam)));
      platform::destroyWindow(window);
      return 0;
    case WindowMessage::destroy:
      platform::postQuitMessage(0);
      return 0;
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}

TEST(ScreenMessageLoop, MouseButtonsReachTheControlUnderThePointInItsOwnCoordinates) {
  WithScreen screen(true);
  frameSeen.clear();
  ASSERT_TRUE(platform::registerWindowClass("Frame", frameProcedure));
  ASSERT_TRUE(platform::registerWindowClass("Target", targetProcedure));
  const platform::WindowHandle frame = platform::createWindow("Frame", "Frame", 0, 0, 0, 0);
  ASSERT_NE(targets[0], 0u);
  platform::moveWindow(frame, 0, 0, 640, 480);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(platform::windowPlace(targets[1], x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({512, 384, 128, 96}));
  auto button = [](bool down, bool right, int px, int py) {
    platform::KeyInput b{down, 0, 0, platform::InputKind::mouse};
    b.rightButton = right, b.x = px, b.y = py;
    return b;
  };
  // The frame is painted before its targets.
  platform::showWindow(frame, true);
  platform::QueuedMessage message;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(platform::getMessage(message));
    platform::dispatchMessage(message);
  }
  // A point beside both targets is the frame's; it ends the window.
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(),
                                       {button(true, false, 31, 1), button(false, false, 31, 1),
                                        button(true, true, 639, 479), button(true, false, 300, 200)}));
  int dispatched = 0;
  while (platform::getMessage(message)) {
    platform::dispatchMessage(message);
    ASSERT_LT(++dispatched, 100);
  }
  EXPECT_EQ(frameSeen, (std::vector<std::string>{"size 640x480", "frame paint", "left paint", "right paint", "left ldown 1,1",
                                                 "left lup 1,1", "right rdown 127,95", "frame ldown 300,200"}));
}

// The full-screen window of a test that keeps the operator's keys: maximised, it takes the screen; keys
// that report the extended-key flag carry it; when another program took the focus, bringing the window
// to the foreground takes it back, once.
TEST(ScreenMessageLoop, AMaximisedWindowTakesTheScreenAndTheForegroundBackWithExtendedKeysToldApart) {
  WithScreen screen(true);
  frameSeen.clear();
  ASSERT_TRUE(platform::registerWindowClass("Frame", frameProcedure));
  ASSERT_TRUE(platform::registerWindowClass("Target", targetProcedure));
  const platform::WindowHandle frame = platform::createWindow("Frame", "Frame", 10, 10, 100, 100);
  EXPECT_FALSE(platform::showWindowMaximised(frame));
  EXPECT_FALSE(platform::showWindowMaximised(targets[0] + 100));
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(platform::windowPlace(frame, x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 640, 480}));
  EXPECT_EQ(frameSeen, (std::vector<std::string>{"size 640x480"}));
  platform::KeyInput arrow{true, 0x26, 0x48}, keypad8{true, 0x26, 0x48};
  arrow.extended = true;
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(),
                                       {arrow, keypad8, {true, 0, 0, platform::InputKind::focusLost}, keypad8}));
  platform::QueuedMessage message;
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(platform::getMessage(message));
    if (message.message == platform::WindowMessage::paint) {
      --i;
      continue;
    }
    EXPECT_EQ(message.window, frame);
    keys.push_back(std::to_string(static_cast<int>(message.message)) + " " + std::to_string(message.lParam >> 24 & 1));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"2 1", "2 0", "11 0"}));  // key down twice, then the kill focus
  EXPECT_TRUE(platform::setForegroundWindow(frame));
  EXPECT_TRUE(platform::setForegroundWindow(frame));
  EXPECT_FALSE(platform::setForegroundWindow(targets[0]));
  do ASSERT_TRUE(platform::getMessage(message));
  while (message.message == platform::WindowMessage::paint);
  EXPECT_EQ(message.window, frame);
  EXPECT_EQ(message.message, platform::WindowMessage::keyDown);
  // What the screen shows: the maximised frame, the foreground taken back once, an inverted copy and a
  // coloured label as such.
  platform::Bitmap b;
  b.width = 1, b.height = 1, b.bitsPerPixel = 32, b.pixels = {1, 2, 3, 0};
  ASSERT_TRUE(platform::drawBitmap(frame, b, 2, 3, true));
  ASSERT_TRUE(platform::drawWindowText(frame, 4, 5, "Ctrl", 0x00FFFF, 0x0A0A0A));
  const std::string f = std::to_string(frame);
  std::vector<std::string> seen;
  for (const std::string& c : changes())
    if (c.find("window " + f) == 0 || c.find("picture " + f) == 0 || c.find("label " + f) == 0) seen.push_back(c);
  EXPECT_EQ(seen, (std::vector<std::string>{"window " + f + " shown 0,0 640x480", "window " + f + " foreground",
                                            "picture " + f + " 1x1x32 at 2,3 " + platform::bitmapDigest(b) + " inverted",
                                            "label " + f + " 4,5 [ffff00 on 0a0a0a] Ctrl"}));
}

}  // namespace
