/*
 * Runs the power-management controller's operations against fakes of the management processor, the
 * IPMI controller, the stress worker and the SMBIOS tables, and checks what reaches them and what
 * comes back. The first fixture builds a configuration from an attribute string, so a test decides
 * where the controller sits or that it sits nowhere; the calls the fake processor notes then show
 * the numbers sent, in hexadecimal. The second fixture uses the shipped configuration with a
 * simulated default machine, whose register words are read back after the writes. Fakes are shared
 * with the operations under test, so their answers can be changed between two calls.
 */
#include "tc/thermal/devices/powermanagementpicdeviceoperations.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/cpu/stressalgorithm.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/powerdevicetestsupport.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/smbios/smbiostestsupport.h"

namespace {

using powerdevicetest::keys;
using Keys = std::vector<std::uint64_t>;

// Notes the durations it is run for; throws what the test sets.
class FakeStress : public cpu::StressAlgorithm {
 public:
  // The duration is noted before the fault is raised, so a run that throws is counted too.
  void runFor(boost::posix_time::time_duration duration) override {
    durations.push_back(duration);
    if (fault) fault();
  }
  boost::posix_time::time_duration runIterations(unsigned long long) override { return {}; }
  void timeIterations(unsigned long long, boost::posix_time::time_duration&) override {}
  void setPriority(int) override {}
  void stop() override { ++stops; }
  std::vector<boost::posix_time::time_duration> durations;
  int stops = 0;
  std::function<void()> fault;
};

// Keeps its own pointers to the fakes it hands to the operations, so a test can plant answers and
// read the noted calls after construction.
struct Microcontroller {
  std::shared_ptr<powerdevicetest::FakeXmc> xmc = std::make_shared<powerdevicetest::FakeXmc>();
  boost::shared_ptr<powerdevicetest::FakeIpmi> ipmi{new powerdevicetest::FakeIpmi};
  boost::shared_ptr<FakeStress> stress{new FakeStress};
  boost::shared_ptr<powerdevicetest::FakeSmbios> smbios{new powerdevicetest::FakeSmbios};
  std::unique_ptr<thermalbench::PowerManagementPIC_DeviceOperations> operations;

  // The system's "powerManagementPIC" apparatus with these attributes (nullptr: none).
  explicit Microcontroller(
      const char* attributes = "bus='5' device='44' versionoffset='32' typeoffset='33' OverrideReg='2E'",
      bool ipmiUsable = true) {
    // Planted before the operations are built, so that a set-up status asked for during their
    // construction already carries the failure.
    if (!ipmiUsable) ipmi->setUp = powerdevicetest::failure(302);
    // A null pointer gives an empty configuration text, which is a different case from an
    // apparatus with unreadable attributes.
    const std::string apparatus =
        attributes ? std::string("<APPARATUS name='powerManagementPIC' ") + attributes + "/>" : "";
    operations = std::make_unique<thermalbench::PowerManagementPIC_DeviceOperations>(
        boost::shared_ptr<IPMI::IPMI_OperationsFactory>(new powerdevicetest::IpmiFactory(ipmi)),
        boost::shared_ptr<Xmc::Xmc_OperationsFactory>(new powerdevicetest::XmcFactory(xmc)), stress, smbios,
        powerdevicetest::sysconf(apparatus));
  }
};

}  // namespace

