// The host power-saver setting held for a span: read when the object is made, the requested one set
// when it differs, and the one read written back when the object goes.
#pragma once

#include <memory>
#include <vector>

#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/xmc/qrbcl.h"

namespace Xmc {

class CommandFactory;

class ProcessorPowerRegulatorSettingSetAndRestore {
 public:
  // Does nothing at all.
  ProcessorPowerRegulatorSettingSetAndRestore() = default;
  // err::SoftwareAssertionError for an empty factory.
  explicit ProcessorPowerRegulatorSettingSetAndRestore(std::shared_ptr<CommandFactory> commandFactory);
  ProcessorPowerRegulatorSettingSetAndRestore(std::shared_ptr<CommandFactory> commandFactory,
                                              ProcessorPowerRegulatorSetting setting);
  ProcessorPowerRegulatorSettingSetAndRestore(const ProcessorPowerRegulatorSettingSetAndRestore&) = delete;
  ProcessorPowerRegulatorSettingSetAndRestore& operator=(const ProcessorPowerRegulatorSettingSetAndRestore&) = delete;
  // Writes the setting read back, when one was read; a failed write is tried once more and logged.
  virtual ~ProcessorPowerRegulatorSettingSetAndRestore();
  // The events of every read and write so far.
  virtual std::vector<EventStatus> getEventStatus() const { return status; }

 private:
  void readSetting();
  // False when the write reported a failure or threw.
  bool writeSetting(ProcessorPowerRegulatorSetting setting);

  std::shared_ptr<CommandFactory> commandFactory;
  ProcessorPowerRegulatorSetting savedSetting = PowerRegulatorAuto;
  ProcessorPowerRegulatorSetting requestedSetting = PowerRegulatorAuto;
  std::vector<EventStatus> status;
  bool saved = false;
};

}  // namespace Xmc
