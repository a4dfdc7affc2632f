// The base of every storage device reached with SCSI commands: its address, the channel its commands
// go through (a driver, else an adapter), the last command with its status and sense data, the cached
// standard INQUIRY data and the small command set the discovery and the tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "tc/framework/component/device.h"
#include "tc/storage/scsi/ascascqtable.h"
#include "tc/storage/scsi/scsisense.h"

class ScsiDriver;
class ScsiDisk;
class Backplane;

// Ordinals for the captions of new drives, process-wide and shared by every discovery path: raised by
// one before use, so the first drive of a kind is 1.
extern std::int32_t scsiDiskCaptionCounter;
extern std::int32_t sataDiskCaptionCounter;
extern std::int32_t usbFloppyCaptionCounter;
extern std::int32_t usbOpticalCaptionCounter;

class ScsiDevice : public Device {
 public:
  static constexpr std::size_t addressSize = 16;
  static constexpr std::size_t cdbSize = 16;
  static constexpr std::size_t inquirySize = 512;
  static constexpr std::uint8_t unknownDeviceType = 255;

  ScsiDevice(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
             std::uint8_t lun, const std::uint8_t* address, bool makeUnique);
  ScsiDevice(const std::string& name, ScsiDriver* driver, ScsiDevice* adapter, std::uint8_t busId,
             std::uint8_t targetId, std::uint8_t lun, const std::uint8_t* address, bool makeUnique);
  ScsiDevice(const ScsiDevice& other);
  ~ScsiDevice() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  // A stored count larger than its member is refused (the stream throws), never cut.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiDevice"; }
  Persistent* Clone() const override { return new ScsiDevice(*this); }
  std::string GetDeviceClass() const override { return "ScsiDevice"; }
  void DoID(XmlObject& element, bool catalogOnly) override { ToXml(element, catalogOnly); }
  virtual std::uint8_t GetDeviceType();
  virtual std::string GetRevision();
  virtual std::uint8_t GetInquiryFeatureByte();
  virtual std::string GetModel();
  virtual bool IsRemovable();
  virtual std::string GetBusSpeed(std::string& result, std::uint8_t value);
  virtual std::string GetBusWidth(std::string& result, std::uint8_t value);
  virtual std::string GetSerialNumber();
  virtual std::string GetCaptionName() const;
  virtual bool IsEmulation() const { return false; }
  virtual void Dump();
  virtual void SetCsmiSasRaidDrvConfig(const std::uint8_t* source, std::size_t length);
  virtual void GetCsmiSasRaidDrvConfig(std::uint8_t* destination, std::size_t length) const;
  virtual bool IsSataDrive();
  virtual bool IsSASDrive();
  virtual void ToXml(XmlObject& element, bool catalogOnly);

  std::string DriveTypeString();
  static std::string GetIdeString(std::uint8_t* source, std::size_t length);
  static void SwapBytePairs(std::uint8_t* buffer, std::size_t length);
  static std::string TrimmedInquiryField(const std::uint8_t* inquiryData, std::size_t offset, std::size_t length);
  static bool IsPlainText(const std::uint8_t* bytes, std::size_t length);

  ScsiDriver* GetDriver() const { return driver; }
  void SetDriver(ScsiDriver* value) { driver = value; }
  ScsiDevice* GetAdapter() const { return adapter; }
  void SetAdapter(ScsiDevice* value) { adapter = value; }
  std::uint8_t GetBusID() const { return busId; }
  std::uint8_t GetDevID() const { return targetId; }
  std::uint8_t GetLun() const { return lun; }
  const std::uint8_t* GetAddress() const { return address; }
  std::int32_t GetDriveNumber() const { return driveNumber; }
  void SetDriveNumber(std::int32_t value) { driveNumber = value; }
  bool IsTestDevice() const { return testDevice; }
  void SetIsTestDevice(bool value) { testDevice = value; }
  const std::uint8_t* GetInquiryData() const { return inquiry; }
  bool IsInquiryCacheValid() const { return inquiryValid; }
  std::uint8_t GetScsiStatus() const { return scsiStatus; }
  // The data bytes the last command moved as its channel reports them (the whole buffer where the
  // channel reports nothing).
  std::uint32_t GetTransferredLength() const { return transferred; }
  void SetTransferredLength(std::uint32_t bytes) { transferred = bytes; }
  void SetScsiStatus(std::uint8_t status) { scsiStatus = status; }
  const std::uint8_t* GetSenseData() const { return sense; }
  // Read in the sense's own format: descriptor sense keeps its key and codes elsewhere than fixed sense.
  std::uint8_t GetSenseKey() const { return readSenseFields(sense).key; }
  std::uint8_t GetAsc() const { return readSenseFields(sense).asc; }
  std::uint8_t GetAscq() const { return readSenseFields(sense).ascq; }
  const std::list<ScsiDevice*>& GetChildren() const { return children; }
  void SetInquiryData(const std::uint8_t* bytes, std::size_t length);

  // The device a port-walk probe stands for (owned by the caller), or null.
  ScsiDevice* Create();
  // Keeps a disk just made from a probe when its kind is switched on and returns its ordinal; a disk of
  // a kind switched off (or a USB floppy/disk path left to the USB discovery) is deleted and `disk` null.
  // The disk of a direct-access probe, with the probe's driver and INQUIRY data (the caller owns it).
  ScsiDisk* CreateScsiDisk();
  // The backplane of a processor-type probe: its name, adapter, ids, address and driver (the caller
  // owns it).
  Backplane* CreateBackplane();
  static std::int32_t KeepNewDisk(ScsiDevice*& disk, bool usbFloppy, bool opticalDrive, const std::string& model);
  // Children are not owned.
  void SmartAddChild(ScsiDevice* child);
  void RemoveChild(ScsiDevice* child);
  void SmartDeleteChild(ScsiDevice*& child);
  ScsiDevice* GetChild(std::size_t index) const;
  ScsiDevice* GetChild(std::uint8_t bus, std::uint8_t target, std::uint8_t unit) const;
  void DoChildrenDeviceCatalog(XmlObject& element);
  void AddChildrenTestDevices(std::list<ScsiDevice*>& list);
  // The channel's report of a command: the CDB and the sense bytes it returned (the rest cleared).
  void StoreCommandResult(const std::uint8_t* cdb, std::uint32_t cdbLength, const std::uint8_t* senseBytes,
                          std::size_t senseLength);

