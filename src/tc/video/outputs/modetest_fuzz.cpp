// Any mode record the display settings may fill, labelled or left out by the mode sweep.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tc/video/outputs/modetest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ModeTest::DevMode record{};
  std::memcpy(record.data(), data, size < record.size() ? size : record.size());
  std::string label;
  if (ModeTest::Listable(record, label) && label.size() > 255) __builtin_trap();
  return 0;
}
