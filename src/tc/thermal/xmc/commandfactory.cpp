#include "tc/thermal/xmc/commandfactory.h"

#include "platform/mp/management_processor_layout.h"

namespace Xmc {

CommandFactory::CommandFactory()
    : CommandFactory(std::make_shared<CommonTimeOperations>(), std::make_shared<ChannelInterfaceMessenger>()) {
  messenger->setExchangeLock(std::make_shared<PellixInterprocessNamedMutex>(dwek::channelLockName));
}

CommandFactory::CommandFactory(std::shared_ptr<TimeOperations> timeOperations,
                               std::shared_ptr<ChannelInterfaceMessenger> messenger, unsigned int sequenceSeed)
    : timeOperations(std::move(timeOperations)),
      messenger(std::move(messenger)),
      sequenceNumbers(std::make_shared<RandomNumberGenerator<std::uint16_t>>(sequenceSeed, 0, 0xFFFF)) {}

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

}  // namespace Xmc
