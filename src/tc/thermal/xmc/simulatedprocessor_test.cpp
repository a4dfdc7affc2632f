// The operations over the real channel: the one binding of the channel library and the simulated
// management processor of the default machine.
#include <gtest/gtest.h>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/xmc/operations.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/mp/managementprocessor.h"

namespace {

// The default machine's processor behind the simulated channel library, for one test.
struct ProcessorInPlace {
  ProcessorInPlace() {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    platform::setManagementProcessor(
        vm::loadManagementProcessor(*vm::MachineDescription::load(thermaltest::defaultMachineDirectory())));
  }
  ~ProcessorInPlace() { platform::setManagementProcessor(nullptr); }
};

TEST(XmcSimulatedProcessorTest, OperationsReachTheDefaultMachinesProcessor) {
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  thermaltest::MachineInPlace machine;
  ProcessorInPlace processor;
  Xmc::Xmc_OperationsFactory factory;
  const auto operations = factory.create();

  // The default machine's status byte is 1: the status query reads it as a console in use.
  bool inUse = false;
  EXPECT_TRUE(operations->isRemoteConsoleInUse(inUse).empty());
  EXPECT_TRUE(inUse);

  std::vector<thermalbench::PowerSupply> supplies(3);
  EXPECT_TRUE(operations->getPowerSupplyBlock(4, 0xFF, supplies, 3, 0xB0).empty());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(supplies[i].accessMethod, "i2cBlock");
    EXPECT_EQ(supplies[i].firmwareVersion, "1.3");
    EXPECT_EQ(supplies[i].bus, 3);
  }
  // Four of the block's six slots are empty: the third record is left as it was.
  EXPECT_EQ(supplies[2].accessMethod, "");

  // The temperature sensor's first register, read through one I2C transaction.
  unsigned char value = 0;
  EXPECT_TRUE(operations->i2cReadByteNoChecksum(0, 0x98, 0, value).empty());
  EXPECT_EQ(value, 0x1A);
}

}  // namespace
