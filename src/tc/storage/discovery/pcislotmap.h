// Which system slot a PCI function sits in, from the device tree (SetupAPI and the Configuration
// Manager) and the SMBIOS system-slot structures; the slot report and the slot-number query built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/windows/setupapi.h"
#include "tc/storage/discovery/discoveryvalues.h"

// The slot map's records share their names with the controller discovery's: they live apart.
namespace slotmap {

// The instance id of the parent of the present device with exactly that instance id.
bool GetParentDeviceId(const std::string& deviceId, std::string& parentId);

struct PciFunctionRecord {
    std::string deviceId;
    std::int32_t device = 0, bus = 0, function = 0, slot = 0, classCode = 0;
};
struct SmbiosSlotRecord {
    std::int32_t device = 0, bus = 0, function = 0, slotId = 0;
};
struct SlotEntry {
    std::string deviceId;
    std::int32_t slot = 0, device = 0, bus = 0, function = 0;
};
struct IntegratedPciDevice {
    char description[1024] = {};
    std::int32_t bus = 0, device = 0, function = 0;
};
struct SlotPciDevice {
    char description[1024] = {};
    std::int32_t slot = 0, bus = 0, device = 0, function = 0;
};

class PciSlotMap {
public:
    std::int32_t FindPciDevices();
    static std::int32_t GetPciInfoById(const std::vector<PciFunctionRecord>& records, const std::string& deviceId,
                                       std::int32_t& bus, std::int32_t& device, std::int32_t& function,
                                       std::int32_t& slot, std::int32_t& classCode);
    static std::string GetDeviceIdByAddress(const std::vector<PciFunctionRecord>& records, std::int32_t bus,
                                            std::int32_t device, std::int32_t function);
    static std::size_t GetPciRecordCount(const std::vector<PciFunctionRecord>& records) { return records.size(); }
    void BuildSlotReport(std::string& text);
    std::int32_t GetPciSlotNumber(std::int32_t bus, std::int32_t device, std::int32_t function);

    static void ParsePciLocation(const std::string& location, std::int32_t& bus, std::int32_t& device,
                                 std::int32_t& function);
    static void GetBusAndDeviceNumbers(const std::string& location, std::string& bus, std::string& device,
                                       std::string& function);
    static std::int32_t ParseClassCode(const std::string& hardwareIds);
    bool HasSlotAddresses(const XmlObject& smbios) const;
    void ReadSmbiosSlots(const XmlObject& smbios);
    void BuildSlotMap();
    bool ListPciDevices();
    std::int32_t GetSlotOfAddress(std::int32_t bus, std::int32_t device, std::int32_t function) const;
    static std::int32_t GetSlotId(const XmlObject& structure);

    std::vector<PciFunctionRecord> pciFunctionRecords;
    std::vector<SmbiosSlotRecord> smbiosSlotRecords;
    std::vector<SlotEntry> slotEntries;
    SmbiosSlotRecord currentSlotRecord;
    SlotEntry currentSlotEntry;
    std::vector<IntegratedPciDevice> integratedDevices;
    std::uint32_t integratedDeviceCount = 0;
    std::vector<SlotPciDevice> slotDevices;
    std::uint32_t slotDeviceCount = 0;

    // Where the SMBIOS structure document comes from (GetSmbiosXml unless a test says otherwise).
    std::function<XmlObject()> smbiosSource;

private:
    XmlObject smbiosXml() const;
    void AddChildDevices(platform::DevInst node, std::int32_t slot);
    void AddSiblingDevices(platform::DevInst node, std::int32_t slot);
    void AddSlotEntryOf(platform::DevInst node, std::int32_t slot);
};

}  // namespace slotmap