// Pins the number base of each attribute by what goes out. Bus and the two offsets are decimal, so
// versionoffset 32 is sent as 20 and typeoffset 19 as 13; device and OverrideReg are hexadecimal
// with an optional 0x, so 3C and 0x3c are the same place. The rows without OverrideReg expect the
// duty at register 0.
TEST(PowerManagementPicDeviceOperationsTest, TheConfiguredPlaceAndOffsetsReachTheI2cReads) {
  struct Case {
    const char* attributes;
    const char* versionRead;  // the call made
    const char* pwmWrite;     // nullptr: none
    // True for the rows that give a readable OverrideReg; the trace is expected to mention the
    // register just there.
    bool regOffsetLine;
  } const cases[] = {
      {"bus='2' device='0x3c' versionoffset='7' typeoffset='19'", "getHostPWRMicroVersion 2,3C,7,13",
       "setQuenmoorFanPWM 2,3C,0,64", false},
      {"bus='2' device='3C' versionoffset='7' typeoffset='19'", "getHostPWRMicroVersion 2,3C,7,13",
       "setQuenmoorFanPWM 2,3C,0,64", false},
      {"bus='5' device='44' versionoffset='32' typeoffset='33' OverrideReg='0x2e'", "getHostPWRMicroVersion 5,44,20,21",
       "setQuenmoorFanPWM 5,44,2E,64", true},
      {"bus='255' device='FF' versionoffset='255' typeoffset='0' OverrideReg='FF'", "getHostPWRMicroVersion FF,FF,FF,0",
       "setQuenmoorFanPWM FF,FF,FF,64", true},
      // Not a number of its kind, or too large: the scripting interface answers the version and nothing
      // goes over I2C.
      {"bus='300' device='44' versionoffset='32' typeoffset='33'", "getHostPWRMicroVersion", nullptr, false},
      {"bus='5' device='144' versionoffset='32' typeoffset='33'", "getHostPWRMicroVersion", nullptr, false},
      {"bus='5' device='44' versionoffset='0x20' typeoffset='33'", "getHostPWRMicroVersion", nullptr, false},
      {"bus='5' device='' versionoffset='32' typeoffset='33'", "getHostPWRMicroVersion", nullptr, false},
      {"bus='5' device='44' versionoffset='32'", "getHostPWRMicroVersion", nullptr, false},
      {"bus='5' device='44' versionoffset='32' typeoffset='33' OverrideReg='2G'", "getHostPWRMicroVersion", nullptr,
       false},
      {nullptr, "getHostPWRMicroVersion", nullptr, false},
  };
  // A new fixture for each row, so the list of calls starts empty and nothing parsed for one row
  // carries over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes ? c.attributes : "no apparatus");
    Microcontroller pic(c.attributes);
    std::string version;
    const std::string trace =
        thermaltest::traceOf([&] { EXPECT_TRUE(pic.operations->getHostPWRMicroVersion(version).empty()); });
    // Comparing the whole list proves that one call was made: a failed parse leads straight to the
    // scripting interface, with no I2C attempt before it.
    EXPECT_EQ(pic.xmc->calls, std::vector<std::string>{c.versionRead});
    // The two answers differ in the fake, so the text tells which way the version came: "1.4" over
    // I2C, "script 1.4" from the scripting interface.
    EXPECT_EQ(version, c.pwmWrite ? "1.4" : "script 1.4");
    EXPECT_EQ(trace.find("regOffset = ") != std::string::npos, c.regOffsetLine);
    // Decimal 100 is the 64 at the end of the expected write.
    unsigned char duty = 100;
    const powerdevicetest::Status pwm = pic.operations->setQuenmoorFanPWM(duty);
    // Where no write is expected, the last call must still be the version read, which shows that
    // the fan operation sent nothing.
    EXPECT_EQ(pic.xmc->calls.back(), c.pwmWrite ? c.pwmWrite : c.versionRead);
    EXPECT_EQ(containsFailure(pwm), c.pwmWrite == nullptr);
  }
}

