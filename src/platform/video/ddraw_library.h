// The DirectDraw library's stand-in ("DDRAW.DLL", the entry points of directdraw_layout.h) over the
// simulated adapters (video/ddraw_library.cpp).
#pragma once

#include "platform/process/library.h"

namespace platform {

StandInSymbols directDrawSymbols();

}  // namespace platform
