// The keypress window: for every key message it shows whether the key went down or up and its scan and
// virtual-key codes, until the operator clicks "Pass" (after at least one key went down) or "Fail",
// presses F1 or closes it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/multimedia/screen.h"

// Control ids of the window's buttons.
inline constexpr unsigned keypressPassButton = 1;
inline constexpr unsigned keypressFailButton = 2;

// Opens the window, runs its message loop until it closes and gives the verdict: 1 pass, 0 fail. Every
// opening starts failed with no key seen; without a display the window cannot open and the verdict is 0.
// `canceled`, when given, is asked every 500 ms and closes the window once the run is cancelled.
int runKeypressWindow(std::function<bool()> canceled = nullptr);

// Whatever took a test window's focus gets an Escape (extended key), so a menu or dialog that grabbed it
// closes again.
void sendEscapeToFocusTaker();

std::intptr_t keypressWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                 std::intptr_t lParam);
