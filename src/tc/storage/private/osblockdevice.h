// Block access through the operating system's file interface on a device path, as the OS block device
// (the optical drive's base) and the IDE block devices use it: READ CAPACITY through the buffered
// pass-through, whole-block reads and writes at an offset, the readiness check and the capacity text.
// The device object that carries a path and counts errors is built on these with the device classes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace storageio {

inline constexpr std::uint32_t osBlockSize = 2048;

// The number of blocks READ CAPACITY(10) reports (its last address plus one: callers take it as an
// exclusive bound); 0 when the path cannot be opened or the request fails.
std::uint64_t osBlockReadCapacity(const std::string& path);
// Empty for 0 blocks; "%.1f Gbytes" from one gigabyte (2^30 bytes) up, else "%.0f Mbytes" of the
// gigabyte fraction times 1000; the units translated.
std::string osBlockCapacityText(std::uint64_t blockCount, std::uint32_t blockSize);
// Reads (mode 0; a null buffer discards) or writes (mode 1) `count` blocks at `startBlock` and answers
// the count. Throws ZunError "Driver Open Failed in AccessDevice", "Could not seek block", "Could not
// read block" or "Could not write block" (text "<path>: <error code>"); any other mode is "Invalid
// Access Mode" before any I/O.
std::uint16_t osBlockAccess(const std::string& path, std::int32_t mode, std::uint64_t startBlock, std::uint16_t count,
                            std::uint8_t* buffer, std::uint32_t blockSize = osBlockSize);
// The IDE devices' block access: the same steps with a byte count, the failure text telling the
// system's message, the bytes wanted and the address.
void IdeAccessDevice(const std::string& drivePath, std::int32_t mode, std::uint64_t blockAddress,
                     std::uint32_t byteCount, std::uint32_t blockSize, std::uint8_t* buffer);
// Up to two tries of `readBlockZero` (a throw is a failed try), waiting `waitMs` after each failure.
bool osBlockReadinessCheck(const std::function<void()>& readBlockZero, std::uint32_t waitMs);

}  // namespace storageio
