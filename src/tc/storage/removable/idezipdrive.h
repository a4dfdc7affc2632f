// An ATAPI Zip drive: model and firmware read once from its identify data, the inserted disk's capacity
// and its interactive tests.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/ideblockdevice.h"
#include "tc/storage/removable/removabledrive.h"

class IdeZipDrive : public IdeBlockDevice {
public:
    IdeZipDrive() = default;
    explicit IdeZipDrive(const std::string& name) : IdeBlockDevice(name, true) {}
    // The block part only: the copy reads its identify data again.
    IdeZipDrive(const IdeZipDrive& other) : IdeBlockDevice(other) {}
    ~IdeZipDrive() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "IdeZipDrive"; }
    IdeZipDrive* Clone() const override { return new IdeZipDrive(*this); }
    std::string GetDeviceClass() const override { return "IdeZipDrive"; }
    void Uninitialize() override;
    void DoID(XmlObject& element, bool catalogOnly) override;
    bool IsUnitReady() override;

    const std::string& GetModel() const { return model; }
    const std::string& GetFirmware() const { return firmware; }

private:
    std::uint8_t identify[removabledrive::identifyBytes] = {};
    std::string model;
    std::string firmware;
};
