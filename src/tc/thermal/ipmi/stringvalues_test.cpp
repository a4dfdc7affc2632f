/*
 * Pins the code tables at their edges and the threshold table over the whole byte range. A table
 * entry out of place shows up as a wrong text at one of the sampled codes, and a changed entity
 * count shows up in both tests.
 */
#include "tc/thermal/ipmi/stringvalues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using IPMI::StringValues;

// Samples the last code of each positional table and the first one past it, such as 0x42 and 0x43
// for entities. The ends of the reserved run, 0x38 and 0x3F, are checked with their neighbours to
// reveal a shift.
TEST(StringValuesTest, CodesGiveTheirTextsAndOthersTheFallback) {
  struct Case {
    // The getters are static members, so a plain function pointer can hold them.
    std::string (*lookup)(unsigned char);
    unsigned char code;
    const char* text;
  } cases[] = {
      {&StringValues::getEntityId, 0x42, "Baseboard/Main System Board"},
      {&StringValues::getEntityId, 0x43, "No string value for Entity ID 67."},
      {&StringValues::getEntityId, 0x90, "No string value for Entity ID 144."},
      {&StringValues::getEntityId, 0x03, "CPU"},
      {&StringValues::getEntityId, 0x41, "CPU"},
      {&StringValues::getEntityId, 0x37, "Air Inlet"},
      {&StringValues::getEntityId, 0x40, "Air Inlet"},
      {&StringValues::getEntityId, 0x38, "Reserved"},
      {&StringValues::getEntityId, 0x3F, "Reserved"},
      {&StringValues::getEntityId, 0x1D, "Fan/Cooling Device"},
      {&StringValues::getSensorUnit, 1, "Deg.C"},
      {&StringValues::getSensorUnit, 34, "m"},
      {&StringValues::getSensorUnit, 92, "grams"},
      {&StringValues::getSensorUnit, 93, "No string value for Sensor Unit 93."},
      {&StringValues::getSensorUnit, 6, "Watts"},
      {&StringValues::getSensorUnit, 18, "RPM"},
      {&StringValues::getSensorType, 0x2C, "FRU State"},
      {&StringValues::getSensorType, 0x2D, "No string value for Sensor Type 45."},
      {&StringValues::getSensorType, 0x08, "Power Supply"},
      {&StringValues::getCompletionCode, 0xC1, "Invalid Command"},
      {&StringValues::getCompletionCode, 0x00, "Command Completed Normally"},
      {&StringValues::getCompletionCode, 0xD6,
       "Cannot execute command (Parameter is illegal because command sub-function has been disabled or is "
       "unavailable)"},
      {&StringValues::getCompletionCode, 0xFF, "No string value for Completion Code 0xff."},
      {&StringValues::getCompletionCode, 0x01, "No string value for Completion Code 0x01."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lookup(c.code), c.text) << unsigned{c.code};
  EXPECT_EQ(StringValues::sensorEntityCount(), 67);
}

TEST(ConstantThresholdValuesTest, EveryNamedEntityHasTheLowerThresholdTenAndNoneAnUpperOne) {
  // The counter is wider than a byte, since an unsigned char would wrap to 0 and never reach 256.
  for (unsigned entity = 0; entity < 256; ++entity) {
    Optional<unsigned char> lower =
        IPMI::ConstantThresholdValues::getLowerThresholdsByEntityID(static_cast<unsigned char>(entity));
    Optional<unsigned char> upper =
        IPMI::ConstantThresholdValues::getUpperThresholdsByEntityID(static_cast<unsigned char>(entity));
    // An assertion that stops the test, so the conversion below is not tried on an Optional
    // without a value.
    ASSERT_EQ(lower.isValid(), entity <= 0x42) << entity;
    if (entity <= 0x42) {
      EXPECT_EQ(static_cast<unsigned char>(lower), 10) << entity;
    }
    EXPECT_FALSE(upper.isValid()) << entity;
  }
}

}  // namespace
