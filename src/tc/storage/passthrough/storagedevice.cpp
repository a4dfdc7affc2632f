#include "tc/storage/passthrough/storagedevice.h"

#include "vm/hardware/machinehardware.h"

namespace storageio {
namespace {
thread_local int lastError = 0;
}  // namespace

int lastStorageError() { return lastError; }
void setLastStorageError(int code) { lastError = code; }

std::unique_ptr<platform::Device> openStoragePath(const std::string& path) {
  vm::installMachineHardware();
  int error = 0;
  auto device = platform::openDevice(path, &error);
  if (!device) lastError = error ? error : platform::deviceErrorFileNotFound;
  return device;
}

bool storageControl(platform::Device& device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                    std::uint32_t outSize, std::uint32_t* returned) {
  std::uint32_t ignored = 0;
  int error = device.control(code, in, inSize, out, outSize, returned ? returned : &ignored);
  if (error) lastError = error;
  return error == 0;
}

}  // namespace storageio
