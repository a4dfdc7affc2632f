// Any EDID value the registry may hold, read into the monitor identification test's buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/video/monitor/monsntest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto buffer = monitorid::edidBuffer(std::string(reinterpret_cast<const char*>(data), size));
  if (buffer.size() != monitorid::edidRoom) __builtin_trap();
  (void)monitorid::carriesIdentity(buffer);
  (void)monitorid::identityTextMatches(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
