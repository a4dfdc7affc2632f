// The texts of keydefinitions.txt and keyboardlayouts.txt, compiled into the library by the build.
#pragma once

extern const char keyDefinitionsText[];
extern const char keyboardLayoutsText[];
