// A font of a face at a size in tenths of a point, scaled to the device's resolution, as the on-screen
// tests (video, keyboard, pointer) draw their prompts. Needs the drawing layer (platform/video/raster):
// only the components that draw link it.
#pragma once

#include "platform/video/raster/gdi.h"

// Attribute bits: 1 bold, 2 italic, 4 underline, 8 strike-out. With useLogicalResolution the device's
// logical pixels per inch, else its physical size. 0 when the context cannot make it.
platform::gdi::Object CreateScaledFont(platform::gdi::DeviceContext dc, const char* faceName, int deciPointHeight,
                                       int deciPointWidth, unsigned attributes, bool useLogicalResolution);
