// The NVRAM tag parser on arbitrary images: every search, read, write and checksum stays inside the
// image, whatever its records claim.
#include <cstddef>
#include <cstdint>

#include "tc/storage/arrays/qaci/vknvramparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFF) return 0;
  VKNvramParser parser(data, static_cast<int>(size));
  std::uint8_t buffer[256];
  for (std::uint8_t isLarge : {0, 1}) {
    for (std::uint8_t tag : {1, 2, 4, 13, 14, 15, 16}) {
      for (std::uint8_t subtag : {30, 60, 61, 62}) {
        std::uint16_t length = sizeof buffer;
        parser.GetTagData(isLarge, tag, subtag, buffer, length, 50);
        length = sizeof buffer;
        parser.GetZoningTagData(isLarge, tag, subtag, buffer, length, 0);
        std::uint16_t offset = 0;
        parser.GetTagLocation(isLarge, tag, subtag, offset, length);
        parser.SetTagData(isLarge, tag, subtag, buffer, 4);
      }
    }
  }
  parser.GetStoredChecksum();
  parser.UpdateChecksums();
  parser.UpdateFirstCopyChecksum();
  parser.CountEndTags();
  return 0;
}
