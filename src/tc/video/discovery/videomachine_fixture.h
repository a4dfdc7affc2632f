// A machine of the test's own for the video classes: its PCI functions through the kernel driver, its
// graphics adapters and registry, the hardware-summary library's PCI summary the test gives, and a
// current component whose device set the devices join. The destructor brings back the program's machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/video/machine_video.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/component/videotestcomponent.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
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

// A machine of the test's own, a current directory of the test's own holding its diagconfig.xml (the
// root's children given), and one controller "VGA one" (Video0) whose tests the test runs.
struct ControllerRun {
  ControllerRun(const std::string& machineXml, const std::string& config)
      : machine(machineXml, ""), saved(platform::currentDirectory()) {
    platform::changeDirectory(cwd.path);
    testsupport::writeTextFile(cwd.file("diagconfig.xml"), "<diagConfig>" + config + "</diagConfig>");
    vm::detail::resetDiagConfigForTests();
    machine.component.SetCallback([](const char*) -> char* { return nullptr; });
    device = new VideoDevice("Video");
    device->SetDescription("VGA one");
    machine.component.AddDevice(device);
  }
  ~ControllerRun() {
    platform::changeDirectory(saved);
    vm::detail::resetDiagConfigForTests();
  }
  ControllerRun(const ControllerRun&) = delete;
  ControllerRun& operator=(const ControllerRun&) = delete;
  // Identification, which reads the configuration's switches.
  void identify() { XmlObject(device->Discover(false)); }
  // The test's result for a run of one try with the attributes.
  XmlObject run(Test& test, const std::string& attributes) {
    XmlObject command("<runTest device='Video0' retries='0' " + attributes + "/>");
    return XmlObject(test.Run(command));
  }
  // "passed", or the error's caption (the framework's own for a failure without one) and, with
  // `withText`, "|" and its text, which the framework begins with the device's description.
  static std::string outcome(const XmlObject& result, bool withText) {
    if (result.getAttribute("currentState") == "passed") return "passed";
    const XmlObject* error = result.selectNode("error");
    if (!error) return result.toString();
    return withText ? error->getAttribute("caption") + "|" + error->getText() : error->getAttribute("caption");
  }

  VideoMachine machine;
  testsupport::TempDir cwd{"videocwd"};
  std::string saved;
  VideoDevice* device = nullptr;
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
