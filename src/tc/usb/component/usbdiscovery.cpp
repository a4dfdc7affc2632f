/*
 * Finds the machine's USB host controllers in two passes, first through the interface list and
 * then through legacy names, and fills a device set from them. For a controller that opens, the
 * code reads its description, adds a device for it, walks it and turns the walk's records into
 * port devices. The counters and the record cursor live in one process-wide state, so numbering
 * runs on from one pass to the next. The system version has to be read into that state first,
 * because later steps decide from it whether they run. Devices and table entries are paired purely
 * by counting in the walk's order.
 */
#include "tc/usb/component/usbdiscovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/machine/device.h"
#include "platform/usb/usb_layout.h"
#include "platform/windows/setupapi.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/usb/component/usbdevices.h"
#include "vm/hardware/dvm.h"
#include "vm/usb/usbhostcontroller.h"

UsbDiscoveryState& usbDiscovery() {
    static UsbDiscoveryState state;
    return state;
}

UsbPortTotals& usbTotals() {
    static UsbPortTotals totals;
    return totals;
}

// Assigns into the existing objects, so references already taken from the accessors stay valid.
// State and tables are cleared together because devices refer to table entries by index.
void usbdiscovery::detail::resetForTests() {
    usbDiscovery() = UsbDiscoveryState{};
    usbTotals() = UsbPortTotals{};
    usbwalk::detail::resetTablesForTests();
}

namespace {

constexpr std::size_t descriptionCapacity = 255;

bool ntFiveOrSix(const platform::OsVersionInfo& record) {
    // FindUSBControllers passes in a record it has already gated, so that one goes through
    // gatedOsVersion twice. Platform id 2 is the NT family.
    const platform::OsVersionInfo v = platform::gatedOsVersion(record);
    return v.platformId == 2 && (v.major == 5 || v.major == 6);
}

std::string L(const std::string& text) { return getLocalizedString(text); }

// The next device's name: its number is the count of devices made, the set then makes it unique.
std::string nextName() {
    UsbDiscoveryState& s = usbDiscovery();
    // Incremented before use, so from a fresh state the first name proposed is usbDevice1; the
    // name the set finally stores can differ.
    ++s.DeviceNumber;
    return "usbDevice" + std::to_string(s.DeviceNumber);
}

template <class T>
T* makeDevice(TestComponent& set, const std::string& caption, const std::string& description) {
    auto* device = new T(nextName());
    device->SetCaption(caption);
    device->SetDescription(description);
    // Callers go on configuring the device through the returned pointer after the set has received
    // it.
    set.AddDevice(device);
    return device;
}

// The caption is built as an argument, before makeDevice's body runs nextName, hence the + 1: with
// DeviceNumber at 2 the caption ends in 3, and the device then takes number 3.
std::string numberedDevice() { return L("USB Device") + " " + std::to_string(usbDiscovery().DeviceNumber + 1); }

// The walk of one controller turned into devices: the records in the order the walk wrote them, each
// connected one paired with the port table entry written for it.
struct Dump {
    USBHostController& controller;
    TestComponent& set;
    int hubEntry;
    // The next unused port table entry and, in portsFilled, the exclusive end of the filled ones.
    // If a walk starts at 31 and the table ends at 50, the devices get 31 to 49 and later ones get
    // -1.
    int nextPortEntry;
    std::int32_t portsFilled;

    usbwalk::Record next() {
        UsbDiscoveryState& s = usbDiscovery();
        // Advances before reading because record 0 is the root hub, which rootHub reads without
        // moving the cursor.
        ++s.recordCursor;
        return controller.record(s.recordCursor);
    }
    // Consumes an entry for a connected record even when the result is -1. It must be called
    // exactly once per connected record, in record order, or the devices that follow show a
    // neighbour's entry.
    int pairedEntry(const usbwalk::Record& record) {
        if (!record.connected()) return -1;
        const int index = nextPortEntry++;
        return index < portsFilled ? index : -1;
    }
    static bool isHub(const usbwalk::Record& r) { return r.connectionInfo()[usb::connectionDeviceIsHub] != 0; }
    static std::uint32_t ports(const usbwalk::Record& r) { return r.nodeInfo()[usb::nodeNumberOfPorts]; }

    template <class T>
    void port(const std::string& caption, const std::string& description, int entry) {
        makeDevice<T>(set, caption, description)->SetPortEntry(entry, hubEntry);
    }

