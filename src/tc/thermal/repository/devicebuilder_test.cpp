// The device builder: group paths, marker values, unsupported and repeated properties, group misuse.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/repository/devicebuilder.h"

namespace {

using thermaltest::errorOf;

// Different keys, so the events can be told apart once the device has gathered them.
const EventStatus failure(62, failureCategory);
const EventStatus warning(42, warningCategory);

TEST(DiscoveredDeviceBuilder, NamesGroupedPropertiesByTheirPathAndMarksUnreadValues) {
  DiscoveredDeviceBuilderImpl builder("fanSlot1", 7);
  // Added with no group open, so it leaves no trace in the expected list.
  builder.addProperty("UNSUPPORTED", "0");
  builder.beginGroup("fans");
  builder.beginGroup("fan1");
  builder.addProperty("speed", "");
  // The failure replaces the value "ok" with the invalid text, while the warning on the next
  // property leaves its "2" alone.
  builder.addProperty("status", "ok", {failure});
  builder.addProperty("zone", "2", {warning});
  // Two groups are open and the message names the inner one. The refusal changes nothing, so
  // building goes on below.
  EXPECT_EQ(errorOf<std::domain_error>([&] { builder.getDiscoveredDevice(); }),
            "DiscoveredDeviceBuilderImpl::getDiscoveredDevice() : property group [fan1] started but not ended.");
  // Closes "fan1" but not "fans", so the next speed is stored as "fans/speed" and does not clash
  // with "fans/fan1/speed".
  builder.endGroup();
  builder.addProperty("speed", "1200");
  builder.addProperty("UNSUPPORTED", "0");
  builder.endAllGroups();
  // Repeated on purpose: with no group open this does nothing, whereas endGroup() would throw.
  builder.endAllGroups();
  builder.addProperty("speed", "900");

  const DiscoveredDevice device = builder.getDiscoveredDevice();
  EXPECT_EQ(device.getIdentifier(), "fanSlot1");
  EXPECT_EQ(device.getType(), 7);
  // In the order of adding. The entries carry no events and still equal the stored ones that do.
  const std::vector<Property> expected = {{"fans/fan1/speed", notAvailableValueText},
                                          {"fans/fan1/status", invalidValueText},
                                          {"fans/fan1/zone", "2"},
                                          {"fans/speed", "1200"},
                                          {"fans/UNSUPPORTED", "0"},
                                          {"speed", "900"}};
  EXPECT_EQ(device.getProperties(), expected);
  // One event each from "status" and "zone", in the order of their properties.
  ASSERT_EQ(device.getPropertyEventStatuses().size(), 2u);
  EXPECT_EQ(device.getPropertyEventStatuses()[0].getKey(), 62u);
  EXPECT_EQ(device.getPropertyEventStatuses()[1].getKey(), 42u);
  // Both marker texts count as unusable, but a value read with a warning is usable.
  EXPECT_FALSE(device.hasUsablePropertyValue("fans/fan1/speed"));
  EXPECT_FALSE(device.hasUsablePropertyValue("fans/fan1/status"));
  EXPECT_TRUE(device.hasUsablePropertyValue("fans/fan1/zone"));
  // The builder keeps its state and answers again.
  EXPECT_EQ(builder.getDiscoveredDevice(), device);
}

TEST(DiscoveredDeviceBuilder, RefusesRepeatedOrInvalidNamesAndUnbalancedGroupsLeavingItselfUnchanged) {
  DiscoveredDeviceBuilderImpl builder("fanSlot1", 7);
  builder.beginGroup("g");
  builder.addProperty("speed", "1");
  // The clash is found on "g/speed", while the message gives the name without its group.
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { builder.addProperty("speed", "2"); }),
            "DiscoveredDeviceBuilderImpl::addProperty() : attempting to add property that already exists for speed");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { builder.addProperty("1speed", "2"); }),
            "DiscoveredDeviceBuilderImpl::addProperty(): property name must begin with an alpha character for 1speed");
  EXPECT_THROW(builder.addProperty("", "2"), std::invalid_argument);
  EXPECT_THROW(builder.addProperty("sp eed", "2"), std::invalid_argument);
  builder.endGroup();
  // The only group was closed just above, so this call finds none.
  EXPECT_EQ(errorOf<std::domain_error>([&] { builder.endGroup(); }),
            "DiscoveredDeviceBuilderImpl::endGroup() : no property group available to end.");
  // None of the refused calls left a property behind or altered the first value.
  const std::vector<Property> expected = {{"g/speed", "1"}};
  EXPECT_EQ(builder.getDiscoveredDevice().getProperties(), expected);
  // The builder accepts the empty identifier; the refusal comes when the device itself is made.
  EXPECT_EQ(errorOf<std::invalid_argument>([] { DiscoveredDeviceBuilderImpl("", 7).getDiscoveredDevice(); }),
            "Empty device identifier passed to DiscoveredDevice constructor");
}

TEST(DiscoveredDevice, EqualityComparesIdentifierTypeAndPropertiesButNotEvents) {
  const DiscoveredDevice device("fan1", 7, {{"a", "1"}, {"b", "2"}});
  struct Case {
    DiscoveredDevice other;
    // Each case differs from the device in one respect. Only the added event leaves them equal;
    // the same properties in another order do not.
    bool equal;
  } cases[] = {{DiscoveredDevice("fan1", 7, {{"a", "1", {failure}}, {"b", "2"}}), true},
               {DiscoveredDevice("fan2", 7, {{"a", "1"}, {"b", "2"}}), false},
               {DiscoveredDevice("fan1", 8, {{"a", "1"}, {"b", "2"}}), false},
               {DiscoveredDevice("fan1", 7, {{"a", "1"}}), false},
               {DiscoveredDevice("fan1", 7, {{"b", "2"}, {"a", "1"}}), false},
               {DiscoveredDevice("fan1", 7, {{"a", "1"}, {"b", "3"}}), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(device == c.other, c.equal) << c.other.getIdentifier();
    EXPECT_EQ(device != c.other, !c.equal);
  }
  EXPECT_TRUE(device.hasProperty("a"));
  // Property names are matched with regard to case.
  EXPECT_FALSE(device.hasProperty("A"));
}

}  // namespace
