// The storage component's shared drive counters: zero when the library loads, never reset, each
// advanced before its new value numbers a drive.
#pragma once

#include <cstdint>

inline std::uint32_t tapeDriveCounter = 0;
inline std::uint32_t opticalDriveCount = 0;
inline std::uint32_t scsiSasDiskCounter = 0;
inline std::uint32_t sataDiskCounter = 0;