  // Direction codes of SendScsi and PassThrough.
  enum Direction { noData = 0, dataIn = 1, dataOut = 2, parameterListOut = 3, testUnitReady = 4 };
  virtual std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                                std::uint32_t bufferLength, int direction);
  virtual std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                   std::uint8_t* buffer, std::uint32_t bufferLength, int direction);
  // Whether a block read this adapter passes through leaves the bytes it did not move zeroed when it
  // succeeds: its caller's buffer then need not be cleared before it.
  virtual bool ClearsWhatReadsLeave() const { return false; }
  virtual bool TestUnitReady();
  virtual bool Unload();
  virtual bool UnloadRDXMedia();
  virtual std::uint8_t Inquiry(std::uint8_t pageCode, std::uint8_t* buffer, std::uint32_t length);
  std::uint8_t ModeSense(std::uint8_t page, std::uint8_t* destination, std::uint16_t length);
  std::uint8_t LogSense(std::uint8_t page, std::uint8_t* destination, std::uint16_t length,
                        std::uint16_t parameterPointer);
  std::uint8_t LogSelect(std::uint8_t* parameters, std::uint16_t length, std::uint8_t byte1, std::uint8_t byte2);
  std::uint8_t SendDiagnostic(std::uint8_t byte1);
  std::uint8_t RequestSense(std::uint8_t* destination, std::uint8_t length);
  // ATA IDENTIFY DEVICE through the own driver's SATA pass-through into 512 bytes; non-zero when not sent.
  std::uint8_t IdentifyAtaDevice(std::uint8_t* destination);
  // The parameter after `current` (the first one for null) of a log page of which `returned` bytes came
  // back; null past the page or past the bytes returned.
  static const std::uint8_t* GetNextLogParm(const std::uint8_t* page, std::size_t returned,
                                            const std::uint8_t* current);
  bool IsExtendedOfflineSelfTestSupported();
  std::uint32_t GetExtendedOfflineSelfTestTime();
  void SetCommandFISData(const std::uint8_t* bytes, std::size_t length);
  void SetStatusFIS(const std::uint8_t* bytes, std::size_t length);
  void SetSCRData(const std::uint8_t* bytes, std::size_t length);
  const std::uint8_t* GetCommandFIS() const { return commandFis; }
  const std::uint8_t* GetStatusFIS() const { return statusFis; }
  const std::uint8_t* GetSCRData() const { return scrData; }
  // What the CSMI pass-through leaves on a device: the CDB, the sense bytes (256, zero-filled first),
  // the RAID drive record and phy entity it was discovered with, and its RAID membership.
  void SetLastCdb(const std::uint8_t* cdb, std::uint32_t length);
  void SetSenseData(const std::uint8_t* bytes, std::size_t length);
  void SetRaidDriveRecord(const std::uint8_t* record);
  const std::uint8_t* GetRaidDriveRecord() const { return raidDriveRecord; }
  void SetPhyEntity(const std::uint8_t* entity);
  const std::uint8_t* GetPhyEntity() const { return csmiDriveData; }
  void SetPhyEntityValid(bool valid) { flags[1] = valid; }
  bool IsPhyEntityValid() const { return flags[1]; }
  void SetRaidMember(bool member) { flags[0] = member; }
  bool IsRaidMember() const { return flags[0]; }

  std::string GetStatusText() const { return scsiStatusText(scsiStatus, lastCdb, lastCdbLength, sense); }
  std::string GetSenseText() const { return scsiSenseText(sense); }
  static const AscAscqRow& LookupAscText(std::uint8_t asc, std::uint8_t ascq) { return ::LookupAscText(asc, ascq); }

 protected:
  std::uint8_t deviceTypeCache = unknownDeviceType;
  std::uint8_t featureByteCache = 0;

 private:
  // A field of the ATA IDENTIFY DEVICE data, stripped; read from a zeroed buffer.
  std::string identifyField(std::size_t offset, std::size_t length);
  // The INQUIRY data as text from byte 8 to the first zero byte.
  std::string inquiryText() const;

  ScsiDriver* driver = nullptr;
  ScsiDevice* adapter = nullptr;
  std::uint8_t busId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
  std::uint8_t address[addressSize] = {};
  std::string text;
  bool testDevice = false;
  std::list<ScsiDevice*> children;
  std::int32_t driveNumber = 0;
  std::uint8_t lastCdb[cdbSize] = {};
  std::uint32_t lastCdbLength = 0;
  std::uint8_t scsiStatus = 0;
  std::uint32_t transferred = 0;
  std::uint8_t sense[scsiSenseSize] = {};
  std::uint8_t inquiry[inquirySize] = {};
  bool inquiryValid = false;
  std::uint8_t commandFis[20] = {};
  std::uint8_t statusFis[20] = {};
  std::uint8_t scrData[6] = {};
  bool flags[3] = {};
  std::uint8_t csmiRaidDriveConfig[172] = {};
  // The phy entity of a CSMI drive.
  std::uint8_t csmiDriveData[64] = {};
  std::uint8_t raidDriveRecord[136] = {};
};
