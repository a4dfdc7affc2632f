// The component's catalog: the twelve templates with their devices, flags and parameters, which tests a
// device is offered, and that what a query returns is the caller's own.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/thermalbenchtestcatalog.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"

namespace {

using thermalbench::ThermalbenchTestCatalog;

// Every parameter as one word: a fixed value "name=value", a specifier its kind, default and range.
class Renderer : public TestParametersVisitor {
 public:
  // Adds nothing: the text is built from the single parameters alone, so a set without any renders
  // as the empty string.
  void visitTestParameters(const TestParameters&) override {}
  void visitTestParameterValue(const std::string& ns, const std::string& name, const TestParameterValue& v) override {
    // The added sign is the first of the two in "objectType==FanAudible"; the second belongs to
    // the value itself. A value such as "$entityID" has none of its own and renders as
    // "entityID=$entityID".
    add(ns, name + "=" + v.getValue());
  }
  void visitBoolParameterSpecifier(const std::string& ns, const std::string& name,
                                   const BoolParameterSpecifier& s) override {
    add(ns, name + ":bool(" + s.getDefaultValue() + ")");
  }
  void visitEnumParameterSpecifier(const std::string& ns, const std::string& name,
                                   const EnumParameterSpecifier& s) override {
    std::string values;
    // Each value gets a bar in front, giving "|=BLINK_OFF|=BLINK_ON"; substr(1) below drops the
    // first bar. That call needs at least one possible value, because on an empty string it throws
    // std::out_of_range.
    for (const std::string& value : s.getPossibleValues()) values += "|" + value;
    add(ns, name + ":enum(" + s.getDefaultValue() + " of " + values.substr(1) + ")");
  }
  void visitNumericParameterSpecifier(const std::string& ns, const std::string& name,
                                      const NumericParameterSpecifier& s) override {
    add(ns, name + ":int(" + s.getDefaultValue() + " in " + s.getMinValue() + ".." + s.getMaxValue() + ")");
  }
  void visitStringParameterSpecifier(const std::string& ns, const std::string& name,
                                     const StringParameterSpecifier& s) override {
    add(ns, name + ":string(" + s.getDefaultValue() + ")");
  }
  std::string text;

