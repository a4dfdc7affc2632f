// Command texts read into names and arguments, and the errors that name the operation which refused them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/component/xmlconverter.h"
#include "tc/thermal/err/exception.h"

namespace {

using thermaltest::errorOf;

// The size test must come first: for a text shorter than the ending the unsigned subtraction would
// wrap to a huge position, and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(XmlConverterTest, NamesAndComponentsAreReadFromTheRoot) {
  PellixTC_XML_Converter converter;
  EXPECT_EQ(converter.getCommandName("<runTest test=\"a\"><x/></runTest>"), "runTest");
  // A text without any element is an empty name and no error, unlike the unclosed tag below, which
  // has to throw.
  EXPECT_EQ(converter.getCommandName(""), "");
  // The root name is arbitrary on purpose: only the attribute counts here.
  EXPECT_EQ(converter.getComponentName("<anything component=\"dir/libthermalbench.so\"/>"), "dir/libthermalbench.so");
  EXPECT_EQ(converter.getComponentName("<initialize/>"), "");
  EXPECT_ANY_THROW(converter.getCommandName("<unclosed"));
}

TEST(XmlConverterTest, IdTakesAnOptionalSaveFileAndRefusesOtherRoots) {
  PellixTC_XML_Converter converter;
  // Starts with a value so that the first call shows it being cleared, not merely left empty.
  std::string file = "old";
  converter.parseID_Command("<id><child/></id>", file);
  EXPECT_EQ(file, "");
  converter.parseID_Command("<id tcSaveFilename=\"libthermalbench.so.dat\"/>", file);
  EXPECT_EQ(file, "libthermalbench.so.dat");
  const std::string refused = errorOf<std::invalid_argument>([&] { converter.parseID_Command("<runTest/>", file); });
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The expected text is the compiler's spelling of __PRETTY_FUNCTION__; changing the method's
  // parameters or qualifiers means changing this string too.
  EXPECT_EQ(refused.rfind("virtual void PellixTC_XML_Converter::parseID_Command(const std::string&, std::string&): ", 0), 0u) << refused;
  EXPECT_TRUE(endsWith(refused, ": I got an 'runTest' element, but I only know how to parse a 'id' element")) << refused;
}

TEST(XmlConverterTest, RunTestAttributesBeyondTheRequiredOnesBecomeParameters) {
  PellixTC_XML_Converter converter;
  std::string load, test, device;
  TestParameters parameters;
  // The required attributes are mixed with the others to show that their position does not matter.
  // The values " 5" and "=fast" must arrive unaltered, with neither the blank trimmed nor the
  // equals sign interpreted, and the child element has no effect.
  converter.parseRunTestCommand("<runTest tcLoadFilename=\"f.dat\" loops=\" 5\" test=\"FanTest\" device=\"d1\" "
                                "mode=\"=fast\"><ignored/></runTest>",
                                load, test, device, parameters);
  EXPECT_EQ(load + "|" + test + "|" + device, "f.dat|FanTest|d1");
  EXPECT_EQ(parameters.getParameterValue("TestAlgorithm", "loops"), " 5");
  EXPECT_EQ(parameters.getParameterValue("TestAlgorithm", "mode"), "=fast");
  // The required attributes were taken out of the list before the rest became parameters, so none
  // of them may show up in the namespace.
  for (const char* required : {"tcLoadFilename", "test", "device"})
    EXPECT_EQ(parameters.getParameterStatus("TestAlgorithm", required), 0) << required;
  const std::string context = "virtual void PellixTC_XML_Converter::parseRunTestCommand(const std::string&, "
                              "std::string&, std::string&, std::string&, TestParameters&): ";
  // The first command lacks both "tcLoadFilename" and "device"; the message names the former
  // because it is asked for first. The last one fails on the root's name before any attribute is
  // looked at.
  const struct {
    const char* command;
    std::string message;
  } cases[] = {
      {"<runTest test=\"t\"/>", context + "Required attribute 'tcLoadFilename' is missing"},
      {"<runTest tcLoadFilename=\"f\" test=\"t\"/>", context + "Required attribute 'device' is missing"},
      {"<runTest tcLoadFilename=\"f\" test=\"t\" device=\"\"/>", context + "Required attribute 'device' is empty"},
      {"<id/>", context + "I got an 'id' element, but I only know how to parse a 'runTest' element"},
  };
  for (const auto& c : cases) {
    // A new set for each command, so nothing added by one case can influence the next.
    TestParameters fresh;
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { converter.parseRunTestCommand(c.command, load, test, device, fresh); }),
              c.message);
  }
}

