// The serial component's state file from arbitrary bytes: read whole or refused, never past the data, and
// a restored port has no open COM port until it opens one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/streams/ptstream.h"
#include "tc/serial/ports/serialdevice.h"
#include "tc/serial/ports/serialfactory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SerialTestComponent* component = nullptr;
  try {
    iptstream in(std::string(reinterpret_cast<const char*>(data), size), iptstream::memory);
    in.readPersistentPointer(component);
  } catch (...) {
  }
  if (component)
    for (Device* device : component->DeviceList())
      if (auto* port = dynamic_cast<WinSerialDevice*>(device); port && port->IsOpen()) std::abort();
  delete component;
  return 0;
}
