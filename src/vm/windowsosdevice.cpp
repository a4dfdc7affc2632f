#include "vm/windowsosdevice.h"

#include <memory>

#include "common/debugoutput.h"
#include "platform/device.h"
#include "vm/driver.h"
#include "vm/machinehardware.h"

namespace {

// 0 not asked yet, 1 present, 2 absent.
int presence = 0;

}  // namespace

struct WindowsOsDevice::Handle {
  std::unique_ptr<platform::Device> device;
};

bool IsHealthDriverPresent() {
  if (presence == 0) {
    vm::installMachineHardware();
    int error = 0;
    bool opened = platform::openDevice(healthdriver::deviceName, &error) != nullptr;
    presence = opened ? 1 : 2;
  }
  return presence == 1;
}

WindowsOsDevice::WindowsOsDevice() {
  vm::installMachineHardware();
  int error = 0;
  auto device = platform::openDevice(healthdriver::deviceName, &error);
  if (!device) {
    SetLastErrorCode(error);
    throw -1;
  }
  handle_ = new Handle{std::move(device)};
}

WindowsOsDevice::~WindowsOsDevice() { closeHandle(); }

void WindowsOsDevice::closeHandle() {
  delete handle_;
  handle_ = nullptr;
}

bool WindowsOsDevice::HealthDeviceIoControl(std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                            std::uint32_t outSize, std::uint32_t* returned) {
  if (!handle_) return true;
  std::uint32_t count = 0;
  int result = handle_->device->control(code, in, inSize, out, outSize, &count);
  if (returned) *returned = count;
  if (result == 0) return true;
  SetLastErrorCode(result);
  debugPrint("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (%d)!\n", result);
  return false;
}

bool WindowsOsDevice::submitPortRead(healthdriver::PortRequest& request) {
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(healthdriver::ioctlPortRead, &request, sizeof request, &request, sizeof request,
                               &returned);
}

bool WindowsOsDevice::submitPortWrite(healthdriver::PortRequest& request) {
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(healthdriver::ioctlPortWrite, &request, sizeof request, &request, sizeof request,
                               &returned);
}

namespace vm::detail {
void resetHealthDriverPresenceForTests() { presence = 0; }
}  // namespace vm::detail
