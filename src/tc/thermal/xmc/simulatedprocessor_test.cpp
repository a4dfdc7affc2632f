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
#include <thread>

#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/process/command_runner.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/memory/machinememory.h"
#include "vm/mp/managementprocessor.h"
#include "platform/memory/machine_memory.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"
#include "vm/ipmi/machinebmc.h"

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

  // Register 00h read short, two bytes of its three-byte answer (the word low byte first, then the check
  // byte): both bytes of the word, the firmware 1.3 in the second, as the identification reads each
  // supply. i2cReadShort takes the first byte it gets as the high one.
  for (unsigned char address : {0xB0, 0xB2}) {
    SCOPED_TRACE(int{address});
    unsigned char bus = 3;
    std::string version;
    EXPECT_TRUE(operations->getPowerSupplyFirmwareVersion(bus, address, version).empty());
    EXPECT_EQ(version, "1.3");
    unsigned short word = 0;
    EXPECT_TRUE(operations->i2cReadShort(bus, address, 0x00, word).empty());
    EXPECT_EQ(word, 0x0013);
  }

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

// The operations whose scripts go through the configuration tool's stand-in, which answers from the
// built default machine (or the one named) in a process of its own.
struct ScriptedProcessor {
  explicit ScriptedProcessor(Xmc::QRBCL::ScriptLogins logins = {},
                             const std::string& machine = std::string(OSTREL_BIN_DIR) + "/machine") {
    platform::setEnvironmentVariable("OSTRELMACHINE", machine);
    auto time = std::make_shared<CommonTimeOperations>();
    auto messenger = std::make_shared<Xmc::ChannelInterfaceMessenger>();
    auto transport = Xmc::QRBCL::QRBCL_TransportFactory(messenger, std::make_shared<Xmc::QRBCL::InterprocessOperations>(),
                                                        TULCFG_PATH)
                         .createTransport();
    auto commands = std::make_shared<Xmc::CommandFactory>(time, messenger, 1, transport, logins);
    Xmc::Xmc_OperationsFactory factory(commands, std::make_shared<PCI_OperationsFactory>(), time);
    operations = factory.create();
  }
  // The tool's machine is named for its process alone.
  testsupport::EnvVarGuard machineGuard{"OSTRELMACHINE"};
  std::shared_ptr<Xmc::Xmc_Operations> operations;
};

std::vector<std::uint64_t> keys(const std::vector<EventStatus>& events) {
  std::vector<std::uint64_t> result;
  for (const EventStatus& event : events) result.push_back(event.getKey());
  return result;
}

// The events as text, for a failure's message.
std::string described(const std::vector<EventStatus>& events) {
  std::string text;
  for (const EventStatus& event : events) {
    text += std::to_string(event.getKey());
    for (const UserMessage& message : event.getMessages())
      for (const UserMessageArgument& argument : message.getArguments())
        if (argument.getTag() == UserMessageArgument::stringTag) text += " " + argument.asString();
    text += "\n";
  }
  return text;
}

TEST(XmcSimulatedProcessorTest, ScriptsReadAndSetTheDefaultMachinesPower) {
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  ScriptedProcessor processor;
  Xmc::Xmc_Operations& operations = *processor.operations;
  unsigned int value = 0;
  const auto readings = operations.getSystemPowerReadings(value);
  EXPECT_TRUE(readings.empty()) << described(readings);
  EXPECT_EQ(value, 312u);
  EXPECT_TRUE(operations.getMaxPowerReading(value).empty());
  EXPECT_EQ(value, 455u);
  EXPECT_TRUE(operations.getMinPowerCap(value).empty());
  EXPECT_EQ(value, 270u);
  // No cap is set: "OFF", which is information, not a failure.
  EXPECT_EQ(keys(operations.getPowerCap(value)), std::vector<std::uint64_t>{251});
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(operations.setPowerCap(300).empty());
  EXPECT_TRUE(operations.getPowerCap(value).empty());
  EXPECT_EQ(value, 300u);
  // A cap below the least one is refused by the processor: its RESPONSE is judged.
  EXPECT_EQ(keys(operations.setPowerCap(100)), std::vector<std::uint64_t>{238});
  EXPECT_TRUE(operations.getPowerCap(value).empty());
  EXPECT_EQ(value, 300u);

  Xmc::ProcessorPowerRegulatorSetting setting{};
  EXPECT_TRUE(operations.getProcessorPowerRegulatorSetting(setting).empty());
  EXPECT_EQ(setting, Xmc::PowerRegulatorAuto);
  EXPECT_TRUE(operations.setProcessorPowerRegulatorSetting(Xmc::PowerRegulatorMax).empty());
  EXPECT_TRUE(operations.getProcessorPowerRegulatorSetting(setting).empty());
  EXPECT_EQ(setting, Xmc::PowerRegulatorMax);
  std::string version;
  EXPECT_TRUE(operations.getHostPWRMicroVersion(version).empty());
  EXPECT_EQ(version, "1.4");
  // The writes reached the machine state only; the scripts and answers are gone.
  std::string state;
  ASSERT_TRUE(platform::readMachineState(writeDirectory.path, platform::sim::powerStateItem, state));
  EXPECT_EQ(state, "cap 300\nsaver 4\n");
  for (const char* name : {"QRBCL_Transport.in.xml", "QRBCL_Transport.out.xml", "tulcfg.stdout", "tulcfg.stderr"})
    EXPECT_FALSE(platform::entryExists(platform::joinPath(writeDirectory.path, name))) << name;
}

