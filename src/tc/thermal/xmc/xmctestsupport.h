// Helpers of the tests over the simulated management processor: the default machine's processor behind
// the simulated channel library (its controller and health driver too), and a command factory whose
// channel and polls do not wait, since the simulated processor answers at once and turns its monitoring
// after status reads, not after time.
#pragma once

#include <memory>
#include <string>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/xmc/commandfactory.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/mp/managementprocessor.h"

namespace xmctest {

class NoWaits : public CommonTimeOperations {
 public:
  void sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  std::vector<std::uint32_t> sleeps;
};

// The built default machine's processor, with the controller and health driver of `bmcDirectory`.
struct DefaultProcessor {
  testsupport::TempWriteDir writeDirectory{"thermalxmc"};
  ipmitest::BmcInPlace machine;
  explicit DefaultProcessor(const std::string& bmcDirectory = thermaltest::defaultMachineDirectory())
      : machine(bmcDirectory) {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    const auto description = vm::MachineDescription::load(std::string(OSTREL_BIN_DIR) + "/machine");
    platform::setManagementProcessor(vm::loadManagementProcessor(*description));
  }
  ~DefaultProcessor() { platform::setManagementProcessor(nullptr); }
  DefaultProcessor(const DefaultProcessor&) = delete;
  DefaultProcessor& operator=(const DefaultProcessor&) = delete;
};

inline std::shared_ptr<Xmc::ChannelInterfaceMessenger> channel() {
  auto time = std::make_shared<NoWaits>();
  return std::make_shared<Xmc::ChannelInterfaceMessenger>(std::make_shared<Xmc::ChannelInterfaceConnection>(time), time);
}

inline std::shared_ptr<Xmc::CommandFactory> noWaits() {
  return std::make_shared<Xmc::CommandFactory>(std::make_shared<NoWaits>(), channel());
}

}  // namespace xmctest
