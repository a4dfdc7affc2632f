// The first step of identification: the directly attached drives (tape, diskette, IDE/ATA and SATA
// disks, optical, Zip and USB mass-storage drives) from the device installation service's sets, each read
// into a record, classified and handed to a handler; IDE/SATA disks and optical drives in the order of
// their SCSI addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/windows/setupapi.h"

class TestComponent;

struct PseudoIdeDevice {
    std::string hardwareId;
    std::string deviceName;
    std::string devicePath;
    std::string friendlyName;
    std::string description;
    std::string reservedText;
    std::uint32_t busType = 0;
    std::string maxTransferLength;
    std::string maxPhysicalPages;
    std::string alignmentMask;
    std::string deviceTypeName;
    std::string removable;
    std::string usbFloppyVendor;
    std::string vendorId;
    std::string productId;
    std::string productRevision;
    std::string serialNumber;
    std::uint32_t deviceType = 0;
    std::uint32_t reserved = 0;
    // The device's instance id: what WMI's PNPDeviceID names it by.
    std::string instanceId;

    void Dump() const;
};

struct DevicePosition {
    std::int32_t deviceIndex = 0;
    std::int32_t positionKey = 0;
    PseudoIdeDevice record;
    // Set: the entry is excluded from the numbering order.
    std::uint8_t flag = 0;
    // By position, excluded entries after all others: a strict weak order, which a sort needs (an
    // excluded entry that compared with nothing would make every entry "equal" to it).
    bool operator<(const DevicePosition& other) const {
        if ((flag != 0) != (other.flag != 0)) return other.flag != 0;
        return positionKey < other.positionKey;
    }
};

// The numbering order of the enumeration: by the entries' order, equal ones as they were found.
void SortDevicePositions(std::vector<DevicePosition>& positions);

// The name of a SCSI peripheral device type (at most 15).
const char* DeviceTypeName(std::uint32_t type);

// The storage component's shared drive counters (never reset within the process).
extern std::int32_t g_opticalDriveCount;
extern std::int32_t g_usbOpticalDriveCount;
extern std::int32_t g_usbFloppyCount;
extern std::int32_t g_usbOpticalDiskCount;
extern std::int32_t g_usbFlashDriveCount;
extern std::int32_t g_usbDriveCount;

// What a handler makes of a record: the device's given name, caption, description, path, block size
// and transfer limit in blocks.
struct SetupApiDevicePlan {
    const char* deviceClass = "";
    std::string name, caption, description, path, classWord;
    std::uint32_t blockSize = 0;
    std::uint32_t maxTransferBlocks = 0;
};

class SetupAPI {
public:
    SetupAPI() = default;
    virtual ~SetupAPI() = default;

    virtual std::uint32_t OnFloppy(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual std::int32_t OnIdeDiskPosition(std::int32_t index, PseudoIdeDevice& record, DevicePosition& position,
                                           std::vector<DevicePosition>& positions);
    virtual std::uint32_t OnIDEDisk(std::int32_t number, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual std::int32_t OnCdromPosition(std::int32_t index, PseudoIdeDevice& record, DevicePosition& position,
                                         std::vector<DevicePosition>& positions);
    virtual std::uint32_t OnCDROM(std::int32_t number, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual std::uint32_t OnScsiDisk(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual std::uint32_t OnZipDrive(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual std::uint32_t OnTape(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual std::uint32_t OnUsbDisk(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);
    virtual bool GetIdentifyData(std::int32_t number, PseudoIdeDevice& record, std::uint8_t* buffer);

    std::int32_t IdentifyDrives(TestComponent* devices, XmlObject& result);
    std::int32_t Enumerate(const std::string& classGuid, const std::string& interfaceGuid, TestComponent* devices,
                           XmlObject& result);
    std::int32_t GetDeviceRegistryProperty(platform::DeviceInfoSet* set, std::int32_t index, std::uint32_t code,
                                           std::string& field);
    // The interface of the index-th device of the class set, looked up by that device's own instance.
    std::int32_t GetDeviceProperty(platform::DeviceInfoSet* interfaceSet, std::int32_t index,
                                   const std::string& interfaceGuid, PseudoIdeDevice& record);
    static void ApplyInquiryData(PseudoIdeDevice& record, const std::uint8_t* inquiry, std::uint32_t length);

    // The WMI device id (and kind, when wanted) of the record's disk or optical drive.
    static void GetDeviceIdFromWMI(const PseudoIdeDevice& record, std::string& deviceId, std::string* kind);
    static void LookUpUsbFloppyVendor(PseudoIdeDevice& record);
    void GetFloppyInfoWMI(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result);

    // What each handler made (or, without a device set, would make).
    SetupApiDevicePlan lastPlan;
    std::vector<SetupApiDevicePlan> plans;

private:
    // -1 when the four properties were read, else the index of the one that could not be.
    int readRecord(std::int32_t index, PseudoIdeDevice& record, bool report);
    void deviceMade(SetupApiDevicePlan plan, const PseudoIdeDevice& record);

    platform::DeviceInfoSet* classSet_ = nullptr;
    platform::DeviceInfoSet* interfaceSet_ = nullptr;
    std::string classGuid_;
};

// The transfer limit in blocks of a record's maximum transfer length.
std::uint32_t TransferBlocks(const PseudoIdeDevice& record, std::uint32_t blockSize);
// The discovery step run before the controller discovery.
void IdentifyAtaAndSetupApiDevices(XmlObject& result, TestComponent* devices);
