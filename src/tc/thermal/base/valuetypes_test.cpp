#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/any.hpp>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/base/devicetype.h"
#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/base/usermessage.h"

namespace {

using thermaltest::errorOf;

TEST(DeviceTypeTest, NamesEachIdOnce) {
  const struct {
    int id;
    const char* name;
  } cases[] = {{0, "batteryModule"},   {7, "fanSlot"},  {27, "powerSlot"}, {41, "storageEnclosure"},
               {49, "storageEnclosureTemperatureSensor"}, {52, "temp"}, {55, "UNSUPPORTED"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceType::toString(c.id), c.name);
    EXPECT_EQ(DeviceType::fromString(c.name), c.id);
  }
  std::set<std::string> names;
  for (int id = 0; id <= 55; ++id) {
    const std::string name = DeviceType::toString(id);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(DeviceType::fromString(name).getID(), id);
  }
  const std::string unknownId = "DeviceType::toString(): deviceTypeID not found in map of known TypeNames";
  const std::string unknownName = "DeviceType::fromString(): typeName not found in list of known TypeNames";
  EXPECT_EQ(errorOf<std::invalid_argument>([] { DeviceType::toString(56); }), unknownId);
  EXPECT_EQ(errorOf<std::invalid_argument>([] { DeviceType::toString(-1); }), unknownId);
  EXPECT_EQ(errorOf<std::invalid_argument>([] { DeviceType::fromString("Temp"); }), unknownName);
  EXPECT_EQ(errorOf<std::invalid_argument>([] { DeviceType::fromString(""); }), unknownName);
}

TEST(DeviceTypeTest, ComparesWithNumbersAndWritesItsName) {
  const DeviceType none;
  EXPECT_EQ(DeviceType::toString(none), "UNSUPPORTED");
  const DeviceType fan(7), power(27);
  EXPECT_TRUE(fan == 7 && 7 == fan && fan != 8 && 8 != fan);
  EXPECT_FALSE(fan != 7 || 7 != fan);
  EXPECT_TRUE(fan < power && !(power < fan) && fan != power && !(fan != DeviceType(7)));
  std::ostringstream out;
  out << fan << " " << none;
  EXPECT_EQ(out.str(), "fanSlot UNSUPPORTED");
}

TEST(PropertyNameTest, RefusesNamesThatAreNotNames) {
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"abortedCommandFailures", "no exception"},
      {"fan/speed_2%1%", "no exception"},
      {"", "PropertyName ctor: empty property name"},
      {"2fans", "PropertyName ctor: property name must begin with an alpha character for 2fans"},
      {"_fan", "PropertyName ctor: property name must begin with an alpha character for _fan"},
      {"fan speed", "PropertyName ctor: property name contains one or more invalid characters for fan speed"},
      {"9 x", "PropertyName ctor: property name contains one or more invalid characters for 9 x"},
      {"fan-speed", "PropertyName ctor: property name contains one or more invalid characters for fan-speed"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf<std::invalid_argument>([&] { PropertyName name(c.name); }), c.error);
  EXPECT_EQ(errorOf<std::invalid_argument>([] { validatePropertyName("a.b", "DeviceAssociator::addFilterPredicate()"); }),
            "DeviceAssociator::addFilterPredicate(): property name contains one or more invalid characters for a.b");
}

