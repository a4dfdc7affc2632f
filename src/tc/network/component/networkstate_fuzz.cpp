// The network component's state file from arbitrary bytes: read whole or refused, never past the data,
// never a port list sized by a damaged count.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/streams/ptstream.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/component/networktestcomponent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestComponent* component = nullptr;
    try {
        iptstream in(std::string(reinterpret_cast<const char*>(data), size), iptstream::memory);
        in.readPersistentPointer(component);
    } catch (...) {
    }
    delete component;
    NetworkPciSummary() = XmlObject();
    return 0;
}
