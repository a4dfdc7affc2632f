// The health driver's device as the hardware-access layer uses it: whether it exists, and one open
// device that sends port and slot requests (platform/health_driver_layout.h).
#pragma once

#include <cstdint>

#include "platform/health_driver_layout.h"

// Opens "\\.\KvnHlth" on the first call and keeps the answer for the process.
bool IsHealthDriverPresent();

class WindowsOsDevice {
 public:
  // Throws the integer -1 when the device does not open.
  WindowsOsDevice();
  virtual ~WindowsOsDevice();
  WindowsOsDevice(const WindowsOsDevice&) = delete;
  WindowsOsDevice& operator=(const WindowsOsDevice&) = delete;

  void closeHandle();
  // True on success, and without a request when the handle is closed; a failure writes its debug line.
  bool HealthDeviceIoControl(std::uint32_t code, void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                             std::uint32_t* returned);
  bool submitPortRead(healthdriver::PortRequest& request);
  bool submitPortWrite(healthdriver::PortRequest& request);

 private:
  struct Handle;
  Handle* handle_ = nullptr;
};

namespace vm::detail {
// Forgets the remembered presence answer.
void resetHealthDriverPresenceForTests();
}  // namespace vm::detail
