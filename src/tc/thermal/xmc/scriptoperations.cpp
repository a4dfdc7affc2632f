// The operations that run the management processor's scripts: power readings and caps, the host
// power-saver setting, the power microcontroller's version and the embedded health report's fans and
// supplies.
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/xmc/operations.h"

namespace Xmc {

namespace {

constexpr std::uint64_t noSupplyEvent = 307;
constexpr std::uint64_t notFoundEvent = 202;
constexpr std::uint64_t settingNotTakenEvent = 304;
// Bounds the loop in setProcessorPowerRegulatorSetting: a setting that never takes costs 20
// writes, 20 reads and 20 pauses, since a pause follows the last miss too.
constexpr int settingTries = 20;
constexpr std::uint32_t settingPause = 2000;

// One command run; `take` reads its values when it reported no failure.
template <typename Command, typename Take>
void runScript(std::vector<EventStatus>& result, const std::shared_ptr<Command>& command, Take take) {
  // The events are stored before `take` runs, so a `take` that captured the same vector can append
  // an event of its own; assigning later would wipe it. Events that are no failure do not stop the
  // read: with no cap set, event 251 comes back and the cap still reads 0.
  result = command->execute();
  if (!containsFailure(result)) take(*command);
}

}  // namespace

// The caller must keep the returned pointer for as long as the setting is needed: the object's
// destructor writes the earlier setting back, so dropping it at once undoes the request.
std::shared_ptr<ProcessorPowerRegulatorSettingSetAndRestore> Xmc_Operations::createProcessorPowerRegulatorSettingSetAndRestore(
    ProcessorPowerRegulatorSetting setting) {
  return std::make_shared<ProcessorPowerRegulatorSettingSetAndRestore>(commandFactory, setting);
}

std::shared_ptr<ProcessorPowerRegulatorSettingSetAndRestore>
Xmc_Operations::createProcessorPowerRegulatorSettingSetAndRestore() {
  return std::make_shared<ProcessorPowerRegulatorSettingSetAndRestore>(commandFactory);
}

// This and the next two operations each execute a command of their own, so present, minimum and
// maximum fetched by three calls do not come from one answer. On failure `reading` keeps the
// caller's value.
std::vector<EventStatus> Xmc_Operations::getSystemPowerReadings(unsigned int& reading) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetPowerReadingsCommand(),
              [&](QRBCL::GetPowerReadingsCommand& c) { reading = static_cast<unsigned int>(c.getPresentPowerReading()); });
  });
}

std::vector<EventStatus> Xmc_Operations::getMinPowerReading(unsigned int& reading) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetPowerReadingsCommand(),
              [&](QRBCL::GetPowerReadingsCommand& c) { reading = static_cast<unsigned int>(c.getMinimumPowerReading()); });
  });
}

std::vector<EventStatus> Xmc_Operations::getMaxPowerReading(unsigned int& reading) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetPowerReadingsCommand(),
              [&](QRBCL::GetPowerReadingsCommand& c) { reading = static_cast<unsigned int>(c.getMaximumPowerReading()); });
  });
}

// Falls back on the idle maximum when the minimum-cap script fails. With capping unavailable and
// an idle maximum of 250, the first command fails, the second answers, and `cap` becomes 250 with
// no event from the failed script.
std::vector<EventStatus> Xmc_Operations::getMinPowerCap(unsigned int& cap) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    auto minimum = commandFactory->createGetMinPowerCapCommand();
    const std::vector<EventStatus> first = minimum->execute();
    if (!containsFailure(first)) {
      cap = minimum->getMinPowerCapValue();
      return;
    }
    auto capabilities = commandFactory->createGetPowerRegulatorCapabilitiesCommand();
    const std::vector<EventStatus> second = capabilities->execute();
    if (!containsFailure(second)) {
      cap = capabilities->getIdleMaxPowerValue();
      return;
    }
    // Reached only when both scripts failed. The first one's events were held in a local until
    // now, because a successful fallback must not report them; the caller gets both sets in order
    // and `cap` is unchanged.
    result = first;
    result.insert(result.end(), second.begin(), second.end());
  });
}

std::vector<EventStatus> Xmc_Operations::getPowerCap(unsigned int& cap) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetPowerCapCommand(),
              [&](QRBCL::GetPowerCapCommand& c) { cap = c.getPowerCapValue(); });
  });
}

