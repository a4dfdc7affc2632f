// What every test of the serial component assumes (set once per process before anything reads it: the
// built default machine and a fast platform clock), and a small machine of a test's own: its legacy COM
// devices, their UARTs and the firmware variable, installed for the rig's life with the kernel driver
// running.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "vm/hardware/drivertestsupport.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "platform/serial/machine_serial.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machineserial.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/ipmi/machinebmc.h"
#include "vm/osi/private/hwresio.h"

namespace serialtest {

inline const bool processSettings = [] {
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.01");
  return true;
}();

// A legacy COM device: its description's name and the start of its eight ports.
inline std::string comDevice(int index, const std::string& name, unsigned base) {
  return formatString("<device instanceId='ACPI\\PNP0501\\%d' description='Communications Port (%s)' "
                      "classGuid='{4D36E978-E325-11CE-BFC1-08002BE10318}'><configuration kind='allocated'>"
                      "<io start='0x%X' end='0x%X'/></configuration></device>",
                      index, name.c_str(), base, base + 7);
}

// The UART of device index `index`.
inline std::string uart(int index, const std::string& attributes) {
  return formatString("<uart device='ACPI\\PNP0501\\%d' %s/>", index, attributes.c_str());
}

class Rig {
 public:
  // `jxsbkt`: the variable's bytes, none for a controller without it.
  Rig(const std::vector<std::string>& devices, const std::vector<std::string>& uarts, const std::string& jxsbkt = "",
      const std::string& serialAttributes = "")
      : writeDir_("uartbench") {
    std::string xml = "<machine><healthDriver present='no'/><legacyDevices>";
    for (const std::string& d : devices) xml += d;
    xml += "</legacyDevices><serial " + serialAttributes + ">";
    for (const std::string& u : uarts) xml += u;
    xml += "</serial><bmc imb='yes'>";
    if (!jxsbkt.empty()) xml += "<variable name='JXSBKT' bytes='" + jxsbkt + "'/>";
    xml += "</bmc></machine>";
    std::ofstream(machine_.file("machine.xml")) << xml;
    vm::installMachineHardware();
    drivertest::runKernelDriver();
    // The controller is found through the hardware-summary library, here a stand-in with no functions.
    drivertest::useStandInPciSummary("");
    install(machine_.path);
  }
  ~Rig() {
    vm::detail::resetHardwareSummaryLibraryForTests();
    install(platform::machineDirectory());
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  const std::string& directory() const { return machine_.path; }

 private:
  static void install(const std::string& directory) {
    platform::setMachineHardware(vm::loadMachineHardware(directory));
    platform::setMachineBmc(vm::loadMachineBmc(directory));
    platform::setMachineSerial(vm::loadMachineSerial(vm::MachineDescription(directory)));
    vm::detail::resetIpmiForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    ReleaseResourceViewer();
    ForgetHardwareResourceSummary();
  }

  testsupport::TempWriteDir writeDir_;
  testsupport::TempDir machine_{"uartmachine"};
};

}  // namespace serialtest
