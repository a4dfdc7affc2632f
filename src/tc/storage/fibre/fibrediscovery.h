// The Fibre Channel step of identification: the adapters the HBA library knows, placed on the PCI bus
// through the WMI list of SCSI controllers and the PCI summary, then every Fibre Channel function of the
// summary that none of them occupies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/machine/device.h"
#include "tc/storage/fibre/fibreadapter.h"

class TestComponent;
class TolmakFibreAdapter;

struct PciLocation {
    std::uint8_t bus = 0, device = 0, function = 0;
    bool operator==(const PciLocation&) const = default;
};

// Pairs of driver name and device instance id of the WMI SCSI controllers, read once per process.
extern std::vector<std::pair<std::string, std::string>> scsiControllerDriverCache;

// The most adapters of the HBA library that are made devices, whatever it counts: each one it counts
// past those it names is still a device of its own.
constexpr std::uint32_t maxLibraryAdapters = 256;

void discoverFibreChannel(XmlObject& result, TestComponent& devices);
void discoverHbaAdapters(XmlObject& result, TestComponent& devices, std::vector<PciLocation>& found);
void addHbaAdapterDevice(TolmakFibreAdapter* adapter, XmlObject& result, TestComponent& devices);
bool findHbaAdapterPciLocation(const std::string& vendorSpecificId, const std::string& driverName,
                               const std::vector<PciLocation>& found, PciLocation& location);
bool findPciLocationByDeviceId(const std::string& deviceId, const std::vector<PciLocation>& found,
                               PciLocation& location);

// A Fibre Channel function of the PCI summary that no library adapter occupies.
class WinFibreAdapter : public StorageClass<WinFibreAdapter, FibreAdapter> {
public:
    static constexpr const char* className = "WinFibreAdapter";
    static constexpr std::size_t controllerInfoSize = 512;

    WinFibreAdapter() = default;
    // The place from the summary entry's "bus", "device", "function" and "slotNumber".
    WinFibreAdapter(const std::string& name, const XmlObject& summaryEntry);
    // At that place, behind that SCSI port: its path is opened once to read the controller record.
    WinFibreAdapter(const std::string& name, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint8_t slot, std::uint8_t port);
    // A copy takes no open handle of the original.
    WinFibreAdapter(const WinFibreAdapter& other);

    // The port's handle, opened on first use; null when there is no path or it does not open, and a path
    // that failed once is cleared so it is not tried again.
    platform::Device* GetHandle();
    bool HasControllerInfo() const { return infoValid; }
    const std::uint8_t* ControllerInfo() const { return controllerInfo; }
    const std::string& PortPath() const { return portPath; }

    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
    void DoID(XmlObject& element, bool catalogOnly) override { AddAdapterProperties(element, catalogOnly); }

private:
    std::string portPath;
    bool infoValid = false;
    std::uint8_t scsiPort = 0;
    std::uint8_t controllerInfo[controllerInfoSize] = {};
    std::unique_ptr<platform::Device> handle;
};

class FibreChannelFactory {
public:
    virtual ~FibreChannelFactory() = default;
    // Null when memory cannot be had.
    WinFibreAdapter* CreateAdapter(const std::string& name, const XmlObject& summaryEntry);
};
