// The number forms of property values.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tc/thermal/properties/namedpropertyoperations.h"

namespace {

using namespace thermalbench::propertyText;

TEST(PropertyTextTest, NumbersTakeTheirThreeForms) {
  struct Case {
    const char* form;
    std::string text;
    std::string expected;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"decimal", decimal(0), "0"},
      {"decimal", decimal(255), "255"},
      {"decimal", decimal(65535), "65535"},
      {"general real", generalReal(35), "35"},
      {"general real", generalReal(35.5), "35.5"},
      {"general real", generalReal(36.1), "36.100000000000001"},
      {"general real", generalReal(0.1), "0.10000000000000001"},
      {"general real", generalReal(1e21), "1e+21"},
      {"general real", generalReal(-infinity), "-inf"},
      {"general real", generalReal(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {"one decimal", oneDecimal(45), "45.0"},
      {"one decimal", oneDecimal(4099.96), "4100.0"},
      {"one decimal", oneDecimal(0.25), "0.2"},
      {"one decimal", oneDecimal(-0.04), "-0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.form;
}

}  // namespace
