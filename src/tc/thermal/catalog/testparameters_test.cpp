// The parameter set: its keys, its checks, and the walks that copy, combine and rewrite it.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/testparameters.h"

namespace {

typedef boost::shared_ptr<TestParameterContent> Content;

Content value(const std::string& text) { return Content(new TestParameterValue(text)); }

using thermaltest::errorOf;

// Writes each visit as one line, so a walk reads as text.
class Recorder : public TestParametersVisitor {
 public:
  void visitTestParameters(const TestParameters&) override { lines.push_back("set"); }
  void visitTestParameterValue(const std::string& ns, const std::string& name, const TestParameterValue& v) override {
    lines.push_back("value [" + ns + "] " + name + " = " + v.getValue());
  }
  void visitBoolParameterSpecifier(const std::string& ns, const std::string& name,
                                   const BoolParameterSpecifier& s) override {
    lines.push_back("bool [" + ns + "] " + name + " default " + s.getDefaultValue());
  }
  void visitEnumParameterSpecifier(const std::string& ns, const std::string& name,
                                   const EnumParameterSpecifier& s) override {
    std::string text = "enum [" + ns + "] " + name + " default " + s.getDefaultValue() + " of";
    for (const std::string& v : s.getPossibleValues()) text += " " + v;
    lines.push_back(text);
  }
  void visitNumericParameterSpecifier(const std::string& ns, const std::string& name,
                                      const NumericParameterSpecifier& s) override {
    lines.push_back("int [" + ns + "] " + name + " default " + s.getDefaultValue() + " in " + s.getMinValue() + ".." +
                    s.getMaxValue());
  }
  void visitStringParameterSpecifier(const std::string& ns, const std::string& name,
                                     const StringParameterSpecifier& s) override {
    lines.push_back("string [" + ns + "] " + name + " default " + s.getDefaultValue());
  }
  std::vector<std::string> lines;
};

std::vector<std::string> walk(const TestParameters& parameters) {
  Recorder recorder;
  parameters.accept(recorder);
  return recorder.lines;
}

// One of each kind, added out of key order.
TestParameters everyKind() {
  TestParameters parameters;
  boost::shared_ptr<EnumParameterSpecifier> mode(new EnumParameterSpecifier("=fast"));
  mode->addPossibleValue("=slow");
  mode->addPossibleValue("=fast");
  parameters.addParameter("TestAlgorithm", "mode", mode);
  parameters.addParameter("TestAlgorithm", "loops", Content(new NumericParameterSpecifier("=5", "=1", "$Fans")));
  parameters.addParameter("TestAlgorithm", "verbose", Content(new BoolParameterSpecifier("=false")));
  parameters.addParameter("TestAlgorithm", "label", Content(new StringParameterSpecifier("=")));
  parameters.addParameter("TestAlgorithm", "device", value("$Name"));
  return parameters;
}

TEST(TestParametersTest, AdditionsAreCheckedInOrderAndLeaveTheSetUnchanged) {
  TestParameters parameters;
  parameters.addParameter("", "x", value("1"));
  const std::string where = "TestParameters::addParameter: ";
  const struct {
    const char* nameSpace;
    const char* name;
    bool content;
    std::string message;
  } cases[] = {
      {"a b", "", true, where + "parameterName cannot be empty!"},
      {"a b", "y", true, where + "nameSpace cannot contain spaces!"},
      {"a", "y z", true, where + "parameterName cannot contain spaces!"},
      {"a", "y", false, where + "parameterContent must point to a real object!"},
      {"", "x", true, where + "parameter with nameSpace '' and parameterName 'x' already exists!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf<std::invalid_argument>(
                  [&] { parameters.addParameter(c.nameSpace, c.name, c.content ? value("2") : Content()); }),
              c.message);
  EXPECT_EQ(walk(parameters), (std::vector<std::string>{"set", "value [] x = 1"}));
}

TEST(TestParametersTest, KeysSplitAtTheFirstBlank) {
  EXPECT_EQ(TestParameters::splitKey(" x"), std::make_pair(std::string(), std::string("x")));
  EXPECT_EQ(TestParameters::splitKey("a b c"), std::make_pair(std::string("a"), std::string("b c")));
  EXPECT_EQ(errorOf<std::invalid_argument>([] { TestParameters::splitKey("abc"); }),
            "TestParameters::splitKey: the key is missing a SEPARATOR (' ')!");
}

TEST(TestParametersTest, ValuesAndStatusesTellFixedFromOpenAndAbsent) {
  const TestParameters parameters = everyKind();
  EXPECT_EQ(parameters.getParameterValue("TestAlgorithm", "device"), "$Name");
  EXPECT_EQ(parameters.getParameterStatus("TestAlgorithm", "device"), 2);
  EXPECT_EQ(parameters.getParameterStatus("TestAlgorithm", "mode"), 1);
  EXPECT_EQ(parameters.getParameterStatus("TestAlgorithm", "missing"), 0);
  EXPECT_EQ(parameters.getParameterStatus("Other", "device"), 0);
  const std::string named = "TestParameters::getParameterValue: parameter with namespace 'TestAlgorithm' and name '";
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { parameters.getParameterValue("TestAlgorithm", "mode"); }),
            named + "mode' is not assigned!");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { parameters.getParameterValue("TestAlgorithm", "missing"); }),
            named + "missing' does not exist!");
}

