// The management-processor component's state file from arbitrary bytes: read whole or refused, never past
// the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/streams/ptstream.h"
#include "tc/qrb/component/qrbtestcomponent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QRBTestComponent* component = nullptr;
  try {
    iptstream in(std::string(reinterpret_cast<const char*>(data), size), iptstream::memory);
    in.readPersistentPointer(component);
  } catch (...) {
  }
  delete component;
  return 0;
}
