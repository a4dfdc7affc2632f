// The full keyboard test's window: a picture of the keyboard filling the screen, one small window per key
// of the live key table (layouts/keytables.h), each marked as the operator presses it, until the operator
// clicks the picture's PASS or FAIL key (seen at the next 500 ms tick), the run is cancelled or two minutes
// pass.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/multimedia/screen.h"
#include "tc/keyboard/layouts/keytables.h"

// The layout the test builds, whatever its parameters ask.
inline constexpr std::uint32_t fullKeyboardLayout = 0x00100000;
// Ticks of the window's 500 ms timer before it closes by itself: two minutes.
inline constexpr std::uint32_t keyboardTickLimit = 240;

// One window at a time: the clicks, the ticks, the scan code shown last, the key windows (indexed like
// the live key table) and the bitmaps, label font and label offset chosen for the screen.
struct KeyboardWindowState {
  bool passClicked = false;
  bool failClicked = false;
  std::uint32_t ticks = 0;
  std::uint32_t lastScanCode = 0;
  platform::WindowHandle keyWindows[layoutSlots] = {};
  KeyBitmaps bitmaps;
  int labelOffset = 0;
  std::uintptr_t labelFont = 0;
  platform::ModuleHandle module = 0;
  // The run's cancel, seen at the next tick as a click is: the window closes, so the run ends in time to
  // give the operator's LEDs back.
  std::function<bool()> canceled;
};
extern KeyboardWindowState keyboardWindow;

// The main window's class and the key windows' class; the library's module for their bitmaps.
void registerKeyboardWindowClasses();
// The key bitmaps and sizes for the screen's width, and the label font (replacing the previous one).
void loadKeyBitmaps();
// Opens the main window maximised, runs its message loop until it is destroyed, then deletes the label
// font. Without a display no window opens.
void runKeyboardWindow();
// 1 when every key but the two click targets was pressed, PASS was clicked and FAIL was not; else 0.
int evaluateKeyboardTest();

std::intptr_t keyboardWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                 std::intptr_t lParam);
std::intptr_t keyWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                            std::intptr_t lParam);
