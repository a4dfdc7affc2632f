// What a test that writes to a disk holds for its whole run: the disk's writer lock, named per disk in
// the write directory so that it holds across jobs and host processes (the framework's busy mark holds
// within one process only), taken before the disk is checked free. A second writer waits until the
// first one ends or its own run is canceled.
#pragma once

#include <memory>
#include <ostream>
#include <string>

class Device;
class Test;
class ZunError;

namespace platform {
class NamedLock;
}

// The storage seam's key of the unit the device is, whichever of its names it was found by; empty for
// a device that has no name of its own or that names no single unit.
std::string storageDeviceIdentity(Device* device);
// Whether the system holds the device now (it is marked in use, or holds a mounted volume); a device
// without a name of its own cannot be shown free and counts as in use.
bool storageDeviceInUse(Device* device);

class DiskWriterHold {
 public:
  // Waits for the disk's writer lock (saying so in `report`), then refuses a disk in use with
  // `refusal` (by default ZunError "Device in use"). A run canceled while it waits holds nothing
  // (`held()` false) and writes nothing.
  DiskWriterHold(Test& test, Device* device, std::ostream& report);
  DiskWriterHold(Test& test, Device* device, std::ostream& report, const ZunError& refusal);
  ~DiskWriterHold();
  DiskWriterHold(const DiskWriterHold&) = delete;
  DiskWriterHold& operator=(const DiskWriterHold&) = delete;

  bool held() const { return held_; }
  // The writer lock's name for a device identity, as the write directory's lock file is named.
  static std::string LockName(const std::string& identity);

 private:
  std::unique_ptr<platform::NamedLock> lock_;
  bool held_ = false;
};
