#include "tc/keyboard/windows/keypresswindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"
#include "tc/keyboard/device/kbdevice.h"
#include "tc/keyboard/device/keyboardtests.h"
#include "tc/keyboard/keyboardmachine.h"

namespace {

using platform::InputKind;
using platform::KeyInput;

KeyInput press(unsigned vk, unsigned scan) { return {true, vk, scan}; }
KeyInput release(unsigned vk, unsigned scan) { return {false, vk, scan}; }
KeyInput click(unsigned id) { return {true, 0, 0, InputKind::click, id}; }
const KeyInput focusLost{true, 0, 0, InputKind::focusLost};

std::vector<std::string> screenChanges() {
  std::vector<std::string> out;
  for (const platform::ScreenEvent& e : platform::screenEvents(platform::currentWriteDirectory())) out.push_back(e.what);
  return out;
}

// The texts the window's fields showed, in order ("text N <text>" without the handle).
std::vector<std::string> fieldTexts() {
  std::vector<std::string> out;
  for (const std::string& change : screenChanges())
    if (change.rfind("text ", 0) == 0) out.push_back(change.substr(change.find(' ', 5) + 1));
  return out;
}

struct KeypressWindow : ::testing::Test {
  KeypressWindow() { platform::resetWindowsForTests(); }
  ~KeypressWindow() override { platform::resetWindowsForTests(); }
  int run(const std::vector<KeyInput>& input) {
    EXPECT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), input));
    return runKeypressWindow();
  }
  keyboardtest::KeyboardMachine machine{{}};
};

TEST_F(KeypressWindow, VerdictsByTheOperatorsKeysAndClicks) {
  const struct {
    const char* name;
    std::vector<KeyInput> input;
    int verdict;
    std::size_t left;  // input the closed window did not take
  } cases[] = {
      {"a key then Pass", {press(0x41, 0x1e), release(0x41, 0x1e), click(keypressPassButton)}, 1, 0},
      {"Pass before a key keeps the window open", {click(1), press(0x41, 0x1e), click(1), press(0x42, 0x30)}, 1, 1},
      {"Pass before a key, then F1", {click(1), press(0x70, 0x3b), press(0x41, 0x1e)}, 1, 1},
      {"Fail closes at once", {click(keypressFailButton), click(1)}, 0, 1},
      {"a key then Fail", {press(0x41, 0x1e), click(2)}, 0, 0},
      {"F1 first", {press(0x70, 0x3b)}, 0, 0},
      {"a click on no button of it", {click(9), press(0x41, 0x1e), click(1)}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.input), c.verdict);
    EXPECT_EQ(platform::pendingKeyInput(platform::currentWriteDirectory()).size(), c.left);
    platform::updateMachineState(platform::currentWriteDirectory(), platform::inputStateItem, [](std::string& text, bool) {
      text.clear();
      return true;
    });
  }
}

TEST_F(KeypressWindow, EveryKeyMessageShowsItsKindAndBothCodes) {
  // Alt and F10 come as system keys and show like any other.
  EXPECT_EQ(run({press(0x41, 0x1e), release(0x41, 0x1e), press(0x12, 0x38), release(0x12, 0x38), press(0x79, 0x44),
                 click(1)}),
            1);
  EXPECT_EQ(fieldTexts(), (std::vector<std::string>{"Key Pressed", "0x1e", "0x41", "Key Released", "0x1e", "0x41",
                                                    "Key Pressed", "0x38", "0x12", "Key Released", "0x38", "0x12",
                                                    "Key Pressed", "0x44", "0x79"}));
  const std::vector<std::string> changes = screenChanges();
  for (const char* label : {"Press and release a key to test.", "Windows Msg", "Scan Code", "Windows Code"})
    EXPECT_NE(std::find_if(changes.begin(), changes.end(),
                           [&](const std::string& c) { return c.find(std::string(" ") + label) != std::string::npos && c.rfind("label ", 0) == 0; }),
              changes.end())
        << label;
  // Centred on the default machine's 1024 x 768 screen.
  EXPECT_NE(std::find_if(changes.begin(), changes.end(),
                         [](const std::string& c) { return c.rfind("window ", 0) == 0 && c.ends_with(" shown 212,234 600x300"); }),
            changes.end());
}

TEST_F(KeypressWindow, ALostFocusSendsEscapeToWhateverTookIt) {
  EXPECT_EQ(run({press(0x41, 0x1e), focusLost, click(1)}), 1);
  const std::vector<std::string> changes = screenChanges();
  const auto down = std::find(changes.begin(), changes.end(), "key down 1b 1 ext injected");
  ASSERT_NE(down, changes.end());
  EXPECT_NE(std::find(down, changes.end(), "key up 1b 1 ext injected"), changes.end());
  // The Escape went to the other program: the window showed only its own key.
  EXPECT_EQ(fieldTexts(), (std::vector<std::string>{"Key Pressed", "0x1e", "0x41"}));
}

TEST_F(KeypressWindow, ARetryStartsFailedWithNoKeySeen) {
  ASSERT_EQ(run({press(0x41, 0x1e), click(1)}), 1);
  // The second opening's Pass alone neither closes it nor carries the first verdict: F1 ends it failed.
  EXPECT_EQ(run({click(1), press(0x70, 0x3b)}), 1);
  EXPECT_EQ(run({press(0x70, 0x3b)}), 0);
}

TEST_F(KeypressWindow, TheTestPassesOnPassAndFailsAsKeypressFailed) {
  kbDevice device("kbDevice");
  KeypressTest test(&device);
  XmlObject command("<runTest/>");
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), {press(0x41, 0x1e), click(1)}));
  EXPECT_TRUE(test.DoRun(command));
  ASSERT_TRUE(platform::appendKeyInput(platform::currentWriteDirectory(), {click(2)}));
  try {
    test.DoRun(command);
    ADD_FAILURE() << "passed";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "Keypress failed");
  }
}

}  // namespace
