// A power slot's properties from its record, the access group's names, and the microcontroller's
// version and type read from the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/properties/powerpropertyoperations.h"
#include "tc/thermal/properties/propertiestestsupport.h"

namespace {

using namespace propertytest;
using thermalbench::PowerManagementPIC_PropertyOperations;
using thermalbench::PowerSupply;
using thermalbench::PowerSupplyPropertyOperations;
using thermalbench::Status;

PowerSupply completeSupply() {
  PowerSupply supply("Power Supply 1", true, "Ok", "800", "Balanced");
  supply.idString = "PS 1 Status";
  supply.serialNumber = "5ANLE0BLL1234";
  supply.firmwareVersion = "1.00";
  supply.sparePartNumber = "511778-001";
  supply.hardwarePath = "1/1/P1";
  supply.redundancySupported = true;
  supply.accessMethod = "i2cBlock";
  supply.bus = 3;
  supply.address = 0xB0;
  supply.featureClass = 128;
  return supply;
}

TEST(PowerSupplyPropertiesTest, EveryValueComesFromTheRecordAsItIsAtTheCall) {
  struct Case {
    const char* what;
    void (*change)(PowerSupply&);
    const PropertyName& name;
    std::string reportedName;
    std::string value;
  };
  using namespace propertyNames;
  const Case cases[] = {
      {"label", [](PowerSupply&) {}, powerSupplyLabel, "powerSupplyLabel", "Power Supply 1"},
      {"empty label", [](PowerSupply& s) { s.label.clear(); }, powerSupplyLabel, "powerSupplyLabel", ""},
      {"present", [](PowerSupply&) {}, powerSupplyPresent, "powerSupplyPresent", "Yes"},
      {"absent", [](PowerSupply& s) { s.present = false; }, powerSupplyPresent, "powerSupplyPresent", "No"},
      {"status Ok", [](PowerSupply&) {}, powerSupplyStatus, "powerSupplyStatus", "Working"},
      {"status OK", [](PowerSupply& s) { s.status = "OK"; }, powerSupplyStatus, "powerSupplyStatus", "OK"},
      {"not installed", [](PowerSupply& s) { s.status = "Not Installed"; }, powerSupplyStatus, "powerSupplyStatus",
       "Not Installed"},
      {"serial", [](PowerSupply&) {}, serialNumber, "serialNumber", "5ANLE0BLL1234"},
      {"no serial", [](PowerSupply& s) { s.serialNumber.clear(); }, serialNumber, "serialNumber", "(Not Available)"},
      {"firmware", [](PowerSupply&) {}, firmwareRevision, "firmwareRevision", "1.00"},
      {"no firmware", [](PowerSupply& s) { s.firmwareVersion.clear(); }, firmwareRevision, "firmwareRevision",
       "(Not Available)"},
      {"no spare", [](PowerSupply& s) { s.sparePartNumber.clear(); }, sparePartNumber, "sparePartNumber",
       "(Not Available)"},
      {"path", [](PowerSupply&) {}, hardwarePath, "hardwarePath", "1/1/P1"},
      {"no path", [](PowerSupply& s) { s.hardwarePath.clear(); }, hardwarePath, "hardwarePath", "(Not Available)"},
      {"redundant", [](PowerSupply&) {}, redundancySupported, "redundancySupported", "Yes"},
      {"not redundant", [](PowerSupply& s) { s.redundancySupported = false; }, redundancySupported,
       "redundancySupported", "No"},
      {"redundancy unknown", [](PowerSupply& s) { s.redundancySupported = Optional<bool>(); }, redundancySupported,
       "redundancySupported", "(Not Available)"},
      {"mode", [](PowerSupply&) {}, redundancyMode, "redundancyMode", "Balanced"},
      {"no mode", [](PowerSupply& s) { s.highEfficiencyMode.clear(); }, redundancyMode, "redundancyMode",
       "(Not Available)"},
      {"id string", [](PowerSupply&) {}, powerSupplyIDString, "powerSupplyIDString", "PS 1 Status"},
      {"empty id string", [](PowerSupply& s) { s.idString.clear(); }, powerSupplyIDString, "powerSupplyIDString", ""},
      {"access type", [](PowerSupply&) {}, powerSupplyAccessType, "powerSupplyAccessInfo/powerSupplyAccessType",
       "i2cBlock"},
      {"bus", [](PowerSupply&) {}, i2cBus, "powerSupplyAccessInfo/i2cBus", "3"},
      {"address", [](PowerSupply&) {}, i2cAddress, "powerSupplyAccessInfo/i2cAddress", "176"},
      {"no place", [](PowerSupply& s) { s.bus = 255, s.address = 255; }, i2cAddress, "powerSupplyAccessInfo/i2cAddress",
       "255"},
      {"feature class", [](PowerSupply&) {}, powerSupplyFeatureClassValue,
       "powerSupplyAccessInfo/powerSupplyFeatureClassValue", "128"},
      {"feature class zero", [](PowerSupply& s) { s.featureClass = 0; }, powerSupplyFeatureClassValue,
       "powerSupplyAccessInfo/powerSupplyFeatureClassValue", "0"},
      {"feature class not read", [](PowerSupply& s) { s.featureClass = Optional<unsigned char>(); },
       powerSupplyFeatureClassValue, "powerSupplyAccessInfo/powerSupplyFeatureClassValue", "255"},
  };
  const boost::shared_ptr<AnsweringDevice> device = boost::make_shared<AnsweringDevice>();
  PowerSupply supply = completeSupply();
  PowerSupplyPropertyOperations operations(device, supply);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    supply = completeSupply();
    c.change(supply);
    const Property property = operations.getProperty(c.name);
    EXPECT_EQ(property.getName(), c.reportedName);
    EXPECT_EQ(property.getValue(), c.value);
    EXPECT_TRUE(property.getEventStatuses().empty());
  }
  EXPECT_TRUE(device->calls.empty());
}

