// Host kernels' version records as a host description gives them ("6.1.0-18-amd64": 6, 1, 0, its
// release beside them), from the 3 series to a 7: every version gate takes one path for all of them.
#pragma once

#include <vector>

#include "platform/windows/os_version.h"

namespace testsupport {

inline std::vector<platform::OsVersionInfo> hostKernelRecords() {
  const struct {
    const char* release;
    std::uint32_t major, minor;
  } kernels[] = {{"3.10.0-1160.el7.x86_64", 3, 10}, {"4.19.0-27-amd64", 4, 19}, {"5.10.0-28-amd64", 5, 10},
                 {"6.1.0-18-amd64", 6, 1}, {"7.0.0-1-amd64", 7, 0}};
  std::vector<platform::OsVersionInfo> records;
  for (const auto& k : kernels) {
    platform::OsVersionInfo record;
    record.major = k.major;
    record.minor = k.minor;
    record.build = 0;
    record.release = k.release;
    records.push_back(record);
  }
  return records;
}

}  // namespace testsupport
