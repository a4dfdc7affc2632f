/*
 * Finds Fibre Channel adapters in two passes that share a list of occupied PCI places.
 * discoverHbaAdapters goes first: it asks the HBA library for its adapters and matches them,
 * through the cached WMI controller list and the PCI summary, to places it adds to the list.
 * discoverFibreChannel then makes a WinFibreAdapter for each Fibre Channel function of the summary
 * whose bus and device are not on that list, so the order matters: reversed, a library adapter
 * would be reported twice. Both passes add the discovered XML to the result and hand the object to
 * the test component.
 */
#include "tc/storage/fibre/fibrediscovery.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/discovery/pcislotmap.h"
#include "tc/storage/fibre/hbaport.h"
#include "tc/storage/fibre/tolmakfibreadapter.h"
#include "tc/storage/passthrough/miniport.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "vm/hardware/wmiclass.h"

ZUN_REGISTER_PERSISTENT(WinFibreAdapter);

// An empty list counts as not yet read, so a query that yields no controllers is repeated on the
// next lookup, and a list filled beforehand keeps WMI from being queried.
std::vector<std::pair<std::string, std::string>> scsiControllerDriverCache;

namespace {

// Text that starts with no number gives 0. The class codes are read in base 16, so "0c" is 12;
// places are read in base 10.
unsigned long numberValue(const XmlObject& entry, const char* name, int base) {
    return std::strtoul(getPropertyValue(entry, name).c_str(), nullptr, base);
}

std::uint8_t byteValue(const XmlObject& entry, const char* name) {
    return static_cast<std::uint8_t>(numberValue(entry, name, 10));
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void fillControllerCache() {
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (!scsiControllerDriverCache.empty() || wmi.ExecQuery("select * from Win32_SCSIController") != WBEM_S_NO_ERROR)
        return;
    while (wmi.Next()) {
        std::string driver, id;
        bool haveDriver = wmi.GetProperty("DriverName", driver) == WBEM_S_NO_ERROR;
        bool haveId = wmi.GetProperty("DeviceID", id) == WBEM_S_NO_ERROR;
        if (haveDriver && haveId) debugPrint("DriverName and  DeviceID =%s%s\n", driver.c_str(), id.c_str());
        scsiControllerDriverCache.emplace_back(driver, id);
    }
}

}  // namespace

WinFibreAdapter::WinFibreAdapter(const std::string& name, const XmlObject& entry) : StorageClass(name) {
    SetLocation(byteValue(entry, "bus"), byteValue(entry, "device"), byteValue(entry, "function"),
                byteValue(entry, "slotNumber"));
}

WinFibreAdapter::WinFibreAdapter(const std::string& name, std::uint8_t bus, std::uint8_t device,
                                 std::uint8_t function, std::uint8_t slot, std::uint8_t port)
    : StorageClass(name), portPath(storageio::scsiPortPath(port)), scsiPort(port) {
    SetLocation(bus, device, function, slot);
    // The handle lives only for this statement; GetHandle opens one of its own later. When the
    // open fails, infoValid stays false and the record stays zero.
    if (std::unique_ptr<platform::Device> opened = storageio::openDeviceExclusive(portPath))
        infoValid = storageio::getCsmiControllerInfo(opened.get(), controllerInfo, 0);
}

WinFibreAdapter::WinFibreAdapter(const WinFibreAdapter& other)
    : StorageClass(other), portPath(other.portPath), infoValid(other.infoValid), scsiPort(other.scsiPort) {
    std::memcpy(controllerInfo, other.controllerInfo, sizeof controllerInfo);
}

platform::Device* WinFibreAdapter::GetHandle() {
    if (!portPath.empty() && !handle) {
        handle = storageio::openDeviceExclusive(portPath);
        if (!handle) portPath.clear();
    }
    return handle.get();
}

// Fields are read in the order they are written, after the base part. The record goes out as
// controllerInfoSize single bytes without a length, so changing that constant or the order breaks
// streams written before. The open handle is not stored.
void WinFibreAdapter::Serialize(ptstream& stream, bool storing, std::int32_t version) {
    FibreAdapter::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeString(portPath);
        out.writeBool(infoValid);
        out.writeByte(scsiPort);
        for (std::uint8_t b : controllerInfo) out.writeByte(b);
    } else {
        iptstream& in = stream.input();
        in.readString(portPath);
        infoValid = in.readBool();
        scsiPort = in.readByte();
        for (std::uint8_t& b : controllerInfo) b = in.readByte();
    }
}

