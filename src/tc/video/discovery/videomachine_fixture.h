// A machine of the test's own for the video classes: its PCI functions through the kernel driver, its
// graphics adapters and registry, the hardware-summary library's PCI summary the test gives, and a
// current component whose device set the devices join. The destructor brings back the program's machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "common/fileutils.h"
#include "platform/video/machine_video.h"
#include "tc/video/component/videotestcomponent.h"
#include "vm/hardware/drivermachine.h"
#include "vm/hardware/machinevideo.h"
#include "vm/osi/oswmi.h"

namespace videotest {

struct VideoMachine : drivertest::DriverMachine {
  VideoMachine(const std::string& machineXml, const std::string& summary) : DriverMachine(machineXml, summary) {
    vm::MachineDescription description(path);
    vm::installOperatingSystem(description);
    platform::setMachineVideo(vm::loadMachineVideo(description));
    previous = currentTestComponent;
    currentTestComponent = &component;
  }
  ~VideoMachine() {
    currentTestComponent = previous;
    platform::setMachineVideo(nullptr);
    vm::installOperatingSystem(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  }

  VideoTestComponent component;
  TestComponent* previous = nullptr;
};

// A display function's configuration space: vendor and device, revision A1h, class 0300h, subsystem
// 3381h of vendor 103Dh; `bytes` sets further bytes from 40h on.
inline std::string displayFunction(int bus, std::uint16_t vendor = 0x1B7F, std::uint16_t device = 0x0533,
                                   const std::string& bytes = "") {
  std::uint8_t space[64] = {};
  const std::uint8_t head[] = {static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
                               static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(device >> 8),
                               0x07, 0x00, 0x10, 0x00, 0xA1, 0x00, 0x00, 0x03};
  std::copy(std::begin(head), std::end(head), space);
  space[0x2C] = 0x3D, space[0x2D] = 0x10, space[0x2E] = 0x81, space[0x2F] = 0x33;
  if (!bytes.empty()) space[0x34] = 0x40;
  std::string text;
  for (std::uint8_t b : space) text += formatString("%02x ", b);
  return "<function bus='" + std::to_string(bus) + "' device='0' function='0' config='" + text + bytes + "'/>";
}

}  // namespace videotest
