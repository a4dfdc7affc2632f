#include "tc/keyboard/windows/keyboardwindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/input/keyboard_class.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"
#include "platform/os/clock.h"
#include "slowclock.h"
#include "tc/keyboard/device/kbdevice.h"
#include "tc/keyboard/device/keyboardtests.h"
#include "tc/keyboard/keyboardmachine.h"
#include "tc/keyboard/leds/kbcontrol.h"

namespace {

using keyboardtest::oneKeyboard;
using platform::InputKind;
using platform::KeyInput;

KeyInput key(bool down, const KeyState& k) {
  KeyInput input{down, k.virtualKey, k.scanCode};
  input.extended = k.extended != 0;
  return input;
}
KeyInput leftButton(int x, int y) {
  KeyInput b{true, 0, 0, InputKind::mouse};
  b.x = x, b.y = y;
  return b;
}
// On the default machine's 1024 x 768 screen the layout's FAIL and PASS keys are 47 x 46 at 736,450 and
// 822,450.
const KeyInput clickPass = leftButton(830, 460), clickFail = leftButton(745, 460);

int keyIndex(const char* label, std::uint32_t extended = 0) {
  for (std::uint32_t i = 0; i < liveKeyCount; ++i)
    if (std::strcmp(liveKeys[i].label, label) == 0 && liveKeys[i].extended == extended) return static_cast<int>(i);
  return -1;
}

// Every key of the picture pressed and released, but for those the skip names (by label and extended
// flag), in the layout's order.
std::vector<KeyInput> everyKey(const std::vector<std::pair<const char*, std::uint32_t>>& skip = {}) {
  loadKeyboardLayout(fullKeyboardLayout);
  std::vector<KeyInput> input;
  for (std::uint32_t i = 0; i + 2 < liveKeyCount; ++i) {
    const KeyState& k = liveKeys[i];
    bool skipped = k.scanCode == 0;
    for (const auto& [label, extended] : skip) skipped = skipped || (std::strcmp(k.label, label) == 0 && k.extended == extended);
    if (skipped) continue;
    input.push_back(key(true, k));
    input.push_back(key(false, k));
  }
  return input;
}

std::vector<KeyInput> operator+(std::vector<KeyInput> a, const std::vector<KeyInput>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The operator at the test's two prompts (OK each), and the progress the test reported.
struct Operator {
  static inline std::vector<std::string> prompts;
  static inline std::vector<unsigned> progress;
  static inline std::function<void()> atSecondPrompt;
  static char* reply(const char* text) {
    const std::string t = text;
    if (t.rfind("<diagUpdate", 0) == 0) {
      const unsigned percent = static_cast<unsigned>(std::atoi(XmlObject(t).getAttribute("percentComplete", "").c_str()));
      if (progress.empty() || progress.back() != percent) progress.push_back(percent);
      return nullptr;
    }
    if (t.rfind("<diagPrompt", 0) != 0) return nullptr;
    prompts.push_back(trimString(XmlObject(t).getText()));
    if (prompts.size() == 2 && atSecondPrompt) atSecondPrompt();
    const char answer[] = "<diagPromptReply value=\"0\"/>";
    char* copy = static_cast<char*>(std::malloc(sizeof answer));
    std::memcpy(copy, answer, sizeof answer);
    return copy;
  }
};

// The keyboard identified on a machine whose Num and Caps Lock are lit, with the library and its key
// pictures in the current directory as the host has them.
struct FullKeyboard : ::testing::Test {
  FullKeyboard() {
    platform::resetWindowsForTests();
    namespace fs = std::filesystem;
    fs::create_symlink(TYPINGBENCH_PATH, machine.dir.file("libtypingbench.so"));
    for (int id = 820; id <= 837; ++id) {
      const std::string name = "typingbench." + std::to_string(id) + ".bmp";
      fs::create_symlink(fs::path(OSTREL_BIN_DIR) / name, machine.dir.file(name));
    }
    machine.component.ID();
    keyboard = dynamic_cast<kbDevice*>(machine.component.DeviceList().front());
    machine.component.SetCallback(&Operator::reply);
    Operator::prompts.clear();
    Operator::progress.clear();
    Operator::atSecondPrompt = nullptr;
  }
  ~FullKeyboard() override { platform::resetWindowsForTests(); }
  // The run's verdict: "passed" or the failure's caption.
  std::string run(const std::vector<KeyInput>& input, const std::string& attributes = "retry=\"1\"") {
    platform::updateMachineState(platform::currentWriteDirectory(), platform::inputStateItem, [](std::string& text, bool) {
      text.clear();
      return true;
    });
    EXPECT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), input));
    KeyboardFullTest test(keyboard);
    XmlObject command("<runTest " + attributes + "/>");
    try {
      return test.DoRun(command) ? "passed" : "failed";
    } catch (const ZunError& error) {
      return error.caption;
    }
  }
  // The picture shown as a run opens it, its loop not yet running.
  platform::WindowHandle openPicture() {
    registerKeyboardWindowClasses();
    loadKeyBitmaps();
    keyboardWindow.labelOffset = chooseLabelOffset(keyboardWindow.bitmaps.screenWidth);
    keyboardWindow.ticks = 0;
    loadKeyboardLayout(fullKeyboardLayout);
    resetKeyPresses();
    const platform::WindowHandle main = platform::createWindow("Full Keyboard Test", "Full Keyboard Test", 0, 0, 0, 0);
    platform::showWindowMaximised(main);
    platform::setForegroundWindow(main);
    return main;
  }
  keyboardtest::KeyboardMachine machine{oneKeyboard(kbNumLock | kbCapsLock)};
  kbDevice* keyboard = nullptr;
};