TEST(PropertyNameTest, FormatsItsIndexOnce) {
  const PropertyName plain("abortedCommandFailures");
  EXPECT_EQ(plain.getFormattedName(), "abortedCommandFailures");
  EXPECT_EQ(plain.getReference(), "$abortedCommandFailures");
  EXPECT_EQ(PropertyName("percent%%").getFormattedName(), "percent%");

  const PropertyName indexed("fan%1%Speed");
  EXPECT_EQ(errorOf<std::domain_error>([&] { indexed.getFormattedName(); }),
            "PropertyName::getFormattedName() called with format specifier in name, but no index number: fan%1%Speed");
  const PropertyName third = indexed % 3u;
  EXPECT_EQ(third.getFormattedName(), "fan3Speed");
  EXPECT_EQ(third.getReference(), "$fan3Speed");
  EXPECT_EQ(errorOf<std::domain_error>([&] { third % 4u; }),
            "PropertyName operator % used more than once with name: fan%1%Speed");
  EXPECT_EQ(errorOf<std::domain_error>([&] { plain % 1u; }),
            "PropertyName operator % used without format specifier in name: abortedCommandFailures");
  EXPECT_EQ(errorOf<std::domain_error>([] { PropertyName("a%1%b%2%") % 1u; }),
            "PropertyName operator % used with more than one format specifier in name: a%1%b%2%");
  EXPECT_EQ(errorOf<std::domain_error>([] { PropertyName("abc%") % 1u; }),
            "PropertyName operator % used when format string is malformed: abc%");
  EXPECT_EQ(errorOf<std::domain_error>([] { PropertyName("abc%").getFormattedName(); }),
            "PropertyName::getFormattedName() called when format string is malformed: abc%");
}

TEST(PropertyNameTest, EqualByNameAndIndex) {
  const PropertyName fan("fan%1%"), other("fan%1%x");
  const struct {
    PropertyName left;
    PropertyName right;
    bool equal;
  } cases[] = {
      {fan, fan, true},          {fan % 1u, fan % 1u, true}, {fan % 1u, fan % 2u, false},
      {fan % 1u, fan, false},    {fan, fan % 1u, false},     {fan, other, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.left != c.right, !c.equal);
  }
  // Comparing asked no index: formatting still works as before.
  EXPECT_EQ(cases[1].left.getFormattedName(), "fan1");
}

TEST(UserMessageTest, EachOperandKeepsItsOwnTag) {
  const UserMessage message = UserMessage(42) % static_cast<unsigned char>(1) % static_cast<unsigned short>(2) % 3u %
                              4ull % 'c' % 6 % 7l % 8ll % 9.5 % 10.25L % std::string("eleven");
  const auto arguments = message.getArguments();
  ASSERT_EQ(arguments.size(), 11u);
  for (int tag = 0; tag < 11; ++tag) EXPECT_EQ(arguments[tag].getTag(), tag);
  EXPECT_EQ(arguments[0].asUnsignedChar(), 1);
  EXPECT_EQ(arguments[1].asUnsignedShort(), 2);
  EXPECT_EQ(arguments[2].asUnsignedInt(), 3u);
  EXPECT_EQ(arguments[3].asUnsignedLongLong(), 4ull);
  EXPECT_EQ(arguments[4].asChar(), 'c');
  EXPECT_EQ(arguments[5].asInt(), 6);
  EXPECT_EQ(arguments[6].asLong(), 7l);
  EXPECT_EQ(arguments[7].asLongLong(), 8ll);
  EXPECT_EQ(arguments[8].asDouble(), 9.5);
  EXPECT_EQ(arguments[9].asLongDouble(), 10.25L);
  EXPECT_EQ(arguments[10].asString(), "eleven");
  EXPECT_THROW(arguments[5].asUnsignedInt(), boost::bad_any_cast);
  EXPECT_THROW(arguments[6].asInt(), boost::bad_any_cast);
}

TEST(UserMessageTest, EqualByKeyAndArgumentsInOrder) {
  const UserMessage base(42);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    UserMessage left;
    UserMessage right;
    bool equal;
  } cases[] = {
      {base, UserMessage(42), true},
      {base, UserMessage(43), false},
      {base, base % 1u, false},
      {base % 7, base % 7u, false},
      {base % 7u, base % 7u, true},
      {base % std::string("a") % std::string("b"), base % std::string("b") % std::string("a"), false},
      {base % std::string("a") % std::string("b"), base % std::string("a") % std::string("b"), true},
      {base % nan, base % nan, false},
      {base % 1.5, base % 1.5, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.left != c.right, !c.equal);
  }
  // The operator works on a copy.
  const UserMessage held(42);
  const UserMessage extended = held % 1u;
  EXPECT_TRUE(held.getArguments().empty());
  EXPECT_EQ(extended.getArguments().size(), 1u);
}

}  // namespace