std::vector<EventStatus> Xmc_Operations::setPowerCap(unsigned int cap) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    result = commandFactory->createSetPowerCapCommand(cap)->execute();
  });
}

std::vector<EventStatus> Xmc_Operations::getFanStatus(const std::string& label, bool& ok) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetEmbeddedHealthCommand(), [&](QRBCL::GetEmbeddedHealthCommand& c) {
      Fan fan;
      // `ok` is written only when the report has a fan of this label; otherwise it keeps the
      // caller's value and no event is added.
      if (c.getFan(label, fan)) ok = fan.status.find("Ok") != std::string::npos;
    });
  });
}

std::vector<EventStatus> Xmc_Operations::getProcessorPowerRegulatorSetting(ProcessorPowerRegulatorSetting& setting) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetHostPowerSaverCommand(),
              [&](QRBCL::GetHostPowerSaverCommand& c) { setting = c.getProcessorPowerRegulatorSetting(); });
  });
}

std::vector<EventStatus> Xmc_Operations::setProcessorPowerRegulatorSetting(ProcessorPowerRegulatorSetting setting) {
  // Taken outside the lambda, where __PRETTY_FUNCTION__ would name the lambda's call operator
  // instead of this operation; the retry trace inside needs the name as well.
  const char* signature = __PRETTY_FUNCTION__;
  return err::guardedStatus(signature, [&](std::vector<EventStatus>& result) {
    auto command = commandFactory->createSetHostPowerSaverCommand(setting);
    // No setting is 0: nothing read yet.
    auto current = static_cast<ProcessorPowerRegulatorSetting>(0);
    // A write that reports success does not end the loop; only a read that returns the wanted
    // setting does. If the third write takes, `tries` is 2, two pauses have passed, and `result`
    // holds the third write's events alone, as each pass overwrites it.
    for (int tries = 0; current != setting && tries < settingTries;) {
      result = command->execute();
      // The events of this read are dropped. A failed read leaves `current` as it was, which still
      // differs from `setting`, so it counts as a miss and the write is repeated.
      getProcessorPowerRegulatorSetting(current);
      if (current != setting) {
        timeOperations->sleep(settingPause);
        ++tries;
        dbg::traceStream(0) << signature << "Retry number " << tries << std::endl;
      }
    }
    // Added to the last write's events, so the caller sees a failure even when each write reported
    // none.
    if (current != setting) result.emplace_back(settingNotTakenEvent, failureCategory);
  });
}

std::vector<EventStatus> Xmc_Operations::getPowerSupplyDeviceRecords(std::vector<thermalbench::PowerSupply>& records) {
  dbg::traceStream(0) << "Running Xmc_Operations::getPowerSupplyDeviceRecords()" << std::endl;
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetEmbeddedHealthCommand(), [&](QRBCL::GetEmbeddedHealthCommand& c) {
      if (!c.getPowerSupplies(records)) result.emplace_back(noSupplyEvent, failureCategory);
    });
  });
}

// The processor reports a good supply as "Ok" or "Good" in its status text.
std::vector<EventStatus> Xmc_Operations::getPowerSupplyDeviceStatus(const std::string& label, bool& status) {
  // Cleared before the script runs, so a failed script or an unknown label leaves false and not
  // the caller's earlier value.
  status = false;
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetEmbeddedHealthCommand(), [&](QRBCL::GetEmbeddedHealthCommand& c) {
      thermalbench::PowerSupply supply;
      if (!c.getPowerSupply(label, supply)) {
        result.emplace_back(notFoundEvent, failureCategory);
        return;
      }
      status = supply.status.find("Ok") != std::string::npos || supply.status.find("Good") != std::string::npos;
    });
  });
}

std::vector<EventStatus> Xmc_Operations::getHostPWRMicroVersion(std::string& version) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    runScript(result, commandFactory->createGetHostPWRMicroVerCommand(), [&](QRBCL::GetHostPWRMicroVerCommand& c) {
      // Read into a local so that `version` keeps the caller's text when getVersion returns false,
      // whatever it has put into its argument by then.
      std::string text;
      if (c.getVersion(text))
        version = text;
      else
        result.emplace_back(notFoundEvent, failureCategory);
    });
  });
}

}  // namespace Xmc