// The window's 500 ms ticks and its two minutes run on a clock a hundred times faster, in a child.
TEST_F(FullKeyboard, EveryKeyThenPassPassesAndAnythingLessFails) {
  if (!testsupport::runsOnClock("0.01", "FullKeyboard.EveryKeyThenPassPassesAndAnythingLessFails")) return;
  loadKeyboardLayout(fullKeyboardLayout);
  const KeyState leftShift = liveKeys[keyIndex("Shft")];
  const KeyInput windowsKey{true, 0x5B, 0x5B}, windowsKeyUp{false, 0x5B, 0x5B};
  const struct {
    const char* name;
    std::vector<KeyInput> input;
    const char* verdict;
  } cases[] = {
      {"every key, then PASS", everyKey() + std::vector<KeyInput>{clickPass}, "passed"},
      {"every key, then FAIL", everyKey() + std::vector<KeyInput>{clickFail, clickPass}, "Full Keyboard Test failure"},
      {"Q never pressed", everyKey({{"Q", 0}}) + std::vector<KeyInput>{clickPass}, "Full Keyboard Test failure"},
      {"the keypad Enter never pressed", everyKey({{"", 1}}) + std::vector<KeyInput>{clickPass},
       "Full Keyboard Test failure"},
      // Shift counts on its release only.
      {"left Shift held, never released", everyKey({{"Shft", 0}}) + std::vector<KeyInput>{key(true, leftShift), clickPass},
       "Full Keyboard Test failure"},
      // Either Ctrl or Alt marks both of its pair.
      {"left Ctrl and left Alt only", everyKey({{"Ctrl", 1}, {"Alt", 1}}) + std::vector<KeyInput>{clickPass}, "passed"},
      {"right Ctrl and right Alt only", everyKey({{"Ctrl", 0}, {"Alt", 0}}) + std::vector<KeyInput>{clickPass}, "passed"},
      {"a Windows key is no key of the picture", everyKey() + std::vector<KeyInput>{windowsKey, windowsKeyUp, clickPass},
       "passed"},
      {"PASS alone", {clickPass}, "Full Keyboard Test failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.input), c.verdict);
    EXPECT_LT(keyboardWindow.ticks, 10u) << "closed at the tick after the click";
    EXPECT_TRUE(platform::pendingKeyInput(platform::currentWriteDirectory()).empty()) << "the window took every key";
  }
  // Nothing pressed and nothing clicked: the window closes by itself after two minutes.
  const std::uint64_t start = platform::scaledCountMs();
  EXPECT_EQ(run({}), "Full Keyboard Test failure");
  EXPECT_EQ(keyboardWindow.ticks, keyboardTickLimit);
  EXPECT_GE(platform::scaledCountMs() - start, 120000u);
}

TEST_F(FullKeyboard, ProgressPromptsAndTheLedsRestoredOnEveryWayOut) {
  if (!testsupport::runsOnClock("0.01", "FullKeyboard.ProgressPromptsAndTheLedsRestoredOnEveryWayOut")) return;
  const struct {
    const char* name;
    std::string attributes;
    bool pass, cancel;
    const char* verdict;
    std::vector<unsigned> progress;
    bool cancelInPicture = false;
  } cases[] = {
      {"one retry", "retry=\"1\"", true, false, "passed", {1, 100, 99, 100}},
      {"five retries", "retry=\"5\"", true, false, "passed", {1, 0, 99, 100}},
      {"no retry", "retry=\"0\"", true, false, "passed", {1, 100, 99, 100}},
      {"a retry that is no number", "retry=\"x5\"", true, false, "passed", {1, 100, 99, 100}},
      {"a retry past any integer", "retry=\"99999999999999999999\"", true, false, "passed", {1, 0, 99, 100}},
      {"no retry attribute", "", true, false, "passed", {1, 100, 99, 100}},
      {"failed", "retry=\"1\"", false, false, "Full Keyboard Test failure", {1}},
      // The cancel answers the question with nothing: the run ends there, the picture never opens.
      {"cancelled at the second question", "retry=\"1\"", true, true, "Test cancelled by user", {1}},
      // Cancelled while the picture waits for keys: it closes at its next tick, long before its two minutes.
      {"cancelled in the picture", "retry=\"1\"", false, false, "Test cancelled by user", {1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kbControl(keyboard->devicePath).SetIndicators(kbNumLock | kbCapsLock);
    Operator::prompts.clear();
    Operator::progress.clear();
    KeyboardFullTest* running = nullptr;
    Operator::atSecondPrompt = [&] {
      if (c.cancel && running) running->Cancel();
    };
    platform::updateMachineState(platform::currentWriteDirectory(), platform::inputStateItem, [](std::string& text, bool) {
      text.clear();
      return true;
    });
    ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(),
                                         (c.pass ? everyKey() : std::vector<KeyInput>{}) +
                                             (c.cancelInPicture ? std::vector<KeyInput>{} : std::vector<KeyInput>{clickPass})));
    KeyboardFullTest test(keyboard);
    running = &test;
    XmlObject command("<runTest " + c.attributes + "/>");
    // The LEDs go off while the picture is up.
    std::atomic<bool> done{false}, sawOff{false};
    std::thread watcher([&] {
      while (!done) {
        if (platform::sim::keyboardLeds(0).bits == 0) {
          sawOff = true;
          if (c.cancelInPicture) test.Cancel();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::string verdict;
    try {
      verdict = test.DoRun(command) ? "passed" : "failed";
    } catch (const ZunError& error) {
      verdict = error.caption;
    }
    done = true;
    watcher.join();
    EXPECT_EQ(sawOff.load(), !c.cancel) << "the LEDs go off while the picture is up, and only then";
    const std::uint32_t lit = platform::sim::keyboardLeds(0).bits;
    EXPECT_EQ(verdict, c.verdict);
    if (c.cancelInPicture) {
      EXPECT_LT(keyboardWindow.ticks, 10u) << "closed at the tick after the cancel";
    }
    EXPECT_EQ(Operator::progress, c.progress);
    EXPECT_EQ(Operator::prompts,
              (std::vector<std::string>{"Please press the buttons displayed on the screen. To finish the test, move the "
                                        "mouse to the 'PASS'/'FAIL' button and click the left mouse button",
                                        "Click OK to begin the test. You have 2 minutes to complete the test."}));
    EXPECT_EQ(lit, static_cast<std::uint32_t>(kbNumLock | kbCapsLock)) << "the LEDs shown before, restored";
  }
}

// A key's window shows its cap plain while untouched, inverted once pressed, and its label in the held-down
// colours with its scan code while its count is odd; the picture's panel never changes.
TEST_F(FullKeyboard, AKeyShowsUntouchedPressedOrHeldDown) {
  const platform::WindowHandle main = openPicture();
  ASSERT_NE(main, 0u);
  auto digest = [](unsigned id) {
    platform::Bitmap b;
    EXPECT_TRUE(platform::loadBitmap(keyboardWindow.module, id, b)) << id;
    return std::to_string(b.width) + "x" + std::to_string(b.height) + "x24 at 0,0 " + platform::bitmapDigest(b);
  };
  int panel = -1;
  for (std::uint32_t i = 0; i < liveKeyCount; ++i)
    if (liveKeys[i].sizeClass == keyLogo) panel = static_cast<int>(i);
  const int a = keyIndex("A"), shift = keyIndex("Shift");
  ASSERT_GE(panel, 0);
  const std::string held = "[ffff00 on 0a0a0a] ";
  const struct {
    const char* name;
    int key;
    std::uint32_t count;
    std::vector<std::string> drawn;  // "picture ..." and "label ..." without the window's handle
  } cases[] = {
      {"A untouched", a, 0, {"picture " + digest(820), "label 10,10 A"}},
      {"A down and up", a, 2, {"picture " + digest(820) + " inverted", "label 10,10 A"}},
      {"A held down", a, 1, {"picture " + digest(820) + " inverted", "label 10,10 " + held + "A", "label 34,32 " + held + "1e"}},
      {"right Shift pressed and released once", shift, 1,
       {"picture " + digest(821) + " inverted", "label 10,10 " + held + "Shift", "label 77,32 " + held + "36"}},
      {"Esc pressed twice, held the third time", keyIndex("Esc"), 3,
       {"picture " + digest(820) + " inverted", "label 10,10 " + held + "Esc", "label 34,32 " + held + "1"}},
      {"the panel", panel, 1, {"picture " + digest(824)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.key, 0);
    liveKeys[c.key].pressCount = c.count;
    const platform::WindowHandle window = keyboardWindow.keyWindows[c.key];
    const std::size_t before = platform::screenEvents(platform::currentWriteDirectory()).size();
    platform::sendWindowMessage(window, platform::WindowMessage::paint, 0, 0);
    const std::vector<platform::ScreenEvent> events = platform::screenEvents(platform::currentWriteDirectory());
    std::vector<std::string> drawn;
    const std::string handle = " " + std::to_string(window) + " ";
    for (std::size_t i = before; i < events.size(); ++i) {
      std::string what = events[i].what;
      const std::size_t at = what.find(handle);
      if (at != std::string::npos) what.erase(at, handle.size() - 1);
      drawn.push_back(what);
    }
    EXPECT_EQ(drawn, c.drawn);
  }
  platform::destroyWindow(main);
}

// Another program's window took the focus: whatever it is gets an Escape press and release, and the
// picture takes the foreground back at its next tick.
TEST_F(FullKeyboard, ALostFocusSendsEscapeAndTheNextTickTakesTheForegroundBack) {
  const platform::WindowHandle main = openPicture();
  ASSERT_NE(main, 0u);
  auto untilTick = [] {
    platform::QueuedMessage message;
    do {
      ASSERT_TRUE(platform::getMessage(message));
      platform::dispatchMessage(message);
    } while (message.message != platform::WindowMessage::timer);
  };
  // The first tick, once the picture is painted, finds the window in the foreground.
  untilTick();
  // What the screen shows after the last event before the focus went: a clock reading would also take
  // in the first paint when it falls in the same millisecond, and the screen keeps only its latest
  // events, so their count says nothing.
  const std::vector<platform::ScreenEvent> before = platform::screenEvents(platform::currentWriteDirectory());
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), {{true, 0, 0, InputKind::focusLost}}));
  untilTick();
  EXPECT_EQ(keyboardWindow.ticks, 2u);
  const std::vector<platform::ScreenEvent> events = platform::screenEvents(platform::currentWriteDirectory());
  std::size_t from = 0;
  if (!before.empty())
    for (std::size_t i = events.size(); i-- > 0;)
      if (events[i].atMs == before.back().atMs && events[i].what == before.back().what) {
        from = i + 1;
        break;
      }
  std::vector<std::string> seen;
  for (std::size_t i = from; i < events.size(); ++i) seen.push_back(events[i].what);
  EXPECT_EQ(seen, (std::vector<std::string>{"key down 1b 1 ext injected", "key up 1b 1 ext injected",
                                            "window " + std::to_string(main) + " foreground"}));
  platform::destroyWindow(main);
}

// The key windows take their sizes from the layout tables: the library's pictures must be of those sizes.
TEST_F(FullKeyboard, EveryKeyPictureBesideTheLibraryHasItsKeysSize) {
  registerKeyboardWindowClasses();
  ASSERT_NE(keyboardWindow.module, 0u);
  for (unsigned id = 820; id <= 837; ++id) {
    platform::Bitmap picture;
    unsigned long error = 0;
    ASSERT_TRUE(platform::loadBitmap(keyboardWindow.module, id, picture, &error)) << id << " error " << error;
    const KeySize size = keyBitmapSize(static_cast<int>(id));
    EXPECT_EQ(std::to_string(picture.width) + "x" + std::to_string(picture.height),
              std::to_string(size.width) + "x" + std::to_string(size.height))
        << id;
  }
}

TEST_F(FullKeyboard, TheCatalogEntryOffersTheRetryCountAndTheLayoutChoices) {
  KeyboardFullTest test(keyboard);
  const XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("name", ""), "keyboardFullTest");
  std::vector<std::string> parameters;
  for (const XmlObject* p : entry.selectNodes("parameter", ""))
    parameters.push_back(p->getAttribute("name", "") + " " + p->getAttribute("caption", "") + " " +
                         p->getAttribute("type", "") + " " + p->getAttribute("defaultValue", ""));
  // The framework's own retries, then the test's.
  EXPECT_EQ(parameters, (std::vector<std::string>{"retries Retries int 1", "retry Retry int 1", "fullKeyboardTest Full bool 1",
                                                  "compactKeyboardTest Compact bool 0",
                                                  "twowinkeys Two Windows Keys bool 0", "onewinkey One Windows Key bool 0",
                                                  "zerowinkey No Windows Key bool 0",
                                                  "programmablekey Programmable Key bool 0",
                                                  "easyaccesskey Easy Access Key bool 0"}));
  // The retry count's range, its attributes in the catalog's order.
  EXPECT_NE(entry.toString().find("<parameter name=\"retry\" caption=\"Retry\" description=\"Retry\" min=\"0\" "
                                  "max=\"100\" type=\"int\" defaultValue=\"1\"/>"),
            std::string::npos)
      << entry.toString();
}

}  // namespace
