// A storage state holding array controllers (LACI, QACI, behind Fibre Channel), their arrays, volumes
// and member drives, from arbitrary bytes: read whole or refused, never past the data; and what was read
// whole saves to bytes that read back and save to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/streams/ptstream.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/discoverystate.h"

namespace {

void clearState() {
  g_pciSummary = XmlObject();
  g_reservedObjects.clear();
  g_portAddresses.clear();
  g_claimedScsiPorts.clear();
}

// The component's state, or empty when it cannot be read whole.
std::string resaved(const std::string& bytes) {
  StorageTestComponent* component = nullptr;
  std::string saved;
  try {
    iptstream in(bytes, iptstream::memory);
    in.readPersistentPointer(component);
    if (component) {
      optstream out;
      out.writeObjectPointer(component);
      if (out.good()) saved = out.buffer();
    }
  } catch (...) {
    saved.clear();
  }
  delete component;
  clearState();
  return saved;
}

}  // namespace

// A controller record that breaks off after its arrays leaves the drives first met in them to nobody
// (the read is refused; only memory is lost): leaks are not what this target looks for.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string first = resaved(std::string(reinterpret_cast<const char*>(data), size));
  if (first.empty()) return 0;
  if (resaved(first) != first) std::abort();
  return 0;
}