WinFibreAdapter* FibreChannelFactory::CreateAdapter(const std::string& name, const XmlObject& entry) {
    return new (std::nothrow) WinFibreAdapter(name, entry);
}

// The first entry with the id decides. If its place is already in found, the answer is false even
// when a later entry has the same id, and location is left untouched.
bool findPciLocationByDeviceId(const std::string& deviceId, const std::vector<PciLocation>& found,
                               PciLocation& location) {
    for (const XmlObject& entry : g_pciSummary.getChildren()) {
        if (getPropertyValue(entry, "osDeviceID") != deviceId) continue;
        PciLocation here{byteValue(entry, "bus"), byteValue(entry, "device"), byteValue(entry, "function")};
        if (std::find(found.begin(), found.end(), here) != found.end()) {
            debugPrint("Already discovered this device\n");
            return false;
        }
        location = here;
        return true;
    }
    return false;
}

bool findHbaAdapterPciLocation(const std::string& vendorSpecificId, const std::string& driverName,
                               const std::vector<PciLocation>& found, PciLocation& location) {
    const std::string high = upper(vendorSpecificId.substr(0, 4));
    // The length test matters because substr throws when its start lies past the end. For 1a2b0c04
    // the halves become 1A2B and 0C04, both of which must occur somewhere in the device id; the id
    // itself is compared as it stands, without a change of case.
    const std::string low = upper(vendorSpecificId.size() > 4 ? vendorSpecificId.substr(4, 4) : std::string());
    fillControllerCache();
    for (const auto& [driver, id] : scsiControllerDriverCache) {
        if (driverName.find(driver) == std::string::npos || id.find(low) == std::string::npos ||
            id.find(high) == std::string::npos)
            continue;
        // The controller's own id is tried first, then its parent's. When neither gives a free
        // place, the loop moves on to the next controller, which is how a second port reaches the
        // second function.
        if (findPciLocationByDeviceId(id, found, location)) return true;
        std::string parent;
        if (slotmap::GetParentDeviceId(id, parent) && findPciLocationByDeviceId(parent, found, location)) return true;
    }
    return false;
}

void addHbaAdapterDevice(TolmakFibreAdapter* adapter, XmlObject& result, TestComponent& devices) {
    adapter->SetCaption(getLocalizedString("Fibre Channel Adapter"));
    adapter->SetDescription(adapter->GetModelDescription());
    result.addChild(XmlObject(adapter->Discover(false)));
    devices.AddDevice(adapter);
}

