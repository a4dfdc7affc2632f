// libFuzzer target for the SMBIOS table walk: the input is a structure table, decoded structure by
// structure at three versions as the firmware and WMI sources walk it. The table lies in a buffer of
// its exact size, so any read past it is a finding, and so is a step that does not move on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vm/smbios/smbiosstructure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = std::make_unique<std::uint8_t[]>(size ? size : 1);
  if (size) std::memcpy(table.get(), data, size);
  const std::uint8_t* end = table.get() + size;
  static const std::uint8_t versions[][2] = {{2, 0}, {2, 8}, {3, 2}};
  for (const auto& version : versions) {
    setSmbiosVersion(version[0], version[1]);
    XmlObject smbios;
    smbios.setName("structure");
    for (const std::uint8_t* position = table.get(); position < end;) {
      const std::uint8_t* next = DecodeSmbiosStructure(position, end, smbios);
      if (next <= position || next > end) std::abort();
      position = next;
    }
    (void)smbios.toString();
  }
  return 0;
}
