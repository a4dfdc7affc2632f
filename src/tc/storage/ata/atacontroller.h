// An ATA host controller on the PCI bus (SATA, IDE RAID or legacy IDE) that a board table names. It
// lives only while its discovery element is written: it is never one of the component's devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/device.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/component/storageclass.h"

class AtaController : public StorageClass<AtaController, Device> {
public:
    static constexpr const char* className = "AtaController";

    AtaController();
    AtaController(const ata::PciFunctionRecord& record, const std::string& typeName);
    // The array list stays behind.
    AtaController(const AtaController& other);

    // The device part only: a state file never holds one.
    void Serialize(ptstream& stream, bool storing, int32_t version) override { Device::Serialize(stream, storing, version); }
    void DoID(XmlObject& element, bool catalogOnly) override;

    static std::string GetTypeCaption(const std::string& typeName);

    std::uint16_t GetVendorId() const { return vendorId; }
    std::uint16_t GetDeviceId() const { return deviceId; }
    std::uint16_t GetSubVendorId() const { return subVendorId; }
    std::uint16_t GetSubsystemId() const { return subsystemId; }
    std::int32_t GetPciBus() const { return pciBus; }
    std::int32_t GetPciDevice() const { return pciDevice; }
    std::int32_t GetPciFunction() const { return pciFunction; }
    const std::string& GetTypeName() const { return typeName; }

private:
    std::vector<std::int32_t> raidArrays;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t subVendorId = 0;
    std::uint16_t subsystemId = 0;
    std::int32_t pciBus = 0;
    std::int32_t pciDevice = 0;
    std::int32_t pciFunction = 0;
    std::string typeName;
};

// The storage I/O layer's count of ATA drives behind a controller: this component knows none.
std::uint32_t GetAtaDriveCount(std::uint32_t bus, std::uint32_t device, bool legacy);
