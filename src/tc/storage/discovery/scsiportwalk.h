// The controller step's walk of the SCSI ports: a controller and a driver per port, a device per disk
// or tape unit, the CSMI blocks of the controllers that answer CSMI, and their RAID members as disks.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/machine/device.h"

class Device;
class ScsiController;
class ScsiDevice;
class ScsiDriver;

// Takes a new device into the component's set (ownership passes); false when the set refused and
// deleted it.
using AddToDeviceSet = std::function<bool(Device*)>;

void identifyScsiControllers(const AddToDeviceSet& deviceSet);
// USB storage sits on no SCSI port of its own: the removable-drive step finds it, so this step adds nothing.
inline void identifyUsbScsiPorts(const AddToDeviceSet&) {}
void identifyScsiPort(const AddToDeviceSet& deviceSet, platform::Device& portHandle, std::uint8_t* raidInfo,
                      std::uint8_t* phyInfo, int port);
void addCsmiSasData(ScsiDriver& driver, ScsiController& controller, std::uint8_t* phyInfo, std::uint8_t* raidInfo);
void IDPhysicallDrivesOfCsmiRaid(const AddToDeviceSet& deviceSet);
// Sets the three numbers when the port's disk at the address leads to a PCI function of the summary.
void getScsiControllerPciAddress(int port, std::uint8_t pathId, std::uint8_t targetId, std::uint8_t& bus,
                                 std::uint8_t& device, std::uint8_t& function);
// Deletes the port drivers no controller took.
void releaseScsiDrivers();
// A driver read back from a state file, which nothing else owns, goes with the port drivers (once).
void adoptRestoredScsiDriver(ScsiDriver* driver);
