// The storage component's count of tape drives numbered so far: zero when the library loads, never
// reset, advanced before its new value numbers a drive (the optical drives' count is
// setupapidrives.h's).
#pragma once

#include <cstdint>

inline std::uint32_t tapeDriveCounter = 0;
