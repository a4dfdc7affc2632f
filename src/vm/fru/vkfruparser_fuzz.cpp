// Hostile EEPROM bytes for the FRU decoder: the sizing helpers, then both documents on fresh parsers,
// written out as text and read back, as the mezzanine reader does. Statuses are expected; reads outside
// the input, crashes, hangs and text that does not read back are not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "vm/fru/vkfruparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size > 4096 ? 4096 : size);
  if (length >= 8) {
    VKFruParser sizing;
    int index = 0;
    const std::uint32_t last = sizing.FindLastArea(data, index);
    if (last > FRU_MAX_SIZE || index < 0 || index > 5) __builtin_trap();
    (void)sizing.CheckFruHeader(data, length);
  }
  for (int section : {0, 5}) {
    VKFruParser parser;
    parser.deviceName = "MEZZ1";
    const std::string text = parser.GetFruXml(data, length, section, section == 0).toString();
    try {
      XmlObject reread(text);
    } catch (const std::exception&) {
      __builtin_trap();
    }
  }
  return 0;
}
