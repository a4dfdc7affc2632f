// A drive's STORAGE_DEVICE_DESCRIPTOR reply from arbitrary bytes: its texts are read only within the
// reply, whatever offsets and lengths it claims.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tc/storage/discovery/removablediscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-sized copy, so any read past the reply is caught.
  std::vector<std::uint8_t> reply(data, data + size);
  auto descriptor = readStorageDeviceDescriptor(reply.data(), static_cast<std::uint32_t>(reply.size()));
  if (descriptor) {
    volatile std::size_t total = 0;
    for (const auto* text : {&descriptor->vendor, &descriptor->product, &descriptor->revision})
      if (*text) total = total + (*text)->size();
  }
  return 0;
}
