// Helpers of tests that reach the buses: the kernel driver's service running in this process, and the
// hardware-summary library replaced by a stand-in whose PCI summary the test gives.
#pragma once

#include <string>

#include "common/config/fileutils.h"

#include "platform/machine/dazedav_layout.h"
#include "platform/process/library.h"
#include "platform/windows/service_manager.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/ipmi/bmctestsupport.h"

namespace drivertest {

inline void runKernelDriver() {
  platform::ServiceConfig config;
  config.name = dazedav::serviceName;
  config.displayName = dazedav::displayName;
  config.type = platform::ServiceType::KernelDriver;
  config.startType = platform::ServiceStartType::Auto;
  platform::setPreinstalledService(config, platform::ServiceState::Running);
  vm::detail::resetPhysicalHardwareForTests();
}

// `entries`: the summary's `structure` elements. vm::detail::resetHardwareSummaryLibraryForTests()
// brings the real library back.
inline void useStandInPciSummary(const std::string& entries) {
  platform::registerStandInModule(hardwareSummaryLibrary,
                                  {{"GetPCISummary", reinterpret_cast<void*>(&bmctest::standInPciSummary)},
                                   {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)}});
  bmctest::pciSummaryText() = "<pciSummary>" + entries + "</pciSummary>";
  vm::detail::resetHardwareSummaryLibraryForTests();
}

// A PCI summary entry of a function.
inline std::string pciSummaryEntry(const char* vendor, const char* device, int bus, int dev, int function) {
  return formatString(
      "<structure name='pciDevice'><property name='bus' value='%d'/><property name='device' value='%d'/>"
      "<property name='function' value='%d'/><property name='vendorID' value='%s'/>"
      "<property name='deviceID' value='%s'/></structure>",
      bus, dev, function, vendor, device);
}

}  // namespace drivertest
