// Selected parameters from a template and the user's values: fixed values kept and never overridden,
// defaults or user values checked, the first conflict in key order named, unknown user values ignored.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/tests/algorithmtestsupport.h"
#include "tc/thermal/modules/parametervalidation.h"
#include "tc/thermal/modules/selectedtest.h"

namespace {

using thermaltest::errorOf;
// Parameter names to their texts, within the one name space used here; two sets can be compared as
// a whole.
typedef std::map<std::string, std::string> Values;

const std::string ns = "TestAlgorithm";

// The parameters are added out of key order on purpose of the conflict tests: the walk visits
// duration, fixed, label, mode, verbose, whatever the order here. The argument lets a test supply
// a default outside the range of 0 to 60.
TestParameters templateParameters(const std::string& durationDefault = "5") {
  TestParameters parameters;
  parameters.addParameter(ns, "duration", boost::make_shared<NumericParameterSpecifier>(durationDefault, "0", "60"));
  // The default "b" counts as a possible value without being added, and the error text lists a, b,
  // c although c is added before a.
  boost::shared_ptr<EnumParameterSpecifier> mode = boost::make_shared<EnumParameterSpecifier>("b");
  mode->addPossibleValue("c");
  mode->addPossibleValue("a");
  parameters.addParameter(ns, "mode", mode);
  parameters.addParameter(ns, "verbose", boost::make_shared<BoolParameterSpecifier>("0"));
  parameters.addParameter(ns, "label", boost::make_shared<StringParameterSpecifier>(""));
  parameters.addParameter(ns, "fixed", boost::make_shared<TestParameterValue>("7"));
  return parameters;
}

// Every entry becomes an actual value, so its status is assigned. Tests that need an unassigned
// one build their set by hand.
TestParameters userParameters(const Values& values) {
  TestParameters parameters;
  for (const auto& value : values) parameters.addParameter(ns, value.first, boost::make_shared<TestParameterValue>(value.second));
  return parameters;
}

// The selected values, or the error's text.
std::string select(const TestParameters& user, const TestParameters& templateSet, Values& selected) {
  PellixTC_TestParameterValidator validator;
  SelectedTestGeneratingTestParametersVisitor visitor(validator, user);
  try {
    templateSet.accept(visitor);
  } catch (const err::Exception& e) {
    return e.getMessage();
  } catch (const std::exception& e) {
    return e.what();
  }
  const TestParameters result = visitor.getSelectedTestParameters();
  for (const char* name : {"duration", "mode", "verbose", "label", "fixed"})
    selected[name] = result.getParameterValue(ns, name);
  return "";
}

TEST(SelectedTest, TakesUserValuesOrDefaultsAndIgnoresUnknownParameters) {
  // In the second case "0x3c" is 60, exactly the maximum, so the bound is inclusive, and it comes
  // back in the same spelling. The label "=x" is taken as it stands.
  struct Case {
    Values user;
    Values selected;
  } cases[] = {
      {{}, {{"duration", "5"}, {"mode", "b"}, {"verbose", "0"}, {"label", ""}, {"fixed", "7"}}},
      {{{"duration", "0x3c"}, {"mode", "c"}, {"verbose", "1"}, {"label", "=x"}, {"durration", "9"}},
       {{"duration", "0x3c"}, {"mode", "c"}, {"verbose", "1"}, {"label", "=x"}, {"fixed", "7"}}},
  };
  for (const Case& c : cases) {
    Values selected;
    EXPECT_EQ(select(userParameters(c.user), templateParameters(), selected), "");
    EXPECT_EQ(selected, c.selected);
  }
  TestParameters other;
  // The same name in another name space does not match: 99 is above the maximum of 60 and would be
  // refused if it were taken for this duration.
  other.addParameter("OtherSpace", "duration", boost::make_shared<TestParameterValue>("99"));
  Values selected;
  EXPECT_EQ(select(other, templateParameters(), selected), "");
  EXPECT_EQ(selected["duration"], "5");
}

TEST(SelectedTest, NamesTheFirstConflictInKeyOrder) {
  const std::string visitor = "SelectedTestGeneratingTestParametersVisitor::";
  // The start shared by the errors for duration. It repeats the default and bounds of the template
  // above, so a change there has to be made here too.
  const std::string numeric = visitor + "visitNumericParameterSpecifier: While visiting a numeric parameter specifier "
                              "(nameSpace='TestAlgorithm'; parameterName='duration'; defaultValue='5'; minValue='0'; "
                              "maxValue='60'): ";
  const std::string fixed = visitor + "visitTestParameterValue: While visiting a fixed parameter "
                            "(nameSpace='TestAlgorithm'; parameterName='fixed'; value='7'): the parameter is also "
                            "found in the user parameters (";
  // Two cases hold two conflicts each: fixed is reported before verbose, and duration before
  // fixed. The value "A" shows that the match against possible values depends on case, and "=5"
  // that a number may not carry an equals sign here.
  struct Case {
    Values user;
    std::string error;
  } cases[] = {
      {{{"fixed", "7"}}, fixed + "assigned, with value='7')"},
      {{{"fixed", "8"}, {"verbose", "true"}}, fixed + "assigned, with value='8')"},
      {{{"duration", ""}}, numeric + "The associated user parameter value of '' (empty string) is invalid: Value is "
                                     "not a valid numeric string"},
      {{{"duration", "=5"}}, numeric + "The associated user parameter value of '=5' is invalid: Value is not a valid "
                                       "numeric string"},
      {{{"duration", "61"}, {"fixed", "1"}}, numeric + "The associated user parameter value of '61' is invalid: Value "
                                                       "is above the maximum value"},
      {{{"mode", "A"}},
       visitor + "visitEnumParameterSpecifier: While visiting an enumeration parameter specifier "
                 "(nameSpace='TestAlgorithm'; parameterName='mode'; defaultValue='b'; possible values='a', 'b', "
                 "'c'): The associated user parameter value of 'A' is invalid: Value is not among the set of possible "
                 "values"},
      {{{"verbose", "true"}},
       visitor + "visitBoolParameterSpecifier: While visiting a boolean parameter specifier "
                 "(nameSpace='TestAlgorithm'; parameterName='verbose'; defaultValue='0'): The associated user "
                 "parameter value of 'true' is invalid: Value is neither '0' (false) or '1' (true)"},
  };
  for (const Case& c : cases) {
    Values selected;
    EXPECT_EQ(select(userParameters(c.user), templateParameters(), selected), c.error);
  }
  Values selected;
  // Both entries are specifiers and so unassigned. The fixed parameter is reported although label
  // was added first, since it comes first in key order.
  TestParameters open;
  open.addParameter(ns, "label", boost::make_shared<StringParameterSpecifier>("x"));
  open.addParameter(ns, "fixed", boost::make_shared<BoolParameterSpecifier>("1"));
  EXPECT_EQ(select(open, templateParameters(), selected), fixed + "unassigned)");
  // With label alone, the walk gets past the fixed parameter and reaches the error for an
  // unassigned value.
  TestParameters openLabel;
  openLabel.addParameter(ns, "label", boost::make_shared<StringParameterSpecifier>("x"));
  EXPECT_EQ(select(openLabel, templateParameters(), selected),
            visitor + "visitStringParameterSpecifier: While visiting a string parameter specifier "
                      "(nameSpace='TestAlgorithm'; parameterName='label'; defaultValue=''): The associated user "
                      "parameter should either not exist or be assigned an actual value, but is found to be a "
                      "parameter specifier (unassigned).");
  // The template's own default is checked too.
  EXPECT_EQ(select(TestParameters(), templateParameters("90"), selected),
            visitor + "visitNumericParameterSpecifier: While visiting a numeric parameter specifier "
                      "(nameSpace='TestAlgorithm'; parameterName='duration'; defaultValue='90'; minValue='0'; "
                      "maxValue='60'): The associated user parameter value of '90' is invalid: Value is above the "
                      "maximum value");
}

// A value the validator refuses is the user's input: its event names the parameter, the value as given
// and the reason, and is not the software failure a fault of the component would be.
TEST(SelectedTest, ARefusedValueIsTheUsersInputNamedWithItsParameter) {
  // The expected text gives the event number, then message 1996 with its three arguments:
  // parameter, value as typed, reason. "-0" is expected to be refused as below the minimum,
  // although the minimum is 0.
  const struct {
    Values user;
    std::string event;
  } cases[] = {
      {{{"duration", "-0"}}, "477/0 1996('duration','-0','Value is below the minimum value')"},
      {{{"duration", "61"}}, "477/0 1996('duration','61','Value is above the maximum value')"},
      {{{"verbose", "yes"}}, "477/0 1996('verbose','yes','Value is neither '0' (false) or '1' (true)')"},
  };
  for (const auto& c : cases) {
    PellixTC_TestParameterValidator validator;
    // Has to be a named object: the visitor keeps a reference to it, and a temporary would be gone
    // before the walk.
    const TestParameters user = userParameters(c.user);
    SelectedTestGeneratingTestParametersVisitor visitor(validator, user);
    try {
      templateParameters().accept(visitor);
      // Reached only if the walk did not throw, so a value accepted by mistake fails the test
      // instead of passing unnoticed.
      ADD_FAILURE() << c.event;
    } catch (const err::ParameterValueError& refused) {
      // The event is built from the exception itself, which must therefore have kept name, value
      // and reason apart from its long message.
      EXPECT_EQ(thermaltest::statusText({refused.toStatusEvent()}), c.event);
    }
  }
}

TEST(SelectedTest, RefusesASecondWalk) {
  PellixTC_TestParameterValidator validator;
  const TestParameters user;
  SelectedTestGeneratingTestParametersVisitor visitor(validator, user);
  const TestParameters parameters = templateParameters();
  // This walk has to succeed, which it does on the defaults because the user's set is empty; the
  // error below is then due to the repetition alone.
  parameters.accept(visitor);
  EXPECT_EQ(errorOf<std::range_error>([&] { parameters.accept(visitor); }),
            "SelectedTestGeneratingTestParametersVisitor::visitTestParameters called more than once on the same "
            "visitor instance");
}

}  // namespace
