// The power source and the power policies of the simulated machine. The state item holds the two
// policy records ("ac <hex>", "dc <hex>"), the scaled time each was written last ("ac-since <ms>") and
// the count of writes asked for ("writes <n>"); a missing record is the description's.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/multimedia/screen.h"
#include "platform/os/clock.h"
#include "platform/os/power.h"

namespace platform {
namespace {

using Record = std::vector<std::uint8_t>;

MachineHardware::PowerSource described() {
  const std::shared_ptr<const MachineHardware> machine = machineHardware();
  return machine ? machine->powerSource() : MachineHardware::PowerSource();
}

const char* levelName(int level) { return level == systemPowerPolicyAc ? "ac" : "dc"; }

std::uint32_t timeoutOf(const Record& r) {
  std::uint32_t v = 0;
  std::memcpy(&v, r.data() + videoTimeoutOffset, sizeof v);
  return v;
}

Record describedRecord(int level) {
  const MachineHardware::PowerSource source = described();
  Record r(systemPowerPolicySize, 0);
  r[0] = 1;  // revision
  const std::uint32_t timeout = level == systemPowerPolicyAc ? source.acVideoTimeout : source.dcVideoTimeout;
  std::memcpy(r.data() + videoTimeoutOffset, &timeout, sizeof timeout);
  return r;
}

std::map<std::string, std::string> parse(const std::string& content) {
  std::map<std::string, std::string> fields;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos) fields[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return fields;
}

Record recordOf(const std::map<std::string, std::string>& fields, int level) {
  Record r;
  auto it = fields.find(levelName(level));
  if (it == fields.end() || !parseStateHexText(it->second, r) || r.size() != systemPowerPolicySize)
    return describedRecord(level);
  return r;
}

int currentLevel() {
  SystemPowerStatus status;
  getSystemPowerStatus(status);
  return status.acLineStatus == 0 ? systemPowerPolicyDc : systemPowerPolicyAc;
}

}  // namespace

bool getSystemPowerStatus(SystemPowerStatus& status) {
  const MachineHardware::PowerSource source = described();
  status = SystemPowerStatus();
  status.acLineStatus = source.acLineStatus;
  return !source.statusFails;
}

std::uint32_t policyVideoTimeout(int level) {
  std::string content;
  readMachineState(currentWriteDirectory(), powerPolicyStateItem, content);
  return timeoutOf(recordOf(parse(content), level));
}

std::uint32_t callNtPowerInformation(int level, const void* input, std::size_t inputSize, void* output,
                                     std::size_t outputSize) {
  if (level != systemPowerPolicyAc && level != systemPowerPolicyDc) return statusInvalidParameter;
  if (!input && output) {
    if (outputSize < systemPowerPolicySize) return statusBufferTooSmall;
    std::string content;
    readMachineState(currentWriteDirectory(), powerPolicyStateItem, content);
    const Record r = recordOf(parse(content), level);
    std::memcpy(output, r.data(), r.size());
    return statusSuccess;
  }
  if (!input || output || inputSize != systemPowerPolicySize) return statusInvalidParameter;
  const Record written(static_cast<const std::uint8_t*>(input), static_cast<const std::uint8_t*>(input) + inputSize);
  const MachineHardware::PowerSource source = described();
  const bool current = level == currentLevel();
  std::uint32_t status = statusSuccess;
  std::uint64_t blankedAt = 0;
  const bool recorded = updateMachineState(currentWriteDirectory(), powerPolicyStateItem, [&](std::string& content, bool) {
    auto fields = parse(content);
    const std::uint32_t count = static_cast<std::uint32_t>(std::strtoul(fields["writes"].c_str(), nullptr, 10)) + 1;
    fields["writes"] = std::to_string(count);
    const auto& refused = source.refusedPolicyWrites;
    if (std::find(refused.begin(), refused.end(), count) != refused.end()) {
      status = statusAccessDenied;
    } else {
      const std::string since = std::string(levelName(level)) + "-since";
      const std::uint64_t now = scaledCountMs();
      const std::uint32_t before = timeoutOf(recordOf(fields, level));
      if (current && before > 0 && fields.count(since)) {
        const std::uint64_t passed = std::strtoull(fields[since].c_str(), nullptr, 10) + before * 1000ull;
        if (passed <= now) blankedAt = passed;
      }
      fields[levelName(level)] = stateHexText(written.data(), written.size());
      fields[since] = std::to_string(now);
    }
    content.clear();
    for (const auto& [name, value] : fields) content += name + " " + value + "\n";
    return true;
  });
  if (!recorded) return statusAccessDenied;
  if (blankedAt) recordScreenChange("display off", blankedAt);
  return status;
}

}  // namespace platform
