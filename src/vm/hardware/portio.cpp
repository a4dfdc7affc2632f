#include "vm/hardware/portio.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "platform/machine/dazedav_layout.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/windowsosdevice.h"

namespace {

[[noreturn]] void refuse(const std::string& text) {
  debugPrint("%s", text.c_str());
  throw ZunError(text, "", "");
}

bool isClockPort(std::uint32_t port) { return port == 0x70 || port == 0x71; }

// The physical request's data field holds at most four bytes; a longer request is refused, never cut.
bool lengthFits(std::uint32_t length, const char* caller) {
  if (length <= 4) return true;
  debugPrint("%s: %u bytes do not fit the request's four\n", caller, length);
  return false;
}

}  // namespace

void IoportOut(std::uint32_t port, std::uint32_t size, std::uint32_t value) {
  if (IsPhysicalHardwareAvailable()) {
    if (isClockPort(port)) refuse(formatString("IoportOut: portaddr:0x%x value:0x%x\n", port, value));
    dazedav::IoPortRequest request{port, size, value};
    std::uint32_t returned = 0;
    std::uint32_t result =
        ZunDeviceIoControl(dazedav::ioctlWriteIoPort, &request, sizeof request, &request, sizeof request, &returned);
    if (result != 0)
      debugPrint("portio: IoportOut(): ZunDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = %d\n",
                 static_cast<int>(result));
    return;
  }
  std::unique_ptr<WindowsOsDevice> device;
  try {
    device = std::make_unique<WindowsOsDevice>();
  } catch (int) {
    return;
  }
  healthdriver::PortRequest request{};
  request.size = static_cast<std::uint8_t>(size);
  request.port = port;
  request.value = value;
  device->submitPortWrite(request);
}

std::uint32_t IoportIn(std::uint32_t port, std::uint32_t size) {
  if (IsPhysicalHardwareAvailable()) {
    if (isClockPort(port)) refuse(formatString("IoportIn: portaddr:0x%x\n", port));
    dazedav::IoPortRequest request{port, size, 0};
    std::uint32_t returned = 0;
    std::uint32_t result =
        ZunDeviceIoControl(dazedav::ioctlReadIoPort, &request, sizeof request, &request, sizeof request, &returned);
    if (result != 0) {
      debugPrint("portio: IoportIn(): ZunDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = %d\n",
                 static_cast<int>(result));
      return 0;
    }
    return request.value;
  }
  std::unique_ptr<WindowsOsDevice> device;
  try {
    device = std::make_unique<WindowsOsDevice>();
  } catch (int) {
    return 0;
  }
  healthdriver::PortRequest request{};
  request.size = static_cast<std::uint8_t>(size);
  request.port = port;
  if (device->submitPortRead(request)) return request.value;
  debugPrint("Health Driver IOCTL Failed");
  return 0;
}

std::uint8_t IoportInByte(std::uint32_t port) { return static_cast<std::uint8_t>(IoportIn(port, 1)); }
std::uint16_t IoportInWord(std::uint32_t port) { return static_cast<std::uint16_t>(IoportIn(port, 2)); }
std::uint32_t IoportInDword(std::uint32_t port) { return IoportIn(port, 4); }
void IoportOutByte(std::uint32_t port, std::uint8_t value) { IoportOut(port, 1, value); }
void IoportOutWord(std::uint32_t port, std::uint16_t value) { IoportOut(port, 2, value); }
void IoportOutDword(std::uint32_t port, std::uint32_t value) { IoportOut(port, 4, value); }

bool dvmGetPhysicalByte(std::uint64_t address, void* destination, std::uint32_t length) {
  if (!lengthFits(length, "dvmGetPhysicalByte")) return false;
  if (!IsPhysicalHardwareAvailable()) {
    // Callers read the destination as the value: without a driver it reads 0, not what was there.
    std::memset(destination, 0, length);
    return true;
  }
  dazedav::PhysicalMemoryRequest request{address, length, 0};
  std::uint32_t returned = 0;
  std::uint32_t result = ZunDeviceIoControl(dazedav::ioctlReadPhysicalMemory, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (result != 0)
    refuse(formatString("dvmGetPhysicalByte: addr:0x%x Return=%d lastError=%d\n",
                        static_cast<unsigned>(address & 0xFFFFFFFFu), static_cast<int>(result), GetLastErrorCode()));
  std::memcpy(destination, &request.data, length);
  return true;
}

bool dvmSetPhysicalByte(std::uint64_t address, const void* source, std::uint32_t length) {
  if (!lengthFits(length, "dvmSetPhysicalByte")) return false;
  if (!IsPhysicalHardwareAvailable()) return true;
  dazedav::PhysicalMemoryRequest request{address, length, 0};
  std::memcpy(&request.data, source, length);
  std::uint32_t returned = 0;
  std::uint32_t result = ZunDeviceIoControl(dazedav::ioctlWritePhysicalMemory, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (result != 0)
    refuse(formatString("dvmSetPhysicalByte: addr:0x%x Return=%d lastError=%d\n",
                        static_cast<unsigned>(address & 0xFFFFFFFFu), static_cast<int>(result), GetLastErrorCode()));
  return true;
}

std::uint8_t GetPhysicalByte(std::uint64_t address) {
  std::uint8_t value = 0;
  dvmGetPhysicalByte(address, &value, 1);
  return value;
}
std::uint16_t GetPhysicalWord(std::uint64_t address) {
  std::uint8_t b[2] = {0, 0};
  dvmGetPhysicalByte(address, b, 2);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
std::uint32_t GetPhysicalDword(std::uint64_t address) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  dvmGetPhysicalByte(address, b, 4);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
bool SetPhysicalByte(std::uint64_t address, std::uint8_t value) { return dvmSetPhysicalByte(address, &value, 1); }
bool SetPhysicalWord(std::uint64_t address, std::uint16_t value) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return dvmSetPhysicalByte(address, b, 2);
}
bool SetPhysicalDword(std::uint64_t address, std::uint32_t value) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return dvmSetPhysicalByte(address, b, 4);
}

std::uint8_t PhysicalInByte(std::uint32_t base, std::uint32_t offset) {
  if (!IsPhysicalHardwareAvailable()) return 0;
  dazedav::PhysicalMemoryRequest request{static_cast<std::uint32_t>(base + offset), 1, 0};
  std::uint32_t returned = 0;
  std::uint32_t result = ZunDeviceIoControl(dazedav::ioctlReadPhysicalMemory, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (result != 0) {
    debugPrint("portio: IoportIn(): ZunDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = %d\n",
               static_cast<int>(result));
    return 0;
  }
  return static_cast<std::uint8_t>(request.data);
}

void PhysicalOutByte(std::uint32_t base, std::uint32_t offset, std::uint8_t value) {
  if (!IsPhysicalHardwareAvailable()) return;
  dazedav::PhysicalMemoryRequest request{static_cast<std::uint32_t>(base + offset), 1, value};
  std::uint32_t returned = 0;
  std::uint32_t result = ZunDeviceIoControl(dazedav::ioctlWritePhysicalMemory, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (result != 0)
    debugPrint("portio: IoportOut(): ZunDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = %d\n",
               static_cast<int>(result));
}
