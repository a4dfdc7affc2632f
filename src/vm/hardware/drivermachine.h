// A test's own machine reached through the kernel driver: the description installed, the driver's
// service running in this process, the hardware-summary library's PCI summary the test's, and the
// simulated I2C hosts' transfers forgotten. The destructor takes the driver away again.
#pragma once

#include <string>

#include "platform/machine/sim_devices.h"
#include "platform/windows/service_manager.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/health/healthsimmachine.h"

namespace drivertest {

struct DriverMachine : healthtest::Machine {
  DriverMachine(const std::string& machineXml, const std::string& summary) : healthtest::Machine(machineXml) {
    runKernelDriver();
    useStandInPciSummary(summary);
    platform::sim::detail::resetI2cEnginesForTests();
  }
  ~DriverMachine() {
    platform::clearPreinstalledServices();
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
};

}  // namespace drivertest