// The configuration is read again after a failure but kept after a success, so two calls on a bad
// entry parse twice and three calls on a good one parse once.
TEST(PowerManagementPicDeviceOperationsTest, AFailedParseIsTriedAgainAndASuccessfulOneNever) {
  Microcontroller bad("bus='300' device='44' versionoffset='32' typeoffset='33'");
  std::string version;
  // Counts the parses by the trace line that mentions the SysConf.xml parameters. Changing that
  // text in the operations changes this count.
  const auto parses = [](const std::string& trace) {
    std::size_t n = 0;
    // The next search begins one character after the last hit; starting at the hit itself would
    // find it again without end.
    for (std::size_t at = trace.find("SysConf.xml parameters"); at != std::string::npos;
         at = trace.find("SysConf.xml parameters", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(parses(thermaltest::traceOf([&] {
              bad.operations->getHostPWRMicroVersion(version);
              bad.operations->getHostPWRMicroVersion(version);
            })),
            2u);
  // The third call asks for the type instead of the version, which shows that the parsed values
  // serve different operations.
  Microcontroller good;
  EXPECT_EQ(parses(thermaltest::traceOf([&] {
              good.operations->getHostPWRMicroVersion(version);
              good.operations->getHostPWRMicroVersion(version);
              good.operations->getHostPWRMicroType(version);
            })),
            1u);
  // The type read sends the type offset alone: 33 decimal, thus 21.
  EXPECT_EQ(good.xmc->calls.back(), "getHostPWRMicroType 5,44,21");
  // The type was read into the same string, so it has replaced the version.
  EXPECT_EQ(version, "Quenmoor 3");
}

// Covers both ways to have no place, a missing apparatus and a bus that is no number. The type
// read is among the operations because, unlike the version read, it is expected to fail here
// instead of turning to the scripting interface.
TEST(PowerManagementPicDeviceOperationsTest, WithoutAReadableEntryEveryI2cOperationFailsAndSendsNothing) {
  // The cast gives both elements the type const char*; with a bare nullptr beside a string literal
  // the list would have no common type to deduce.
  for (const char* attributes :
       {static_cast<const char*>(nullptr), "bus='x' device='44' versionoffset='32' typeoffset='33'"}) {
    SCOPED_TRACE(attributes ? attributes : "no apparatus");
    Microcontroller pic(attributes);
    // The fake would answer 7, which differs from the 5 and 6 set below, so a value that slipped
    // through would show in the outputs.
    pic.xmc->word = 7;
    unsigned char duty = 0;
    unsigned short mode = 5, value = 6;
    std::string type = "untouched";
    const std::vector<powerdevicetest::Status> results = {pic.operations->setQuenmoorFanPWM(duty),
                                                     pic.operations->setQuenmoorPowerCAPMode(1),
                                                     pic.operations->setQuenmoorPowerCAPOverride(200),
                                                     pic.operations->getQuenmoorPowerCAPMode(mode),
                                                     pic.operations->getQuenmoorPowerCAPOverride(value),
                                                     pic.operations->getHostPWRMicroType(type)};
    for (const powerdevicetest::Status& result : results) {
      // Asserted, not expected: the next line takes the first event, which exists only if this
      // comparison held.
      ASSERT_EQ(keys(result), Keys{err::caughtExceptionEvent});
      EXPECT_EQ(result[0].getCategory(), failureCategory);
    }
    // One check after the six operations, so a single message from any of them fails it.
    EXPECT_TRUE(pic.xmc->calls.empty());
    EXPECT_EQ(mode, 5);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(type, "untouched");
  }
}

// The place that cannot be read is named by the parse's signature as its line spells it.
TEST(PowerManagementPicDeviceOperationsTest, AnUnreadablePlaceIsCaughtUnderTheParsesSignature) {
  Microcontroller pic("bus='x' device='44' versionoffset='32' typeoffset='33'");
  std::ostringstream info;
  // The info tier is led into a local stream to catch the message. It has to be set back before
  // that stream is destroyed, or later output would go to a dead object.
  dbg::setDestination(dbg::infoTier, &info);
  std::string type;
  pic.operations->getHostPWRMicroType(type);
  dbg::setDestination(dbg::infoTier, nullptr);
  // The leading line break requires the message to start a line of its own, and the text stops
  // before the exception's type name, which is left open.
  EXPECT_NE(info.str().find("\nvoid __cdecl thermalbench::PowerManagementPIC_DeviceOperations::parseI2CParameters(void) "
                            "has caught an exception of type '"),
            std::string::npos)
      << info.str();
}

// The mode sits at register 3A and the override at 3C, neither of which appears in the fixture's
// attributes. A noted call reads bus, device, register and, for a write, the value: an override of
// 200 is noted as 5,44,3C,C8.
TEST(PowerManagementPicDeviceOperationsTest, PowerCapRegistersAreFixedAndAFailedReadLeavesTheOutput) {
  Microcontroller pic;
  // Both bytes are set and differ, so a lost or swapped byte would be seen in the outputs.
  pic.xmc->word = 0x1234;
  unsigned short mode = 0, value = 0;
  EXPECT_TRUE(pic.operations->getQuenmoorPowerCAPMode(mode).empty());
  EXPECT_TRUE(pic.operations->getQuenmoorPowerCAPOverride(value).empty());
  EXPECT_TRUE(pic.operations->setQuenmoorPowerCAPMode(1).empty());
  EXPECT_TRUE(pic.operations->setQuenmoorPowerCAPOverride(200).empty());
  EXPECT_EQ(pic.xmc->calls,
            (std::vector<std::string>{"getQuenmoorPowerCAPMode 5,44,3A", "getQuenmoorPowerCAPOverride 5,44,3C",
                                      "setQuenmoorPowerCAPMode 5,44,3A,1", "setQuenmoorPowerCAPOverride 5,44,3C,C8"}));
  EXPECT_EQ(mode, 0x1234);
  EXPECT_EQ(value, 0x1234);
  pic.xmc->answers["getQuenmoorPowerCAPMode"] = powerdevicetest::failure(241);
  pic.xmc->answers["setQuenmoorPowerCAPOverride"] = powerdevicetest::failure(241);
  // Changed after the successful reads, so that a failed read which still copied the word would
  // turn the mode into 9.
  pic.xmc->word = 9;
  EXPECT_EQ(keys(pic.operations->getQuenmoorPowerCAPMode(mode)), Keys{241});
  EXPECT_EQ(mode, 0x1234);
  EXPECT_EQ(keys(pic.operations->setQuenmoorPowerCAPOverride(100)), Keys{241});
}

// Enabling and disabling are two separate calls to the management processor, and its failure comes
// back as the operation's own status.
TEST(PowerManagementPicDeviceOperationsTest, BlowoutGoesThroughTheManagementProcessor) {
  Microcontroller pic;
  std::string trace = thermaltest::traceOf([&] { EXPECT_TRUE(pic.operations->setFanBlowout(true).empty()); });
  EXPECT_NE(trace.find("::setFanBlowout : enable=1\n"), std::string::npos) << trace;
  // The second half runs with a failing processor, to show that the line with enable=0 is written
  // even when the call did not succeed.
  pic.xmc->answers["disableFanBlowout"] = powerdevicetest::failure(202);
  trace = thermaltest::traceOf([&] { EXPECT_EQ(keys(pic.operations->setFanBlowout(false)), Keys{202}); });
  EXPECT_NE(trace.find("<<<< thermalbench::PowerManagementPIC_DeviceOperations::thermalbench::"
                       "PowerManagementPIC_DeviceOperations::setFanBlowout : enable=0"),
            std::string::npos)
      << trace;
  EXPECT_EQ(pic.xmc->calls, (std::vector<std::string>{"enableFanBlowout", "disableFanBlowout"}));
}

// An ordinary exception from the worker becomes one event in the status, while Canceled passes
// through to the caller, so that a cancelled test really stops.
TEST(PowerManagementPicDeviceOperationsTest, TheStressWorkerRunsTenSecondsAndItsFailureIsAnEvent) {
  Microcontroller pic;
  EXPECT_TRUE(pic.operations->stressProcessor().empty());
  pic.stress->fault = [] { throw std::runtime_error("no processor"); };
  EXPECT_EQ(keys(pic.operations->stressProcessor()), Keys{err::caughtExceptionEvent});
  pic.stress->fault = [] { throw Canceled(); };
  EXPECT_THROW(pic.operations->stressProcessor(), Canceled);
  // Three entries for three calls, the two that threw included, since the fake notes the duration
  // first.
  EXPECT_EQ(pic.stress->durations, std::vector<boost::posix_time::time_duration>(3, boost::posix_time::seconds(10)));
}

// With a controller whose set-up failed, both operations return that set-up failure, 302, and
// nothing is asked of the controller.
TEST(PowerManagementPicDeviceOperationsTest, PowerMetersOnlyThroughAWorkingController) {
  IPMI::SensorDeviceRecord meter;
  meter.recordID = 0x21;
  meter.sensorNumber = 0x30;
  for (bool usable : {true, false}) {
    SCOPED_TRACE(usable);
    // Built without the apparatus on purpose: the power meters do not need the microcontroller's
    // I2C place.
    Microcontroller pic(nullptr, usable);
    pic.ipmi->sensors = {meter};
    pic.ipmi->reading = 312.5;
    // One entry is there beforehand, so the sizes 2 and 1 tell appending from replacing.
    std::vector<IPMI::SensorDeviceRecord> records(1);
    double reading = -1;
    EXPECT_EQ(keys(pic.operations->getPowerMeterDeviceRecords(records)), usable ? Keys{} : Keys{302});
    EXPECT_EQ(keys(pic.operations->getSensorReading(0x21, 0x30, reading)), usable ? Keys{} : Keys{302});
    // Appended, never cleared.
    EXPECT_EQ(records.size(), usable ? 2u : 1u);
    EXPECT_EQ(reading, usable ? 312.5 : -1);
    EXPECT_EQ(pic.ipmi->calls.size(), usable ? 2u : 0u);
  }
  Microcontroller pic;
  bool status = false;
  // This class does not override the power supply status, so the answer comes from its base class,
  // which throws.
  EXPECT_THROW(pic.operations->getPowerSupplyDeviceStatus("Power Supply 1", status), std::domain_error);
}

namespace {

// The default machine's controller as the device operations reach it, with the shipped configuration.
struct DefaultMachinePic {
  explicit DefaultMachinePic(std::uint16_t typeWord = 0x1300)
      : processor(typeWord),
        operations(std::make_unique<thermalbench::PowerManagementPIC_DeviceOperations>(
            boost::shared_ptr<IPMI::IPMI_OperationsFactory>(
                new powerdevicetest::IpmiFactory(boost::shared_ptr<powerdevicetest::FakeIpmi>(new powerdevicetest::FakeIpmi))),
            processor.operationsFactory(), boost::shared_ptr<cpu::StressAlgorithm>(new FakeStress),
            boost::shared_ptr<powerdevicetest::FakeSmbios>(new powerdevicetest::FakeSmbios), powerdevicetest::shippedSysconf())) {}
  // Static, so the register words are reached without an instance and are not state held by this
  // fixture.
  static std::uint16_t word(std::uint8_t command) { return powerdevicetest::DefaultMachineProcessor::picWord(command); }

  // Must stay declared before the operations: members are initialized in declaration order, and
  // the operations are built from this processor's factory.
  powerdevicetest::DefaultMachineProcessor processor;
  std::unique_ptr<thermalbench::PowerManagementPIC_DeviceOperations> operations;
};

}  // namespace

// The type word alone changes between the rows. The type name follows it and the version stays the
// same, so the two answers come from separate reads.
TEST(PowerManagementPicDeviceOperationsTest, TheDefaultMachinesControllerAnswersWhereTheConfigurationPlacesIt) {
  struct Case {
    std::uint16_t typeWord;
    const char* type;
  } const cases[] = {{0x1300, "Quenmoor 12"}, {0x0800, "Quenmoor 3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    DefaultMachinePic pic(c.typeWord);
    std::string version, type;
    EXPECT_TRUE(pic.operations->getHostPWRMicroVersion(version).empty());
    EXPECT_TRUE(pic.operations->getHostPWRMicroType(type).empty());
    EXPECT_EQ(version, "1.4");
    EXPECT_EQ(type, c.type);
  }
}

TEST(PowerManagementPicDeviceOperationsTest, DutyAndPowerCapWritesReachOnlyTheSimulatedControllersState) {
  DefaultMachinePic pic(0x0800);
  // Set to 9 so that the zeros expected below must have been read and are not left over.
  unsigned short mode = 9, value = 9;
  EXPECT_TRUE(pic.operations->getQuenmoorPowerCAPMode(mode).empty());
  EXPECT_TRUE(pic.operations->getQuenmoorPowerCAPOverride(value).empty());
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(value, 0);
  unsigned char duty = 100;
  EXPECT_TRUE(pic.operations->setQuenmoorFanPWM(duty).empty());
  EXPECT_TRUE(pic.operations->setQuenmoorPowerCAPMode(1).empty());
  // 1C8 does not fit in a byte, so reading it back proves that the register is written and read as
  // a whole word.
  EXPECT_TRUE(pic.operations->setQuenmoorPowerCAPOverride(0x1C8).empty());
  // Looks at the simulated registers directly, so a write that landed elsewhere cannot be hidden
  // by a read making the same mistake.
  EXPECT_EQ(DefaultMachinePic::word(0x2E), 100);
  EXPECT_EQ(DefaultMachinePic::word(0x3A), 1);
  EXPECT_EQ(DefaultMachinePic::word(0x3C), 0x1C8);
  EXPECT_TRUE(pic.operations->getQuenmoorPowerCAPMode(mode).empty());
  EXPECT_TRUE(pic.operations->getQuenmoorPowerCAPOverride(value).empty());
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(value, 0x1C8);
}
