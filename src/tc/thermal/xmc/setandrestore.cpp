/*
 * Reads the host power-saver setting in the constructor, writes a requested one if it differs, and
 * writes the first one back in the destructor. Nothing is written at either end unless the read
 * succeeded, which `saved` records. Reads and writes add their events to one shared list.
 */
#include "tc/thermal/xmc/setandrestore.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/xmc/commandfactory.h"

namespace Xmc {

ProcessorPowerRegulatorSettingSetAndRestore::ProcessorPowerRegulatorSettingSetAndRestore(
    std::shared_ptr<CommandFactory> commandFactory)
    : commandFactory(std::move(commandFactory)) {
  // Tests the member and not the parameter of the same name, which the move above has left empty.
  if (!this->commandFactory)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "NULL commandFactoryPtr passed to constructor");
  readSetting();
}

ProcessorPowerRegulatorSettingSetAndRestore::ProcessorPowerRegulatorSettingSetAndRestore(
    std::shared_ptr<CommandFactory> commandFactory, ProcessorPowerRegulatorSetting setting)
    : commandFactory(std::move(commandFactory)), requestedSetting(setting) {
  if (!this->commandFactory)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "NULL commandFactoryPtr passed to constructor");
  readSetting();
  // Without a setting to go back to, the requested one is not written. A write that reports a
  // failure does not stop construction: its events stay in `status`, and the destructor still
  // writes the saved setting.
  if (saved && savedSetting != requestedSetting) writeSetting(requestedSetting);
}

// The server is left as it was found: a restore that fails is tried once more, and what still fails
// is written to the debug file instead of vanishing.
ProcessorPowerRegulatorSettingSetAndRestore::~ProcessorPowerRegulatorSettingSetAndRestore() {
  if (!saved) return;
  if (writeSetting(savedSetting) || writeSetting(savedSetting)) return;
  dbg::infoStream(0) << __PRETTY_FUNCTION__ << " could not restore the host power-saver setting "
                     << static_cast<int>(savedSetting) << std::endl;
}

void ProcessorPowerRegulatorSettingSetAndRestore::readSetting() {
  auto command = commandFactory->createGetHostPowerSaverCommand();
  const std::vector<EventStatus> events = command->execute();
  status.insert(status.end(), events.begin(), events.end());
  if (containsFailure(status)) return;
  savedSetting = command->getProcessorPowerRegulatorSetting();
  saved = true;
}

bool ProcessorPowerRegulatorSettingSetAndRestore::writeSetting(ProcessorPowerRegulatorSetting setting) {
  // The destructor calls this, and an exception leaving a destructor would end the program, so a
  // std::exception becomes a debug line and false.
  try {
    const std::vector<EventStatus> events = commandFactory->createSetHostPowerSaverCommand(setting)->execute();
    status.insert(status.end(), events.begin(), events.end());
    return !containsFailure(events);
  } catch (const std::exception& caught) {
    dbg::infoStream(0) << __PRETTY_FUNCTION__ << " " << caught.what() << std::endl;
  }
  return false;
}

}  // namespace Xmc
