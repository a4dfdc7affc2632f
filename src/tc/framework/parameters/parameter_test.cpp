/*
 * Checks how typed parameters take text: which values they accept, how a refusal is worded and
 * what an empty string falls back to. A parameter is defined with Init, set through SetValue or
 * through a ParameterList fed from a command element, then read back by GetValue or its catalog
 * XML. The last case sends parameters through an object stream and compares what comes out.
 */
#include "tc/framework/parameters/parameter.h"

#include <gtest/gtest.h>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/numericparameter.h"

namespace {

// Turns the outcome into a string, so one EXPECT_EQ covers both acceptance and the exact wording
// of a refusal.
std::string setValue(Parameter& parameter, const std::string& text) {
    try {
        parameter.SetValue(text);
        return "ok";
    } catch (const FrontendError& error) {
        return error.text;
    }
}

TEST(BooleanParameterTest, AcceptsOnlyZeroOneAndEmpty) {
    BooleanParameter flag;
    flag.Init("verbose", "Verbose", "Report more", true);
    EXPECT_EQ(flag.ToXml().getAttribute("defaultValue"), "1");
    EXPECT_EQ(setValue(flag, "0"), "ok");
    EXPECT_FALSE(flag.GetValue());
    EXPECT_EQ(setValue(flag, ""), "ok");
    EXPECT_TRUE(flag.GetValue());
    // Moves the value off its default of true, so the loop can tell a value left alone from one
    // reset to the default.
    flag.SetValue("0");
    for (const char* text : {"true", "TRUE", "01", " 1", "yes"}) {
        EXPECT_EQ(setValue(flag, text),
                  std::string("You entered ") + text + ", please enter either true(1) or false(0).\n");
        EXPECT_FALSE(flag.GetValue());  // unchanged
    }
}

TEST(EnumerationParameterTest, MatchesOptionsExactlyAndCopiesWithoutOptions) {
    EnumerationParameter mode;
    mode.Init("AccessMode", "Mode", "Access mode", "NONE");
    for (const char* option : {"READ", "RWRC", "VERIFY"}) mode.AddOption(option, option, "");
    EXPECT_EQ(mode.ToXml().findChildren("TextItem").size(), 3u);
    EXPECT_EQ(setValue(mode, "RWRC"), "ok");
    EXPECT_EQ(mode.GetValue(), "RWRC");
    EXPECT_EQ(setValue(mode, "rwrc"), "You entered 'rwrc', please enter a value from the list instead.\n");
    EXPECT_EQ(mode.GetValue(), "RWRC");
    EXPECT_EQ(setValue(mode, ""), "ok");
    EXPECT_EQ(mode.GetValue(), "NONE");  // the default need not be an option

    EnumerationParameter copy(mode);
    // Only the option list is dropped by the copy; the value still reads NONE.
    EXPECT_TRUE(copy.ToXml().findChildren("TextItem").empty());
    EXPECT_EQ(copy.GetValue(), "NONE");
    // Init starts the option list afresh, so defining the parameter again does not pile them up.
    mode.Init("AccessMode", "Mode", "Access mode", "READ");
    mode.AddOption("READ", "Read", "");
    EXPECT_EQ(mode.ToXml().findChildren("TextItem").size(), 1u);
}

TEST(ParameterListTest, SetsFromAttributesAnyCaseAndStopsAtTheFirstRejection) {
    StringParameter first;
    first.Init("label", "Label", "", "none");
    BooleanParameter second;
    second.Init("flag", "Flag", "", false);
    NumericParameter<int> third;
    third.Init("count", "Count", "", 5, 0, 10);
    // 3 differs from both the default 5 and the 9 in the command below, so the later check shows
    // which of them survived.
    third.SetValue("3");
    ParameterList list;
    list.Add(&first);
    list.Add(&second);
    list.Add(&third);
    EXPECT_EQ(list.ToXml().getName(), "");
    EXPECT_EQ(list.ToXml().childCount(), 3u);
    // LABEL matches the parameter label and keeps its blanks. The refused flag comes second in the
    // list, so label is already set while count, added after it, keeps its 3.
    EXPECT_THROW(list.SetValues(XmlObject("<runTest LABEL=\" new \" flag=\"x\" count=\"9\"/>")), FrontendError);
    EXPECT_EQ(first.GetValue(), " new ");
    EXPECT_EQ(third.GetValue(), 3);
    // An absent attribute resets its parameter instead of leaving the earlier value.
    list.SetValues(XmlObject("<runTest/>"));
    EXPECT_EQ(first.GetValue(), "none");
    EXPECT_EQ(third.GetValue(), 5);
}

TEST(ParameterStreamTest, KindsRoundTripThroughAStream) {
    EnumerationParameter mode;
    mode.Init("mode", "Mode", "How", "A");
    mode.AddOption("A", "First", "one");
    mode.AddOption("B", "Second", "two");
    mode.SetValue("B");
    BooleanParameter flag;
    flag.Init("flag", "Flag", "", false);
    flag.SetValue("1");
    optstream out;
    out.writeObjectPointer(&mode);
    out.writeObjectPointer(&flag);
    iptstream in(out.buffer(), iptstream::memory);
    Parameter* readMode = nullptr;
    Parameter* readFlag = nullptr;
    in.readObjectPointer(readMode);
    in.readObjectPointer(readFlag);
    // The static type is only Parameter*, so the cast proves that the concrete class was
    // recreated, and ASSERT stops before the static_cast below meets a wrong one.
    ASSERT_NE(dynamic_cast<EnumerationParameter*>(readMode), nullptr);
    EXPECT_EQ(readMode->ToXml().toString(), mode.ToXml().toString());
    EXPECT_EQ(static_cast<EnumerationParameter*>(readMode)->GetValue(), "B");
    ASSERT_NE(dynamic_cast<BooleanParameter*>(readFlag), nullptr);
    EXPECT_TRUE(static_cast<BooleanParameter*>(readFlag)->GetValue());
    delete readMode;
    delete readFlag;
}

}  // namespace
