// One physical drive behind an array controller: a SCSI disk whose identification is completed from
// what the controller knows of it (its identify-physical-drive reply and its monitor-and-performance
// data), with the array it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/arrays/laci_layout.h"
#include "tc/storage/scsi/scsidisk.h"

class LaciDevice;
class RaidArray;

class RaidDisk : public ScsiDisk {
 public:
  static constexpr std::size_t mnpSize = laci::monitorPerformanceSize;

  RaidDisk();
  RaidDisk(const std::string& name, ScsiDevice* controller, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
           const std::uint8_t* address, bool makeUnique);
  // Known only by its identify-physical-drive reply (2048 bytes): bus and target from its bytes 0 and 1.
  RaidDisk(const std::string& name, ScsiDevice* controller, const std::uint8_t* physicalDriveReply, bool makeUnique);
  // The copy's MnP data is not valid.
  RaidDisk(const RaidDisk& other);
  ~RaidDisk() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "RaidDisk"; }
  RaidDisk* Clone() const override { return new RaidDisk(*this); }
  std::string GetDeviceClass() const override { return classWord; }
  void DoID(XmlObject& element, bool catalogOnly) override;
  std::uint8_t GetDeviceType() override;
  std::string GetRevision() override;
  std::string GetModel() override;
  bool IsRemovable() override;
  std::string GetSerialNumber() override;
  // The standard data's status; 255 when it cannot be read.
  std::uint8_t Inquiry(std::uint8_t pageCode, std::uint8_t* buffer, std::uint32_t length) override;
  // Degrees Celsius; 0 when neither the drive nor the controller reports one.
  std::int32_t GetTemperature() override;
  void AddAddressProperties(XmlObject& element) override;
  std::int32_t GetRotationRate() override;
  // The rate discovery gave from the controller's phys, else the one the drive's identify reply holds.
  std::int32_t GetLinkRate() override;
  virtual void SetDiagnosisOwned(bool value) { diagnosisOwned = value; }
  virtual bool IsDiagnosisOwned() const { return diagnosisOwned; }
  // Not ready while a volume of its array is not.
  bool IsUnitReady() override;

  // The reply, asked of the controller on first use (its error goes to the caller).
  std::uint8_t* GetPhysicalDriveInfo();
  void ReadMnpData();
  void AddArrayDriveProperties(XmlObject& element, bool catalogOnly);
  RaidArray* GetArray() const { return array; }
  void SetArray(RaidArray* value) { array = value; }
  void SetDeviceClass(const std::string& word) { classWord = word; }
  bool IsPhysConfigValid() const { return physConfigValid; }
  void InvalidatePhysConfig() { physConfigValid = false; }
  bool IsMnpValid() const { return mnpValid; }
  const std::uint8_t* GetMnpData() const { return mnpData; }
  const std::string& GetMnpText(std::size_t index) const { return mnpTexts[index < 3 ? index : 0]; }
  bool GetTestFlag() const { return testFlag; }
  void SetTestFlag(bool value) { testFlag = value; }

 protected:
  // The controller as a LACI controller, or null.
  LaciDevice* laciController() const;
  // A QACI controller whose model is not one of the "YBX2000s".
  bool isPlainQaci() const;
  // A text field of the reply up to its first NUL, never past the field.
  std::string replyField(std::size_t offset, std::size_t width) const;

 private:
  RaidArray* array = nullptr;
  std::uint8_t laciPhysConfig[laci::physicalDriveSize] = {};
  bool physConfigValid = false;
  bool diagnosisOwned = false;
  std::uint8_t mnpData[mnpSize] = {};
  bool mnpValid = false;
  std::string mnpTexts[3];
  std::string classWord;
  bool testFlag = false;
};
