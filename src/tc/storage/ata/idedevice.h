// The base of every ATA/ATAPI drive reached through an operating-system drive path: the path every
// storage I/O request to the drive opens, and the driver hooks the access and media tests call around
// their transfers.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/device.h"

class IdeDevice : public Device {
public:
    IdeDevice();
    IdeDevice(const std::string& name, bool makeUnique);
    // Copies the device part and the drive path; the index starts at -1.
    IdeDevice(const IdeDevice& other);
    ~IdeDevice() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "IdeDevice"; }
    Persistent* Clone() const override { return new IdeDevice(*this); }
    std::string GetDeviceClass() const override { return "ideDevice"; }
    void Initialize() override { InitializeDriver(); }
    void Uninitialize() override { UninitializeDriver(); }
    void DoID(XmlObject& element, bool catalogOnly) override;

    const std::string& GetDrivePath() const { return drivePath; }
    void SetDrivePath(const std::string& path) { drivePath = path; }
    // The platform's driver hooks: this platform needs none, the drive path is opened per request.
    void InitializeDriver() {}
    void UninitializeDriver() {}

private:
    std::string drivePath;
    int32_t index = -1;
};

// The device as an IDE drive whose registered class is `className` ("IdeCdrom", "IdeFloppy",
// "IdeZipDrive"), or null.
IdeDevice* ideDriveOfClass(Device* device, const char* className);

// The driver hooks of a drive held for a scope: initialized now, uninitialized on every way out.
class IdeDriverHold {
public:
    explicit IdeDriverHold(IdeDevice* drive) : drive(drive) {
        if (drive) drive->InitializeDriver();
    }
    ~IdeDriverHold() {
        if (drive) drive->UninitializeDriver();
    }
    IdeDriverHold(const IdeDriverHold&) = delete;
    IdeDriverHold& operator=(const IdeDriverHold&) = delete;

private:
    IdeDevice* drive;
};
