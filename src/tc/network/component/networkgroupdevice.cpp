#include "tc/network/component/networkgroupdevice.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/text/translator.h"

ZUN_REGISTER_PERSISTENT(NetworkPort);
ZUN_REGISTER_PERSISTENT(NetworkGroupDevice);

namespace {
// More ports than any server has: a count beyond it is a damaged state file.
constexpr std::uint64_t maxPorts = 4096;
}  // namespace

std::string BuildPciIdKey(const NetworkDevice& device) {
    return device.vendorId + device.deviceId + device.subVendorId + device.subDeviceId;
}

bool PortOrderLess(const NetworkPort& a, const NetworkPort& b) {
    int slotA = std::atoi(a.GetSlotNumber().c_str()), slotB = std::atoi(b.GetSlotNumber().c_str());
    if (slotA != slotB) return slotA < slotB;
    if (a.GetPciIdKey() != b.GetPciIdKey()) return std::strcmp(a.GetPciIdKey().c_str(), b.GetPciIdKey().c_str()) < 0;
    return std::strcmp(a.GetMacAddress().c_str(), b.GetMacAddress().c_str()) < 0;
}

NetworkPort::NetworkPort(const NetworkDevice& adapter) : device(adapter), pciIdKey(BuildPciIdKey(adapter)) {}

void NetworkPort::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        stream.output().writeObject(device);
        stream.output().writeString(caption);
        stream.output().writeString(pciIdKey);
    } else {
        stream.input().readObject(device);
        stream.input().readString(caption);
        stream.input().readString(pciIdKey);
    }
}

void NetworkPort::Assign(const Persistent& other) { assignSameClass(this, other); }

NetworkGroupDevice::NetworkGroupDevice(const std::list<NetworkPort>& list, const std::string& name, bool makeUnique)
    : Device(name, makeUnique), ports(list) {}

void NetworkGroupDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeUInt64(ports.size());
        for (const NetworkPort& port : ports) stream.output().writeObject(port);
        return;
    }
    // The stream's list reader reads each port into a scratch copy whose index it forgets afterwards: a
    // later record naming that port must not reach a dead local.
    ports.clear();
    stream.input().readValueVector(ports);
    // A standard error, as the stream's own, so the component's loader names the damaged file.
    if (ports.size() > maxPorts) throw std::runtime_error("network group with too many ports");
}

void NetworkGroupDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void NetworkGroupDevice::DoID(XmlObject& element, bool) {
    element.setStringAttribute("category",
                               getLocalizedString("Communication") + "|" + getLocalizedString("Network Controller(s)"));
}
