// libFuzzer target for the SMBIOS table walk: the input is a structure table, decoded structure by
// structure at three versions as the firmware and WMI sources walk it. The table lies in a buffer of
// its exact size, so any read past it is a finding, and so is a step that does not move on, and so is
// a text written straight by the decoders that differs from what their elements write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <string>

#include "vm/smbios/smbiosstructure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = std::make_unique<std::uint8_t[]>(size ? size : 1);
  if (size) std::memcpy(table.get(), data, size);
  const std::uint8_t* end = table.get() + size;
  static const std::uint8_t versions[][2] = {{2, 0}, {2, 8}, {3, 2}};
  for (const auto& version : versions) {
    setSmbiosVersion(version[0], version[1]);
    std::string texts[2];
    for (int written = 0; written < 2; ++written) {
      XmlObject smbios;
      smbios.setName("structure");
      SmbiosTextSink sink{&texts[written], &smbios};
      if (written) smbiosTextSink() = &sink;
      for (const std::uint8_t* position = table.get(); position < end;) {
        const std::uint8_t* next = DecodeSmbiosStructure(position, end, smbios);
        if (next <= position || next > end) std::abort();
        writeChildrenToSmbiosTextSink(smbios);
        position = next;
      }
      smbiosTextSink() = nullptr;
      for (const XmlObject& child : smbios.getChildren()) child.appendTo(texts[written]);
    }
    // An error element's clock time may differ between the two walks.
    for (std::string& text : texts)
      for (std::size_t at = text.find(" time=\""); at != std::string::npos; at = text.find(" time=\"", at + 1)) {
        const std::size_t end = text.find('"', at + 7);
        if (end == std::string::npos) break;
        text.erase(at + 7, end - (at + 7));
      }
    if (texts[0] != texts[1]) std::abort();
  }
  return 0;
}
