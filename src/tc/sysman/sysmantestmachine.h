// A simulated server of a test's own for the system-management classes: the health driver (with its
// maintenance log, from which the management processor answers the event-log script), the management
// processor with its channel library, the management controller and the ports, all from one description.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "platform/sysman/daq_layout.h"
#include "platform/sysman/machine_bmc.h"
#include "tc/framework/component/framework.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinefixtures.h"
#include "vm/hardware/machinehardware.h"
#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/machinebmc.h"
#include "vm/mp/managementprocessor.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

namespace sysmantest {

// The prescribed pauses (blinks, retries of the channel) run fast. Set before any static initialiser
// of the program runs: the component's class registrations make tests, which read the clock, and the
// clock reads its scale once.
__attribute__((constructor(101))) static void setFastClock() {
  if (!platform::getEnvironmentVariable("OSTRELTIMESCALE"))
    platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.001");
}
inline const bool fastClock = [] {
  setFastClock();
  return true;
}();

// The fixtures board of the description in the folder, installed over the machine's (which the first use
// of the board installs, and which would otherwise replace it then).
inline void installDaqBoardOf(const std::string& machineDirectory) {
  vm::installMachineHardware();
  platform::sim::installDaqBoard(vm::loadMachineDaqBoard(vm::MachineDescription(machineDirectory)));
}

// `<iml .../>` lines of the health driver; the processor has the event log's account and `processor`'s
// children; `other` holds further sections.
inline std::string machineWith(const std::string& entries, const std::string& healthAttributes = "",
                               const std::string& processor = "", const std::string& other = "") {
  return "<machine><managementProcessor hardware='4' application='4' firmware='2.10'>"
         "<account user='admin' credential='quelt905' type='2' privileges='1'/>" + processor +
         "</managementProcessor><healthDriver " + healthAttributes + ">" + entries + "</healthDriver>" + other +
         "</machine>";
}

// One entry: class and code numbers of the log's schema, severity (2, 9, 15), time "YYYY-MM-DD HH:MM".
inline std::string entry(int cls, int code, int severity, const std::string& time, const std::string& text,
                         int count = 1) {
  return "<iml class='" + std::to_string(cls) + "' code='" + std::to_string(code) + "' severity='" +
         std::to_string(severity) + "' time='" + time + "' count='" + std::to_string(count) + "' text='" + text +
         "'/>";
}

struct Machine : healthtest::Machine {
  explicit Machine(const std::string& machineXml) : healthtest::Machine(machineXml) {
    platform::setManagementProcessor(vm::loadManagementProcessor(vm::MachineDescription(path)));
    platform::setMachineBmc(vm::loadMachineBmc(path));
    vm::detail::resetIpmiForTests();
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetChannelLibraryForTests();
    vm::detail::resetControllerChannelLibraryForTests();
  }
  ~Machine() {
    platform::setManagementProcessor(nullptr);
    platform::setMachineBmc(nullptr);
    vm::detail::resetIpmiForTests();
    vm::detail::resetChannelLibraryForTests();
    vm::detail::resetControllerChannelLibraryForTests();
  }
};

// The component as the host's while it lives, so what names a device's units (an identification's hold)
// names them as the component does.
struct CurrentComponent {
  explicit CurrentComponent(TestComponent& component) { currentTestComponent = &component; }
  ~CurrentComponent() { currentTestComponent = previous; }
  CurrentComponent(const CurrentComponent&) = delete;
  CurrentComponent& operator=(const CurrentComponent&) = delete;
  TestComponent* previous = currentTestComponent;
};

// One try of the body with the parameter values of `parameters` (attributes of one element) and the
// command element `command` (what the tests that read their values from it see): "passed", "failed" or
// the ZunError's caption and text.
inline std::string outcomeOf(::Test& test, const std::string& parameters = "<test/>",
                             const std::string& command = "<test/>") {
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject(parameters));
  XmlObject run(command);
  try {
    return test.DoRun(run) ? "passed" : "failed";
  } catch (const ZunError& error) {
    return error.caption + " |" + error.text + "|";
  }
}

// The outcome of a try canceled from a thread of its own once `when` holds (looked at every millisecond),
// and how long the run went on after the cancel, on the run's clock; `canceled` false when the run ended
// first.
struct CanceledRun {
  std::string outcome;
  bool canceled = false;
  std::uint32_t msAfterCancel = 0;
};
inline CanceledRun outcomeCanceledWhen(::Test& test, const std::string& parameters, const std::function<bool()>& when,
                                       const std::string& command = "<test/>") {
  std::atomic<bool> ended{false}, canceled{false};
  std::uint32_t canceledAt = 0;
  std::thread canceler([&] {
    while (!ended && !when()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended) return;
    canceledAt = platform::tickCountMs();
    canceled = true;
    test.Cancel();
  });
  CanceledRun run;
  run.outcome = outcomeOf(test, parameters, command);
  const std::uint32_t returned = platform::tickCountMs();
  ended = true;
  canceler.join();
  run.canceled = canceled;
  run.msAfterCancel = returned - canceledAt;
  return run;
}

}  // namespace sysmantest