    void externalHub(std::uint32_t p, const usbwalk::Record& record, int depth) {
        const bool factory = dvmIsFactory() != 0;
        const std::string d = L(record.description());
        // The hub takes its own entry here, before those of the devices below it, as the walk
        // wrote them. For a nested hub, p is the port on its parent hub, not a root port.
        port<USBDeviceRootHub>(formatString("%s %s %u", L("USBDevice").c_str(), L("OnPort").c_str(), p),
                               factory ? d + " 3" : d, pairedEntry(record));
        // Records carry at most 255 ports; the nesting ends where the walk's 50 records do.
        for (std::uint32_t q = 1; q <= ports(record) && depth < usbwalk::maxRecords; ++q) {
            // Takes one record per port, connected or not, which keeps ports and records in step.
            // An empty port here gets no device in either mode, unlike an empty root port in a
            // factory run.
            const usbwalk::Record child = next();
            if (!child.connected()) continue;
            if (isHub(child)) {
                externalHub(q, child, depth + 1);
                continue;
            }
            const int entry = pairedEntry(child);
            if (factory)
                port<USBDeviceSub>(L("USB OnHub Device"), L(child.description()) + " 2", entry);
            else
                port<USBDeviceSub>(numberedDevice(), L(child.description()), entry);
        }
    }

    void rootHub() {
        UsbDiscoveryState& s = usbDiscovery();
        const usbwalk::Record root = controller.record(s.recordCursor);
        const std::uint32_t kind = root.word(usbwalk::recHubType);
        const char* version = kind == 3 ? "3.00" : kind == 2 ? "2.00" : "1.10";
        // Counts walked controllers from 1. NewController also advances when a walk fails, so the
        // two numbers can differ for the same controller.
        const int n = s.DevEnumCounter + 1;
        const bool factory = dvmIsFactory() != 0;
        for (std::uint32_t p = 1; p <= ports(root); ++p) {
            UsbPortTotals& totals = usbTotals();
            // Counts root ports whether or not something is connected; ports of external hubs are
            // not added. Four root ports with a single mouse still add 4.
            ++(kind == 3 ? totals.usb30 : kind == 2 ? totals.usb20 : totals.usb11);
            const usbwalk::Record record = next();
            if (record.connected() && isHub(record)) {
                externalHub(p, record, 0);
            } else if (record.connected()) {
                const int entry = pairedEntry(record);
                if (factory)
                    port<USBDeviceRootHub>(formatString("%s %s %s %d %s %u", L("USB").c_str(), L(version).c_str(),
                                                        L("Controller").c_str(), n, L("PORT").c_str(), p),
                                           record.description() + "   ", entry);
                else
                    port<USBDeviceRootHub>(numberedDevice(), L(record.description()), entry);
            } else if (factory) {
                // An empty root port is listed in factory runs alone. It has no table entry, so it
                // passes -1 and leaves nextPortEntry untouched for the connected ports after it.
                port<USBDeviceSub>(formatString("%s%s %s %s %d %s %u", "    ", L("USB").c_str(), L(version).c_str(),
                                                L("Controller").c_str(), n, L("PORT").c_str(), p),
                                   L("Device Not Connected"), -1);
            }
        }
        ++s.DevEnumCounter;
    }
};

enum class Kind { Usb20, Usb30, Other };

Kind kindOf(const std::string& description) {
    // Tested before xHCI, so a text holding both "EHCI" and "xHCI" counts as Usb20. The search is
    // case-sensitive: "generic ehci controller" ends as Other.
    if (description.find("Enhanced") != std::string::npos || description.find("EHCI") != std::string::npos)
        return Kind::Usb20;
    if (description.find("xHCI") != std::string::npos) return Kind::Usb30;
    return Kind::Other;
}

// A node's registry property as text (at most 254 characters, the 255-byte buffer's).
std::string nodeText(platform::DevInst node, std::uint32_t code) {
    std::uint8_t buffer[descriptionCapacity] = {};
    std::uint32_t size = sizeof buffer;
    if (platform::cmGetDevNodeRegistryProperty(node, code, nullptr, buffer, size) != platform::crSuccess) return {};
    // The length is capped one below the buffer's size, so text that came back without a
    // terminator is not read past the end.
    return std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), sizeof buffer - 1));
}

