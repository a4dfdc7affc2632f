// The example disk controller "\\.\ExampleDisk", the device of the author's guide: the example
// component finds its disks through it. Requests and answers are the records below, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace exampledisk {

inline constexpr const char* deviceName = "\\\\.\\ExampleDisk";

// No request bytes; answers DiskCount.
inline constexpr std::uint32_t ioctlGetDiskCount = 0x00072000;
// DiskInfoRequest in, DiskInfo out. An index at or beyond the count is an invalid parameter.
inline constexpr std::uint32_t ioctlGetDiskInfo = 0x00072004;

inline constexpr std::uint32_t healthGood = 0;
inline constexpr std::uint32_t healthFailing = 1;

inline constexpr std::size_t modelSize = 40;

#pragma pack(push, 1)

struct DiskCount {
  std::uint32_t count;
};

struct DiskInfoRequest {
  std::uint32_t index;
};

struct DiskInfo {
  std::uint32_t index;
  std::uint32_t health;   // healthGood or healthFailing
  std::uint64_t blocks;
  char model[modelSize];  // NUL-padded; a model of modelSize characters has no NUL
};

#pragma pack(pop)

static_assert(sizeof(DiskCount) == 4);
static_assert(sizeof(DiskInfoRequest) == 4);
static_assert(sizeof(DiskInfo) == 56);

}  // namespace exampledisk
