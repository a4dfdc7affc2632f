// The pointer test's window: a full-screen frame with two targets, the left to be pressed twice with the
// left button and the right twice with the right button, closed by its 500 ms timer once both are done,
// once the run is cancelled, or after 60 ticks without.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/multimedia/screen.h"

enum PointerWindowResult { pointerBothDone = 1, pointerLeftNotDone = 2, pointerRightNotDone = 3 };

// Runs the window to its end. A window that cannot be made ends at once as a left-button failure.
// `canceled`, asked at every tick, closes the window at the tick after the run's cancel.
int runPointerWindow(std::function<bool()> canceled = nullptr);

std::intptr_t pointerFrameProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                               std::intptr_t lParam);
std::intptr_t pointerTargetProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                std::intptr_t lParam);
