// A storage host controller on the PCI bus: a SCSI host adapter, a SAS or SATA controller reached
// through CSMI, a Fibre Channel or an iSCSI adapter. The PCI identification makes one per admitted
// function; the SCSI port walk gives it its drivers and hangs the devices of its ports under it. It is
// never the target of a command: it forwards those of the devices behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/storage/scsi/scsidevice.h"

// A link from a controller or disk to a RAID array or a physical drive, as the discovery XML shows it.
struct InterfaceDescriptor {
    InterfaceDescriptor(std::string prefix, std::int32_t number, std::string role, std::string caption,
                        std::string description);
    // A RAID array link.
    InterfaceDescriptor(std::string prefix, std::int32_t number, std::string role);

    // "interface" with "name" (prefix and number), "caption", "description" and "role".
    XmlObject ToXml() const;

    std::string prefix;
    std::int32_t number = 0;
    std::string role;
    std::string caption;
    std::string description;
};

// The built-in names of boards by vendor and device; "Unknown" for the others.
std::string GetKnownBoardName(std::uint16_t vendor, std::uint16_t device);

class ScsiController : public ScsiDevice {
public:
    static constexpr std::size_t phyInfoSize = 2052;
    static constexpr std::size_t raidInfoSize = 100;
    static constexpr std::size_t controllerConfigSize = 180;
    static constexpr std::size_t extraDataSize = 176;

    // Controller flags of CSMI.
    static constexpr std::uint32_t sasHba = 0x1;
    static constexpr std::uint32_t sasRaid = 0x2;
    static constexpr std::uint32_t sataHba = 0x4;
    static constexpr std::uint32_t sataRaid = 0x8;

    // The registry's prototype: no name, no driver, target 7.
    ScsiController();
    ScsiController(const std::string& name, ScsiDriver* driver, ScsiDevice* adapter, std::uint8_t bus,
                   std::uint8_t target, std::uint8_t lun, const std::uint8_t* address);
    ScsiController(const std::string& name, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                   const XmlObject& pciSummary);
    // Shares the drivers without owning them; no CSMI data, no RAID arrays.
    ScsiController(const ScsiController& other);
    // Deletes the drivers it owns; the registries are not touched.
    ~ScsiController() override;

    static ScsiController* CreateFromDevice(const ScsiDevice& device);