TEST(PowerSupplyPropertiesTest, TheAccessGroupIsAskedForByItsMembersOwnNamesOnly) {
  PowerSupply supply = completeSupply();
  PowerSupplyPropertyOperations operations(boost::make_shared<AnsweringDevice>(), supply);
  EXPECT_EQ(operations.getProperty(propertyNames::powerSupplyAccessInfo).getName(), "UNSUPPORTED");
  EXPECT_EQ(operations.getProperty(PropertyName("powerSupplyAccessInfo/i2cBus")).getName(), "UNSUPPORTED");
  EXPECT_EQ(operations.getProperty(propertyNames::reading).getValue(), "0");
}

TEST(MicrocontrollerPropertiesTest, AFailedReadIsInvalidAndEveryEventTravels) {
  CaughtTrace trace;
  expectTextReads([](boost::shared_ptr<thermalbench::DeviceOperations> device) {
    return boost::make_shared<PowerManagementPIC_PropertyOperations>(device);
  },
                  {
                      {"version", propertyNames::firmwareVersion, "1.2", {}, "1.2", "version"},
                      {"version with a warning", propertyNames::firmwareVersion, "1.2", {warning}, "1.2", "version"},
                      {"type", propertyNames::type, "Quenmoor 3", {}, "Quenmoor 3", "type"},
                      {"type left empty", propertyNames::type, "", {}, "", "type"},
                      {"type failed", propertyNames::type, "Quenmoor 3", {failure}, "(Invalid)", "type"},
                  });
  // Each getter's own signature, as its line spells it, follows the lookup's lines.
  EXPECT_NE(trace.text().find("\nclass Property __cdecl thermalbench::PowerManagementPIC_PropertyOperations::getVersion(void)\n"),
            std::string::npos)
      << trace.text();
  EXPECT_NE(trace.text().find("\nclass Property __cdecl thermalbench::PowerManagementPIC_PropertyOperations::getType(void)\n"),
            std::string::npos);
}

TEST(MicrocontrollerPropertiesTest, DeviceOperationsOfAnotherKindRefuseTheRead) {
  PowerManagementPIC_PropertyOperations operations(boost::make_shared<thermalbench::DeviceOperations>());
  EXPECT_THROW(operations.getProperty(propertyNames::firmwareVersion), std::domain_error);
  EXPECT_EQ(operations.getProperty(propertyNames::i2cBus).getName(), "UNSUPPORTED");
}

}  // namespace
