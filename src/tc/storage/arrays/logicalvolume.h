// One logical drive of an array controller as a disk: the controller's three replies about it
// (identify, parameters, status), its discovery page, and the block interface the access tests run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/storage/scsi/scsidisk.h"

class LaciDevice;
class RaidArray;

class LogicalVolume : public ScsiDisk {
 public:
  static constexpr std::size_t identifySize = 512;
  static constexpr std::size_t parametersSize = 512;
  static constexpr std::size_t statusSize = 1024;
  static constexpr std::size_t driveMapSize = 16;

  LogicalVolume();
  // With a controller: identify (10h), parameters (50h) and status (12h) are read; their errors leave
  // the constructor. Without one nothing is sent (the catalog's prototype).
  LogicalVolume(const std::string& name, LaciDevice* controller, std::uint8_t volumeNumber,
                const std::uint8_t* address, bool makeUnique);
  // No array, cleared replies and drive map.
  LogicalVolume(const LogicalVolume& other);
  ~LogicalVolume() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "LogicalVolume"; }
  LogicalVolume* Clone() const override { return new LogicalVolume(*this); }
  std::string GetDeviceClass() const override { return "logicalVolume"; }
  void Initialize() override {}
  void Uninitialize() override {}
  void DeviceAction(XmlObject& command) override;
  void DoID(XmlObject& element, bool catalogOnly) override { ToXml(element, catalogOnly); }
  std::string GetCaptionName() const override;
  void ToXml(XmlObject& element, bool catalogOnly) override;
  virtual std::string GetDevicePath();

  std::uint64_t QueryBlockCount() override { return GetBlockCount(); }
  std::uint64_t GetBlockCount() override;
  std::uint32_t GetBlockSize() override;
  // A LACI volume reads, writes and verifies (a verify reads) through its controller; addresses past
  // 32 bits are refused, as the LACI block field holds no more.
  std::uint16_t AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                             std::uint8_t* buffer) override;
  std::int32_t GetHardErrorCount() override;
  // Volumes count apart from the SCSI disks.
  std::int32_t GetInstanceCount() override { return volumeCount; }
  std::int32_t NextInstanceNumber() override { return ++volumeCount; }

  std::uint8_t GetVolumeNumber() const { return volumeNumber; }
  std::uint32_t GetVolumeId() const { return volumeId; }
  void SetVolumeId(std::uint32_t value) { volumeId = value; }
  RaidArray* GetArray() const { return array; }
  void SetArray(RaidArray* value) { array = value; }
  LaciDevice* GetOwnerController() const { return owner; }
  std::uint8_t GetRaidLevel() const { return raidLevel; }
  std::uint8_t* GetIdLogicalDrive() { return idLogicalDrive; }
  std::uint8_t* GetDriveParameters() { return driveParameters; }
  std::uint8_t* GetDriveStatus() { return driveStatus; }
  // The 16-byte map from the parameters reply: the big map at 98 or the 4-byte one at 46.
  const std::uint8_t* GetDriveMap();
  // 255 without a controller; else a fresh status reply's code.
  std::uint8_t GetStatus();
  std::string GetStatusText();

  // The texts by code; null past the table.
  static const char* StatusText(std::uint8_t code);
  // The RAID text of a fault-tolerance code with `drives` fault-tolerance drives; sets `level` for a
  // known code. `identifyCode` is shown for an unknown one.
  static std::string RaidText(std::uint8_t code, std::uint8_t drives, std::uint8_t identifyCode, std::uint8_t& level);
  // "%.1f Gbytes" from one billion bytes up, else "%.0f Mbytes".
  static std::string CapacityText(std::uint32_t blockSize, std::uint64_t blockCount);

 private:
  bool laciPath() const;

  static std::int32_t volumeCount;

  LaciDevice* owner = nullptr;
  RaidArray* array = nullptr;
  std::uint8_t volumeNumber = 0;
  std::uint32_t volumeId = 0;
  std::string text;
  std::uint8_t idLogicalDrive[identifySize] = {};
  std::uint8_t driveParameters[parametersSize] = {};
  std::uint8_t driveStatus[statusSize] = {};
  std::uint8_t driveMap[driveMapSize] = {};
  std::uint8_t raidLevel = 0;
  std::int32_t accessErrors = 0;
};
