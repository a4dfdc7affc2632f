// The PCA field search on arbitrary images, of any size: a field is found or not, never read past the
// image, and a found field's data starts inside its half.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tc/sysman/i2c/eepromdevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::uint8_t tag : {4, 14, 15, 16, 17, 61}) {
    const pca::Field field = pca::FindTag(data, size, tag);
    if (!field.found) continue;
    const std::size_t end = tag == 4 || tag == 14 || tag == 16 ? 128 : 256;
    if (field.offset > end - 2 || field.offset >= size) std::abort();
    (void)pca::FieldText(data, size, field);
  }
  return 0;
}
