// Which discovered devices the identification marks diagnosable: power slots of four feature classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tc/thermal/discovery/devicereporter.h"
#include "tc/thermal/discovery/diagnosability.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/discovery/discoverytestsupport.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/properties/powerpropertyoperations.h"

namespace {

// The path text the evaluator builds at run time: the access group, a slash, then the property. It
// is spelled out here so that a change of either name or of the separator shows up as a failure.
const char* const featureClass = "powerSupplyAccessInfo/powerSupplyFeatureClassValue";

TEST(DeviceDiagnosability, OnlyAPowerSlotOfAKnownFeatureClassIsDiagnosable) {
  struct Case {
    int type;
    std::vector<Property> properties;
    bool diagnosable;
  };
  // Rows differ from an accepted one in a single respect where possible: a neighbouring number, a
  // leading zero, a space on either side, a mark for an unread value, a missing group or another
  // type.
  const Case cases[] = {
      {27, {{featureClass, "1"}}, true},
      {27, {{featureClass, "3"}}, true},
      {27, {{featureClass, "4"}}, true},
      {27, {{"powerSupplyLabel", "PS 1"}, {featureClass, "128"}}, true},
      {27, {{featureClass, "2"}}, false},
      {27, {{featureClass, "0"}}, false},
      {27, {{featureClass, "01"}}, false},
      {27, {{featureClass, " 1"}}, false},
      {27, {{featureClass, "1 "}}, false},
      {27, {{featureClass, notAvailableValueText}}, false},
      {27, {{featureClass, invalidValueText}}, false},
      // The class stands under its group's path, not on its own.
      {27, {{"powerSupplyFeatureClassValue", "1"}}, false},
      {27, {}, false},
      // The first value of the name decides.
      {27, {{featureClass, "2"}, {featureClass, "1"}}, false},
      {7, {{featureClass, "1"}}, false},
      {52, {{featureClass, "128"}}, false},
      {14, {{featureClass, "1"}}, false},
  };
  const thermalbench::ThermalbenchDeviceDiagnosabilityEvaluator evaluator;
  for (const Case& c : cases) {
    const DiscoveredDevice device("device1", c.type, c.properties);
    // back() on an empty vector is undefined, so the row without properties gets its own text.
    // Where the name stands twice this prints the last value, "1", although the first, "2",
    // decided.
    const std::string value = c.properties.empty() ? "none" : c.properties.back().getValue();
    EXPECT_EQ(evaluator.isDiagnosable(device), c.diagnosable) << c.type << " " << value;
  }
}

// The supply's own property operations name the class under its access group, where the evaluator
// looks for it.
class SupplyProperties : public discoverytest::ScriptedPropertyFactory {
 public:
  // Feature class and label come from the record handed in, so the operations get a plain
  // DeviceOperations instead of a scripted one.
  boost::shared_ptr<DevicePropertyOperations> createPowerSupplyPropertyOperations(
      const thermalbench::PowerSupply& record) override {
    return boost::shared_ptr<DevicePropertyOperations>(new thermalbench::PowerSupplyPropertyOperations(
        boost::shared_ptr<thermalbench::DeviceOperations>(new thermalbench::DeviceOperations), record));
  }
};

// Joins the real reporter to the evaluator: the class goes from the supply's record through the
// reported properties to the decision, so both sides must agree on the property's name.
TEST(DeviceDiagnosability, AReportedPowerSlotIsDiagnosableByItsSuppliesFeatureClass) {
  thermalbench::ThermalbenchDeviceReporter reporter(
      boost::shared_ptr<thermalbench::DevicePropertyOperationsFactory>(new SupplyProperties),
      boost::shared_ptr<thermalbench::ReportedPropertyListFactory>(
          new thermalbench::ThermalbenchReportedPropertyListFactory(boost::shared_ptr<DiagConfigFileReader>(
              new DiagConfigFileReader(boost::shared_ptr<TextFileAccessor>(new discoverytest::ConfigText("<c/>")))))),
      boost::shared_ptr<DeviceIdentifierGenerator>(new DeviceIdentifierGenerator));
  const thermalbench::ThermalbenchDeviceDiagnosabilityEvaluator evaluator;
  const struct {
    int featureClass;  // -1: not read
    bool diagnosable;
  } cases[] = {{128, true}, {3, true}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    thermalbench::PowerSupply supply = discoverytest::supply("Ok");
    // A negative entry leaves the field as the helper made it, which must not count as
    // diagnosable. 128 needs the unsigned type, as a signed char ends at 127.
    if (c.featureClass >= 0) supply.featureClass = static_cast<unsigned char>(c.featureClass);
    const DiscoveredDevice slot = reporter.reportPowerSlot(supply);
    // The message is evaluated only when the expectation fails, so a slot without the property
    // does not throw here on a passing row.
    EXPECT_EQ(evaluator.isDiagnosable(slot), c.diagnosable) << slot.getPropertyValue(featureClass);
  }
}

}  // namespace
