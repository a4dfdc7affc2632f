#include "tc/storage/discovery/wmipnpinventory.h"

#include <cctype>

#include "common/text/stringutils.h"
#include "vm/hardware/wmiclient.h"

WmiPnpInventory wmiPnpInventory;

namespace {

std::uint64_t leadingNumber(const std::wstring& text, std::size_t at = 0) {
    std::uint64_t value = 0;
    for (std::size_t i = at; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    return value;
}

}  // namespace

void ToLowerInPlace(std::wstring& text) {
    for (wchar_t& c : text)
        if (c >= 0 && c <= 0xFF) c = static_cast<wchar_t>(std::tolower(static_cast<int>(c)));
}

bool BusNumberOfDeviceId(const std::wstring& deviceId, std::int32_t& bus) {
    static const std::wstring prefix = L"PCI_BUS_";
    if (deviceId.compare(0, prefix.size(), prefix) != 0 || deviceId.size() == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < deviceId.size(); ++i)
        if (deviceId[i] < L'0' || deviceId[i] > L'9') return false;
    // A run too long for a bus number is no bus number either.
    if (deviceId.size() - prefix.size() > 9) return false;
    bus = static_cast<std::int32_t>(leadingNumber(deviceId, prefix.size()));
    return true;
}

WmiPnpEntity::WmiPnpEntity(const WmiObject& object) {
    if (object.GetPropertyText(L"__CLASS") != L"Win32_PnPEntity") return;
    deviceId = object.GetPropertyText(L"DeviceID", codePageUtf8);
    manufacturer = object.GetPropertyText(L"Manufacturer", codePageUtf8);
    caption = object.GetPropertyText(L"Caption", codePageUtf8);
}

void WmiPnpInventory::Load() {
    if (loaded) return;
    WmiConnection connection;
    connection.Connect(L"\\\\.\\root\\CIMV2");
    connection_ = &connection;
    LoadEntities();
    LoadBuses();
    LoadResources();
    CountPciSlots();
    connection_ = nullptr;
    loaded = true;
}

void WmiPnpInventory::LoadEntities() {
    WmiQuery query(*connection_);
    query.EnumerateInstances(L"Win32_PnPEntity");
    while (WmiObject* object = query.Next()) {
        WmiPnpEntity entity(*object);
        std::wstring path = object->GetPropertyText(L"__PATH");
        ToLowerInPlace(path);
        entities[path] = entity;
        std::string guid = object->GetPropertyText(L"ClassGuid", codePageUtf8);
        if (!guid.empty()) classGuids[entity.deviceId] = guid;
    }
}

void WmiPnpInventory::LoadBuses() {
    struct Pass {
        const wchar_t* association;
        const wchar_t* busRole;
        const wchar_t* deviceRole;
        const wchar_t* requiredClass;  // of the side checked
        bool checkBusSide;
    };
    const Pass passes[] = {{L"Win32_DeviceBus", L"Antecedent", L"Dependent", L"Win32_PnPEntity", false},
                           {L"Win32_PnPDevice", L"SameElement", L"SystemElement", L"Win32_Bus", true}};
    for (const Pass& pass : passes) {
        WmiQuery query(*connection_);
        query.EnumerateInstances(pass.association);
        while (WmiObject* object = query.Next()) {
            std::wstring busText = object->GetPropertyText(pass.busRole);
            std::wstring deviceText = object->GetPropertyText(pass.deviceRole);
            WbemObjectPath busPath(busText), devicePath(deviceText);
            const WbemObjectPath& checked = pass.checkBusSide ? busPath : devicePath;
            if (checked.GetClassName() != pass.requiredClass) continue;
            std::int32_t bus = 0;
            if (!BusNumberOfDeviceId(busPath.GetKeyValue(L"DeviceID"), bus)) continue;
            ToLowerInPlace(deviceText);
            busDevices.emplace(bus, deviceText);
        }
    }
}

void WmiPnpInventory::LoadResources() {
    WmiQuery query(*connection_);
    query.EnumerateInstances(L"Win32_PNPAllocatedResource");
    while (WmiObject* object = query.Next()) {
        std::wstring antecedent = object->GetPropertyText(L"Antecedent");
        std::wstring dependent = object->GetPropertyText(L"Dependent");
        WbemObjectPath resource(antecedent), device(dependent);
        if (device.GetClassName() != L"Win32_PnPEntity") continue;
        ToLowerInPlace(dependent);
        const WmiPnpEntity& entity = entities[dependent];
        if (entity.deviceId.empty()) continue;
        const std::wstring& kind = resource.GetClassName();
        if (kind == L"Win32_IRQResource") {
            std::size_t at = antecedent.rfind(L"IRQNumber=");
            if (at != std::wstring::npos)
                irqs[entity.deviceId].push_back(static_cast<std::uint32_t>(leadingNumber(antecedent, at + 10)));
        } else if (kind == L"Win32_PortResource") {
            ioPorts[entity.deviceId].push_back(leadingNumber(resource.GetKeyValue(L"StartingAddress")));
        } else if (kind == L"Win32_DeviceMemoryAddress") {
            memoryAddresses[entity.deviceId].push_back(leadingNumber(resource.GetKeyValue(L"StartingAddress")));
        }
    }
}

void WmiPnpInventory::CountPciSlots() {
    pciSlotCount = 0;
    WmiQuery query(*connection_);
    query.EnumerateInstances(L"Win32_SystemSlot");
    while (WmiObject* object = query.Next())
        if (object->GetPropertyText(L"SlotDesignation").find(L"PCI") != std::wstring::npos) ++pciSlotCount;
}

std::vector<WmiPnpEntity> WmiPnpInventory::GetDevicesOnBus(std::int32_t busNumber) {
    std::vector<WmiPnpEntity> found;
    auto range = busDevices.equal_range(busNumber);
    for (auto it = range.first; it != range.second; ++it) {
        const WmiPnpEntity& entity = entities[it->second];
        if (!entity.empty()) found.push_back(entity);
    }
    return found;
}
