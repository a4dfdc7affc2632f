// The plug-and-play id scan over any text: it reads what the text gives, never past it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/video/discovery/videoinformation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const PnpIdentifiers ids = ScanPnpDeviceId(text.c_str());
  // Four hexadecimal digits at most, eight for the subsystem, two for the revision.
  if (ids.vendorId > 0xFFFF || ids.deviceId > 0xFFFF || ids.revision > 0xFF) __builtin_trap();
  return 0;
}