bool sameNoCase(const std::string& a, const std::string& b) {
    // The size test comes first because std::equal takes its length from a alone. The casts keep
    // bytes above 127 from reaching tolower as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The device description of the first node, depth first from the root, whose driver is the key.
std::string descriptionOfDriver(const std::string& key) {
    platform::DevInst root = 0;
    if (platform::cmLocateDevNode(root, "") != platform::crSuccess) return {};
    platform::DevInst node = root;
    // Bounded by the tree's size: a damaged tree cannot keep the walk going.
    for (int visited = 0; visited < 100000; ++visited) {
        // A node whose property cannot be read yields empty text, which would match an empty key;
        // GetControllerDescription therefore calls this with a non-empty key.
        if (sameNoCase(nodeText(node, platform::spdrpDriver), key)) return nodeText(node, platform::spdrpDeviceDesc);
        platform::DevInst next = 0;
        if (platform::cmGetChild(next, node) == platform::crSuccess) {
            node = next;
            continue;
        }
        for (;;) {
            // With no child left, the walk climbs until some ancestor has a sibling. The root is
            // checked before its siblings are asked for, so the search stays inside the tree and
            // ends here without a match.
            if (node == root) return {};
            if (platform::cmGetSibling(next, node) == platform::crSuccess) {
                node = next;
                break;
            }
            platform::DevInst parent = 0;
            if (platform::cmGetParent(parent, node) != platform::crSuccess) return {};
            node = parent;
        }
    }
    return {};
}

}  // namespace

std::shared_ptr<platform::Device> OpenControllerInterface(int index) {
    std::shared_ptr<platform::Device> handle;
    platform::DeviceInfoSet* list = platform::setupDiGetClassDevs(
        usb::hostControllerInterfaceGuid, platform::digcfPresent | platform::digcfDeviceInterface);
    if (!list) return handle;
    platform::DeviceInterfaceData data;
    std::uint32_t required = 0;
    // The sign check keeps a negative index from turning into a huge unsigned one.
    if (index >= 0 && platform::setupDiEnumDeviceInterfaces(list, nullptr, usb::hostControllerInterfaceGuid,
                                                            static_cast<std::uint32_t>(index), data)) {
        // Called without a buffer just to learn the size, so its result is ignored. If the size
        // stays 0, the second call is skipped and the handle remains null.
        platform::setupDiGetDeviceInterfaceDetail(list, data, nullptr, 0, &required, nullptr);
        std::vector<char> path(required ? required : 1, 0);
        if (required && platform::setupDiGetDeviceInterfaceDetail(list, data, path.data(), required, &required, nullptr))
            handle = platform::openDevice(path.data());
    }
    platform::setupDiDestroyDeviceInfoList(list);
    return handle;
}

std::shared_ptr<platform::Device> OpenLegacyController(int number) {
    return platform::openDevice(usb::controllerNamePrefix + std::to_string(number));
}

void GetControllerDescription(USBHostController& probe) {
    std::string result = L("Default USB Controller");
    const std::string key = probe.driverKeyName();
    // The default text stands for a controller without a driver key. With a key, the search result
    // replaces it, even when no node matched.
    if (!key.empty()) result = toUtf8(descriptionOfDriver(key));
    // Its 254 characters fit the node's buffer as ANSI; made UTF-8 they may take more bytes, all kept.
    usbDiscovery().GUIDeviceDescriptionExt = result;
}

void DumpUSBInspectData(int, USBHostController& controller, TestComponent& set, bool skipPorts, int& hubEntry) {
    // Set before the early returns, so the caller gets a defined value on each of them.
    hubEntry = -1;
    const platform::OsVersionInfo v = platform::gatedOsVersion(usbDiscovery().version);
    if (!((v.major == 4 && v.minor == 10) || v.major == 5 || v.major == 6)) return;
    if (!controller.IsOpen()) return;
    usbwalk::Tables& t = usbwalk::tables();
    const std::int32_t hubsBefore = t.HubEnumCounter;
    const std::int32_t portsBefore = t.PortEnumCounter;
    const bool walked = controller.EnumerateDevices(false, skipPorts);
    // The first entry added by this walk is the root hub's: with 1 entry before and 3 after, it is
    // entry 1. This comes before the check on walked, so an entry written by a walk that then
    // failed is still reported.
    if (t.HubEnumCounter > hubsBefore) hubEntry = hubsBefore;
    if (!walked) return;
    usbDiscovery().recordCursor = 0;
    Dump dump{controller, set, hubEntry, portsBefore, t.PortEnumCounter};
    dump.rootHub();
}

