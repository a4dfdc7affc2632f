// The discovery service interface's bus and address read from the device, and the unit-identification
// LED's name and blink capability from the record it was made with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/err/exception.h"
#include "tc/thermal/properties/dsiuidpropertyoperations.h"
#include "tc/thermal/properties/propertiestestsupport.h"

namespace {

using namespace propertytest;
using thermalbench::DSI_PropertyOperations;
using thermalbench::Status;
using thermalbench::UID_DeviceRecord;
using thermalbench::UID_PropertyOperations;

TEST(DSI_PropertiesTest, AFailedReadIsNotAvailableAndEveryEventTravels) {
  CaughtTrace trace;
  expectTextReads([](boost::shared_ptr<thermalbench::DeviceOperations> device) {
    return boost::make_shared<DSI_PropertyOperations>(device);
  },
                  {
                      {"address", propertyNames::i2cAddress, "0x34", {}, "0x34", "address"},
                      {"address failed", propertyNames::i2cAddress, "0x34", {failure}, "(Not Available)", "address"},
                      {"bus with information", propertyNames::i2cBus, "2", {information}, "2", "bus"},
                      {"bus failed beside a warning", propertyNames::i2cBus, "", {warning, failure}, "(Not Available)",
                       "bus"},
                  });
  // Each getter's own signature, as its line spells it.
  for (const char* line : {"class Property __cdecl thermalbench::DSI_PropertyOperations::getI2CAddress(void)\n",
                           "class Property __cdecl thermalbench::DSI_PropertyOperations::getI2CBus(void)\n"})
    EXPECT_NE(trace.text().find(line), std::string::npos) << line << trace.text();
}

TEST(UID_PropertiesTest, TheNameAndBlinkCapabilityNeedADescription) {
  struct Case {
    const char* what;
    std::string desc;
    bool hasDescription;
    bool blinkCapable;
    std::string name;
    std::string blink;
  };
  const Case cases[] = {
      {"described, steady", "Front UID", true, false, "Front UID", "No"},
      {"described, blinking", "Front UID", true, true, "Front UID", "Yes"},
      {"described without a text", "", true, true, "(Not Available)", "Yes"},
      {"not described", "Front UID", false, true, "(Not Available)", "(Not Available)"},
      {"default record", "", false, false, "(Not Available)", "(Not Available)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UID_DeviceRecord record;
    record.desc = c.desc;
    record.hasDescription = c.hasDescription;
    record.blinkCapable = c.blinkCapable;
    const boost::shared_ptr<AnsweringDevice> device = boost::make_shared<AnsweringDevice>();
    UID_PropertyOperations operations(device, record);
    const Property name = operations.getProperty(propertyNames::uidDeviceName);
    const Property blink = operations.getProperty(propertyNames::blinkTestStatus);
    EXPECT_EQ(name.getName(), "uidDeviceName");
    EXPECT_EQ(name.getValue(), c.name);
    EXPECT_EQ(blink.getName(), "blinkTestStatus");
    EXPECT_EQ(blink.getValue(), c.blink);
    EXPECT_TRUE(name.getEventStatuses().empty() && blink.getEventStatuses().empty());
    EXPECT_TRUE(device->calls.empty());
  }
}

TEST(UID_PropertiesTest, TheRecordIsTheOneGivenAtConstruction) {
  UID_DeviceRecord record;
  record.desc = "Front UID";
  record.hasDescription = true;
  UID_PropertyOperations operations(boost::make_shared<AnsweringDevice>(), record);
  record.desc = "changed";
  record.hasDescription = false;
  EXPECT_EQ(operations.getProperty(propertyNames::uidDeviceName).getValue(), "Front UID");
  EXPECT_EQ(operations.getProperty(propertyNames::i2cBus).getName(), "UNSUPPORTED");
  EXPECT_EQ(operations.getProperty(propertyNames::i2cBus).getValue(), "0");
}

TEST(DSI_UID_PropertiesTest, BothRefuseAnEmptyDevice) {
  EXPECT_THROW(DSI_PropertyOperations(nullptr), err::SoftwareAssertionError);
  EXPECT_THROW(UID_PropertyOperations(nullptr, UID_DeviceRecord()), err::SoftwareAssertionError);
  DSI_PropertyOperations other(boost::make_shared<thermalbench::DeviceOperations>());
  EXPECT_THROW(other.getProperty(propertyNames::i2cBus), std::domain_error);
}

}  // namespace
