// The full-screen picture window of the video capture test: the window class "ShowBmp", whose window
// paints a bitmap resource of the component library at the top-left corner of the primary screen.
#pragma once

#include <cstdint>

#include "platform/multimedia/screen.h"

// The resource id of the video capture test's picture.
inline constexpr unsigned dvcPictureResource = 800;

// Opens the window showing the bitmap resource and hides the mouse cursor; no window (0) when the class
// cannot be registered (it still is from an earlier use in this process, or there is no display).
platform::WindowHandle ShowBmpWindow(unsigned resourceId);
// The window procedure of "ShowBmp". The window gives the cursor it hid back when it is destroyed.
std::intptr_t ShowBmpWndProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                             std::intptr_t lParam);
