// An array controller that speaks the LACI command set: what it reported about itself, its arrays and
// its physical drives, and the one road by which every LACI command and every SCSI command for a device
// behind it is sent. The QACI controller builds on it and replaces the command transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/arrays/laci_layout.h"
#include "tc/storage/passthrough/arraydrivers.h"
#include "tc/storage/scsi/scsidevice.h"

class LogicalVolume;
class RaidArray;
class RaidDisk;

class LaciDevice : public ScsiDevice {
 public:
  // LACI transfer directions.
  static constexpr int fromController = 1;
  static constexpr int toController = 2;

  LaciDevice();
  explicit LaciDevice(const std::string& name);
  // With `identify`: the identify-controller reply, the PCI location by board id and in the summary,
  // and the subsystem information; their errors go out of the constructor.
  LaciDevice(std::uint16_t controllerNumber, const std::string& name, bool identify);
  // No command is sent.
  LaciDevice(std::uint16_t controllerNumber, const std::string& name, ScsiDevice* adapter, std::uint8_t bus,
             std::uint8_t target, std::uint8_t lun, const std::uint8_t* address);
  // The same arrays (shared: the last holder frees them) and drives; the copy's channel starts closed.
  LaciDevice(const LaciDevice& other);
  ~LaciDevice() override;

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "LaciDevice"; }
  Persistent* Clone() const override { return new LaciDevice(*this); }
  std::string GetDeviceClass() const override { return "LaciDevice"; }
  std::string GetRevision() override { return revision; }
  std::string GetModel() override { return model; }
  // True for the SAS boards, else the device's own answer.
  bool IsSASDrive() override;
  // The controller itself takes no SCSI command.
  std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                        std::uint32_t bufferLength, int direction) override;
  // To the device's bus, target and LUN as a LACI pass-through; a failure throws, success returns 0.
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                           std::uint8_t* buffer, std::uint32_t bufferLength, int direction) override;
  // A block read that succeeds clears the bytes past those it moved (the residual count).
  bool ClearsWhatReadsLeave() const override { return true; }

  virtual std::string GetDriverPath(std::int32_t volume);
  // Reset (40h), a 30 s pause on the platform clock, then 13h.
  virtual void ResetController();
  virtual void EndReconfiguration() { driver.EndReconfiguration(); }
  virtual void FindPciSlotInfo();
  virtual std::uint8_t GetPciSlot() { return pciSlot; }
  virtual void SetModel(const std::string& text) { model = text; }
  virtual void SetRevision(const std::string& text) { revision = text; }
  // The drive's position in the bit maps: bus x drives per bus + target.
  virtual std::uint16_t GetDriveBit(std::uint8_t bus, std::uint8_t target);
  virtual bool DriverSupports(std::uint32_t code) { return driver.Supports(code); }
  // One LACI command; a non-zero completion status throws "LACI driver reported problem".
  virtual int SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block,
                       std::uint16_t count, std::uint8_t unit, int direction);
  // "sataDisk", "sasDisk", "logicalVolume" or "scsiDisk" by the drive's device type.
  virtual std::string GetDriveClass(std::uint8_t bus, std::uint8_t target);
  virtual std::uint32_t GetCacheSizeDivisor() { return 1024; }
  // The identification report: model, firmware, memory, batteries, backplane, PCI location and slot.
  void DoID(XmlObject& element, bool catalogOnly) override;
  // The properties and tests every controller of the family reports.
  virtual void LaciID(XmlObject& element, bool catalogOnly);
  // The PCI slot: from the subsystem information (firmware 2.6 and later), else the PCI summary; 0
  // when neither tells.
  virtual std::uint8_t GetSlot();
  // "Array Controller, Slot n": the caption the report gives and its drives name it by.
  std::string SlotCaption();
  // The identify-controller reply's four firmware characters.
  std::string FirmwareRevisionText() const;

  // Inserts a device into the component's set; false when the set refused it (and deleted it).
  using AddToDeviceSet = std::function<bool(Device*)>;
  // Every LACI controller of the channel with its volumes and the devices on its buses; each
  // controller's elements (or its error) go to `parent` when given.
  static void IdentifyPhysical(const AddToDeviceSet& devices, XmlObject* parent);
  void IdentifyLogical(const AddToDeviceSet& devices, XmlObject* collector);
  void IdentifyPhysicalDrives(const AddToDeviceSet& devices, XmlObject* collector);
  // Into the array of the volume's drive map (a new one when none has it), and a drive into the array
  // whose map holds it (none: unassigned).
  void AddArrayLogical(LogicalVolume* volume);
  void AddArrayPhysical(RaidDisk* drive);
  // Its drives and its arrays' drives and volumes.
  void AppendLinkedDevices(std::vector<Device*>& links) const override;
  // The drives found by address that are in no array.
  std::list<ScsiDevice*> GetUnassignedDrives() const;
  void ReadMemoryFigures();
  // "OK", "FAILED TO RECHARGE" or "LOW CHARGE", one per battery.
  std::vector<std::string> GetBatteryStatus();

  // The LACI commands; buffers are the callers', of the sizes the controller answers.
  void IdentifyLogicalDrive(std::uint8_t* buffer, std::uint8_t unit);
  void IdentifyController(std::uint8_t* buffer);
  void SenseLogicalDriveStatus(std::uint8_t* buffer, std::uint8_t unit);
  void SendIdPhysical(std::uint8_t* buffer, std::uint8_t bus, std::uint8_t target);
  // Duration -1 stops the drive's blink.
  void BlinkDriveLeds(std::int32_t duration, std::uint8_t bus, std::uint8_t target, std::uint8_t* buffer = nullptr);
  void SenseBlinkLeds(std::uint32_t& first, std::uint32_t& second, std::uint8_t bus, std::uint8_t target,
                      std::uint8_t* buffer = nullptr);
  void ReadBlocks(std::uint8_t* buffer, std::uint8_t unit, std::uint32_t block, std::uint16_t count,
                  std::uint32_t blockSize);
  void WriteBlocks(std::uint8_t* buffer, std::uint8_t unit, std::uint32_t block, std::uint16_t count,
                   std::uint32_t blockSize);
  void SenseLogicalDriveParameters(std::uint8_t* buffer, std::uint8_t unit);
  void SetConfiguration(std::uint8_t* configuration, std::uint8_t unit);
  // A volume of `level` and `size` MB (of 1,000,000 bytes) over `drives`, at the controller's next free
  // unit: the caller owns it. Refused when the size does not fit the record (its cylinders 16 bits, at
  // least one) or the unit the controller names holds a live volume.
  virtual LogicalVolume* ConfigureVolume(std::uint8_t level, std::uint32_t size, std::list<ScsiDevice*> drives);
  // Removes the volume's configuration; the object stays the caller's.
  void DeleteVolume(LogicalVolume* volume);
  // The drive bit map of `drives` in `length` bytes; a drive whose bit lies past them is left out.
  void FillDriveMap(std::uint8_t* buffer, std::size_t length, std::list<ScsiDevice*> drives);
  void SenseBusParameters(std::uint8_t* buffer, std::uint8_t first, std::uint8_t second);
  void SenseSubsystemInfo(std::uint8_t* buffer);
  void PauseBackgroundActivity();
  void ResumeBackgroundActivity();
  // On a refusal, one retry of the second page form with the guard text (not on a "YBX1000").
  void SenseMonitorPerformance(std::uint8_t* buffer, std::uint8_t bus, std::uint8_t target);
  void ReadDriveErrorLog(std::uint8_t* buffer, std::uint8_t bus, std::uint8_t target);
  void SenseCacheConfiguration();
  void SenseCacheConfiguration(std::uint8_t* buffer);

  // The controllers by board id (the PCI subsystem id over the subsystem vendor id); an unidentified
  // controller's id is 0 and none holds for it.
  bool IsBoard(std::uint32_t id) const { return GetBoardId() == id; }
  // One of the boards of the subsystem vendor 103Dh with a subsystem id in the range.
  bool IsSubsystemBetween(std::uint16_t first, std::uint16_t last) const {
    const std::uint32_t id = GetBoardId();
    return (id & 0xFFFF) == 0x103D && (id >> 16) >= first && (id >> 16) <= last;
  }
  bool IsSubsystem3223() const { return IsBoard(0x3223103D); }
  bool IsSubsystem3225() const { return IsBoard(0x3225103D); }
  bool IsSubsystem3234() const { return IsBoard(0x3234103D); }
  bool IsSubsystem3235() const { return IsBoard(0x3235103D); }
  bool IsSubsystem3237() const { return IsBoard(0x3237103D); }
  bool IsSubsystem323D() const { return IsBoard(0x323D103D); }
  bool IsSubsystem3240() const { return IsBoard(0x3240103D); }
  bool IsSubsystem3241() const { return IsBoard(0x3241103D); }
  bool IsSubsystem3242() const { return IsBoard(0x3242103D); }
  bool IsSubsystem3243() const { return IsBoard(0x3243103D); }
  bool IsSubsystem3244() const { return IsBoard(0x3244103D); }
  bool IsSubsystem3245() const { return IsBoard(0x3245103D); }
  bool IsSubsystem3246() const { return IsBoard(0x3246103D); }
  bool IsSubsystem3247() const { return IsBoard(0x3247103D); }
  bool IsSubsystem3248() const { return IsBoard(0x3248103D); }
  bool IsSubsystem3249() const { return IsBoard(0x3249103D); }
  bool IsSubsystem324A() const { return IsBoard(0x324A103D); }
  bool IsSubsystem3350() const { return IsBoard(0x3350103D); }
  bool IsSubsystem3351() const { return IsBoard(0x3351103D); }
  bool IsSubsystem3352() const { return IsBoard(0x3352103D); }
  bool IsSubsystem3353() const { return IsBoard(0x3353103D); }
  bool IsSubsystem3354() const { return IsBoard(0x3354103D); }
  bool IsSubsystem3355() const { return IsBoard(0x3355103D); }
  bool IsSubsystem4070() const { return IsBoard(0x40700E10); }
  bool IsSubsystem409C() const { return IsBoard(0x409C0E10); }
  bool IsSubsystem409D() const { return IsBoard(0x409D0E10); }
  bool IsSubsystem409E() const { return IsBoard(0x409E0E10); }
  // Ranges compare the whole id.
  bool IsSubsystem4080To408F() const { return GetBoardId() >= 0x40800E10 && GetBoardId() <= 0x408F0E10; }
  bool IsSubsystem4090To409F() const { return GetBoardId() >= 0x40900E10 && GetBoardId() <= 0x409F0E10; }
  bool IsKnownSubsystem() const {
    return IsSubsystem3234() || IsSubsystem3237() || IsSubsystem3223() || IsSubsystem3235() || IsSubsystem323D();
  }
  bool IsSpecialSubsystem() const { return IsBoard(0x3211103D) || IsBoard(0x3212103D); }
  bool IsSubsystem3240To324A() const { return IsSubsystemBetween(0x3240, 0x324A); }
  bool IsSubsystem3350To3355() const { return IsSubsystemBetween(0x3350, 0x3355); }
  bool IsAnyKnownFamily() const {
    return IsKnownSubsystem() || IsSpecialSubsystem() || IsSubsystem3225() || IsSubsystem3240To324A() ||
           IsSubsystem3350To3355();
  }
  bool IsSasFamily() const { return IsAnyKnownFamily(); }
  // Whether the identify reply shows any drive, internal or external; only asked of the SAS family.
  bool HasDrives() const;

  // The parameter of identify-physical-drive (A) and of the drive's other commands (B).
  std::uint32_t PhysicalDriveAddress(std::uint8_t bus, std::uint8_t target);
  std::uint32_t DriveAddress(std::uint8_t bus, std::uint8_t target);
  // Fills the summary location from the hardware summary when the board is found there.
  void SetPciLocation(std::uint32_t boardId);
  // The board's error-support bytes from the PCI board list; unchanged without an entry.
  void LoadErrorSupportFlags(std::uint32_t boardId);
  bool SupportsHardwareErrors() const { return errorSupport[0] == 1; }
  bool SupportsFormatErrors() const { return errorSupport[1] == 1; }
  bool SupportsPredictiveFailureErrors() const { return errorSupport[2] == 1; }

  std::uint16_t GetControllerNumber() const { return controllerNumber; }
  // The lock held across a sense of the blink page and the blink that rewrites it, one per controller.
  std::string BlinkLockName() const { return "laci blink " + std::to_string(controllerNumber); }
  LaciDriver& GetDriver() { return driver; }
  const std::uint8_t* GetIdController() const { return idController; }
  std::uint8_t* IdControllerData() { return idController; }
  const std::uint8_t* GetSubsystemInfo() const { return subsystemInfo; }
  std::uint8_t* SubsystemInfoData() { return subsystemInfo; }
  std::uint32_t GetBoardId() const;
  // Up to 32 characters of the subsystem information, to the first NUL.
  std::string GetControllerSerialNumber() const;
  std::uint8_t GetDrivesPerBus() const { return idController[laci::drivesPerScsiBus]; }
  std::uint8_t GetPciBus() const { return pciBus; }
  std::uint8_t GetPciDevice() const { return pciDevice; }
  std::uint8_t GetPciFunction() const { return pciFunction; }
  void SetPciSlot(std::uint8_t slot) { pciSlot = slot; }
  const XmlObject& GetPciSlotInfo() const { return pciSlotInfo; }
  std::uint8_t GetSummaryPciBus() const { return summaryPciBus; }
  std::uint8_t GetSummaryPciDevice() const { return summaryPciDevice; }
  std::uint8_t GetSummaryPciFunction() const { return summaryPciFunction; }
  std::uint16_t GetLocalNvramVendorId() const { return m_LocalNvramVendorId; }
  std::uint16_t GetLocalNvramDeviceId() const { return m_LocalNvramDeviceId; }
  void SetLocalNvramIds(std::uint16_t vendor, std::uint16_t device) {
    m_LocalNvramVendorId = vendor;
    m_LocalNvramDeviceId = device;
  }

  // Arrays belong to the controller (and its copies); drives to the component's device set.
  void AddArray(RaidArray* array);
  const std::list<RaidArray*>& GetArrays() const { return arrays; }
  void AddPhysicalDrive(ScsiDevice* drive) { physicalDrives.push_back(drive); }
  const std::list<ScsiDevice*>& GetPhysicalDrives() const { return physicalDrives; }

  std::uint16_t TotalMemory = 0;
  std::uint16_t InstalledMemory = 0;
  std::uint16_t UsableCache = 0;

 // Raw bytes of a stream record, one at a time (the array family's records all keep their replies so).
  static void StreamBytes(ptstream& stream, bool storing, std::uint8_t* bytes, std::size_t size);

 protected:
  static std::uint32_t BigEndian32(const std::uint8_t* bytes);
  void SetPciAddress(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    pciBus = bus;
    pciDevice = device;
    pciFunction = function;
  }

 private:
  void adoptArrays();

  std::uint16_t m_LocalNvramVendorId = 0;
  std::uint16_t m_LocalNvramDeviceId = 0;
  std::string model;
  std::string revision;
  std::list<RaidArray*> arrays;
  // Who keeps the arrays alive: the controller and every copy of it.
  std::list<std::shared_ptr<RaidArray>> arrayOwners;
  std::uint16_t controllerNumber = 0;
  std::uint8_t idController[laci::identifyControllerSize] = {};
  std::uint8_t subsystemInfo[laci::subsystemInfoSize] = {};
  std::uint8_t reserved[512] = {};
  std::uint8_t pciBus = 0;
  std::uint8_t pciDevice = 0;
  std::uint8_t pciFunction = 0;
  std::uint8_t pciSlot = 0;
  std::list<ScsiDevice*> physicalDrives;
  XmlObject pciSlotInfo;
  std::uint8_t summaryPciBus = 0;
  std::uint8_t summaryPciDevice = 0;
  std::uint8_t summaryPciFunction = 0;
  LaciDriver driver;
  std::uint8_t errorSupport[3] = {};
};
