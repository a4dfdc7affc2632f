#include "tc/thermal/catalog/thermalbenchtestcatalog.h"

#include <string>

#include <boost/make_shared.hpp>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/propertynames.h"

namespace thermalbench {

namespace {

const std::string className = "thermalbench::ThermalbenchTestCatalog";

// The entry line now and the exit line when the scope ends.
class Traced {
 public:
  explicit Traced(const std::string& operation) : function_(className + "::" + operation) {
    dbg::traceEntry(className, function_);
  }
  ~Traced() { dbg::traceExit(className, function_); }

 private:
  std::string function_;
};

// A template's parameters, each in the algorithms' namespace.
class Parameters {
 public:
  explicit Parameters(const std::string& objectType) { fixed("objectType", "=" + objectType); }
  Parameters& fixed(const std::string& name, const std::string& value) {
    return add(name, boost::make_shared<TestParameterValue>(value));
  }
  Parameters& reference(const std::string& name, const PropertyName& property) {
    return fixed(name, property.getReference());
  }
  Parameters& numeric(const std::string& name, const std::string& defaultValue, const std::string& minimum,
                      const std::string& maximum) {
    return add(name, boost::make_shared<NumericParameterSpecifier>(defaultValue, minimum, maximum));
  }
  Parameters& add(const std::string& name, const boost::shared_ptr<TestParameterContent>& content) {
    set_.addParameter(testAlgorithmNameSpace, name, content);
    return *this;
  }
  const TestParameters& set() const { return set_; }