 private:
  void add(const std::string& ns, const std::string& word) {
    // The namespace is shown only when it is not TestAlgorithm, so the expected texts, which have
    // no bracketed prefix, also prove that every parameter lies in TestAlgorithm. The leading
    // blank lets describe() append the text straight after the flags.
    text += " " + (ns == "TestAlgorithm" ? std::string() : "[" + ns + "]") + word;
  }
};

std::string parametersOf(const TestParameters& parameters) {
  // A new renderer for each call, because its text only ever grows. The words stand in the order
  // in which accept() visits the parameters.
  Renderer renderer;
  parameters.accept(renderer);
  return renderer.text;
}

// The flags that are set, in their declared order.
std::string flagsOf(const TestTemplateFlags& f) {
  std::string text;
  // Only flags listed here can show up in a comparison: a flag added to TestTemplateFlags stays
  // invisible to these tests until it gets a pair of its own.
  const std::pair<bool, const char*> flags[] = {
      {f.destructive, "destructive"}, {f.interactive, "interactive"},   {f.requiresMedia, "requiresMedia"},
      {f.requiresEquipment, "requiresEquipment"}, {f.requiresWindow, "requiresWindow"}, {f.localOnly, "localOnly"},
      {f.singleThread, "singleThread"}, {f.romTest, "romTest"}, {f.quick, "quick"}, {f.complete, "complete"},
      {f.fieldtest, "fieldtest"}};
  for (const auto& flag : flags)
    if (flag.first) text += std::string(text.empty() ? "" : ",") + flag.second;
  return text;
}

// One line per template, such as "FanPWMTest @8 [interactive,...] objectType==FanAudible ...",
// where 8 is the device type of its associator. Property conditions of the associator do not show,
// so templates that differ only in those look alike here; the tests that match devices cover them.
std::string describe(const TestTemplate& t) {
  return t.name + " @" + std::to_string(t.associator.getDeviceType().getID()) + " [" + flagsOf(t.flags) + "]" +
         parametersOf(t.parameters);
}

std::vector<std::string> namesOf(const std::vector<TestTemplate>& templates) {
  std::vector<std::string> names;
  for (const TestTemplate& t : templates) names.push_back(t.name);
  return names;
}

// The two parameters that every template ends up with. The expected texts list parameters by name,
// so this piece stands before "sensorNumber" and "uidState" but after "objectType" and
// "percentage". Its leading blank matches the one the renderer puts before each word.
const std::string common = " retries:int(=1 in =0..=5) retryDelayInMilliseconds:int(=1 in =0..=60000)";

TEST(ThermalbenchTestCatalogTest, TheTwelveTemplatesComeInTheirOrderWithDevicesFlagsAndParameters) {
  const ThermalbenchTestCatalog catalog;
  const std::vector<std::string> expected = {
      "TemperatureSensorCheck @52 [singleThread,complete,fieldtest] entityID=$entityID inpLowerThreshold:int(=10 in "
      "=0..=100) objectType==TemperatureSensorCheck recordID=$recordID" + common +
          " sensorNumber=$sensorNumber tempSensorIDString=$tempSensorIDString",
      "FanStatusCheck @7 [singleThread,complete,fieldtest] fanSensorIDString=$fanSensorIDString "
      "objectType==FanStatusCheck" + common,
      "FanPWMTest @8 [interactive,singleThread,complete,fieldtest] objectType==FanAudible" + common,
      "PowerSupplyStatusTest @27 [singleThread,complete,fieldtest] objectType==PowerSupplyStatusTest "
      "powerSupplyIDString=$powerSupplyIDString" + common,
      "PowerMonitorTest @26 [singleThread,complete,fieldtest] objectType==PowerMonitor" + common,
      "PowerSupplyLEDVerify @27 [interactive,singleThread,complete] objectType==PowerSupplyLEDVerify "
      "powerSupplyIdentifier=$serialNumber" + common,
      "QuenmoorTest @26 [singleThread,complete] delayInSeconds:int(=5 in =0..=60) objectType==Quenmoor "
      "percentage:int(=80 in =0..=100)" + common,
      "PowerSupplyHotPlug @14 [interactive,singleThread,complete,fieldtest] delayInSeconds:int(=5 in =0..=120) "
      "objectType==HotplugPowerSupply" + common,
      "QuenmoorPowerCapModeTest @26 [singleThread,complete] objectType==QuenmoorPowerCapMode" + common,
      "DiscoveryServiceInterfaceTest @4 [interactive,singleThread,complete,fieldtest] "
      "objectType==DiscoveryServiceInterfaceTest path:string(=DSmaster.bin)" + common,
      "InternalHealthLED_Test @13 [interactive,singleThread,complete,fieldtest] objectType==InternalHealthLED_Test "
      "pretestChoice:bool(=0)" + common,
      "UIDBlinkTest @54 [localOnly,singleThread,complete,fieldtest] objectType==UIDBlinkTest" + common +
          " uidState:enum(=BLINK_ON of =BLINK_OFF|=BLINK_ON)",
  };
  std::vector<std::string> described;
  for (const TestTemplate& t : catalog.getTestTemplates()) described.push_back(describe(t));
  // Comparing whole vectors fixes the number and the order of the templates as well as their
  // content, so a template inserted in the middle fails here too.
  EXPECT_EQ(described, expected);
}

TEST(ThermalbenchTestCatalogTest, EachDeviceIsOfferedTheTestsOfItsTypeAndProperties) {
  struct Case {
    const char* what;
    int type;
    std::vector<Property> properties;
    std::vector<std::string> offered;
  };
  const std::vector<std::string> monitorOnly = {"PowerMonitorTest"};
  // Listed in catalog order, since the offered names are compared as a sequence and not as a set.
  const std::vector<std::string> quenmoor = {"PowerMonitorTest", "QuenmoorTest", "QuenmoorPowerCapModeTest"};
  const std::vector<std::string> none;
  // The Quenmoor rows probe both ends of the accepted range, 1 and 6, and the first value beyond
  // it, 7. The next ones show that the comparison is exact: another case or a trailing blank
  // leaves only PowerMonitorTest, which asks for type 26 alone. The last row has a matching
  // property but the wrong device type, so the property by itself offers nothing.
  const Case cases[] = {
      {"Quenmoor 3", 26, {{"firmwareVersion", "1.2"}, {"type", "Quenmoor 3"}}, quenmoor},
      {"Quenmoor 1", 26, {{"type", "Quenmoor 1"}}, quenmoor},
      {"Quenmoor 6", 26, {{"type", "Quenmoor 6"}}, quenmoor},
      {"Quenmoor 7", 26, {{"type", "Quenmoor 7"}}, monitorOnly},
      {"lower case", 26, {{"type", "quenmoor 3"}}, monitorOnly},
      {"trailing blank", 26, {{"type", "Quenmoor 3 "}}, monitorOnly},
      {"type not read", 26, {{"type", "(Not Available)"}}, monitorOnly},
      {"type invalid", 26, {{"type", "(Invalid)"}}, monitorOnly},
      {"no type", 26, {}, monitorOnly},
      // The first property of a name decides.
      {"unread type first", 26, {{"type", "(Invalid)"}, {"type", "Quenmoor 3"}}, monitorOnly},
      {"blinking light", 54, {{"uidDeviceName", "UID"}, {"blinkTestStatus", "Yes"}}, {"UIDBlinkTest"}},
      {"lower-case yes", 54, {{"blinkTestStatus", "yes"}}, none},
      {"steady light", 54, {{"blinkTestStatus", "No"}}, none},
      {"light not described", 54, {{"blinkTestStatus", "(Not Available)"}}, none},
      {"light without the property", 54, {}, none},
      {"power slot", 27, {}, {"PowerSupplyStatusTest", "PowerSupplyLEDVerify"}},
      {"temperature sensor", 52, {}, {"TemperatureSensorCheck"}},
      {"fan sensor", 7, {}, {"FanStatusCheck"}},
      {"fan group", 8, {}, {"FanPWMTest"}},
      {"power supply group", 14, {}, {"PowerSupplyHotPlug"}},
      {"discovery service interface", 4, {}, {"DiscoveryServiceInterfaceTest"}},
      {"health light", 13, {}, {"InternalHealthLED_Test"}},
      {"management controller", 2, {{"bmcDeviceName", "Xmc"}}, none},
      {"a type of no test", 0, {{"type", "Quenmoor 3"}}, none},
  };
  const ThermalbenchTestCatalog catalog;
  // One catalog answers for every row, so a query that changed it would disturb the rows after it.
  // The label of the row is printed on failure, as several rows share a device type.
  for (const Case& c : cases) {
    const DiscoveredDevice device("device1", c.type, c.properties);
    EXPECT_EQ(namesOf(catalog.getAvailableTestTemplates(device)), c.offered) << c.what;
    EXPECT_EQ(parametersOf(catalog.getDeviceParameters(device)), "") << c.what;
  }
}

TEST(ThermalbenchTestCatalogTest, OnlyATestAvailableForTheDeviceIsMadeForIt) {
  const ThermalbenchTestCatalog catalog;
  const DiscoveredDevice fan("fanSlot1", 7, {});
  // The template exists in the catalog, but for type 26 and not for the fan's 7: a known name is
  // not enough.
  EXPECT_THROW(catalog.createAvailableTestTemplate(fan, "PowerMonitorTest"), std::invalid_argument);
  // Here the device type fits and only the property rules the test out. This device and the next
  // share identifier and type, so the "type" property alone decides between refusal and success.
  const DiscoveredDevice steadyPIC("powerManagementPIC1", 26, {{"type", "Quenmoor 7"}});
  EXPECT_THROW(catalog.createAvailableTestTemplate(steadyPIC, "QuenmoorTest"), std::invalid_argument);
  const DiscoveredDevice quenmoorPIC("powerManagementPIC1", 26, {{"type", "Quenmoor 3"}});
  const TestTemplate made = catalog.createAvailableTestTemplate(quenmoorPIC, "QuenmoorTest");
  // Index 6 is the seventh template, QuenmoorTest; a change to the catalog order has to be
  // followed here.
  EXPECT_EQ(describe(made), describe(catalog.getTestTemplates().at(6)));
  // The template made for a device keeps the full associator, property condition included.
  // describe() would not reveal its loss, hence the two direct checks.
  EXPECT_TRUE(made.associator.matches(quenmoorPIC));
  EXPECT_FALSE(made.associator.matches(steadyPIC));
}

TEST(ThermalbenchTestCatalogTest, WhatAQueryReturnsIsTheCallersOwn) {
  const ThermalbenchTestCatalog catalog;
  // Kept as text, not as a template, so that nothing done to the copies below can alter the value
  // compared against.
  const std::string first = describe(catalog.getTestTemplates().front());
  std::vector<TestTemplate> templates = catalog.getTestTemplates();
  templates.front().name = "changed";
  templates.front().flags.destructive = true;
  // Name and flags are plain members, but parameter contents are held through shared pointers. If
  // a copy shared its parameter set with the catalog, the addition would appear in later queries
  // as "extra==1".
  templates.front().parameters.addParameter("TestAlgorithm", "extra", boost::shared_ptr<TestParameterContent>(
                                                                          new TestParameterValue("=1")));
  const DiscoveredDevice sensor("temp1", 52, {});
  TestTemplate made = catalog.createAvailableTestTemplate(sensor, "TemperatureSensorCheck");
  // The same check for the single-template query; a different value, "=2", tells which of the two
  // copies leaked.
  made.parameters.addParameter("TestAlgorithm", "extra", boost::shared_ptr<TestParameterContent>(
                                                             new TestParameterValue("=2")));
  EXPECT_EQ(describe(catalog.getTestTemplates().front()), first);
  // The sensor is offered TemperatureSensorCheck alone, which is also the first template of the
  // catalog, so both queries must still give the first description.
  EXPECT_EQ(describe(catalog.getAvailableTestTemplates(sensor).front()), first);
  EXPECT_EQ(catalog.getTestTemplates().size(), 12u);
}

TEST(ThermalbenchTestCatalogTest, BuildingTracesTheConstructorTheAdditionsAndTheNamedBuilders) {
  std::ostringstream trace;
  // The catalog is built in a block of its own while the trace is redirected, so the stream
  // receives what its construction writes.
  dbg::setDestination(dbg::traceTier, &trace);
  { const ThermalbenchTestCatalog catalog; }
  // Detached before the text is read and before the stream goes out of scope; otherwise later
  // trace output would go through a pointer to a destroyed object.
  dbg::setDestination(dbg::traceTier, nullptr);
  std::vector<std::string> entered;
  std::istringstream lines(trace.str());
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = ">>>> thermalbench::ThermalbenchTestCatalog::thermalbench::ThermalbenchTestCatalog::";
    // rfind with position 0 tests for a line that starts with the prefix, that is, an entry and
    // not an exit. Entries of addTestTemplate are left out, as they would come between the
    // builders.
    if (line.rfind(prefix, 0) == 0 && line != prefix + "addTestTemplate") entered.push_back(line.substr(prefix.size()));
  }
  // Nine of the twelve builders are expected. addPowerSupplyLEDVerifyTest, addQuenmoorTest and
  // addQuenmoorPowerCapModeTest are absent, and since the comparison is exact, an entry line from
  // one of them would fail the test.
  EXPECT_EQ(entered, (std::vector<std::string>{
                         "ThermalbenchTestCatalog", "addTemperatureSensorCheckTest", "addFanStatusCheckTest",
                         "addFanSpeedCheckTest", "addPowerSlotCheckTest", "addPowerMonitorTest",
                         "addPowerSupplyGroupHotPlugTest", "addDiscoveryServiceInterfaceTest",
                         "addInternalHealthLED_DeviceTest", "addUID_DeviceTest"}));
  // The additions filtered out above are checked here by their exit line; the newline in the
  // pattern makes the name end there.
  EXPECT_NE(trace.str().find("<<<< thermalbench::ThermalbenchTestCatalog::thermalbench::ThermalbenchTestCatalog::"
                             "addTestTemplate\n"),
            std::string::npos);
}

}  // namespace
