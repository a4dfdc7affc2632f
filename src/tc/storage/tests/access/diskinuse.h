// Whether a disk may be written now. Between runs the framework's device hold keeps two writers apart
// (the units storageDeviceUnits names); this asks whether the system itself holds the disk, once the
// hold is taken and right before the first write.
#pragma once

#include <string>
#include <vector>

class Device;
class ZunError;

// The storage seam's key of the unit the device is, whichever of its names it was found by; empty for
// a device that has no name of its own or that names no single unit.
std::string storageDeviceIdentity(Device* device);
// That key as the name part of a file the device's runs keep in the write directory: its separators
// kept, as "x", where the file rule would drop them and make "1-0-100-0" and "101-0-0-0" one name.
std::string storageDeviceFileName(Device* device);
// The name part an earlier build gave such a file, the key without its separators ("1000" of
// "1-0-0-0"); empty when another unit of the machine reads alike so, as a note kept under it may be
// that unit's.
std::string storageDeviceFormerFileName(Device* device);
// Every unit a write to the device reaches: its own and, for a logical volume, each member drive;
// empty as storageDeviceIdentity is.
std::vector<std::string> storageDeviceUnits(Device* device);
// Whether the device is a disk on a USB controller: a drive key, which the USB component's tests
// write to and switch off its port.
bool storageDeviceIsUsbDisk(Device* device);
// Whether the system holds the device now (it is marked in use, or holds a mounted volume); a device
// without a name of its own cannot be shown free and counts as in use.
bool storageDeviceInUse(Device* device);
// Throws `refusal` (by default ZunError "Device in use") for a disk the system holds or that names no
// single unit, so nothing is written to it.
void refuseDiskInUse(Device* device, const ZunError& refusal);
void refuseDiskInUse(Device* device);
