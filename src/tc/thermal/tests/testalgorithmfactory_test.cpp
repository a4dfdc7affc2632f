// The factory's table read through the builder: which algorithm and which device kind each objectType
// gives, texts that differ from a row by a letter's case or a blank, and what is left made when a build
// is refused.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/core/demangle.hpp>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/operationsfactories.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/tests/algorithmtestsupport.h"
#include "tc/thermal/tests/testalgorithmfactory.h"
#include "tc/thermal/tests/thermalbenchtest.h"

namespace {

using thermalbench::DeviceOperations;

// Says which kind each request was for; every object it makes is a fresh one.
class KindRecorder : public thermalbench::DeviceOperationsFactory {
 public:
  boost::shared_ptr<DeviceOperations> createFanDeviceOperations() override { return made("fan"); }
  boost::shared_ptr<DeviceOperations> createPowerSupplyDeviceOperations() override { return made("powerSupply"); }
  boost::shared_ptr<DeviceOperations> createTemperatureSensorDeviceOperations() override { return made("temperature"); }
  boost::shared_ptr<DeviceOperations> createPowerManagementPIC_DeviceOperations() override { return made("pic"); }
  boost::shared_ptr<DeviceOperations> createBMC_DeviceOperations() override { return made("bmc"); }
  boost::shared_ptr<DeviceOperations> createUID_DeviceOperations() override { return made("uid"); }
  boost::shared_ptr<DeviceOperations> createInternalHealthLED_DeviceOperations() override { return made("healthLED"); }
  boost::shared_ptr<DeviceOperations> createDSI_DeviceOperations() override { return made("dsi"); }
  std::vector<std::string> kinds;
  // A fan that reports what it was asked about.
  class Fan : public DeviceOperations {
   public:
    explicit Fan(std::vector<std::string>& asked) : asked_(asked) {}
    thermalbench::Status getFanStatus(const std::string& fan, bool& good) override {
      asked_.push_back(fan);
      good = true;
      return {};
    }

   private:
    std::vector<std::string>& asked_;
  };
  std::vector<std::string> fansAsked;

 private:
  boost::shared_ptr<DeviceOperations> made(const char* kind) {
    kinds.push_back(kind);
    return boost::shared_ptr<DeviceOperations>(new Fan(fansAsked));
  }
};

struct FactoryTest : ::testing::Test {
  FactoryTest() { dbg::setDestination(dbg::traceTier, &trace); }
  ~FactoryTest() override { dbg::setDestination(dbg::traceTier, nullptr); }
  std::string algorithmOf(const std::string& objectType) {
    const TestParameters parameters = thermaltest::parametersOf(
        {{"objectType", objectType}, {"fanSensorIDString", "Fan 1"}, {"powerSupplyIDString", "PS 1"},
         {"powerSupplyIdentifier", "PS 1"}, {"delayInSeconds", "5"}, {"pretestChoice", "1"}, {"uidState", "on"}});
    boost::shared_ptr<::Test> test = builder.build(parameters);
    const TestAlgorithm& algorithm = test->getTestAlgorithm();
    return boost::core::demangle(typeid(algorithm).name());
  }

