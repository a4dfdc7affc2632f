// Property paths: their texts and how they compare.
#include <gtest/gtest.h>

#include <sstream>

#include "tc/thermal/base/propertypath.h"
#include "tc/thermal/discovery/discovereddevice.h"

namespace {

TEST(PropertyPath, JoinsFormattedNamesWithSlashesAndKeepsPlaceholdersInThePlainText) {
  const PropertyPath single(PropertyName("fan%1%Speed") % 2u);
  EXPECT_EQ(single.getText(), "fan2Speed");
  EXPECT_EQ(single.getPlainText(), "fan%1%Speed");

  const PropertyPath grouped = PropertyPath(PropertyName("powerSupplyAccessInfo")) +
                               PropertyPath(PropertyName("powerSupplyAccessType"));
  EXPECT_EQ(grouped.getNames().size(), 2u);
  EXPECT_EQ(grouped.getText(), "powerSupplyAccessInfo/powerSupplyAccessType");
  std::ostringstream out;
  out << grouped;
  EXPECT_EQ(out.str(), grouped.getText());
  EXPECT_EQ(Property(grouped, "1").getName(), "powerSupplyAccessInfo/powerSupplyAccessType");

  PropertyPath doubled(PropertyName("a"));
  doubled.append(doubled).append(PropertyName("b"));
  EXPECT_EQ(doubled.getText(), "a/a/b");
  EXPECT_EQ(PropertyPath().getText(), "");
  EXPECT_THROW(Property(PropertyPath(), "1"), std::invalid_argument);
}

TEST(PropertyPath, ComparesByText) {
  const PropertyPath split = PropertyPath(PropertyName("a")) + PropertyPath(PropertyName("b"));
  const PropertyPath whole(PropertyName("a/b"));
  EXPECT_TRUE(split == whole);
  EXPECT_FALSE(split != whole);
  EXPECT_TRUE(PropertyPath(PropertyName("a")) < split);
  EXPECT_TRUE(PropertyPath(PropertyName("B")) < PropertyPath(PropertyName("a")));
  EXPECT_FALSE(split < whole);
}

}  // namespace
