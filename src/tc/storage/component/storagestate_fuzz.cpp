// The storage component's state file from arbitrary bytes: read whole or refused, never past the data,
// never a list sized by a damaged count.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/streams/ptstream.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/discoverystate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StorageTestComponent* component = nullptr;
    try {
        iptstream in(std::string(reinterpret_cast<const char*>(data), size), iptstream::memory);
        in.readPersistentPointer(component);
    } catch (...) {
    }
    delete component;
    g_pciSummary = XmlObject();
    g_reservedObjects.clear();
    g_portAddresses.clear();
    g_claimedScsiPorts.clear();
    return 0;
}