  std::ostringstream trace;
  KindRecorder devices;
  thermaltest::CountingClock clock;
  CommonFileSystemOperations files{boost::shared_ptr<FileSystemOperationsHelper>(new PosixFileSystemOperationsHelper)};
  thermalbench::TestAlgorithmFactory factory{&devices, &clock, &files};
  thermalbench::ThermalbenchTestBuilder builder{&factory};
};

TEST_F(FactoryTest, EachObjectTypeGivesItsAlgorithmOverANewObjectOfItsDeviceKind) {
  const struct {
    const char* objectType;
    const char* algorithm;
    std::vector<std::string> kinds;
  } rows[] = {
      {"TemperatureSensorCheck", "thermalbench::TemperatureSensorCheckTestAlgorithm", {"temperature"}},
      {"FanStatusCheck", "thermalbench::FanStatusTestAlgorithm", {"fan"}},
      {"FanAudible", "thermalbench::FanAudibleTestAlgorithm", {"fan"}},
      {"PowerSupplyStatusTest", "thermalbench::PowerSupplyStatusTestAlgorithm", {"powerSupply"}},
      {"PowerSupplyLEDVerify", "thermalbench::PowerSupplyLEDVerifyTestAlgorithm", {}},
      {"PowerMonitor", "thermalbench::PowerMonitorTestAlgorithm", {"pic"}},
      {"HotplugPowerSupply", "thermalbench::PowerSupplyHotPlugTestAlgorithm", {"powerSupply"}},
      {"Quenmoor", "thermalbench::QuenmoorPWMTestAlgorithm", {"pic"}},
      {"QuenmoorPowerCapMode", "thermalbench::QuenmoorPowerCAPModeTestAlgorithm", {"pic"}},
      {"DiscoveryServiceInterfaceTest", "thermalbench::DiscoveryServiceInterfaceTestAlgorithm", {"dsi"}},
      {"InternalHealthLED_Test", "thermalbench::InternalHealthLED_TestAlgorithm", {"healthLED"}},
      {"UIDBlinkTest", "thermalbench::UID_BlinkTestAlgorithm", {"uid"}},
  };
  for (const auto& row : rows) {
    devices.kinds.clear();
    trace.str("");
    EXPECT_EQ(algorithmOf(row.objectType), row.algorithm) << row.objectType;
    EXPECT_EQ(devices.kinds, row.kinds) << row.objectType;
  }
  EXPECT_NE(trace.str().find(">>>> thermalbench::TestAlgorithmFactory::thermalbench::TestAlgorithmFactory::"
                             "createUID_BlinkTest\n<<<< thermalbench::TestAlgorithmFactory::"
                             "thermalbench::TestAlgorithmFactory::createUID_BlinkTest\n"),
            std::string::npos)
      << trace.str();
}

TEST_F(FactoryTest, ATextNoRowHasExactlyIsRefusedBeforeAnyDeviceIsReached) {
  const char* const refused[] = {"fanstatuscheck", "FanStatusCheck ", " FanStatusCheck", "PowerSupplyHotPlug",
                                 "PowerMonitorTest", ""};
  for (const char* objectType : refused) {
    trace.str("");
    EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>([&] { algorithmOf(objectType); }),
              std::string("testAlgorithmFactory::create(): Parameter objectType of ") + objectType + " is invalid");
    EXPECT_NE(trace.str().find(std::string(">>>>>>>> throws exception: Parameter objectType of ") + objectType +
                               " is invalid\n"),
              std::string::npos)
        << trace.str();
  }
  EXPECT_TRUE(devices.kinds.empty());
  // No objectType at all is the parameters' own refusal.
  EXPECT_THROW(builder.build(TestParameters()), std::invalid_argument);
  EXPECT_TRUE(devices.kinds.empty());
}

TEST_F(FactoryTest, BuiltTestsAreIndependentAndReadTheirParametersWhenTheyRun) {
  TestParameters first = thermaltest::parametersOf({{"objectType", "FanStatusCheck"}, {"fanSensorIDString", "Fan 1"}});
  const TestParameters second = thermaltest::parametersOf({{"objectType", "FanStatusCheck"}, {"fanSensorIDString", "Fan 2"}});
  boost::shared_ptr<::Test> one = builder.build(first);
  boost::shared_ptr<::Test> two = builder.build(second);
  EXPECT_NE(&one->getTestAlgorithm(), &two->getTestAlgorithm());
  // What the caller's set holds at run time is what the algorithm reads.
  first = thermaltest::parametersOf({{"objectType", "FanStatusCheck"}, {"fanSensorIDString", "Fan 3"}});
  thermaltest::FacadeRun run;
  EXPECT_TRUE(run.run(boost::shared_ptr<TestAlgorithm>(one, &one->getTestAlgorithm())));
  EXPECT_TRUE(run.run(boost::shared_ptr<TestAlgorithm>(two, &two->getTestAlgorithm())));
  EXPECT_EQ(devices.fansAsked, (std::vector<std::string>{"Fan 3", "Fan 2"}));
  EXPECT_EQ(devices.kinds, (std::vector<std::string>{"fan", "fan"}));
}

}  // namespace
