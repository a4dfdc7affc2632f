// Reads arbitrary bytes as a streamed configuration tree, by value and through a pointer: a damaged
// state file must be refused with an error, never crash, hang or exhaust memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    iptstream in(bytes, iptstream::memory);
    XmlObject node;
    in.readObject(node);
    // Writing what was read uses the rebuilt levels (a stored one would set every line's indentation).
    (void)node.toString();
  } catch (const std::runtime_error&) {
  }
  {
    iptstream in(bytes, iptstream::memory);
    XmlObject* node = nullptr;
    try {
      in.readObjectPointer(node);
    } catch (const std::runtime_error&) {
      // The stream freed the object it made for the failed record.
      if (node) __builtin_trap();
    }
    delete node;
  }
  return 0;
}
