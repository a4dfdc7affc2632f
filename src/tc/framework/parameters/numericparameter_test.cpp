#include "tc/framework/parameters/numericparameter.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

NumericParameter<int> intParameter(int minimum = 0, int maximum = 65535, int defaultValue = 0) {
    NumericParameter<int> parameter;
    parameter.Init("timeout", "Timeout", "Timeout period", defaultValue, minimum, maximum);
    return parameter;
}

std::string rejection(Parameter& parameter, const std::string& text) {
    try {
        parameter.SetValue(text);
    } catch (const FrontendError& error) {
        EXPECT_EQ(error.caption, "Parameter outside acceptable range");
        return error.text;
    }
    return "accepted";
}

TEST(NumericExpression, EvaluatesTheDocumentedForms) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"1+2*3", 7},   {"8/2/2", 2},        {"10-2-3", 5},     {"2*3-4+5", 7}, {"7/2", 3},
        {"(1+2)*3", 9}, {"((1+2)*3)", 9},    {"(7+1)/(1+1)", 4}, {"-5", 5},
        {"5*-3", 2},    {"5+", 5},           {"1 0", 10},       {"64K", 65536}, {"1M", 1048576},
        {"1G", 1073741824}, {"0x1F", 31},    {"MAX", 65535},    {"MAX/2", 32767}, {"MIN", 0},
        {"", 0},          {"99999999999", 0},
    };
    NumericParameter<int> parameter = intParameter();
    for (const Case& c : cases) EXPECT_EQ(parameter.EvaluateExpression(c.text), c.value) << c.text;
}

// A number is read whole or refused: read to its first bad digit "1F" would be 1 and "12abc" 12.
TEST(NumericExpression, ADigitItsBaseLacksIsRefusedNotReadToIt) {
    NumericParameter<int> parameter = intParameter();
    for (const char* text : {"1F", "1e2", "12abc", "64k", "0X1F", "0x1G", "fff", "2*1F", "(1+2F)", "(2))"}) {
        EXPECT_EQ(rejection(parameter, text), std::string("You entered ") + text + ", please enter a value between 0 and 65535")
            << text;
        EXPECT_THROW(parameter.EvaluateExpression(text), FrontendError) << text;
    }
}

TEST(NumericExpression, RefusesDivisionByZeroMalformedAndRunawayParentheses) {
    NumericParameter<int> parameter = intParameter();
    parameter.SetValue("30");
    EXPECT_EQ(rejection(parameter, "1/0"), "Please don't divide by zero.");
    EXPECT_EQ(rejection(parameter, "4/(2-2)"), "Please don't divide by zero.");
    EXPECT_EQ(rejection(parameter, "(1+2"), "Malformed expression, Check your parenthesis.");
    // Deep nesting is refused, not recursed into until the stack runs out.
    EXPECT_EQ(rejection(parameter, std::string(5000, '(') + "1" + std::string(5000, ')')),
              "Malformed expression, Check your parenthesis.");
    EXPECT_EQ(parameter.GetValue(), 30);  // these errors leave the value
    // The one quotient int cannot hold does not end the process.
    NumericParameter<int> wide = intParameter(INT_MIN, INT_MAX);
    EXPECT_EQ(wide.EvaluateExpression("2G/(0-1)"), INT_MIN);
}

TEST(NumericParameterValue, AppliesDefaultZeroRuleAndLimits) {
    NumericParameter<int> parameter = intParameter(0, 65535, 70000);
    parameter.SetValue("");
    EXPECT_EQ(parameter.GetValue(), 70000);  // the default needs no limit
    parameter.SetValue("0");
    EXPECT_EQ(parameter.GetValue(), 0);
    EXPECT_EQ(rejection(parameter, "65536"), "You entered 65536, please enter a value between 0 and 65535");
    EXPECT_EQ(parameter.GetValue(), 65536);  // a range rejection keeps the value
    EXPECT_EQ(rejection(parameter, "MIN"), "You entered MIN, please enter a value between 0 and 65535");
    EXPECT_EQ(rejection(parameter, "0 "), "You entered 0 , please enter a value between 0 and 65535");
    EXPECT_EQ(rejection(parameter, "2G"), "You entered 2G, please enter a value between 0 and 65535");

    NumericParameter<int> unlimited = intParameter(0, 0);
    unlimited.SetValue("123456789");
    EXPECT_EQ(unlimited.GetValue(), 123456789);
    NumericParameter<int> negative = intParameter(-10, 10);
    EXPECT_EQ(rejection(negative, "11"), "You entered 11, please enter a value between -10 and 10");
    EXPECT_EQ(negative.ToXml().getAttribute("min"), "-10");

    NumericParameter<uint64_t> blocks;
    blocks.Init("start", "Start", "First block", 0, 0, 1000);
    EXPECT_EQ(blocks.EvaluateExpression("1-2"), UINT64_MAX);
    EXPECT_EQ(rejection(blocks, "1-2"), "You entered 1-2, please enter a value between 0 and 1000");
    EXPECT_EQ(blocks.ToXml().getAttribute("type"), "int");
}

TEST(NumericParameterValue, RendersAndStreams) {
    NumericParameter<int> parameter = intParameter(0, 65535, 7);
    XmlObject element = parameter.ToXml();
    EXPECT_EQ(element.toString(), XmlObject("<parameter name=\"timeout\" caption=\"Timeout\" description=\"Timeout "
                                            "period\" type=\"int\" defaultValue=\"7\" min=\"0\" max=\"65535\"/>")
                                      .toString());
    parameter.SetValue("42");
    optstream out;
    out.writeObject(parameter);
    NumericParameter<int> copy;
    iptstream in(out.buffer(), iptstream::memory);
    in.readObject(copy);
    EXPECT_EQ(copy.GetValue(), 42);
    EXPECT_EQ(copy.GetMaximum(), 65535);
    EXPECT_EQ(copy.GetDefaultValueString(), "7");
}

}  // namespace
