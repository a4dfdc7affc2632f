// The E-EDID reader over any bytes: it refuses or reads, never reads past them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/edid.h"
#include "platform/video/machine_video.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::EdidIdentity edid;
  std::string why;
  platform::readEdid(data, size, edid, why);
  platform::monitorModelOf(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
