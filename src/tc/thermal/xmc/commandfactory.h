// Makes every management-processor command over the resources they share: the time operations, the
// channel messenger, and the one generator of I2C sequence numbers (seedable, so a run can be repeated).
#pragma once

#include <cstdint>
#include <memory>

#include <boost/function.hpp>

#include "tc/thermal/base/randomnumbergenerator.h"
#include "tc/thermal/os/devicebrowser.h"
#include "tc/thermal/xmc/dwekcommands.h"
#include "tc/thermal/xmc/fanregisters.h"
#include "tc/thermal/xmc/memorymodule.h"
#include "tc/thermal/xmc/qrbcl.h"
#include "tc/thermal/xmc/qrbcltransport.h"

namespace Xmc {

class CommandFactory {
 public:
  // Seed 0 takes the time of day once, when the factory is made.
  CommandFactory();
  // Without a script transport the scripts go through the configuration tool beside the program.
  CommandFactory(std::shared_ptr<TimeOperations> timeOperations, std::shared_ptr<ChannelInterfaceMessenger> messenger,
                 unsigned int sequenceSeed = 0, std::shared_ptr<QRBCL::QRBCL_Transport> scriptTransport = nullptr,
                 QRBCL::ScriptLogins scriptLogins = {});
  CommandFactory(const CommandFactory&) = delete;
  CommandFactory& operator=(const CommandFactory&) = delete;
  virtual ~CommandFactory() = default;

  virtual std::shared_ptr<DWEK::GetStatusCommand> createGetStatusCommand();
  virtual std::shared_ptr<DWEK::IOBitsAccessCommand> createIOBitsAccessCommand(std::uint32_t operation,
                                                                              std::uint32_t index,
                                                                              std::uint8_t value);
  virtual std::shared_ptr<DWEK::MemoryModuleAccessCommand> createMemoryModuleAccessCommand(
      std::uint32_t selector, std::uint32_t operation, std::uint32_t moduleIndex, std::uint32_t spdOffset,
      std::uint32_t byteCount, std::vector<std::uint8_t> writeBytes);
  virtual std::shared_ptr<DWEK::MemoryModuleAccessCommand> createMemoryModuleAccessCommand(std::uint32_t selector,
                                                                                          std::uint32_t operation,
                                                                                          std::uint32_t moduleIndex);
  // The data buffer must outlive the command.
  virtual std::shared_ptr<DWEK::I2C_BlockRDWRTransactionCommand> createI2C_BlockRDWRTransactionCommand(
      std::uint16_t deviceAddress, std::uint8_t busNumber, std::uint8_t third, std::uint32_t fourth,
      std::uint8_t fifth, std::uint8_t sixth, const ByteBuffer& data);
  // The write buffer must outlive the command.
  virtual std::shared_ptr<DWEK::I2C_TransactionRequestCommand> createI2C_TransactionRequestCommand(
      std::uint16_t deviceAddress, std::uint8_t busNumber, std::uint8_t writeCount, std::uint8_t readCount,
      const ByteBuffer& writeBuffer);
  // Over this factory's messenger and time operations; the factory must outlive them.
  virtual std::shared_ptr<DWEK::FanControllerRegistersHelper> createFanControllerRegistersHelper();
  virtual std::shared_ptr<FanControllerRegisters::SetPWM_RegistersCommand> createSetPWM_RegistersCommand(bool enable);

  // The script commands, over the one transport of the factory.
  virtual std::shared_ptr<QRBCL::GetPowerReadingsCommand> createGetPowerReadingsCommand();
  virtual std::shared_ptr<QRBCL::GetPowerRegulatorCapabilitiesCommand> createGetPowerRegulatorCapabilitiesCommand();
  virtual std::shared_ptr<QRBCL::GetMinPowerCapCommand> createGetMinPowerCapCommand();
  virtual std::shared_ptr<QRBCL::GetPowerCapCommand> createGetPowerCapCommand();
  virtual std::shared_ptr<QRBCL::SetPowerCapCommand> createSetPowerCapCommand(std::uint32_t powerCap);
  virtual std::shared_ptr<QRBCL::GetHostPWRMicroVerCommand> createGetHostPWRMicroVerCommand();
  virtual std::shared_ptr<QRBCL::GetHostPowerSaverCommand> createGetHostPowerSaverCommand();
  virtual std::shared_ptr<QRBCL::SetHostPowerSaverCommand> createSetHostPowerSaverCommand(
      ProcessorPowerRegulatorSetting setting);
  virtual std::shared_ptr<QRBCL::GetEmbeddedHealthCommand> createGetEmbeddedHealthCommand();

  // Closes the messenger's channel, if it is open; the next exchange opens it again.
  void closeChannel();

 private:
  std::shared_ptr<TimeOperations> timeOperations;
  std::shared_ptr<ChannelInterfaceMessenger> messenger;
  std::shared_ptr<RandomNumberGenerator<std::uint16_t>> sequenceNumbers;
  std::shared_ptr<QRBCL::QRBCL_Transport> scriptTransport;
  QRBCL::ScriptLogins scriptLogins;
};

}  // namespace Xmc

// The PCI device predicate of the management processor's operations: all four ids equal.
namespace PCI {
namespace Filter {

class ByVendorDeviceSubvendorSubsystem {
 public:
  ByVendorDeviceSubvendorSubsystem(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystemVendor,
                                   std::uint16_t subsystem)
      : vendor(vendor), device(device), subsystemVendor(subsystemVendor), subsystem(subsystem) {}
  bool operator()(const PCI_Header& header) const {
    return header.getVendorID() == vendor && header.getDeviceID() == device &&
           header.getSubsystemVendorID() == subsystemVendor && header.getSubsystemID() == subsystem;
  }

 private:
  std::uint16_t vendor, device, subsystemVendor, subsystem;
};

}  // namespace Filter
}  // namespace PCI