TEST(TestParametersTest, AWalkSeesTheSetOnceThenEveryKindInKeyOrder) {
  EXPECT_EQ(walk(everyKind()), (std::vector<std::string>{
                                   "set",
                                   "value [TestAlgorithm] device = $Name",
                                   "string [TestAlgorithm] label default =",
                                   "int [TestAlgorithm] loops default =5 in =1..$Fans",
                                   "enum [TestAlgorithm] mode default =fast of =fast =slow",
                                   "bool [TestAlgorithm] verbose default =false",
                               }));
}

TEST(TestParametersTest, ACopyIsDeepAndIndependent) {
  TestParameters source = everyKind();
  TestParameters copy(source);
  copy.addParameter("TestAlgorithm", "extra", value("1"));
  EXPECT_EQ(walk(source), walk(everyKind()));
  TestParameters assigned;
  assigned = source;
  assigned = assigned;
  EXPECT_EQ(walk(assigned), walk(source));

  // The copy's contents are other objects of the same classes.
  struct Addresses : Recorder {
    void visitEnumParameterSpecifier(const std::string& ns, const std::string& name,
                                     const EnumParameterSpecifier& s) override {
      seen.push_back(&s);
      Recorder::visitEnumParameterSpecifier(ns, name, s);
    }
    std::vector<const void*> seen;
  } first, second;
  source.accept(first);
  copy.accept(second);
  ASSERT_EQ(first.seen.size(), 1u);
  ASSERT_EQ(second.seen.size(), 1u);
  EXPECT_NE(first.seen.front(), second.seen.front());
}

TEST(TestParametersTest, AnEnumerationHoldsItsDefaultAndDistinctValuesAndACopyIsItsOwn) {
  EnumParameterSpecifier state("BLINK_ON");
  state.addValue("BLINK_ON");
  EXPECT_EQ(state.getPossibleValues(), (std::set<std::string>{"BLINK_ON"}));
  state.addValue("BLINK_OFF");
  EXPECT_EQ(std::vector<std::string>(state.getPossibleValues().begin(), state.getPossibleValues().end()),
            (std::vector<std::string>{"BLINK_OFF", "BLINK_ON"}));
  EnumParameterSpecifier copy(state);
  copy.addValue("BLINK_FAST");
  EXPECT_EQ(state.getPossibleValues().size(), 2u);
  EXPECT_EQ(copy.getPossibleValues().size(), 3u);
  EXPECT_EQ(copy.getDefaultValue(), "BLINK_ON");
}

TEST(TestParametersTest, CloningAndTransformingVisitorsWalkOneSetCombiningMany) {
  const TestParameters set = everyKind();
  CloningTestParametersVisitor cloning;
  set.accept(cloning);
  EXPECT_EQ(errorOf<std::domain_error>([&] { set.accept(cloning); }),
            "CloningTestParametersVisitor: visitTestParameters has been called more than once");
  ValueTransformingTestParametersVisitor transforming([](const std::string& text) { return text; });
  set.accept(transforming);
  EXPECT_EQ(errorOf<std::range_error>([&] { set.accept(transforming); }),
            "ValueTransformingTestParametersVisitor::visitTestParameters called more than once on the same visitor "
            "instance");

  TestParameters own;
  own.addParameter("TestAlgorithm", "a", value("1"));
  CombiningTestParametersVisitor combining(own);
  TestParameters device;
  device.addParameter("TestAlgorithm", "b", Content(new BoolParameterSpecifier("=true")));
  device.accept(combining);
  TestParameters more;
  more.addParameter("TestAlgorithm", "c", value("3"));
  more.accept(combining);
  EXPECT_EQ(walk(combining.getResult()),
            (std::vector<std::string>{"set", "value [TestAlgorithm] a = 1", "bool [TestAlgorithm] b default =true",
                                      "value [TestAlgorithm] c = 3"}));
  // A union of disjoint sets: a key met again is refused, not overridden.
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { own.accept(combining); }),
            "TestParameters::addParameter: parameter with nameSpace 'TestAlgorithm' and parameterName 'a' already "
            "exists!");
}

TEST(TestParametersTest, TransformingRewritesEveryTextOfEveryKind) {
  // As the catalog does: "=" literals lose the sign, "$" references stay.
  ValueTransformingTestParametersVisitor transforming(
      [](const std::string& text) { return !text.empty() && text[0] == '=' ? text.substr(1) : text; });
  const TestParameters source = everyKind();
  source.accept(transforming);
  EXPECT_EQ(walk(transforming.getResult()), (std::vector<std::string>{
                                                 "set",
                                                 "value [TestAlgorithm] device = $Name",
                                                 "string [TestAlgorithm] label default ",
                                                 "int [TestAlgorithm] loops default 5 in 1..$Fans",
                                                 "enum [TestAlgorithm] mode default fast of fast slow",
                                                 "bool [TestAlgorithm] verbose default false",
                                             }));
  EXPECT_EQ(walk(source), walk(everyKind()));
  ValueTransformingTestParametersVisitor empty{ParameterValueTransformer()};
  EXPECT_THROW(source.accept(empty), boost::bad_function_call);
}

}  // namespace