TEST(XmlConverterTest, RequiredAttributesAreReportedInOrderMissingOrEmpty) {
  PellixTC_XML_Converter converter;
  std::string load, device, component, subDevice, action;
  // Each command gets one step further than a plain order check needs: the first lacks
  // "tcLoadFilename" and "component", the second "device" and "component", and the one asked for
  // earlier must be named. The third has every attribute, but an empty one counts as an error.
  const struct {
    const char* command;
    const char* ending;
  } cases[] = {
      {"<runDiagnosis device=\"d\"/>", ": Required attribute 'tcLoadFilename' is missing"},
      {"<runDiagnosis tcLoadFilename=\"f\"/>", ": Required attribute 'device' is missing"},
      {"<runDiagnosis tcLoadFilename=\"f\" device=\"\" component=\"c\"/>", ": Required attribute 'device' is empty"},
      {"<runDiagnosis tcLoadFilename=\"f\" device=\"d\"/>", ": Required attribute 'component' is missing"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf<std::invalid_argument>(
        [&] { converter.parseRunDiagnosisCommand(c.command, load, device, component); });
    EXPECT_EQ(error.rfind("virtual void PellixTC_XML_Converter::parseRunDiagnosisCommand(const std::string&, std::string&, "
                          "std::string&, std::string&): ", 0), 0u) << error;
    EXPECT_TRUE(endsWith(error, c.ending)) << error;
  }
  // The surplus attribute x is accepted and dropped; only runTest turns leftovers into parameters.
  converter.parseRunDiagnosisCommand("<runDiagnosis tcLoadFilename=\"f\" device=\"d\" component=\"c\" x=\"y\"/>", load,
                                     device, component);
  EXPECT_EQ(load + device + component, "fdc");
  converter.parseDeviceActionCommand("<deviceAction tcLoadFilename=\"f\" device=\"d\" subDevice=\"s\"><blink/></deviceAction>",
                                     load, device, subDevice, action);
  // Joins the attribute "s" and the child's tag name "blink", so one comparison covers both.
  EXPECT_EQ(subDevice + action, "sblink");
  // All required attributes are present here, so the count of children is the only thing left to
  // object to.
  const std::string twoChildren = errorOf<std::invalid_argument>([&] {
    converter.parseDeviceActionCommand("<deviceAction tcLoadFilename=\"f\" device=\"d\" subDevice=\"s\"><a/><b/></deviceAction>",
                                       load, device, subDevice, action);
  });
  EXPECT_TRUE(endsWith(twoChildren, ": deviceAction tag should have one child tag, but instead has 2")) << twoChildren;
}

TEST(XmlConverterTest, DiagRunBeginCollectsTheSelfTestsDevicesSortedOnce) {
  PellixTC_XML_Converter converter;
  std::string load;
  std::vector<std::string> devices;
  // Traced entry by entry: the first gives device z and file "one"; the second differs in its
  // first letter and is skipped; OtherTest is skipped although it has no device; then come a with
  // "two" and z again with "three". The set holds a and z, and the file name is the last one
  // written.
  converter.parseDiagRunBeginCommand(
      "diagRunBegin",
      "<diagRunBegin><diagRun>"
      "<t test=\"pennocksActivityRingTest\" device=\"z\" tcLoadFilename=\"one\"/>"
      "<t test=\"PennocksActivityRingTest\" device=\"skipped\" tcLoadFilename=\"no\"/>"
      "<t test=\"OtherTest\"/>"
      "<t test=\"PennocksResetSignalTest\" device=\"a\" tcLoadFilename=\"two\"/>"
      "<t test=\"PennocksActivitySignalTest\" device=\"z\" tcLoadFilename=\"three\"/>"
      "</diagRun></diagRunBegin>",
      load, devices);
  EXPECT_EQ(devices, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(load, "three");
  // A root without children and a diagRun without children are separate checks that throw the same
  // type.
  EXPECT_THROW(converter.parseDiagRunBeginCommand("diagRunBegin", "<diagRunBegin/>", load, devices), std::out_of_range);
  EXPECT_THROW(converter.parseDiagRunBeginCommand("diagRunBegin", "<diagRunBegin><diagRun/></diagRunBegin>", load, devices),
               std::out_of_range);
  // Here a child exists but has the wrong name, which is an invalid argument and not a missing
  // child.
  EXPECT_THROW(converter.parseDiagRunBeginCommand("diagRunBegin", "<diagRunBegin><x/></diagRunBegin>", load, devices),
               std::invalid_argument);
  // An entry without "test" is an error even though entries with an unlisted test are skipped.
  const std::string noTest = errorOf<std::invalid_argument>([&] {
    converter.parseDiagRunBeginCommand("diagRunBegin", "<diagRunBegin><diagRun><t/></diagRun></diagRunBegin>", load,
                                       devices);
  });
  // Searched for anywhere in the text, because the signature has the return type and the enclosing
  // namespace ahead of the function's name. It shows that the helper, not
  // parseDiagRunBeginCommand, is named as the origin.
  EXPECT_NE(noTest.find("findSelfTest("), std::string::npos) << noTest;
  EXPECT_TRUE(endsWith(noTest, ": Required attribute 'test' is missing")) << noTest;
}

}  // namespace