 private:
  TestParameters set_;
};

// Every test of the component runs alone and is part of the complete run.
TestTemplateFlags flags(bool interactive, bool fieldtest, bool localOnly = false) {
  TestTemplateFlags result;
  result.singleThread = true;
  result.interactive = interactive;
  result.fieldtest = fieldtest;
  result.localOnly = localOnly;
  return result;
}

bool isQuenmoorType(const std::string& type) {
  for (const char* known : {"Quenmoor 1", "Quenmoor 2", "Quenmoor 3", "Quenmoor 4", "Quenmoor 5", "Quenmoor 6"})
    if (type == known) return true;
  return false;
}

}  // namespace

ThermalbenchTestCatalog::ThermalbenchTestCatalog()
    : temperatureSensor_(52),
      fanSensor_(7),
      fanGroup_(8),
      powerSlot_(27),
      powerManagementPIC_(26),
      quenmoorPIC_(26),
      powerSupplyGroup_(14),
      discoveryServiceInterface_(4),
      internalHealthLED_(13),
      blinkingUID_(54) {
  const Traced traced("ThermalbenchTestCatalog");
  quenmoorPIC_.addFilterPredicate(propertyNames::type.getFormattedName(), &isQuenmoorType);
  blinkingUID_.addFilterPredicate(propertyNames::blinkTestStatus.getFormattedName(),
                                  [](const std::string& value) { return value == "Yes"; });
  addTemperatureSensorCheckTest();
  addFanStatusCheckTest();
  addFanSpeedCheckTest();
  addPowerSlotCheckTest();
  addPowerMonitorTest();
  addPowerSupplyLEDVerifyTest();
  addQuenmoorTest();
  addPowerSupplyGroupHotPlugTest();
  addQuenmoorPowerCapModeTest();
  addDiscoveryServiceInterfaceTest();
  addInternalHealthLED_DeviceTest();
  addUID_DeviceTest();
}

std::vector<TestTemplate> ThermalbenchTestCatalog::getAvailableTestTemplates(const DiscoveredDevice& device) const {
  return templates_.getAvailableTestTemplates(device);
}

std::vector<TestTemplate> ThermalbenchTestCatalog::getTestTemplates() const { return templates_.getTestTemplates(); }

TestTemplate ThermalbenchTestCatalog::createAvailableTestTemplate(const DiscoveredDevice& device,
                                                                  const std::string& templateName) const {
  return templates_.createAvailableTestTemplate(device, templateName);
}

TestParameters ThermalbenchTestCatalog::getDeviceParameters(const DiscoveredDevice& device) const {
  return templates_.getDeviceParameters(device, TestParameters());
}

void ThermalbenchTestCatalog::addTestTemplate(TestTemplate testTemplate) {
  const Traced traced("addTestTemplate");
  TestParameters& parameters = testTemplate.parameters;
  if (parameters.getParameterStatus(testAlgorithmNameSpace, "retries") == TestParameters::absent)
    parameters.addParameter(testAlgorithmNameSpace, "retries",
                            boost::make_shared<NumericParameterSpecifier>("=1", "=0", "=5"));
  // One millisecond, not one second.
  if (parameters.getParameterStatus(testAlgorithmNameSpace, "retryDelayInMilliseconds") == TestParameters::absent)
    parameters.addParameter(testAlgorithmNameSpace, "retryDelayInMilliseconds",
                            boost::make_shared<NumericParameterSpecifier>("=1", "=0", "=60000"));
  templates_.addTestTemplate(testTemplate);
}

void ThermalbenchTestCatalog::addTemperatureSensorCheckTest() {
  const Traced traced("addTemperatureSensorCheckTest");
  Parameters parameters("TemperatureSensorCheck");
  parameters.reference("sensorNumber", propertyNames::sensorNumber)
      .reference("recordID", propertyNames::recordID)
      .reference("entityID", propertyNames::entityID)
      .reference("tempSensorIDString", propertyNames::tempSensorIDString)
      .numeric("inpLowerThreshold", "=10", "=0", "=100");
  addTestTemplate(TestTemplate("TemperatureSensorCheck", temperatureSensor_, flags(false, true), parameters.set()));
}

void ThermalbenchTestCatalog::addFanStatusCheckTest() {
  const Traced traced("addFanStatusCheckTest");
  Parameters parameters("FanStatusCheck");
  parameters.reference("fanSensorIDString", propertyNames::fanSensorIDString);
  addTestTemplate(TestTemplate("FanStatusCheck", fanSensor_, flags(false, true), parameters.set()));
}

void ThermalbenchTestCatalog::addFanSpeedCheckTest() {
  const Traced traced("addFanSpeedCheckTest");
  addTestTemplate(TestTemplate("FanPWMTest", fanGroup_, flags(true, true), Parameters("FanAudible").set()));
}

void ThermalbenchTestCatalog::addPowerSlotCheckTest() {
  const Traced traced("addPowerSlotCheckTest");
  Parameters parameters("PowerSupplyStatusTest");
  parameters.reference("powerSupplyIDString", propertyNames::powerSupplyIDString);
  addTestTemplate(TestTemplate("PowerSupplyStatusTest", powerSlot_, flags(false, true), parameters.set()));
}

void ThermalbenchTestCatalog::addPowerMonitorTest() {
  const Traced traced("addPowerMonitorTest");
  addTestTemplate(
      TestTemplate("PowerMonitorTest", powerManagementPIC_, flags(false, true), Parameters("PowerMonitor").set()));
}

void ThermalbenchTestCatalog::addPowerSupplyLEDVerifyTest() {
  Parameters parameters("PowerSupplyLEDVerify");
  parameters.reference("powerSupplyIdentifier", propertyNames::serialNumber);
  addTestTemplate(TestTemplate("PowerSupplyLEDVerify", powerSlot_, flags(true, false), parameters.set()));
}

void ThermalbenchTestCatalog::addQuenmoorTest() {
  Parameters parameters("Quenmoor");
  parameters.numeric("delayInSeconds", "=5", "=0", "=60").numeric("percentage", "=80", "=0", "=100");
  addTestTemplate(TestTemplate("QuenmoorTest", quenmoorPIC_, flags(false, false), parameters.set()));
}

void ThermalbenchTestCatalog::addPowerSupplyGroupHotPlugTest() {
  const Traced traced("addPowerSupplyGroupHotPlugTest");
  Parameters parameters("HotplugPowerSupply");
  parameters.numeric("delayInSeconds", "=5", "=0", "=120");
  addTestTemplate(TestTemplate("PowerSupplyHotPlug", powerSupplyGroup_, flags(true, true), parameters.set()));
}

void ThermalbenchTestCatalog::addQuenmoorPowerCapModeTest() {
  addTestTemplate(TestTemplate("QuenmoorPowerCapModeTest", quenmoorPIC_, flags(false, false),
                               Parameters("QuenmoorPowerCapMode").set()));
}

void ThermalbenchTestCatalog::addDiscoveryServiceInterfaceTest() {
  const Traced traced("addDiscoveryServiceInterfaceTest");
  Parameters parameters("DiscoveryServiceInterfaceTest");
  parameters.add("path", boost::make_shared<StringParameterSpecifier>("=DSmaster.bin"));
  addTestTemplate(
      TestTemplate("DiscoveryServiceInterfaceTest", discoveryServiceInterface_, flags(true, true), parameters.set()));
}

void ThermalbenchTestCatalog::addInternalHealthLED_DeviceTest() {
  const Traced traced("addInternalHealthLED_DeviceTest");
  Parameters parameters("InternalHealthLED_Test");
  parameters.add("pretestChoice", boost::make_shared<BoolParameterSpecifier>("=0"));
  addTestTemplate(TestTemplate("InternalHealthLED_Test", internalHealthLED_, flags(true, true), parameters.set()));
}

void ThermalbenchTestCatalog::addUID_DeviceTest() {
  const Traced traced("addUID_DeviceTest");
  Parameters parameters("UIDBlinkTest");
  const boost::shared_ptr<EnumParameterSpecifier> uidState = boost::make_shared<EnumParameterSpecifier>("=BLINK_ON");
  uidState->addValue("=BLINK_OFF");
  parameters.add("uidState", uidState);
  addTestTemplate(TestTemplate("UIDBlinkTest", blinkingUID_, flags(false, true, true), parameters.set()));
}

}  // namespace thermalbench
