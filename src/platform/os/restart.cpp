// A restart of the simulated machine: recorded, never done. What the firmware does at the next boot
// happens at once: when JXTDIAG holds 1 its memory test runs, leaving the description's outcome in
// JXTMTF and JXTMTR.
#include <cstdio>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/network/machine_network.h"
#include "platform/os/power.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"

namespace platform {
namespace {

constexpr const char* restartItem = "restart-requests";

// The value a read by name would give: the last one written, else the controller's own.
bool firmwareVariable(const MachineBmc* bmc, const std::string& name, std::vector<std::uint8_t>& value) {
  if (writtenFirmwareVariable(name, value)) return true;
  bool found = false;
  if (bmc)
    for (const BmcVariable& v : bmc->variables)
      if (v.name == name) value = v.value, found = true;
  return found;
}

void runMemoryTest(const MachineBmc* bmc) {
  std::vector<std::uint8_t> diag;
  if (!firmwareVariable(bmc, "JXTDIAG", diag) || diag.empty() || diag[0] != 1) return;
  const BmcMembist membist = bmc ? bmc->membist : BmcMembist{};
  std::vector<std::uint8_t> ran;
  if (membist.ranTests >= 0)
    ran = {static_cast<std::uint8_t>(membist.ranTests), static_cast<std::uint8_t>(membist.ranTests >> 8)};
  else if (!firmwareVariable(bmc, "JXTMTC", ran))
    ran = {0, 0};
  storeFirmwareVariable("JXTMTF", ran);
  storeFirmwareVariable("JXTMTR", membist.results);
}

}  // namespace

bool requestRestart(std::uint32_t flags, std::uint32_t reason) {
  // A shutdown or power-off the machine's description refuses is not recorded.
  auto network = machineNetwork();
  if ((flags & (ewxShutdown | ewxPowerOff)) && network && network->refusePowerOff) return false;
  char line[32];
  std::snprintf(line, sizeof line, "%x %x\n", flags, reason);
  const bool recorded = updateMachineState(currentWriteDirectory(), restartItem, [&](std::string& content, bool) {
    content += line;
    return true;
  });
  if (recorded) runMemoryTest(machineBmc().get());
  return recorded;
}

std::vector<std::string> restartRequests() { return machineStateLines(restartItem); }

}  // namespace platform
