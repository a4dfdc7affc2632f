// PCI configuration space through the diagnostics driver, the BIOS's PCI IRQ routing table ("$PIR" in the
// ROM image) with the slots it gives the functions behind its entries, the health driver's slot answer,
// and PCI descriptions from the hardware-summary library when the driver is absent.
#pragma once

#include <cstdint>
#include <string>

class XmlObject;

// Reads throw std::domain_error "PCI config space access via driver failed" when the request fails (the
// driver absent included); writes throw the integer -1 without the driver.
std::uint32_t dvmGetPciConfigDWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index);
std::uint16_t dvmGetPciConfigWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index);
std::uint8_t dvmGetPciConfigBYTE(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t offset);
void dvmSetPciConfigDWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index,
                          std::uint32_t value);
void dvmSetPciConfigWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index,
                         std::uint16_t value);
void dvmSetPciConfigBYTE(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t offset,
                         std::uint8_t value);
// 0 on success, else the driver's result (1 for more than 256 bytes, nothing sent).
std::uint32_t DiagDriverGetPciSpace(void* destination, std::uint16_t length, std::uint8_t bus, std::uint8_t device,
                                    std::uint8_t function, std::uint8_t offset);
std::uint32_t DiagDriverSetPciSpace(const void* source, std::uint16_t length, std::uint8_t bus, std::uint8_t device,
                                    std::uint8_t function, std::uint8_t offset);

// One routing entry of the table as stored (16 bytes).
inline constexpr std::size_t irqRoutingEntrySize = 16;
inline constexpr std::size_t irqRoutingHeaderSize = 32;
bool dvmLoadIrqRoutingTable();
std::uint32_t dvmGetIrqRoutingEntryCount();
bool dvmGetIrqRoutingEntry(std::uint32_t index, std::uint8_t destination[irqRoutingEntrySize]);
bool dvmGetSlotFromRoutingTable(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t& slot);

#pragma pack(push, 1)
struct DeviceSlotEntry {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint16_t subsystemVendor;
  std::uint16_t subsystem;
  std::uint8_t slot;
};
#pragma pack(pop)
static_assert(sizeof(DeviceSlotEntry) == 9);
inline constexpr std::uint32_t maxDeviceSlotEntries = 256;

void CreateDeviceSlotList();
std::uint32_t dvmGetDeviceSlotCount();
bool dvmGetDeviceSlotEntry(std::uint32_t index, DeviceSlotEntry& destination);
// Identifiers of 0 match anything.
bool dvmFindDeviceSlot(std::uint16_t device, std::uint16_t vendor, std::uint16_t subsystem,
                       std::uint16_t subsystemVendor, std::uint8_t& slot);
void AddDeviceSlotEntry(std::uint16_t device, std::uint16_t vendor, std::uint16_t subsystem,
                        std::uint16_t subsystemVendor, std::uint8_t slot);
// 0 when the health driver knows no slot or is absent; 255 when the request fails.
std::uint8_t dvmGetPciSlotFromHealthDriver(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

// Only while the diagnostics driver is absent; false, description unchanged, when nothing matches.
bool dvmGetPciDescriptionFromSummary(std::uint16_t vendor, std::uint16_t device, std::string& description);
bool dvmGetPciSubsystemDescriptionFromSummary(std::uint16_t vendor, std::uint16_t device,
                                              std::uint16_t subsystemVendor, std::uint16_t subsystem,
                                              std::string& description);
bool dvmGetPciVendorNameFallback(std::uint16_t vendor, std::string& name);
void addVendorNameProperty(XmlObject& node, const std::string& value);

namespace vm::detail {
// Forgets the located routing table, the device slot list and the process's hold on the ROM image.
void resetPciRoutingForTests();
}  // namespace vm::detail
