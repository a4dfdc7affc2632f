// A test written under its device element: the thirteen attributes and the open parameters.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/catalog/testxmlifier.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

// Captions for the names it knows, the name itself for others.
class Captions : public TestDescriptorManager, public TestParameterDescriptorManager {
 public:
  std::string getCaption(const std::string& name) const override {
    const auto found = captions_.find(name);
    return found == captions_.end() ? name : found->second;
  }
  std::string getDescription(const std::string&) const override { return ""; }

 private:
  std::map<std::string, std::string> captions_{{"FanSpeedTest", "Fan speed"}, {"loops", "Loops"}};
};

typedef boost::shared_ptr<TestParameterContent> Content;

std::string written(const std::string& name, const TestTemplateFlags& flags, const TestParameters& parameters) {
  Captions captions;
  PellixTC_TestXMLifier xmlifier(captions, captions);
  boost::shared_ptr<XML_Element> device(new XML_ElementStub("device"));
  xmlifier.addAvailableTestToDevice(name, flags, parameters, device);
  std::ostringstream text;
  device->write(text);
  return text.str();
}

TEST(TestXmlifierTest, FlagsAreWrittenInTheirOrderAndExclusiveExecutionOverridesSingleThread) {
  TestTemplateFlags flags;
  flags.destructive = flags.romTest = true;
  const std::string attributes = " complete=\"1\" fieldtest=\"0\" quick=\"0\" destructive=\"1\" interactive=\"0\" "
                                 "requiresEquipment=\"0\" singleThread=\"%\" localOnly=\"0\" requiresMedia=\"0\" "
                                 "romTest=\"1\" requiresWindow=\"0\"/>";
  auto expected = [&](const std::string& name, const std::string& caption, const std::string& singleThread) {
    std::string text = "<device>\n  <test name=\"" + name + "\" caption=\"" + caption + "\"" + attributes + "\n</device>\n";
    return text.replace(text.find('%'), 1, singleThread);
  };
  TestParameters none;
  EXPECT_EQ(written("FanSpeedTest", flags, none), expected("FanSpeedTest", "Fan speed", "0"));
  TestParameters fixed;
  fixed.addParameter(testAlgorithmNameSpace, "requiresExclusiveExecution", Content(new TestParameterValue("1")));
  EXPECT_EQ(written("Other", flags, fixed), expected("Other", "Other", "1"));
  TestParameters open;
  open.addParameter(testAlgorithmNameSpace, "requiresExclusiveExecution", Content(new BoolParameterSpecifier("1")));
  flags.singleThread = true;
  const std::string withOpen = written("Other", flags, open);
  EXPECT_NE(withOpen.find("singleThread=\"1\""), std::string::npos) << withOpen;
  flags.singleThread = false;
  EXPECT_NE(written("Other", flags, open).find("singleThread=\"0\""), std::string::npos);
}

TEST(TestXmlifierTest, OpenParametersOfEveryKindAreWrittenInKeyOrder) {
  TestParameters parameters;
  boost::shared_ptr<EnumParameterSpecifier> mode(new EnumParameterSpecifier("b"));
  mode->addPossibleValue("a");
  parameters.addParameter(testAlgorithmNameSpace, "mode", mode);
  parameters.addParameter(testAlgorithmNameSpace, "loops", Content(new NumericParameterSpecifier("1", "0", "5")));
  parameters.addParameter(testAlgorithmNameSpace, "verbose", Content(new BoolParameterSpecifier("0")));
  parameters.addParameter(testAlgorithmNameSpace, "label", Content(new StringParameterSpecifier("x")));
  parameters.addParameter(testAlgorithmNameSpace, "fixed", Content(new TestParameterValue("7")));
  const std::string text = written("FanSpeedTest", TestTemplateFlags(), parameters);
  // What follows the test element's start tag.
  const std::string body = text.substr(text.find(">\n", text.find("<test")) + 2);
  EXPECT_EQ(body,
            "    <parameter name=\"label\" caption=\"label\" type=\"string\" defaultValue=\"x\"/>\n"
            "    <parameter name=\"loops\" caption=\"Loops\" type=\"int\" defaultValue=\"1\" min=\"0\" max=\"5\"/>\n"
            "    <parameter name=\"mode\" caption=\"mode\" type=\"ENUM\" defaultValue=\"b\">\n"
            "      <TextItem name=\"a\" caption=\"a\"/>\n"
            "      <TextItem name=\"b\" caption=\"b\"/>\n"
            "    </parameter>\n"
            "    <parameter name=\"verbose\" caption=\"verbose\" type=\"bool\" defaultValue=\"0\"/>\n"
            "  </test>\n</device>\n");
}

TEST(TestXmlifierTest, ANullDeviceAndAForeignNamespaceAreRefused) {
  Captions captions;
  PellixTC_TestXMLifier xmlifier(captions, captions);
  EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>([&] {
              xmlifier.addAvailableTestToDevice("t", TestTemplateFlags(), TestParameters(), nullptr);
            }),
            "PellixTC_TestXMLifier::addAvailableTestToDevice has a null deviceElementPtr parameter");
  const struct {
    Content content;
    const char* kind;
  } cases[] = {{Content(new BoolParameterSpecifier("0")), "bool"},
               {Content(new EnumParameterSpecifier("a")), "enum"},
               {Content(new NumericParameterSpecifier("1", "0", "2")), "numeric"},
               {Content(new StringParameterSpecifier("")), "string"}};
  for (const auto& c : cases) {
    TestParameters parameters;
    parameters.addParameter("Other", "p", c.content);
    boost::shared_ptr<XML_Element> device(new XML_ElementStub("device"));
    EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>(
                  [&] { xmlifier.addAvailableTestToDevice("t", TestTemplateFlags(), parameters, device); }),
              std::string("attempting to make idResult xml ") + c.kind +
                  " parameter from a test specifier that is in the 'Other' nameSpace when it should be in the test "
                  "algorithm nameSpace");
  }
}

}  // namespace
