// One array of an array controller: the physical drives that together carry one or more logical volumes,
// tied to them through the array's drive map (bit n set: the controller's drive number n is a member).
// It is no device of its own and never deletes the drives or volumes it lists; its controller owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "common/streams/persistent.h"

class Device;
class LaciDevice;

class RaidArray : public Persistent {
 public:
  static constexpr std::size_t driveMapSize = 16;

  RaidArray() : RaidArray(nullptr, std::string(), nullptr, 0) {}
  // At most 16 map bytes are taken; the rest of the map stays zero.
  RaidArray(LaciDevice* controller, std::string name, const std::uint8_t* driveMap, std::size_t length);
  // The controller, name and map; no drives or volumes.
  RaidArray(const RaidArray& other);
  RaidArray& operator=(const RaidArray&) = delete;
  ~RaidArray() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RaidArray"; }
  Persistent* Clone() const override { return new RaidArray(*this); }
  virtual std::uint8_t GetFlag() const { return flag; }
  virtual void SetFlag(std::uint8_t value) { flag = value; }

  std::string GetName() const { return name; }
  LaciDevice* GetOwnerController() const { return owner; }
  const std::uint8_t* GetDriveMap() const { return driveMap; }
  // Whether the controller's drive number `bit` is a member.
  bool HasDriveBit(unsigned bit) const { return bit / 8 < driveMapSize && (driveMap[bit / 8] >> (bit % 8) & 1) != 0; }
  // No check for one already listed.
  void AddPhysicalDrive(Device* drive) { physicalDrives.push_back(drive); }
  void AddLogicalVolume(Device* volume) { logicalVolumes.push_back(volume); }
  std::list<Device*> GetPhysicalDrives() const { return physicalDrives; }
  const std::list<Device*>& GetLogicalVolumes() const { return logicalVolumes; }
  // Every volume ready (asked in order, up to the first that is not); an array without volumes is.
  bool AreVolumesReady() const;

 private:
  LaciDevice* owner = nullptr;
  std::uint8_t driveMap[driveMapSize] = {};
  std::list<Device*> physicalDrives;
  std::list<Device*> logicalVolumes;
  std::string name;
  std::uint8_t flag = 0;
};
