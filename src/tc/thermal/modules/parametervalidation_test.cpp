// Parameter validation: numbers against the C library's reading in base 0, and each specifier kind's
// verdicts and reasons.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/modules/parametervalidation.h"

namespace {

using thermaltest::errorOf;

// Where the two readings differ, `agrees` is false: strtoull skips leading blanks, the specifiers' numbers
// allow none anywhere.
TEST(Number, ReadsBasePrefixesAsStrtoullDoesInBaseZeroExceptForBlanks) {
  struct Case {
    const char* text;
    bool valid;
    bool negative;
    std::uint64_t magnitude;
    bool agrees;
  } cases[] = {
      {"10", true, false, 10, true},           {"0x1F", true, false, 31, true},
      {"0X1f", true, false, 31, true},         {"010", true, false, 8, true},
      {"+5", true, false, 5, true},            {"0", true, false, 0, true},
      {"-5", true, true, 5, true},             {"-0x10", true, true, 16, true},
      {"-0", true, true, 0, true},            {"18446744073709551615", true, false, 18446744073709551615u, true},
      {"18446744073709551616", false, false, 0, true},
      {"08", false, false, 0, true},           {"1.5", false, false, 0, true},
      {"1e3", false, false, 0, true},          {"", false, false, 0, true},
      {"--5", false, false, 0, true},          {"+-5", false, false, 0, true},
      {"5 ", false, false, 0, true},           {"0x", false, false, 0, true},
      {"abc", false, false, 0, true},          {" 5", false, false, 0, false},
      {"\t5", false, false, 0, false},         {"-", false, false, 0, true},
  };
  for (const Case& c : cases) {
    const Number number(c.text);
    EXPECT_EQ(number.valid, c.valid) << c.text;
    EXPECT_EQ(number.negative, c.negative) << c.text;
    EXPECT_EQ(number.magnitude, c.magnitude) << c.text;
    errno = 0;
    char* end = nullptr;
    const unsigned long long read = std::strtoull(c.text, &end, 0);
    const bool whole = end != c.text && *end == '\0' && errno != ERANGE;
    const bool same = whole == number.valid &&
                      (!whole || read == (number.negative ? 0 - number.magnitude : number.magnitude));
    EXPECT_EQ(same, c.agrees) << c.text;
  }
}

TEST(Number, OrdersBySignThenMagnitude) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {{"-1", "0", true},  {"0", "-1", false}, {"-2", "-1", true}, {"-1", "-2", false},
               {"1", "2", true},   {"2", "2", false},  {"-0", "0", true}, {"0", "-0", false},
               {"-18446744073709551615", "18446744073709551615", true}};
  for (const Case& c : cases) EXPECT_EQ(Number(c.a) < Number(c.b), c.less) << c.a << " < " << c.b;
}

TEST(ParameterValidator, JudgesEachKindAndGivesItsReason) {
  PellixTC_TestParameterValidator validator;
  const NumericParameterSpecifier numeric("1", "0", "5");
  const NumericParameterSpecifier wide("1", "-0x10", "60000");
  EnumParameterSpecifier choice("a");
  choice.addPossibleValue("b");
  const BoolParameterSpecifier flag("0");
  const StringParameterSpecifier text("x");
  struct Case {
    const char* value;
    std::function<int(const std::string&, std::string&)> check;
    int result;
    std::string message;
  } cases[] = {
      {"5", [&](const std::string& v, std::string& m) { return validator.validate(v, numeric, m); }, 0, ""},
      {"0", [&](const std::string& v, std::string& m) { return validator.validate(v, numeric, m); }, 0, ""},
      // A minus sign is below a minimum of 0, zero or not.
      {"-0", [&](const std::string& v, std::string& m) { return validator.validate(v, numeric, m); }, 2,
       "Value is below the minimum value"},
      {"-0", [&](const std::string& v, std::string& m) { return validator.validate(v, wide, m); }, 0, ""},
      {"6", [&](const std::string& v, std::string& m) { return validator.validate(v, numeric, m); }, 3,
       "Value is above the maximum value"},
      {"-1", [&](const std::string& v, std::string& m) { return validator.validate(v, numeric, m); }, 2,
       "Value is below the minimum value"},
      {"", [&](const std::string& v, std::string& m) { return validator.validate(v, numeric, m); }, 1,
       "Value is not a valid numeric string"},
      {"0x10", [&](const std::string& v, std::string& m) { return validator.validate(v, wide, m); }, 0, ""},
      {"-16", [&](const std::string& v, std::string& m) { return validator.validate(v, wide, m); }, 0, ""},
      {"-17", [&](const std::string& v, std::string& m) { return validator.validate(v, wide, m); }, 2,
       "Value is below the minimum value"},
      {"1e3", [&](const std::string& v, std::string& m) { return validator.validate(v, wide, m); }, 1,
       "Value is not a valid numeric string"},
      {"b", [&](const std::string& v, std::string& m) { return validator.validate(v, choice, m); }, 0, ""},
      {"B", [&](const std::string& v, std::string& m) { return validator.validate(v, choice, m); }, 1,
       "Value is not among the set of possible values"},
      {"1", [&](const std::string& v, std::string& m) { return validator.validate(v, flag, m); }, 0, ""},
      {"0", [&](const std::string& v, std::string& m) { return validator.validate(v, flag, m); }, 0, ""},
      {"true", [&](const std::string& v, std::string& m) { return validator.validate(v, flag, m); }, 1,
       "Value is neither '0' (false) or '1' (true)"},
      {"01", [&](const std::string& v, std::string& m) { return validator.validate(v, flag, m); }, 1,
       "Value is neither '0' (false) or '1' (true)"},
      {"", [&](const std::string& v, std::string& m) { return validator.validate(v, flag, m); }, 1,
       "Value is neither '0' (false) or '1' (true)"},
      {"", [&](const std::string& v, std::string& m) { return validator.validate(v, text, m); }, 0, ""},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(c.check(c.value, message), c.result) << c.value;
    EXPECT_EQ(message, c.message) << c.value;
  }
}

TEST(ParameterValidator, RefusesBrokenLimitsOnlyForAValueThatIsANumber) {
  PellixTC_TestParameterValidator validator;
  const std::string function = "PellixTC_TestParameterValidator::doValidate(numeric)";
  std::string message;
  const NumericParameterSpecifier reversed("7", "10", "5");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { validator.validate("7", reversed, message); }),
            function + ": maximum value ('5') is less than minimum value ('10')");
  EXPECT_EQ(validator.validate("seven", reversed, message), 1);
  const NumericParameterSpecifier badMin("1", "x", "5"), badMax("1", "0", "5 ");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { validator.validate("1", badMin, message); }),
            function + ": minimum value ('x') is not a valid numeric string");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { validator.validate("1", badMax, message); }),
            function + ": maximum value ('5 ') is not a valid numeric string");
}

}  // namespace
