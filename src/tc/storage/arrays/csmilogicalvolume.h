// One logical volume (a RAID set) of a controller reached through CSMI, identified as a generic logical
// volume: its capacity, RAID level and position. It has no tests; the CSMI RAID walk makes one per set
// it reads. Its five figures are not saved: a restored or copied one comes back with zeros.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/device.h"

class CsmiLogicalVolume : public Device {
 public:
  CsmiLogicalVolume() : Device("logicalVolume", true) {}
  // The Device part only: the copy's figures start at 0.
  CsmiLogicalVolume(const CsmiLogicalVolume& other) : Device(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CsmiLogicalVolume"; }
  Persistent* Clone() const override { return new CsmiLogicalVolume(*this); }
  void DoID(XmlObject& element, bool catalogOnly) override;

  // The text of a CSMI RAID type code; empty for a code outside the table.
  static const char* RaidLevelText(std::uint8_t code);
  void SetVolume(std::uint32_t capacityGb, std::uint8_t level, std::uint32_t number, std::uint8_t bus,
                 std::uint16_t slot) {
    capacity = capacityGb;
    raidLevel = level;
    volumeNumber = number;
    controllerBus = bus;
    controllerSlot = slot;
  }

 private:
  std::uint32_t capacity = 0;
  std::uint8_t raidLevel = 0;
  std::uint32_t volumeNumber = 0;
  std::uint8_t controllerBus = 0;
  std::uint16_t controllerSlot = 0;
};
