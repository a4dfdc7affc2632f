/*
 * Discovers the machine's network adapters and reports them as XML, with one element per adapter,
 * a group element for their ports and error elements for adapters that could not be described.
 * ID() refreshes the shared PCI summary, enumerates adapters into the component's device set,
 * orders them by PCI location and copies each into a NetworkPort. The ports are then sorted by
 * slot and card to be numbered, and become the group device. The PCI summary is state outside the
 * component, yet it is saved and restored with it.
 */
#include "tc/network/component/networktestcomponent.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <tuple>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/network/machine_network.h"
#include "tc/network/adapters/networkadapters.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/component/networkgroupdevice.h"
#include "vm/hardware/hardwaresummary.h"

ZUN_REGISTER_PERSISTENT(NetworkTestComponent);

namespace {

// Bus, device, function (atoi), then the MAC address text byte by byte.
struct LocationKey {
    // Held as numbers so that bus 9 sorts before bus 10, which a text comparison would reverse.
    // Text that does not start with a number counts as 0.
    int bus, device, function;
    std::string mac;
    bool operator<(const LocationKey& other) const {
        if (std::tie(bus, device, function) != std::tie(other.bus, other.device, other.function))
            return std::tie(bus, device, function) < std::tie(other.bus, other.device, other.function);
        return std::strcmp(mac.c_str(), other.mac.c_str()) < 0;
    }
};

}  // namespace

// The three location texts must match exactly, without numeric conversion. Only the first matching
// entry is used, and without a match the device element stays as it was.
void AppendPciTechDetails(XmlObject& deviceXml, const std::string& bus, const std::string& device,
                          const std::string& function, const XmlObject& pciSummary) {
    for (const XmlObject& s : pciSummary.getChildren()) {
        if (getPropertyValue(s, "bus") != bus || getPropertyValue(s, "device") != device ||
            getPropertyValue(s, "function") != function)
            continue;
        for (const XmlObject& child : s.getChildren()) {
            std::string name = child.getAttribute("name");
            // These three only locate the entry and are not repeated as details.
            if (name == "bus" || name == "device" || name == "function") continue;
            // The mark goes on a copy because the summary is shared and must stay unmarked for its
            // other uses.
            XmlObject copy(child);
            copy.setStringAttribute("techDetail", "1");
            deviceXml.addChild(copy);
        }
        return;
    }
}

void NetworkTestComponent::Serialize(ptstream& stream, bool storing, int32_t version) {
    TestComponent::Serialize(stream, storing, version);
    // NetworkPciSummary() refers to shared state, so loading a component replaces the summary for
    // every user of it. Both branches must keep the same order: base state first, then the
    // summary.
    if (storing)
        stream.output().writeObject(NetworkPciSummary());
    else
        stream.input().readObject(NetworkPciSummary());
}

void NetworkTestComponent::Assign(const Persistent& other) { assignSameClass(this, other); }

void NetworkTestComponent::Initialize() {
    debugPrint("NetworkTestComponent::NetworkTestComponent\n");
    loadMessageCatalog("sdl");
    loadMessageCatalog("nicbench");
}

// Describes a local device that is not added to the device set, so asking for the catalog leaves
// discovered adapters alone.
std::string NetworkTestComponent::Catalog() {
    XmlObject result;
    result.setName("catResult");
    NetworkDevice device("eth", true);
    device.SetCaption(getLocalizedString("Network Controller"));
    result.addChild(XmlObject(device.Discover(true)));
    return result.toString();
}

std::string NetworkTestComponent::ID() {
    debugPrint("Getting PCISummary\n");
    try {
        XmlObject summary;
        summary.parseXml(dvmGetPCISummary());
        // Assigned only after the parse succeeded. If fetching or parsing raises a ZunError, the
        // previous summary stays and discovery goes on with it.
        NetworkPciSummary() = summary;
    } catch (const ZunError&) {
        debugPrint("catching a throw from dvmGetPCISummary()");
    }
    // Works on this component's device set, which is scanned next. The returned texts are kept
    // until the end, so that the errors follow the devices in the result.
    const std::vector<std::string> damaged = EnumerateNetworkAdapters(*this);

    std::map<LocationKey, NetworkDevice*> index;
    for (Device* d : DeviceList()) {
        if (d->GetDeviceClass() != "networkDevice") continue;
        auto* adapter = static_cast<NetworkDevice*>(d);
        // The map orders the adapters by location. With equal location and MAC address, emplace
        // keeps the first adapter and ignores the later one.
        index.emplace(LocationKey{std::atoi(adapter->bus.c_str()), std::atoi(adapter->device.c_str()),
                                  std::atoi(adapter->function.c_str()), adapter->macAddress},
                      adapter);
    }
    XmlObject result;
    result.setName("idResult");
    int ordinal = 1;
    std::list<NetworkPort> ports;
    for (auto& entry : index) {
        NetworkDevice* adapter = entry.second;
        // Numbers follow the map's order, not the order of enumeration. The caption is set before
        // Discover and before the port copies the adapter, so the copy carries it.
        adapter->SetCaption(getLocalizedString("Network Controller") + " " + std::to_string(ordinal++));
        XmlObject element(adapter->Discover(false));
        ports.emplace_back(*adapter);
        AppendPciTechDetails(element, adapter->bus, adapter->device, adapter->function, NetworkPciSummary());
        result.addChild(element);
    }
    if (!ports.empty()) {
        // Brings ports of the same slot and PCI id key together; the single numbering pass below
        // depends on that.
        ports.sort(PortOrderLess);
        std::string currentSlot = ports.front().GetSlotNumber(), currentKey = ports.front().GetPciIdKey();
        // Starts at 0 because the first port matches its own slot and key and raises it to 1. Two
        // ports of card A in slot 4, then one of card B in slot 4, become Port 1, Port 2 and Port
        // 1 of Slot 4.
        int counter = 0;
        for (NetworkPort& port : ports) {
            if (port.GetSlotNumber() == currentSlot && port.GetPciIdKey() == currentKey) {
                ++counter;
            } else {
                currentSlot = port.GetSlotNumber();
                currentKey = port.GetPciIdKey();
                counter = 1;
            }
            port.SetCaption(getLocalizedString("Slot") + " " + currentSlot + ", " + getLocalizedString("Port") + " " +
                            std::to_string(counter));
        }
        // The group copies the list, so the port captions must be complete by now.
        AddDevice(new NetworkGroupDevice(ports, "networkGroupDevice", true));
        // Finds the group by its class, since its name was requested as unique and need not be the
        // text passed in. Only the first group is captioned and reported.
        for (Device* d : DeviceList()) {
            if (d->GetDeviceClass() != "networkGroupDevice") continue;
            d->SetCaption(getLocalizedString("Network Group") + " 1");
            result.addChild(XmlObject(d->Discover(false)));
            break;
        }
    }
    // An adapter left out for its own damaged answers, or for its damaged description, is named.
    for (const std::string& text : damaged) result.addChild(*ZunError(damagedAdapterCaption, text, "").toXml());
    // Without a machine network object there are no description errors to add.
    if (const auto network = platform::machineNetwork())
        addDamagedDescriptionErrors(result, network->descriptionErrors);
    return result.toString();
}
