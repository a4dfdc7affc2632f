#include "tc/storage/discovery/pcislotmap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/config/deviceregistry.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/storage/discovery/wmipnpinventory.h"
#include "vm/smbios/smbiosxml.h"

namespace {

using platform::DevInst;

// Present devices of all classes, visited by index; the set is released afterwards.
template <typename Visit>
bool forEachPresentDevice(std::uint32_t flags, Visit&& visit) {
    platform::DeviceInfoSet* set = platform::setupDiGetClassDevs("", flags);
    if (!set) return false;
    platform::DeviceInfoData data;
    for (std::uint32_t index = 0; platform::setupDiEnumDeviceInfo(set, index, data); ++index)
        if (!visit(set, data)) break;
    platform::setupDiDestroyDeviceInfoList(set);
    return true;
}

std::string deviceIdOf(DevInst node) {
    char id[2048] = {};
    if (platform::cmGetDeviceId(node, id, sizeof id) != platform::crSuccess) return {};
    return id;
}

std::string propertyText(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data, std::uint32_t code) {
    return getDeviceRegistryPropertyBuffer(set, data, code).value_or(std::string());
}

// The first "property" child of that name (exact), or null.
const XmlObject* propertyNamed(const XmlObject& structure, const std::string& name) {
    for (const XmlObject& child : structure.getChildren())
        if (child.getName() == "property" && child.getAttribute("name") == name) return &child;
    return nullptr;
}

std::string propertyValue(const XmlObject& structure, const std::string& name, const std::string& fallback) {
    const XmlObject* p = propertyNamed(structure, name);
    return p ? p->getAttribute("value", fallback) : fallback;
}

void collectStructures(const XmlObject& node, const std::string& type, std::vector<const XmlObject*>& out) {
    for (const XmlObject& child : node.getChildren()) {
        if (child.getName() == "structure" && child.getAttribute("type") == type) out.push_back(&child);
        collectStructures(child, type, out);
    }
}

const XmlObject* findPropertyAnywhere(const XmlObject& node, const std::string& name) {
    if (const XmlObject* p = propertyNamed(node, name)) return p;
    for (const XmlObject& child : node.getChildren())
        if (const XmlObject* p = findPropertyAnywhere(child, name)) return p;
    return nullptr;
}

void copyDescription(char (&target)[1024], const std::string& text) {
    std::snprintf(target, sizeof target, "%s", text.c_str());
}

}  // namespace