TEST(XmcSimulatedProcessorTest, TheHealthReportsSuppliesAreTheControllersAndFollowTheOperator) {
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  ScriptedProcessor processor;
  std::vector<thermalbench::PowerSupply> supplies;
  ASSERT_TRUE(processor.operations->getPowerSupplyDeviceRecords(supplies).empty());
  // The management controller's power-supply sensors name the same supplies, in the same order.
  const auto bmc = vm::loadMachineBmc(std::string(OSTREL_BIN_DIR) + "/machine");
  std::vector<std::string> sensors, labels;
  for (const auto& sensor : bmc->sensors)
    if (sensor.type == 8) sensors.push_back(sensor.name);
  for (const auto& supply : supplies) {
    labels.push_back(supply.label);
    EXPECT_TRUE(supply.present) << supply.label;
    EXPECT_EQ(supply.capacity, "800 Watts");
    EXPECT_EQ(supply.highEfficiencyMode, "Balanced");
  }
  EXPECT_EQ(labels, sensors);
  ASSERT_FALSE(labels.empty());

  bool good = false;
  EXPECT_TRUE(processor.operations->getPowerSupplyDeviceStatus(labels.back(), good).empty());
  EXPECT_TRUE(good);
  ASSERT_TRUE(platform::applyPowerSupplyAction(static_cast<int>(labels.size()), platform::PowerSupplyAction::Unplug, 0));
  EXPECT_TRUE(processor.operations->getPowerSupplyDeviceStatus(labels.back(), good).empty());
  EXPECT_FALSE(good);
  bool fanOk = false;
  EXPECT_TRUE(processor.operations->getFanStatus("Fan 6", fanOk).empty());
  EXPECT_TRUE(fanOk);
}

TEST(XmcSimulatedProcessorTest, ScriptsFailAsTheProcessorAnswers) {
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  {
    // A login the processor does not know: its rejection is the answer.
    Xmc::QRBCL::ScriptLogins logins;
    logins.read = {"adminname", "wrong"};
    ScriptedProcessor processor(logins);
    unsigned int value = 7;
    EXPECT_EQ(keys(processor.operations->getSystemPowerReadings(value)), std::vector<std::uint64_t>{238});
    EXPECT_EQ(value, 7u);
  }
  // A machine whose capping information is unavailable answers the cap scripts with the comment alone.
  const std::string machine = platform::joinPath(writeDirectory.path, "machine");
  ASSERT_TRUE(platform::makeDirectory(machine));
  testsupport::writeTextFile(platform::joinPath(machine, "machine.xml"),
                             "<machine><managementProcessor>"
                             "<account user=\"adminname\" credential=\"zenthorb\" type=\"2\" privileges=\"1\"/>"
                             "<power capAvailable=\"0\" idleMax=\"250\"/></managementProcessor></machine>");
  ScriptedProcessor processor({}, machine);
  unsigned int value = 7;
  const auto events = processor.operations->getPowerCap(value);
  ASSERT_EQ(keys(events), std::vector<std::uint64_t>{238});
  EXPECT_EQ(events[0].getMessages().at(1).getArguments().at(1).asString(), "0x0067");
  EXPECT_EQ(value, 7u);
  // The least cap falls back on the idle maximum.
  EXPECT_TRUE(processor.operations->getMinPowerCap(value).empty());
  EXPECT_EQ(value, 250u);
}

