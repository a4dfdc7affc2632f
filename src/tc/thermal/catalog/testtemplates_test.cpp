// Which templates a device gets, and the parameters its device templates add.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"

namespace {

using thermaltest::errorOf;

const DeviceType fanType(3);
const DeviceType sensorType(4);

DiscoveredDevice fan(const std::string& id, const std::vector<Property>& properties) {
  return DiscoveredDevice(id, fanType, properties);
}

DeviceAssociator fansNamed(const std::string& prefix) {
  DeviceAssociator associator(fanType);
  associator.addFilterPredicate("Name", [prefix](const std::string& value) { return value.rfind(prefix, 0) == 0; });
  return associator;
}

TestParameters oneValue(const std::string& name, const std::string& value) {
  TestParameters parameters;
  parameters.addParameter(testAlgorithmNameSpace, name,
                          boost::shared_ptr<TestParameterContent>(new TestParameterValue(value)));
  return parameters;
}

std::vector<std::string> names(const std::vector<TestTemplate>& templates) {
  std::vector<std::string> result;
  for (const TestTemplate& t : templates) result.push_back(t.name);
  return result;
}

TEST(DeviceAssociatorTest, TheTypeAndEveryFilterMustHoldOnAUsableValue) {
  const DeviceAssociator associator = fansNamed("CPU");
  const struct {
    const char* what;
    DiscoveredDevice device;
    bool matched;
  } cases[] = {
      {"matching", fan("f1", {Property("Name", "CPU Fan")}), true},
      {"other value", fan("f2", {Property("Name", "Case Fan")}), false},
      {"no property", fan("f3", {Property("Speed", "1200")}), false},
      {"not available", fan("f4", {Property("Name", notAvailableValueText)}), false},
      {"invalid", fan("f5", {Property("Name", invalidValueText)}), false},
      {"other type", DiscoveredDevice("s1", sensorType, {Property("Name", "CPU Fan")}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(associator.matches(c.device), c.matched) << c.what;
  EXPECT_TRUE(DeviceAssociator(fanType).matches(fan("f6", {})));
}

TEST(DeviceAssociatorTest, FiltersAreOnePerValidPropertyName) {
  DeviceAssociator associator = fansNamed("CPU");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { associator.addFilterPredicate("Name", PropertyFilterPredicate()); }),
            "DeviceAssociator::addFilterPredicate(): A filter for property 'Name' has already been added!");
  const std::string blank =
      errorOf<std::invalid_argument>([&] { associator.addFilterPredicate("Fan Name", PropertyFilterPredicate()); });
  EXPECT_EQ(blank.rfind("DeviceAssociator::addFilterPredicate()", 0), 0u) << blank;
  // The refused filters left the first one alone.
  EXPECT_TRUE(associator.matches(fan("f1", {Property("Name", "CPU Fan")})));
}

struct ManagerTest : ::testing::Test {
  ManagerTest() {
    manager.addTestTemplate(TestTemplate("SpeedCheck", fansNamed("CPU"), TestTemplateFlags(), oneValue("loops", "1")));
    manager.addTestTemplate(TestTemplate("SensorRead", DeviceAssociator(sensorType), TestTemplateFlags(), TestParameters()));
    TestTemplateFlags quick;
    quick.quick = true;
    manager.addTestTemplate(TestTemplate("SpeedCheck", DeviceAssociator(fanType), quick, TestParameters()));
    manager.addTestTemplate(TestTemplate("Spin", DeviceAssociator(fanType), TestTemplateFlags(), TestParameters()));
    manager.addDeviceTemplate(DeviceTemplate(oneValue("maxRpm", "$MaxRpm"), fansNamed("CPU")));
    dbg::setDestination(dbg::infoTier, &info);
  }
  ~ManagerTest() override { dbg::setDestination(dbg::infoTier, nullptr); }
  TestCatalogTemplateManager manager;
  std::ostringstream info;
};

TEST_F(ManagerTest, AvailableTemplatesKeepTheCatalogOrder) {
  EXPECT_EQ(names(manager.getAvailableTestTemplates(fan("f1", {Property("Name", "CPU Fan")}))),
            (std::vector<std::string>{"SpeedCheck", "SpeedCheck", "Spin"}));
  EXPECT_EQ(names(manager.getAvailableTestTemplates(fan("f2", {}))), (std::vector<std::string>{"SpeedCheck", "Spin"}));
  EXPECT_EQ(names(manager.getTestTemplates()), (std::vector<std::string>{"SpeedCheck", "SensorRead", "SpeedCheck", "Spin"}));
}

TEST_F(ManagerTest, TheFirstOfTwoLikeNamedTemplatesWinsWithTheDeviceParametersAdded) {
  const TestTemplate made = manager.createAvailableTestTemplate(fan("f1", {Property("Name", "CPU Fan")}), "SpeedCheck");
  EXPECT_FALSE(made.flags.quick);
  EXPECT_EQ(made.parameters.getParameterValue(testAlgorithmNameSpace, "loops"), "1");
  EXPECT_EQ(made.parameters.getParameterValue(testAlgorithmNameSpace, "maxRpm"), "$MaxRpm");
  EXPECT_NE(info.str().find("TestCatalogTemplateManager::createAvailableTestTemplate(): Too many (2) TestTemplates "
                            "with name 'SpeedCheck' found for device 'f1'"),
            std::string::npos)
      << info.str();
  // A device the first does not match gets the second, without the device template's parameters.
  const TestTemplate other = manager.createAvailableTestTemplate(fan("f2", {}), "SpeedCheck");
  EXPECT_TRUE(other.flags.quick);
  EXPECT_EQ(other.parameters.getParameterStatus(testAlgorithmNameSpace, "maxRpm"), 0);
}

TEST_F(ManagerTest, NamesNotAvailableOnTheDeviceAndRepeatedKeysAreRefused) {
  for (const char* name : {"SensorRead", "NoSuchTest"})
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { manager.createAvailableTestTemplate(fan("f2", {}), name); }),
              std::string("StorageTestCatalog::getTemplate: templateName '") + name + "' not found");
  manager.addDeviceTemplate(DeviceTemplate(oneValue("loops", "9"), DeviceAssociator(fanType)));
  EXPECT_EQ(errorOf<std::invalid_argument>([&] {
              manager.createAvailableTestTemplate(fan("f1", {Property("Name", "CPU Fan")}), "SpeedCheck");
            }),
            "TestParameters::addParameter: parameter with nameSpace 'TestAlgorithm' and parameterName 'loops' already "
            "exists!");
}

}  // namespace
