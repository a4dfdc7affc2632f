// Opening the storage tree's device paths for the I/O layer: the machine's hardware is installed on
// first use, and the platform's code of a failed open or request is kept as the thread's last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine/device.h"

namespace storageio {

// The device path opened, or null with the last error set.
std::unique_ptr<platform::Device> openStoragePath(const std::string& path);
// The device path as this thread opened it last, so that a run's commands cost one open: it is opened
// again once the machine's storage tree was installed again or the registered endpoints changed. While requests are
// recorded every command opens its own (into `fresh`), as the record lists each open. Null with the last
// error set when it cannot be opened.
platform::Device* heldStoragePath(const std::string& path, std::unique_ptr<platform::Device>& fresh);
// One control on an open device: true on success, else false with the last error set.
bool storageControl(platform::Device& device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                    std::uint32_t outSize, std::uint32_t* returned = nullptr);
int lastStorageError();

// What READ CAPACITY reports of a drive: the block count (the last address plus one) and the block size.
struct DriveCapacity {
  std::uint64_t blocks = 0;
  std::uint32_t blockSize = 0;
};
// READ CAPACITY(10) through SCSI_PASS_THROUGH, then READ CAPACITY(16) when (10) answers FFFFFFFFh; false
// (nothing known) when a command fails, answers another status than GOOD or moves less than its answer.
bool readDriveCapacity(platform::Device& drive, DriveCapacity& capacity);
bool readDriveCapacity(const std::string& path, DriveCapacity& capacity);
void setLastStorageError(int code);

}  // namespace storageio
