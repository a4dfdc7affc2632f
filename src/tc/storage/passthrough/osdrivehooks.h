// What the IDE, optical, diskette and SCSI device classes ask of the operating system, as this system
// answers it: the media and capacity queries, the disc-labelling drive check, and the hooks that
// answer a constant or do nothing here (the constants decide which tests a device offers and whether a
// format may run).
#pragma once

#include <cstdint>
#include <string>

class Device;
namespace platform {
struct StorageAddress;
}

namespace ataio {

// CHECK VERIFY on the drive path: true when a medium is present.
bool isMediaPresent(const std::string& drivePath);
// The number of blocks READ CAPACITY gives (its last address plus one); a "Diskette" whose request
// fails answers its geometry (2880 when that fails too); 0 when the drive does not open.
std::uint64_t getDriveCapacity(const std::string& drivePath, const std::string& deviceClass);
// Whether the machine has a sound mixer: a first mixer device that reports at least one destination.
bool hasSoundMixer();
// The disc-labelling library's number for a drive it confirms (1, 2, ... in the order confirmed), or 0.
int findInklumeDrive(const std::string& name);

bool hasFileSystem(const std::string& devicePath);
bool canFormatDrive(const std::string& devicePath);
// True for a drive that may hold a system in use: every host drive, a drive the machine marks in use,
// and any path this machine's storage does not open (its own device names only, never a file-system
// path). A port path with `at` asks for the one target there, without it for any behind the port.
bool isDriveInUse(const std::string& drivePath, const platform::StorageAddress* at = nullptr);
int countControllerDrives(std::uint32_t first, std::uint32_t second, bool legacy);
bool unmountDrive(Device& drive);
void initializeDriveOs(Device& device);
void uninitializeDriveOs(Device& device);
void saveDmaState(Device& device);
void enableDmaState(Device& device);
void restoreDmaState(Device& device);

}  // namespace ataio
