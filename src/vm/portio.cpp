#include "vm/portio.h"

#include "common/debugoutput.h"
#include "common/zunerror.h"
#include "common/fileutils.h"
#include "platform/dazedav_layout.h"
#include "vm/driver.h"

namespace {

// The real-time clock's index and data ports are never touched through the driver.
void refuseClockPort(std::uint32_t port, const std::string& text) {
  if (port != 0x70 && port != 0x71) return;
  debugPrint("%s", text.c_str());
  throw ZunError(text, "", "");
}

}  // namespace

std::uint8_t IoportInByte(std::uint32_t port) {
  if (!IsPhysicalHardwareAvailable()) return 0;
  refuseClockPort(port, formatString("IoportIn: portaddr:0x%x\n", port));
  dazedav::IoPortRequest request{port, 1, 0};
  std::uint32_t returned = 0;
  std::uint32_t result = ZunDeviceIoControl(dazedav::ioctlReadIoPort, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (result != 0)
    debugPrint("portio: IoportIn(): ZunDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = %d\n",
               static_cast<int>(result));
  return static_cast<std::uint8_t>(request.value);
}

void IoportOutByte(std::uint32_t port, std::uint8_t value) {
  if (!IsPhysicalHardwareAvailable()) return;
  refuseClockPort(port, formatString("IoportOut: portaddr:0x%x value:0x%x\n", port, value));
  dazedav::IoPortRequest request{port, 1, value};
  std::uint32_t returned = 0;
  std::uint32_t result = ZunDeviceIoControl(dazedav::ioctlWriteIoPort, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (result != 0)
    debugPrint("portio: IoportOut(): ZunDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = %d\n",
               static_cast<int>(result));
}
