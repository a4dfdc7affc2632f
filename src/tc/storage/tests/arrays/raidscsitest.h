// The factory's drive access test of an array controller: on one physical drive the controller found
// (the first on its bus, or the first of all), the access engine runs once, by default in random order
// with save-write-read-compare-restore accesses. The range and access settings come from the run
// command; the block size, the drive's size and the start time from the drive, and a range the drive
// cannot hold is refused before anything is written.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/tests/access/accesstest.h"

class BlockDevice;
class LaciDevice;
class ScsiDisk;

class RaidScsiTest : public AccessTest {
 public:
  static constexpr std::uint8_t anyBus = 255;
  static constexpr std::uint64_t defaultBlocksPerAccess = 64;

  RaidScsiTest() = default;
  RaidScsiTest(const std::string& name, LaciDevice* controller, std::uint8_t busId);
  RaidScsiTest(const RaidScsiTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RaidScsiTest"; }
  Persistent* Clone() const override { return new RaidScsiTest(*this); }
  bool DoRun(XmlObject& command) override;
  // The drive it writes, chosen now when no run has chosen one yet.
  std::vector<Device*> ChangedDevices() override;

  // The chosen drive's blocks; null while no drive is chosen.
  virtual BlockDevice* GetDiskBlockDevice() const;
  virtual LaciDevice* GetController() const { return Controller; }
  ScsiDisk* GetChosenDrive() const { return ChosenDrive; }

 private:
  template <class>
  friend struct AccessEngine;
  // The engine's accesses go to the drive, not to the controller.
  BlockDevice* Blocks() const { return GetDiskBlockDevice(); }
  void chooseDrive();
  void takeCommand(XmlObject& command);
  void prepareRange();

  LaciDevice* Controller = nullptr;
  std::uint8_t BusId = 0;
  ScsiDisk* ChosenDrive = nullptr;
};
