// The over-temperature rule of the simulated board: a limit below its temperature (a threshold set through
// the health driver, or a limit the hardware monitor describes) is an episode. Its start and end, on the
// scaled clock, and whether the LED is still lit are the machine-state item `thermal`, so that the
// process that reads the fans or the LED sees what the process that changed the limit did.
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/os/clock.h"
#include "platform/sysman/health_driver_layout.h"
#include "platform/sysman/machine_health.h"

namespace platform::sim {
namespace {

KeyedStateItem& state() {
  static KeyedStateItem item("thermal");
  return item;
}

// A damaged stamp throws, naming the item and its line.
bool stamp(const std::string& key, std::uint64_t& value) {
  if (state().value(key).empty()) return false;
  value = state().number(key);
  return true;
}

// A sensor whose kept threshold (the last one set) is below the temperature its record reports.
bool thresholdExceeded() {
  std::shared_ptr<const HealthDriverDescription> d = healthDriverDescription();
  std::string content;
  if (!d || !readMachineState(currentWriteDirectory(), healthThresholdsItem, content)) return false;
  std::map<unsigned, unsigned> kept;
  std::istringstream lines(content);
  unsigned sensor = 0, limit = 0;
  while (lines >> sensor >> limit) kept[sensor] = limit;
  for (const auto& [index, threshold] : kept) {
    auto row = d->tables.find({healthdriver::dtTemperature, static_cast<std::uint8_t>(index + 1)});
    if (row != d->tables.end() && row->second.size() > 2 && row->second[0] && threshold < row->second[2]) return true;
  }
  return false;
}

bool active() {
  std::uint64_t since = 0, cleared = 0;
  return stamp("over", since) && !stamp("cleared", cleared);
}

}  // namespace

void thermalRecheck(const MachineHardware& machine) {
  const MachineHardware::OverTemperature rule = machine.overTemperature();
  if (!rule.present) return;
  const bool exceeded = thresholdExceeded() || superIoLimitExceeded(machine);
  const std::string now = std::to_string(scaledCountMs());
  if (exceeded && !active()) state().write({{"over", now}, {"cleared", ""}, {"led", "lit"}});
  else if (!exceeded && active()) state().write({{"cleared", now}});
}

bool thermalPortRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t& value) {
  const MachineHardware::OverTemperature rule = machine.overTemperature();
  if (!rule.present || port != rule.port) return false;
  value = active() == rule.alert ? rule.mask : 0;
  return true;
}

std::uint8_t thermalFanSpeed(std::uint8_t described) {
  auto hardware = machineHardware();
  if (!hardware) return described;
  const MachineHardware::OverTemperature rule = hardware->overTemperature();
  std::uint64_t since = 0, cleared = 0;
  if (!rule.present || rule.fault == "fansStuck" || !stamp("over", since)) return described;
  const std::uint64_t now = scaledCountMs();
  if (!stamp("cleared", cleared)) return now - since >= rule.fansHighAfterMs ? 2 : described;
  const bool wentHigh = cleared - since >= rule.fansHighAfterMs;
  return wentHigh && now - cleared < rule.settleMs ? 2 : described;
}

std::uint8_t thermalLedRead(std::uint32_t index, std::uint8_t value) {
  auto hardware = machineHardware();
  if (!hardware) return value;
  const MachineHardware::OverTemperature rule = hardware->overTemperature();
  if (!rule.present || index != rule.ledIndex || state().value("led") != "lit") return value;
  return static_cast<std::uint8_t>(value | 1u << rule.redBit | 1u << rule.amberBit);
}

void thermalLedWritten(std::uint32_t index, std::uint8_t value) {
  auto hardware = machineHardware();
  if (!hardware) return;
  const MachineHardware::OverTemperature rule = hardware->overTemperature();
  if (!rule.present || index != rule.ledIndex || rule.fault == "ledStuck" || active()) return;
  if (!(value & (1u << rule.redBit | 1u << rule.amberBit))) state().write({{"led", "dark"}});
}

}  // namespace platform::sim
