// A discovered device's property reads.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/discovery/discovereddevice.h"

namespace {

TEST(DiscoveredDevice, TheFirstPropertyOfANameDecidesAndUnreadValuesAreNotUsable) {
  // "zone" stands twice with the usable value first, so the later "(Invalid)" never counts.
  // "label" holds a mark in lower case and stays usable, because the comparison is exact.
  const DiscoveredDevice fan("fanSlot1", 7,
                             {{"speed", "(Not Available)"}, {"status", "(Invalid)"}, {"model", ""},
                              {"zone", "2"}, {"zone", "(Invalid)"}, {"label", "(not available)"}});
  struct Case {
    const char* name;
    // "model" is usable though empty, and "Zone" is not found, as names are matched with their
    // case.
    bool usable;
  } cases[] = {{"speed", false}, {"status", false}, {"model", true}, {"zone", true}, {"label", true},
               {"missing", false}, {"Zone", false}};
  for (const Case& c : cases) EXPECT_EQ(fan.hasUsablePropertyValue(c.name), c.usable) << c.name;
  EXPECT_EQ(fan.getPropertyValue("zone"), "2");
  // Reading does not filter: an unread property returns its mark, and only an absent one throws.
  EXPECT_EQ(fan.getPropertyValue("speed"), "(Not Available)");
  EXPECT_EQ(fan.getType(), 7);
  EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>([&] { fan.getPropertyValue("Zone"); }),
            "DiscoveredDevice::getPropertyValue(): propertyName 'Zone' not found for device fanSlot1");
}

// Each object is otherwise valid, so the exception can come only from the empty text.
TEST(DiscoveredDevice, RefusesAnEmptyIdentifierOrPropertyName) {
  EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>([] { DiscoveredDevice("", 7, {}); }),
            "Empty device identifier passed to DiscoveredDevice constructor");
  EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>([] { Property("", "1"); }),
            "Empty name passed to Property constructor");
}

}  // namespace