    // A restored controller refers to its drivers without owning them.
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ScsiController"; }
    Persistent* Clone() const override { return new ScsiController(*this); }
    std::string GetModel() override { return model; }
    std::string GetCaptionName() const override;
    bool IsEmulation() const override { return controllerType == "Emulation"; }
    std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                          std::uint32_t bufferLength, int direction) override;
    std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                             std::uint32_t bufferLength, int direction) override;
    void ToXml(XmlObject& element, bool catalogOnly) override;

    virtual std::string GetControllerClass() const;
    virtual bool IsBusInfoSupported() const { return false; }
    virtual std::uint32_t GetDeviceBusSpeed(const ScsiDevice&) const { return 5; }
    virtual std::uint32_t GetDeviceBusWidth(const ScsiDevice&) const { return 8; }
    virtual void SetControllerType(const std::string& type) { controllerType = type; }
    virtual void SetCsmi(bool on) { csmi = on; }
    virtual std::uint32_t GetControllerFlags() const { return m_dwControllerFlags; }
    virtual void SetControllerFlags(std::uint32_t value) { m_dwControllerFlags = value; }
    virtual bool IsCsmi() const { return csmi; }
    virtual bool IsSataController() const { return (m_dwControllerFlags & (sataHba | sataRaid)) != 0; }
    virtual bool IsSasController() const;
    virtual bool IsRaidController() const;
    virtual bool IsFibreChannelController() const;
    virtual bool IsiSCSIController() const;
    // Block copies: nothing for a null buffer, else the caller's length up to the block's size.
    virtual void SetCsmiPhyInfo(const std::uint8_t* source, std::size_t length);
    virtual void GetCsmiPhyInfo(std::uint8_t* target, std::size_t length) const;
    virtual void SetCsmiRaidInfo(const std::uint8_t* source, std::size_t length);
    virtual void GetCsmiRaidInfo(std::uint8_t* target, std::size_t length) const;
    virtual void SetCsmiExtraData(const std::uint8_t* source, std::size_t length);
    virtual void GetCsmiExtraData(std::uint8_t* target, std::size_t length) const;
    virtual std::string GetDevicePath() const { return devicePath; }
    // Where CSMI requests reach the controller: its device path, else its driver's path (nothing sets the
    // device path, and an empty one would reach nothing).
    std::string GetCsmiPath() const;
    virtual void SetCsmiControllerConfig(const std::uint8_t* source, std::size_t length);
    virtual void GetCsmiControllerConfig(std::uint8_t* target, std::size_t length) const;

    // Fills the PCI location, ids, board name and caption from the summary's element of that function.
    void SetPciAddress(std::uint8_t bus, std::uint8_t device, std::uint8_t function, const XmlObject& pciSummary);

    std::uint8_t GetPciBus() const { return pciBus; }
    std::uint8_t GetPciDevice() const { return pciDevice; }
    std::uint8_t GetPciFunction() const { return pciFunction; }
    std::uint8_t GetPciSlot() const { return pciSlot; }
    std::uint8_t GetPciClassCode() const { return classCode; }
    std::uint8_t GetPciSubClass() const { return subClass; }
    void SetPciClassCode(std::uint8_t value) { classCode = value; }
    void SetPciSubClass(std::uint8_t value) { subClass = value; }
    bool IsPciAddressKnown() const { return pciAddressKnown; }
    bool IsGenericBoard() const { return genericBoard; }
    void SetGenericBoard(bool on) { genericBoard = on; }
    void SetModel(const std::string& text) { model = text; }
    void SetWorldWideName(const std::string& text) { worldWideName = text; }
    std::uint32_t GetChannelCount() const { return channelCount; }
    void AddChannel() { ++channelCount; }
    std::uint32_t GetVendorId() const { return vendorId; }
    std::uint32_t GetDeviceId() const { return deviceId; }
    std::uint32_t GetSubVendorId() const { return subVendorId; }
    std::uint32_t GetSubsystemId() const { return subsystemId; }
    const XmlObject& GetPciElement() const { return pciElement; }
    const std::string& GetControllerType() const { return controllerType; }
    void AddPhysicalDrive(std::int32_t number) { physicalDrives.push_back(number); }

    // A driver of one of the controller's ports, added once. The controller that took it owns it (its
    // copies never do); a list of port drivers keeps only the drivers no controller took.
    void AddDriver(ScsiDriver* driver);
    const std::vector<ScsiDriver*>& GetDrivers() const { return drivers; }
    bool OwnsDrivers() const { return ownsDrivers; }

    // The registry of controllers (owning) and the CSMI registry (not owning), in order of insertion.
    static void AddController(ScsiController* controller);
    static ScsiController* FindByPciAddress(std::uint8_t bus, std::uint8_t device);
    // Deletes every controller of the registry; the CSMI registry, which points into them, is emptied too.
    static void DeleteAllControllers();
    static const std::vector<ScsiController*>& Controllers();
    static void AddCsmiController(ScsiController* controller);
    static ScsiController* GetNextCsmiController(const ScsiController* previous);

    // Creates and registers the controllers of the component's PCI summary.
    static void IdentifyAllPci();
    // Each registered controller's discovery element and those of the devices under it.
    static void DoDeviceCatalog(XmlObject& element);

private:
    enum class Kind { Sas, Sata, FibreChannel, Scsi };
    Kind GetKind() const;

    std::string devicePath;
    std::string model;
    std::string worldWideName;
    std::uint8_t pciBus = 0;
    std::uint8_t pciDevice = 0;
    std::uint8_t pciFunction = 0;
    std::uint8_t pciSlot = 0;
    std::uint8_t classCode = 0;
    std::uint8_t subClass = 0;
    bool pciAddressKnown = false;
    bool genericBoard = true;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subVendorId = 0;
    std::uint32_t subsystemId = 0;
    std::uint32_t channelCount = 1;
    Persistent* objectReference = nullptr;
    std::vector<ScsiDriver*> drivers;
    bool ownsDrivers = true;
    std::list<Persistent*> driverRecords;  // the drivers' pointer records of a restored controller
    std::int32_t identifier = -1;
    XmlObject pciElement;
    std::string controllerType;
    std::vector<std::int32_t> physicalDrives;
    bool csmi = false;
    std::uint32_t m_dwControllerFlags = 0;
    bool unusedFlag = true;
    std::uint8_t phyInfo[phyInfoSize] = {};
    std::uint8_t raidInfo[raidInfoSize] = {};
    std::uint8_t controllerConfig[controllerConfigSize] = {};
    std::uint8_t extraData[extraDataSize] = {};
    // Never filled by this component; only its length shows.
    std::vector<std::int32_t> raidArrays;
};
