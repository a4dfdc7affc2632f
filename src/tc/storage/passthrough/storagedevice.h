// Opening the storage tree's device paths for the I/O layer: the machine's hardware is installed on
// first use, and the platform's code of a failed open or request is kept as the thread's last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device.h"

namespace storageio {

// The device path opened, or null with the last error set.
std::unique_ptr<platform::Device> openStoragePath(const std::string& path);
// One control on an open device: true on success, else false with the last error set.
bool storageControl(platform::Device& device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                    std::uint32_t outSize, std::uint32_t* returned = nullptr);
int lastStorageError();
void setLastStorageError(int code);

}  // namespace storageio