int FindEHCIControllers(TestComponent& set) {
    UsbDiscoveryState& s = usbDiscovery();
    if (!ntFiveOrSix(s.version)) return 1;
    const bool factory = dvmIsFactory() != 0;
    for (int i = 0; i < 16; ++i) {
        USBHostController::Handle handle = OpenControllerInterface(i);
        // An index that does not open is skipped, not taken as the end of the list, so all 16 are
        // tried.
        if (!handle) continue;
        // The identity texts are read once, for the description and the walk.
        USBHostController controller;
        controller.InitUSBHostController(std::move(handle), i);
        // Must precede the switch, which picks the kind from the description this call stores.
        GetControllerDescription(controller);
        const int c = s.NewController;
        // Comes from the list position, while c counts controllers opened. If position 0 fails and
        // position 1 opens first, the caption says 2 and the factory description says 1.
        const std::string index = std::to_string(i + 1);
        USBDevice* device = nullptr;
        switch (kindOf(s.GUIDeviceDescriptionExt)) {
            case Kind::Usb20:
                device = factory ? makeDevice<USBDevice>(
                                       set, L("USB 2.0 Controller") + " " + index,
                                       formatString("%s, Controller =%d", L("USB 2.00 EHCI Host Controller").c_str(), c + 1))
                                 : makeDevice<USBDevice>(set, numberedDevice(), L("USB EHCI Root Hub"));
                break;
            case Kind::Usb30:
                device = makeDevice<USBDevice>(
                    set, L("USB 3.0 Controller") + " " + index,
                    factory ? formatString("%s, Controller =%d", L("USB 3.00 xHCI Host Controller").c_str(), c + 1)
                            : L("USB xHCI Root Hub"));
                break;
            case Kind::Other:
                if (factory) {
                    device = makeDevice<USBDevice>(
                        set, L("USB Controller") + " " + index,
                        formatString("%s, Controller = %d", L("USB UHCI Root Hub").c_str(), c + 1));
                } else {
                    device = makeDevice<USBDevice>(set, numberedDevice(), L("USB UHCI Root Hub"));
                    device->SetMarker(1);
                }
                break;
        }
        ++s.NewController;
        int hubEntry = -1;
        DumpUSBInspectData(i, controller, set, false, hubEntry);
        device->SetHubEntry(hubEntry);
        // Records the pass and the position in it, not the running count, since that position is
        // what opens this controller again.
        device->SetController(USBDevice::ControllerVia::InterfaceList, i);
    }
    return 1;
}

int FindUSBControllers(TestComponent& set) {
    UsbDiscoveryState& s = usbDiscovery();
    platform::getOsVersion(s.version, false);
    FindEHCIControllers(set);
    const bool factory = dvmIsFactory() != 0;
    const platform::OsVersionInfo gated = platform::gatedOsVersion(s.version);
    // A factory run goes on to legacy names on NT 5.0 and 6.0 alone; on 5.2 it stops here.
    if (factory && !(ntFiveOrSix(gated) && gated.minor == 0)) return 1;
    // Continues the caption numbers behind the first pass: after one controller there, the first
    // here is "USB Controller 2". Being 8 bits wide, the number wraps from 255 to 0.
    std::uint8_t k = static_cast<std::uint8_t>(s.NewController & 0xFF);
    for (int i = 0;; ++i) {
        USBHostController controller;
        USBHostController::Handle handle = controller.GetUSBHostControllerHandle(i);
        // Unlike the first pass, the first number that does not open ends the search.
        if (!handle) break;
        controller.InitUSBHostController(std::move(handle), i);
        GetControllerDescription(controller);
        USBDevice* device = nullptr;
        if (factory) {
            ++k;
            device = makeDevice<USBDevice>(set, L("USB Controller") + " " + std::to_string(k),
                                           L(s.GUIDeviceDescriptionExt));
        } else {
            device = makeDevice<USBDevice>(set, numberedDevice(), s.GUIDeviceDescriptionExt);
        }
        int hubEntry = -1;
        // Skips the ports, so a controller already found through the interface list does not have
        // its port devices listed twice.
        DumpUSBInspectData(i, controller, set, true, hubEntry);
        device->SetHubEntry(hubEntry);
        device->SetController(USBDevice::ControllerVia::LegacyName, i);
    }
    return 1;
}
