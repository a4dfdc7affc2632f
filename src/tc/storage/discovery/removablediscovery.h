// The removable drives the SCSI port walk does not see: USB tape drives and cartridge drives found
// through WMI and the SATA optical drives behind "\\.\CDROM<n>", each made, added to the component's
// devices and identified at once, its discovery element appended to the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class TestComponent;
class XmlObject;

// What a STORAGE_DEVICE_DESCRIPTOR reply says of a drive. Each text runs from its offset to its NUL,
// bounded by the reply: a text whose offset is 0 or lies past the reply is absent.
struct StorageDeviceDescriptor {
  std::uint32_t busType = 0;
  std::optional<std::string> vendor, product, revision;
};

// Null when the reply is too short to hold the bus type.
std::optional<StorageDeviceDescriptor> readStorageDeviceDescriptor(const std::uint8_t* reply, std::uint32_t length);

// The USB tape and cartridge drives, then the optical drives.
void identifyRemovableDrives(XmlObject& xml, TestComponent& devices);
// The USB tape drives, each on the tape path the tape count gives; then the cartridge drives among the
// disk drives, captions numbered from 1 in every call, each sending on its drive's own path.
void identifyUsbTapesAndRdx(XmlObject& xml, TestComponent& devices);
// "\\.\CDROM0" to "\\.\CDROM15": each SATA drive becomes a `ScsiCdrom` numbered by the optical drive
// count; the first USB drive ends the walk, other buses are passed by.
void identifyOpticalDrives(XmlObject& xml, TestComponent& devices);
