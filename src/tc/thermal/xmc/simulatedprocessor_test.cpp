// The operations over the real channel: the one binding of the channel library and the simulated
// management processor of the default machine.
#include <gtest/gtest.h>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/xmc/operations.h"
#include <iomanip>
#include <regex>
#include <sstream>

#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/memory/machinememory.h"
#include "vm/mp/managementprocessor.h"
#include "platform/memory/machine_memory.h"

namespace {

// The default machine's processor behind the simulated channel library, for one test.
struct ProcessorInPlace {
  ProcessorInPlace() {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    // The built copy of the default machine: its SPD images are made from their texts by the build.
    const auto description = vm::MachineDescription::load(std::string(OSTREL_BIN_DIR) + "/machine");
    platform::setManagementProcessor(vm::loadManagementProcessor(*description));
    platform::setMachineMemory(vm::loadMachineMemory(*description));
  }
  ~ProcessorInPlace() {
    platform::setManagementProcessor(nullptr);
    platform::setMachineMemory(nullptr);
  }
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

// decode-dimms' reading of an SPD image, from the hex dump it takes.
std::string decodeDimm(const std::vector<std::uint8_t>& spd) {
  std::ostringstream dump;
  for (std::size_t i = 0; i < spd.size(); i += 16) {
    dump << std::hex << std::setfill('0') << std::setw(4) << i << ":";
    for (std::size_t j = i; j < i + 16 && j < spd.size(); ++j) dump << " " << std::setw(2) << unsigned(spd[j]);
    dump << "\n";
  }
  const std::string path = platform::joinPath(platform::currentWriteDirectory(), "module.hex");
  testsupport::writeTextFile(path, dump.str());
  int status = -1;
  std::string out = dmidecode::runTool({"decode-dimms", "-x", path}, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(XmcSimulatedProcessorTest, ModuleFieldsAgreeWithAnIndependentDecoder) {
  if (!dmidecode::installed("decode-dimms")) GTEST_SKIP() << "decode-dimms is not installed (scripts/setup)";
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  thermaltest::MachineInPlace machine;
  ProcessorInPlace processor;
  Xmc::Xmc_OperationsFactory factory;
  const auto operations = factory.create();
  std::vector<std::uint8_t> spd;
  ASSERT_TRUE(operations->getDimmSpd(0, spd).empty());
  ASSERT_EQ(spd.size(), 512u);
  const std::string decoded = decodeDimm(spd);

  std::string type, moduleType, partNumber, serial;
  unsigned char year = 0, week = 0;
  EXPECT_TRUE(operations->getDimmDeviceTypeStr(0, type).empty());
  EXPECT_TRUE(operations->getDimmModuleType(0, moduleType).empty());
  EXPECT_TRUE(operations->getDimmPartNumber(0, partNumber).empty());
  EXPECT_TRUE(operations->getDimmSerialNumber(0, serial).empty());
  EXPECT_TRUE(operations->getDimmManufacturingDate(0, year, week).empty());
  std::ostringstream date;
  date << std::hex << std::setfill('0') << "20" << std::setw(2) << unsigned(year) << "-W" << std::setw(2) << unsigned(week);
  // Each getter's text against the decoder's line for the same field.
  const std::pair<std::string, std::string> fields[] = {
      {"Fundamental Memory type", type + " SDRAM"},
      {"Module Type", moduleType},
      {"Part Number", partNumber},
      {"Assembly Serial Number", "0x" + serial},
      {"Manufacturing Date", date.str()},
  };
  for (const auto& [field, value] : fields) {
    EXPECT_TRUE(std::regex_search(decoded, std::regex(field + " +" + value + " *\n"))) << field << " " << value << "\n"
                                                                                      << decoded;
  }
}

}  // namespace
