// A Fibre Channel host bus adapter found on the PCI bus: its vendor and PCI place, and the hooks through
// which the nodes and ports behind it let it add their properties.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"
#include "tc/storage/component/storageclass.h"
#include "tc/storage/scsi/scsidevice.h"

class FibreNode;
class TestComponent;
class FibrePort;

class FibreAdapter : public StorageClass<FibreAdapter, ScsiDevice> {
public:
    static constexpr const char* className = "FibreAdapter";

    FibreAdapter();
    explicit FibreAdapter(const std::string& name);
    // The location is copied, the vendor name starts empty.
    FibreAdapter(const FibreAdapter& other);

    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
    void DoID(XmlObject&, bool) override {}
    std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                             std::uint8_t* buffer, std::uint32_t bufferLength, int direction) override;

    virtual void DiscoverAttachedNodes(XmlObject&, TestComponent&) {}
    virtual void AddNodeProperties(XmlObject&, FibreNode&) {}
    virtual void AddPortProperties(XmlObject&, FibrePort&) {}
    // Class, category, caption and description, then the vendor and PCI place.
    virtual void AddAdapterProperties(XmlObject& element, bool catalogOnly);

    const std::string& GetVendorName() const { return vendorName; }
    void SetVendorName(const std::string& text) { vendorName = text; }
    void SetLocation(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t slot);
    std::uint8_t GetPciBus() const { return pciBus; }
    std::uint8_t GetPciDevice() const { return pciDevice; }
    std::uint8_t GetPciFunction() const { return pciFunction; }
    std::uint8_t GetSlot() const { return slot; }

private:
    bool flag = false;
    std::string vendorName;
    std::uint8_t pciBus = 0;
    std::uint8_t pciDevice = 0;
    std::uint8_t pciFunction = 0;
    std::uint8_t slot = 0;
};