// A machine without a management processor has no channel library, so the tool reaches nothing: it
// answers no script (not even a login's rejection) and says why, and every script operation fails
// with the tool's exit and its complaint. A known account changes nothing when the library is absent.
TEST(XmcSimulatedProcessorTest, WithoutAProcessorTheToolAnswersNoScript) {
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  const std::pair<const char*, const char*> machines[] = {
      {"nosection", "<machine/>"},
      {"noLibrary",
       "<machine><managementProcessor library=\"absent\">"
       "<account user=\"adminname\" credential=\"zenthorb\" type=\"2\" privileges=\"1\"/>"
       "<power present=\"312\" microVersion=\"1.4\"/></managementProcessor></machine>"},
  };
  for (const auto& [name, description] : machines) {
    SCOPED_TRACE(name);
    const std::string machine = platform::joinPath(writeDirectory.path, name);
    ASSERT_TRUE(platform::makeDirectory(machine));
    testsupport::writeTextFile(platform::joinPath(machine, "machine.xml"), description);

    // The tool itself, as the transport runs it.
    testsupport::EnvVarGuard machineGuard{"OSTRELMACHINE"};
    platform::setEnvironmentVariable("OSTRELMACHINE", machine);
    const std::string script = platform::joinPath(writeDirectory.path, "script.xml");
    const std::string answer = platform::joinPath(writeDirectory.path, "answer.xml");
    const std::string errors = platform::joinPath(writeDirectory.path, "tool.stderr");
    testsupport::writeTextFile(script, "<TVCFG VERSION=\"2.24\"><LOGIN USER_LOGIN=\"adminname\" PASSWORD=\"zenthorb\">"
                                       "<SERVER_INFO MODE=\"read\"><GET_POWER_READINGS/></SERVER_INFO></LOGIN></TVCFG>");
    platform::CommandRequest request;
    request.argv = {TULCFG_PATH, "-f", script, "-l", answer};
    request.stderrPath = errors;
    EXPECT_EQ(platform::runCommand(request), 5);
    EXPECT_FALSE(platform::entryExists(answer));
    EXPECT_NE(testsupport::readTextFile(errors).find("kvnci.dll cannot be loaded"), std::string::npos)
        << testsupport::readTextFile(errors);

    ScriptedProcessor processor({}, machine);
    unsigned int value = 7;
    std::string version = "unread";
    std::vector<thermalbench::PowerSupply> supplies;
    for (const auto& events : {processor.operations->getSystemPowerReadings(value),
                               processor.operations->getHostPWRMicroVersion(version),
                               processor.operations->getPowerSupplyDeviceRecords(supplies)}) {
      EXPECT_EQ(keys(events), std::vector<std::uint64_t>{193}) << described(events);
      EXPECT_NE(described(events).find("exited with status 5: tulcfg: no management processor"), std::string::npos)
          << described(events);
    }
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(version, "unread");
    EXPECT_TRUE(supplies.empty());
  }
}

TEST(XmcSimulatedProcessorTest, ScriptRunsOfTwoTransportsNeverOverlap) {
  testsupport::TempWriteDir writeDirectory("thermalxmc");
  // Two transports, each with a lock object of its own, as two processes have.
  ScriptedProcessor first, second;
  const auto run = [](Xmc::Xmc_Operations& operations, std::vector<std::vector<EventStatus>>& results) {
    for (int i = 0; i < 6; ++i) {
      unsigned int value = 0;
      results.push_back(operations.getSystemPowerReadings(value));
    }
  };
  std::vector<std::vector<EventStatus>> firstResults, secondResults;
  std::thread other([&] { run(*second.operations, secondResults); });
  run(*first.operations, firstResults);
  other.join();
  for (const auto* results : {&firstResults, &secondResults})
    for (const auto& events : *results) EXPECT_TRUE(events.empty()) << described(events);
  EXPECT_EQ(platform::sim::scriptOverlaps(writeDirectory.path), 0u);
}

}  // namespace