void discoverHbaAdapters(XmlObject& result, TestComponent& devices, std::vector<PciLocation>& found) {
    // Kept for the process: the adapters made from it call the HBA library through it. Never destroyed,
    // so no exit handler frees the HBA library after that library's own statics are gone. The previous
    // run's proxy goes only once this one holds the HBA library, so that is not reloaded.
    static HbaApiTable table;
    static std::unique_ptr<TolmakProxy>& current = *new std::unique_ptr<TolmakProxy>();
    std::unique_ptr<TolmakProxy> previous = std::move(current);
    try {
        current = std::make_unique<TolmakProxy>(&table);
    } catch (const ZunError&) {
        previous.reset();
        debugPrint("Failed to get HBAAPI info\n");
        return;
    }
    previous.reset();
    TolmakProxy* proxy = current.get();
    hba::HBA_UINT32 count = std::min(proxy->GetNumberOfAdapters(), maxLibraryAdapters);
    for (hba::HBA_UINT32 i = 0; i < count; ++i) {
        char name[hba::adapterNameSize + 1] = {};
        proxy->GetAdapterName(i, name);
        debugPrint("Adapter name: %s\n", name);
        TolmakFibreAdapter* adapter = nullptr;
        try {
            adapter = new TolmakFibreAdapter("FibreChannel", proxy, name, i);
        } catch (const char* message) {
            debugPrint("Could not create new Adapter.Following error occured.-->%s\n", message);
            continue;
        }
        bool located = false;
        for (std::uint32_t j = 0; j < adapter->GetReadablePorts(); ++j) {
            try {
                // Made only to see whether the port's attributes can be read; the constructor
                // throws a string if not, and the port is skipped.
                HBAPort port(proxy, adapter->GetHandle(), j);
            } catch (const char* message) {
                debugPrint("Could not get the Adapter port Attributes.Following error occured.-->%s\n", message);
                continue;
            }
            PciLocation location;
            // The lookup gets the same arguments for each port, except that found grows. With
            // controllers at 6/0/0 and 6/0/1, port 0 takes 6/0/0; for port 1 that place is taken,
            // so the second controller gives 6/0/1. The first readable port settles the adapter's
            // own place, here 6/0/0.
            if (findHbaAdapterPciLocation(formatString("%08x", adapter->GetVendorSpecificId()), adapter->GetDriverName(),
                                          found, location)) {
                found.push_back(location);
                if (!located) adapter->SetPciLocation(true, location.bus, location.device, location.function);
                located = true;
            } else if (!located) {
                adapter->SetPciLocation(false, 255, 255, 255);
                located = true;
            }
        }
        addHbaAdapterDevice(adapter, result, devices);
    }
}

void discoverFibreChannel(XmlObject& result, TestComponent& devices) {
    std::vector<PciLocation> found;
    discoverHbaAdapters(result, devices, found);
    // Counts places, not adapters: a library adapter on two functions makes the first summary
    // adapter FibreChannel2.
    int counter = static_cast<int>(found.size());
    debugPrint("Number of adapters discovered %d\n", counter);
    const XmlObject summary = g_pciSummary;
    FibreChannelFactory factory;
    for (const XmlObject& entry : summary.getChildren()) {
        // In PCI class codes, 0C is a serial bus controller and subclass 04 is Fibre Channel; USB,
        // 0C/03, is passed over.
        if (numberValue(entry, "classCode", 16) != 0x0C || numberValue(entry, "subClassCode", 16) != 0x04) continue;
        const std::uint8_t bus = byteValue(entry, "bus"), device = byteValue(entry, "device"),
                           function = byteValue(entry, "function");
        const unsigned slot = static_cast<unsigned>(numberValue(entry, "slotNumber", 10));
        bool occupied = false;
        for (const PciLocation& l : found) {
            debugPrint("Bus %x, Dev %x, Fun %x\n", l.bus, l.device, l.function);
            debugPrint("Compated with PCI Bus = %x, Dev %x, Fun %x\n", bus, device, function);
            // The function number is not compared, so a library adapter placed at 6/0/0 also
            // occupies 6/0/1.
            if (l.bus == bus && l.device == device) {
                debugPrint("Matched ******************\n");
                occupied = true;
            }
        }
        if (occupied) continue;
        WinFibreAdapter* adapter = factory.CreateAdapter(formatString("FibreChannel%d", counter), entry);
        if (!adapter) continue;
        adapter->SetCaption(getLocalizedString("Fibre Channel Adapter") + ", " + getLocalizedString("Slot") +
                            formatString(" %u", slot));
        adapter->SetDescription(entry.getAttribute("caption"));
        adapter->SetVendorName(getPropertyValue(entry, "vendorName"));
        XmlObject element(adapter->Discover(false));
        for (const XmlObject& child : entry.getChildren()) {
            const std::string name = child.getAttribute("name");
            // The place and the vendor name are already in the element from Discover; the
            // remaining properties are copied and marked as technical detail, the summary's own
            // entries staying unchanged.
            if (name == "bus" || name == "device" || name == "function" || name == "vendorName") continue;
            XmlObject copy(child);
            copy.setAttribute("techDetail", "1");
            element.addChild(std::move(copy));
        }
        result.addChild(std::move(element));
        if (devices.AddDevice(adapter)) adapter->DiscoverAttachedNodes(result, devices);
        ++counter;
    }
}
