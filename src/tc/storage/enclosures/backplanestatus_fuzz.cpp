// An enclosure's diagnostic inquiry buffer and element replies, whatever they claim: nothing is decoded
// past the bytes given. The first byte picks the element type, the next two the claimed count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/storage/enclosures/qacibackplane.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  // Copied to a buffer of exactly that size, so a read past it is caught.
  const std::vector<std::uint8_t> bytes(data, data + size);
  XmlObject xml("<device/>");
  for (int type = 0; type <= 9; ++type) backplanestatus::AddFirmwareRevisions(xml, type, bytes.data(), bytes.size());
  backplanestatus::AddAsicRevisions(xml, bytes.data(), bytes.size());
  if (size >= 3) {
    const std::uint8_t types[] = {2, 3, 4};
    const std::size_t count = data[1] | data[2] << 8;
    const std::vector<std::uint8_t> elements(data + 3, data + size);
    backplanestatus::AddElements(xml, types[data[0] % 3], elements.data(), count, elements.size());
  }
  return 0;
}