namespace slotmap {

bool GetParentDeviceId(const std::string& deviceId, std::string& parentId) {
    bool found = false;
    forEachPresentDevice(platform::digcfPresent | platform::digcfAllClasses,
                         [&](const platform::DeviceInfoSet*, const platform::DeviceInfoData& data) {
                             DevInst parent = 0;
                             if (deviceIdOf(data.devInst) == deviceId &&
                                 platform::cmGetParent(parent, data.devInst) == platform::crSuccess) {
                                 parentId = deviceIdOf(parent);
                                 found = true;
                                 return false;
                             }
                             return true;
                         });
    return found;
}

void PciSlotMap::ParsePciLocation(const std::string& location, std::int32_t& bus, std::int32_t& device,
                                  std::int32_t& function) {
    bus = device = function = 0;
    std::size_t comma = location.find(',');
    if (comma == std::string::npos || comma == 0) return;
    std::size_t numberBlank = location.rfind(' ', comma - 1);
    std::size_t labelBlank = numberBlank == std::string::npos || numberBlank == 0 ? std::string::npos
                                                                                 : location.rfind(' ', numberBlank - 1);
    std::string rest = labelBlank == std::string::npos ? location : location.substr(labelBlank);
    std::int32_t* fields[] = {&bus, &device, &function};
    for (std::int32_t* field : fields) {
        std::size_t at = 0;
        while (at < rest.size() && rest[at] == ' ') ++at;
        while (at < rest.size() && rest[at] != ' ' && rest[at] != ',') ++at;
        std::size_t end = rest.find(',', at);
        *field = static_cast<std::int32_t>(ParseNumber(rest.substr(at, end == std::string::npos ? std::string::npos : end - at)));
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
}

void PciSlotMap::GetBusAndDeviceNumbers(const std::string& location, std::string& bus, std::string& device,
                                        std::string& function) {
    bus.clear();
    device.clear();
    function.clear();
    std::string text = location.substr(0, 255);
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) return;
    // The bus number stands after "bus " wherever the location puts it (a slot prefix comes first).
    const char* busLabel = findNoCase(text.c_str(), "bus ");
    if (busLabel) {
        std::size_t from = static_cast<std::size_t>(busLabel - text.c_str()) + 4;
        std::size_t end = text.find(',', from);
        if (from < text.size()) bus = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    const char* deviceLabel = findNoCase(text.c_str(), "device");
    if (!deviceLabel) return;
    std::size_t from = static_cast<std::size_t>(deviceLabel - text.c_str()) + 7;
    if (from < text.size()) {
        std::size_t end = text.find(',', from);
        device = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    const char* functionLabel = findNoCase(text.c_str(), "function");
    if (!functionLabel) return;
    from = static_cast<std::size_t>(functionLabel - text.c_str()) + 9;
    if (from < text.size()) function = text.substr(from);
}

std::int32_t PciSlotMap::ParseClassCode(const std::string& hardwareIds) {
    std::size_t at = hardwareIds.rfind("CC_");
    if (at == std::string::npos) return 0;
    return static_cast<std::int32_t>(ParseNumber("0x" + hardwareIds.substr(at + 3)));
}

XmlObject PciSlotMap::smbiosXml() const { return smbiosSource ? smbiosSource() : GetSmbiosXml(); }

bool PciSlotMap::HasSlotAddresses(const XmlObject& smbios) const {
    const XmlObject* major = findPropertyAnywhere(smbios, "majorVersion");
    const XmlObject* minor = findPropertyAnywhere(smbios, "minorVersion");
    if (!major || !minor) return false;
    int ma = std::atoi(major->getAttribute("value").c_str()), mi = std::atoi(minor->getAttribute("value").c_str());
    return ma > 2 || (ma == 2 && mi > 5);
}

void PciSlotMap::ReadSmbiosSlots(const XmlObject& smbios) {
    std::vector<const XmlObject*> slots;
    collectStructures(smbios, "9", slots);
    for (const XmlObject* s : slots) {
        const char* names[] = {"PCIBus", "PCIDev", "PCIFun", "SlotID", "CurrentUsage"};
        if (!std::all_of(std::begin(names), std::end(names), [&](const char* n) { return propertyNamed(*s, n); })) continue;
        if (propertyValue(*s, "CurrentUsage", "-1") != "In Use") continue;
        currentSlotRecord.device = std::atoi(propertyValue(*s, "PCIDev", "-1").c_str());
        currentSlotRecord.bus = std::atoi(propertyValue(*s, "PCIBus", "-1").c_str());
        currentSlotRecord.function = std::atoi(propertyValue(*s, "PCIFun", "-1").c_str());
        currentSlotRecord.slotId = std::atoi(propertyValue(*s, "SlotID", "-1").c_str());
        smbiosSlotRecords.push_back(currentSlotRecord);
    }
}

void PciSlotMap::AddSlotEntryOf(DevInst node, std::int32_t slot) {
    std::string id = deviceIdOf(node);
    if (id.find("PCI") == std::string::npos) return;
    currentSlotEntry = SlotEntry();
    currentSlotEntry.deviceId = id;
    currentSlotEntry.slot = slot;
    slotEntries.push_back(currentSlotEntry);
}

void PciSlotMap::AddChildDevices(DevInst node, std::int32_t slot) {
    DevInst child = 0;
    if (platform::cmGetChild(child, node) != platform::crSuccess) return;
    AddSlotEntryOf(child, slot);
    AddChildDevices(child, slot);
    AddSiblingDevices(child, slot);
}

void PciSlotMap::AddSiblingDevices(DevInst node, std::int32_t slot) {
    DevInst sibling = 0;
    for (DevInst at = node; platform::cmGetSibling(sibling, at) == platform::crSuccess; at = sibling) {
        AddSlotEntryOf(sibling, slot);
        AddChildDevices(sibling, slot);
    }
}

void PciSlotMap::BuildSlotMap() {
    XmlObject smbios = smbiosXml();
    bool slotAddresses = HasSlotAddresses(smbios);
    if (slotAddresses) ReadSmbiosSlots(smbios);
    struct Address {
        std::int32_t bus, device, function;
    };
    std::map<std::string, Address> addresses;
    forEachPresentDevice(platform::digcfPresent | platform::digcfAllClasses,
                         [&](const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data) {
                             std::string id = deviceIdOf(data.devInst);
                             std::string location = propertyText(set, data, platform::spdrpLocationInformation);
                             if (location.find("PCI") == std::string::npos) return true;
                             std::uint32_t uiNumber = 0;
                             auto ui = getDeviceRegistryPropertyBuffer(set, data, platform::spdrpUiNumber);
                             if (ui && ui->size() >= 4) std::memcpy(&uiNumber, ui->data(), 4);
                             Address a{};
                             ParsePciLocation(location, a.bus, a.device, a.function);
                             addresses[id] = a;
                             if (slotAddresses) {
                                 for (const SmbiosSlotRecord& r : smbiosSlotRecords) {
                                     if (r.bus != a.bus || r.device != a.device || r.function != a.function) continue;
                                     AddSlotEntryOf(data.devInst, r.slotId);
                                     AddChildDevices(data.devInst, r.slotId);
                                     AddSiblingDevices(data.devInst, r.slotId);
                                 }
                                 for (SlotEntry& e : slotEntries)
                                     if (e.deviceId == id) {
                                         e.bus = a.bus;
                                         e.device = a.device;
                                         e.function = a.function;
                                     }
                             } else {
                                 currentSlotEntry = SlotEntry();
                                 currentSlotEntry.deviceId = id;
                                 currentSlotEntry.slot = static_cast<std::int8_t>(uiNumber & 0xFF);
                                 currentSlotEntry.device = a.device;
                                 currentSlotEntry.bus = a.bus;
                                 currentSlotEntry.function = a.function;
                                 slotEntries.push_back(currentSlotEntry);
                             }
                             return true;
                         });
    for (SlotEntry& e : slotEntries) {
        auto it = addresses.find(e.deviceId);
        if (it == addresses.end()) continue;
        e.bus = it->second.bus;
        e.device = it->second.device;
        e.function = it->second.function;
    }
}

std::int32_t PciSlotMap::FindPciDevices() {
    BuildSlotMap();
    forEachPresentDevice(platform::digcfPresent | platform::digcfAllClasses,
                         [&](const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data) {
                             std::string location = propertyText(set, data, platform::spdrpLocationInformation);
                             if (location.find("PCI") == std::string::npos) return true;
                             PciFunctionRecord r;
                             r.deviceId = deviceIdOf(data.devInst);
                             for (const SlotEntry& e : slotEntries)
                                 if (e.deviceId == r.deviceId) r.slot = e.slot;
                             ParsePciLocation(location, r.bus, r.device, r.function);
                             std::fprintf(stderr, "parsing pci string: %s found bus %d dev %d fun %d\n",
                                          location.c_str(), r.bus, r.device, r.function);
                             r.classCode = ParseClassCode(propertyText(set, data, platform::spdrpHardwareId));
                             pciFunctionRecords.push_back(r);
                             return true;
                         });
    return 1;
}

std::int32_t PciSlotMap::GetPciInfoById(const std::vector<PciFunctionRecord>& records, const std::string& deviceId,
                                        std::int32_t& bus, std::int32_t& device, std::int32_t& function,
                                        std::int32_t& slot, std::int32_t& classCode) {
    for (const PciFunctionRecord& r : records)
        if (r.deviceId == deviceId) {
            bus = r.bus;
            device = r.device;
            function = r.function;
            slot = r.slot;
            classCode = r.classCode;
            return 1;
        }
    return 0;
}

std::string PciSlotMap::GetDeviceIdByAddress(const std::vector<PciFunctionRecord>& records, std::int32_t bus,
                                             std::int32_t device, std::int32_t function) {
    std::string id = "not found";
    for (const PciFunctionRecord& r : records)
        if (r.bus == bus && r.device == device && r.function == function) id = r.deviceId;
    return id;
}

std::int32_t PciSlotMap::GetSlotOfAddress(std::int32_t bus, std::int32_t device, std::int32_t function) const {
    for (const SlotEntry& e : slotEntries)
        if (e.bus == bus && e.device == device && e.function == function) return e.slot;
    return 0;
}

bool PciSlotMap::ListPciDevices() {
    return forEachPresentDevice(
        platform::digcfPresent | platform::digcfAllClasses | platform::digcfProfile,
        [&](const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data) {
            char description[256] = {}, location[256] = {};
            platform::setupDiGetDeviceRegistryProperty(set, data, platform::spdrpDeviceDesc, nullptr,
                                                       reinterpret_cast<std::uint8_t*>(description), 255, nullptr);
            platform::setupDiGetDeviceRegistryProperty(set, data, platform::spdrpLocationInformation, nullptr,
                                                       reinterpret_cast<std::uint8_t*>(location), 255, nullptr);
            if (!std::strstr(location, "PCI")) return true;
            std::string busText, deviceText, functionText;
            GetBusAndDeviceNumbers(location, busText, deviceText, functionText);
            std::int32_t bus = std::atoi(busText.c_str()), device = std::atoi(deviceText.c_str()),
                         function = std::atoi(functionText.c_str());
            std::int32_t slot = GetSlotOfAddress(bus, device, function);
            std::fprintf(stderr, "AFTER GetBusAndDeviceNumbers: %s %s %s %s, Slot: %d\n", location, busText.c_str(),
                         deviceText.c_str(), functionText.c_str(), slot);
            if (slot == 0) {
                IntegratedPciDevice d;
                copyDescription(d.description, description);
                d.bus = bus;
                d.device = device;
                d.function = function;
                integratedDevices.push_back(d);
                ++integratedDeviceCount;
            } else {
                SlotPciDevice d;
                copyDescription(d.description, description);
                d.slot = slot;
                d.bus = bus;
                d.device = device;
                d.function = function;
                slotDevices.push_back(d);
                ++slotDeviceCount;
            }
            return true;
        });
}

std::int32_t PciSlotMap::GetSlotId(const XmlObject& structure) {
    const XmlObject* p = propertyNamed(structure, "SlotID");
    if (!p) return -1;
    std::string value = p->getAttribute("value");
    return value.empty() ? -1 : std::atoi(value.c_str());
}

void PciSlotMap::BuildSlotReport(std::string& text) {
    integratedDevices.clear();
    slotDevices.clear();
    integratedDeviceCount = slotDeviceCount = 0;
    if (!ListPciDevices()) {
        text = XmlObject().toString();
        return;
    }
    wmiPnpInventory.Load();
    XmlObject root;
    root.setName("structure");
    root.setAttribute("name", "busArchitecture");
    root.setAttribute("caption", getLocalizedString("Bus Architecture").c_str());

    std::vector<IntegratedPciDevice> integrated = integratedDevices;
    std::stable_sort(integrated.begin(), integrated.end(), [](const IntegratedPciDevice& a, const IntegratedPciDevice& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.device < b.device;
    });
    XmlObject onBoard;
    onBoard.setName("structure");
    onBoard.setAttribute("name", "integratedPciDevices");
    onBoard.setAttribute("caption", getLocalizedString("Integrated PCI Devices").c_str());
    for (std::size_t i = 0; i < integrated.size();) {
        XmlObject bus;
        bus.setName("structure");
        bus.setAttribute("name", "bus");
        bus.setAttribute("caption", (getLocalizedString("Bus") + " " + std::to_string(integrated[i].bus)).c_str());
        std::int32_t number = integrated[i].bus;
        for (; i < integrated.size() && integrated[i].bus == number; ++i)
            addProperty(bus, "device",
                        getLocalizedString("Device") + " " + std::to_string(integrated[i].device) + ", " +
                            getLocalizedString("Function") + " " + std::to_string(integrated[i].function),
                        toUtf8(integrated[i].description));
        onBoard.addChild(std::move(bus));
    }
    root.addChild(std::move(onBoard));

    std::vector<SlotPciDevice> slotted = slotDevices;
    std::stable_sort(slotted.begin(), slotted.end(),
                     [](const SlotPciDevice& a, const SlotPciDevice& b) { return a.slot < b.slot; });
    XmlObject smbios = smbiosXml();
    std::vector<const XmlObject*> slots;
    collectStructures(smbios, "9", slots);
    std::stable_sort(slots.begin(), slots.end(),
                     [](const XmlObject* a, const XmlObject* b) { return GetSlotId(*a) < GetSlotId(*b); });
    for (const XmlObject* s : slots) {
        if (!propertyNamed(*s, "SlotID") || !propertyNamed(*s, "slotType")) continue;
        if (propertyValue(*s, "slotType", "-1").find("PCI") == std::string::npos) continue;
        std::int32_t id = std::atoi(propertyValue(*s, "SlotID", "-1").c_str());
        std::string designation = propertyValue(*s, "slotDesignation", "");
        XmlObject pciSlots;
        bool any = false;
        for (const SlotPciDevice& d : slotted) {
            if (d.slot != id) continue;
            if (!any) {
                pciSlots.setName("structure");
                pciSlots.setAttribute("name", "pciSlots");
                pciSlots.setAttribute("caption", designation.c_str());
                any = true;
            }
            addProperty(pciSlots, "device",
                        getLocalizedString("Bus") + " " + std::to_string(d.bus) + " " + getLocalizedString("Device") +
                            " " + std::to_string(d.device) + " " + getLocalizedString("Function") + " " +
                            std::to_string(d.function),
                        toUtf8(d.description));
        }
        if (any)
            root.addChild(std::move(pciSlots));
        else
            addProperty(root, "device", designation, getLocalizedString("Empty"));
    }
    text = root.toString();
}

std::int32_t PciSlotMap::GetPciSlotNumber(std::int32_t bus, std::int32_t device, std::int32_t function) {
    std::string report;
    BuildSlotReport(report);
    for (const IntegratedPciDevice& d : integratedDevices)
        if (d.bus == bus && d.device == device && d.function == function) return 0;
    for (const SlotPciDevice& d : slotDevices)
        if (d.bus == bus && d.device == device && d.function == function) return d.slot;
    return 255;
}

}  // namespace slotmap
