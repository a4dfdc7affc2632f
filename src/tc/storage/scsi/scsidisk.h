// A hard disk behind a SCSI or SAS adapter (SATA behind SAS too): its caption, its discovery page and
// the tests it offers. The array drives and volumes derive from it.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/scsiblockdevice.h"

class ScsiDisk : public ScsiBlockDevice {
 public:
  ScsiDisk();
  ScsiDisk(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
           std::uint8_t lun, const std::uint8_t* address, bool makeUnique);
  // The ATA flag and both classifications start afresh; everything else is copied.
  ScsiDisk(const ScsiDisk& other);
  ~ScsiDisk() override = default;

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "ScsiDisk"; }
  ScsiDisk* Clone() const override { return new ScsiDisk(*this); }
  std::string GetDeviceClass() const override { return classWord; }
  void Initialize() override {}
  // Marks an ATA drive and numbers a disk that has no number yet.
  std::string GetCaptionName() const override;
  void ToXml(XmlObject& element, bool catalogRequested) override;
  // A removable medium is loaded first (a refusal is ignored).
  bool IsUnitReady() override;

  virtual bool IsBusInfoSupported();
  virtual std::int32_t GetControllerBusSpeed();
  virtual std::int32_t GetControllerBusWidth();
  virtual std::int32_t GetTargetLimit() { return 8; }
  virtual void SetDriveIndex(std::int32_t value) { driveIndex = value; }
  virtual std::int32_t GetDriveIndex() { return driveIndex; }
  // Degrees Celsius 1..254, else -1.
  virtual std::int32_t GetTemperature();
  virtual std::int32_t GetInstanceCount() { return instanceCount; }
  virtual std::int32_t NextInstanceNumber() { return ++instanceCount; }
  virtual void AddAddressProperties(XmlObject& element);
  virtual void AddModelFirmwareProperty(XmlObject& element);
  // Revolutions per minute, else -1.
  virtual std::int32_t GetRotationRate();
  // The negotiated link rate code kept for the drive (a SAS phy's: 8 for 1.5, 9 for 3.0, 10 for
  // 6.0 Gbit/s), 0 until one is set.
  virtual void SetLinkRate(std::int32_t value) { linkRate = value; }
  virtual std::int32_t GetLinkRate() { return linkRate; }

  bool IsUsbFloppy();
  bool IsOpticalDrive();
  void SetUsbFloppy(bool value) { usbFloppyState = value ? 1 : -1; }
  void SetOpticalDrive(bool value) { opticalState = value ? 1 : -1; }
  bool IsAtaDrive() const { return ataDrive; }
  void SetAtaDrive(bool value) { ataDrive = value; }
  bool IsCsmiDrive() const { return csmiDrive; }
  void SetCsmiDrive(bool value) { csmiDrive = value; }
  bool GetArrayFlag() const { return arrayFlag; }
  void SetArrayFlag(bool value) { arrayFlag = value; }
  std::int32_t GetInterfaceIndex() const { return interfaceIndex; }
  void SetInterfaceIndex(std::int32_t value) { interfaceIndex = value; }
  const std::string& GetInterfaceName() const { return interfaceName; }
  void SetInterfaceName(const std::string& value) { interfaceName = value; }

 private:
  std::string BuildCaption();

  std::string classWord;
  std::int32_t driveIndex = 0;
  bool ataDrive = false;
  bool csmiDrive = false;
  std::int32_t usbFloppyState = 0;
  std::int32_t opticalState = 0;
  std::int32_t interfaceIndex = 0;
  std::string interfaceName;
  bool arrayFlag = true;
  std::int32_t linkRate = 0;

  static std::int32_t instanceCount;
};
