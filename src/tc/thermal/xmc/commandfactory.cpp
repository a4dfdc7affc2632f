#include "tc/thermal/xmc/commandfactory.h"

#include "platform/mp/management_processor_layout.h"

namespace Xmc {

CommandFactory::CommandFactory()
    : CommandFactory(std::make_shared<CommonTimeOperations>(), std::make_shared<ChannelInterfaceMessenger>()) {
  messenger->setExchangeLock(std::make_shared<PellixInterprocessNamedMutex>(dwek::channelLockName));
}

CommandFactory::CommandFactory(std::shared_ptr<TimeOperations> timeOperations,
                               std::shared_ptr<ChannelInterfaceMessenger> messenger, unsigned int sequenceSeed,
                               std::shared_ptr<QRBCL::QRBCL_Transport> scriptTransport,
                               QRBCL::ScriptLogins scriptLogins)
    : timeOperations(std::move(timeOperations)),
      messenger(std::move(messenger)),
      sequenceNumbers(std::make_shared<RandomNumberGenerator<std::uint16_t>>(sequenceSeed, 0, 0xFFFF)),
      scriptTransport(std::move(scriptTransport)),
      scriptLogins(std::move(scriptLogins)) {
  if (!this->scriptTransport)
    this->scriptTransport =
        QRBCL::QRBCL_TransportFactory(this->messenger, std::make_shared<QRBCL::InterprocessOperations>()).createTransport();
}

std::shared_ptr<DWEK::GetStatusCommand> CommandFactory::createGetStatusCommand() {
  return std::make_shared<DWEK::GetStatusCommand>(*messenger);
}

std::shared_ptr<DWEK::IOBitsAccessCommand> CommandFactory::createIOBitsAccessCommand(std::uint32_t operation,
                                                                                    std::uint32_t index,
                                                                                    std::uint8_t value) {
  return std::make_shared<DWEK::IOBitsAccessCommand>(*messenger, operation, index, value);
}

std::shared_ptr<DWEK::I2C_BlockRDWRTransactionCommand> CommandFactory::createI2C_BlockRDWRTransactionCommand(
    std::uint16_t deviceAddress, std::uint8_t busNumber, std::uint8_t third, std::uint32_t fourth, std::uint8_t fifth,
    std::uint8_t sixth, const ByteBuffer& data) {
  return std::make_shared<DWEK::I2C_BlockRDWRTransactionCommand>(*messenger, deviceAddress, busNumber, third, fourth,
                                                                 fifth, sixth, data);
}

std::shared_ptr<DWEK::MemoryModuleAccessCommand> CommandFactory::createMemoryModuleAccessCommand(
    std::uint32_t selector, std::uint32_t operation, std::uint32_t moduleIndex, std::uint32_t spdOffset,
    std::uint32_t byteCount, std::vector<std::uint8_t> writeBytes) {
  return std::make_shared<DWEK::MemoryModuleAccessCommand>(*messenger, selector, operation, moduleIndex, spdOffset,
                                                           byteCount, std::move(writeBytes));
}

std::shared_ptr<DWEK::MemoryModuleAccessCommand> CommandFactory::createMemoryModuleAccessCommand(
    std::uint32_t selector, std::uint32_t operation, std::uint32_t moduleIndex) {
  return std::make_shared<DWEK::MemoryModuleAccessCommand>(*messenger, selector, operation, moduleIndex);
}

// One generator for the factory's whole life: commands made in the same millisecond would otherwise draw
// the same sequence numbers, and a stale reply of one would pass the check of the next.
std::shared_ptr<DWEK::I2C_TransactionRequestCommand> CommandFactory::createI2C_TransactionRequestCommand(
    std::uint16_t deviceAddress, std::uint8_t busNumber, std::uint8_t writeCount, std::uint8_t readCount,
    const ByteBuffer& writeBuffer) {
  return std::make_shared<DWEK::I2C_TransactionRequestCommand>(*messenger, sequenceNumbers, timeOperations,
                                                               deviceAddress, busNumber, writeCount, readCount,
                                                               writeBuffer);
}

std::shared_ptr<DWEK::FanControllerRegistersHelper> CommandFactory::createFanControllerRegistersHelper() {
  return std::make_shared<DWEK::FanControllerRegistersHelper>(*messenger, *timeOperations);
}

std::shared_ptr<FanControllerRegisters::SetPWM_RegistersCommand> CommandFactory::createSetPWM_RegistersCommand(
    bool enable) {
  return std::make_shared<FanControllerRegisters::SetPWM_RegistersCommand>(createFanControllerRegistersHelper(),
                                                                           enable);
}

std::shared_ptr<QRBCL::GetPowerReadingsCommand> CommandFactory::createGetPowerReadingsCommand() {
  return std::make_shared<QRBCL::GetPowerReadingsCommand>(*scriptTransport, scriptLogins.read);
}

std::shared_ptr<QRBCL::GetPowerRegulatorCapabilitiesCommand> CommandFactory::createGetPowerRegulatorCapabilitiesCommand() {
  return std::make_shared<QRBCL::GetPowerRegulatorCapabilitiesCommand>(*scriptTransport, scriptLogins.read);
}

std::shared_ptr<QRBCL::GetMinPowerCapCommand> CommandFactory::createGetMinPowerCapCommand() {
  return std::make_shared<QRBCL::GetMinPowerCapCommand>(*scriptTransport, scriptLogins.read);
}

std::shared_ptr<QRBCL::GetPowerCapCommand> CommandFactory::createGetPowerCapCommand() {
  return std::make_shared<QRBCL::GetPowerCapCommand>(*scriptTransport, scriptLogins.read);
}

std::shared_ptr<QRBCL::SetPowerCapCommand> CommandFactory::createSetPowerCapCommand(std::uint32_t powerCap) {
  return std::make_shared<QRBCL::SetPowerCapCommand>(*scriptTransport, scriptLogins.write, powerCap);
}

std::shared_ptr<QRBCL::GetHostPWRMicroVerCommand> CommandFactory::createGetHostPWRMicroVerCommand() {
  return std::make_shared<QRBCL::GetHostPWRMicroVerCommand>(*scriptTransport, scriptLogins.read);
}

std::shared_ptr<QRBCL::GetHostPowerSaverCommand> CommandFactory::createGetHostPowerSaverCommand() {
  return std::make_shared<QRBCL::GetHostPowerSaverCommand>(*scriptTransport, scriptLogins.read);
}

std::shared_ptr<QRBCL::SetHostPowerSaverCommand> CommandFactory::createSetHostPowerSaverCommand(
    ProcessorPowerRegulatorSetting setting) {
  return std::make_shared<QRBCL::SetHostPowerSaverCommand>(*scriptTransport, scriptLogins.write, setting);
}

std::shared_ptr<QRBCL::GetEmbeddedHealthCommand> CommandFactory::createGetEmbeddedHealthCommand() {
  return std::make_shared<QRBCL::GetEmbeddedHealthCommand>(*scriptTransport, scriptLogins.read);
}

void CommandFactory::closeChannel() {
  if (messenger) messenger->closeChannel();
}

}  // namespace Xmc
