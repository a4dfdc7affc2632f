// What WMI knows of the machine's Plug and Play devices, gathered once per process: the entities with
// their class GUIDs, the PCI bus of each device, the resources allocated to it, and the PCI slot count.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class WmiObject;
class WmiConnection;

struct WmiPnpEntity {
    std::string deviceId;
    std::string manufacturer;
    std::string caption;

    WmiPnpEntity() = default;
    // An entity of a Win32_PnPEntity object; any other object gives an empty one.
    explicit WmiPnpEntity(const WmiObject& object);
    bool empty() const { return deviceId.empty() && manufacturer.empty() && caption.empty(); }
};

class WmiPnpInventory {
public:
    void Load();
    std::vector<WmiPnpEntity> GetDevicesOnBus(std::int32_t busNumber);

    bool loaded = false;
    std::int32_t pciSlotCount = 0;
    std::map<std::wstring, WmiPnpEntity> entities;
    std::multimap<std::int32_t, std::wstring> busDevices;
    std::map<std::string, std::string> classGuids;
    std::map<std::string, std::vector<std::uint32_t>> irqs;
    std::map<std::string, std::vector<std::uint64_t>> ioPorts;
    std::map<std::string, std::vector<std::uint64_t>> memoryAddresses;

private:
    WmiConnection* connection_ = nullptr;
    void LoadEntities();
    void LoadBuses();
    void LoadResources();
    void CountPciSlots();
};

// The process's one inventory.
extern WmiPnpInventory wmiPnpInventory;

// Each UTF-16 unit through the C library's tolower.
void ToLowerInPlace(std::wstring& text);
// The bus number of a bus DeviceID "PCI_BUS_<digits>"; false for any other.
bool BusNumberOfDeviceId(const std::wstring& deviceId, std::int32_t& bus);
