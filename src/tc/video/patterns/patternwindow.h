// The window procedure's shared steps of the pattern tests.
#pragma once

#include <cstdint>

#include "platform/multimedia/screen.h"
#include "platform/video/raster/gdi.h"
#include "tc/video/patterns/patterntest.h"

// The capture of a painted window, its failure logged.
void capturePattern(platform::WindowHandle window, const DisplayNow& display, const char* captureName);
// The checksum step (the private message): the verdict held to the store, then the window ends.
void checksumStep(PatternRunState& state, std::uint32_t testCode, platform::WindowHandle window);
// The messages every member answers alike: destroy, the key check of one number, the checksum step;
// -1 for a message the member answers itself.
std::intptr_t commonPatternMessage(PatternRunState& state, std::uint32_t testCode, platform::WindowHandle window,
                                   platform::WindowMessage message, std::uintptr_t wParam, std::intptr_t lParam);
