#include "tc/thermal/catalog/testxmlifier.h"

#include <stdexcept>

#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

const char* flag(bool value) { return value ? "1" : "0"; }

// Appends a "parameter" element for each open parameter; fixed ones are not shown.
class XML_WritingTestParametersVisitor : public TestParametersVisitor {
 public:
  XML_WritingTestParametersVisitor(boost::shared_ptr<XML_Element> test, TestParameterDescriptorManager& descriptors)
      : test_(test), descriptors_(descriptors) {}
  void visitTestParameters(const TestParameters&) override {
    if (visited_) throw std::logic_error("XML_WritingTestParametersVisitor has already been called on a TestParameters object");
    visited_ = true;
  }
  void visitTestParameterValue(const std::string&, const std::string&, const TestParameterValue&) override {}
  void visitBoolParameterSpecifier(const std::string& nameSpace, const std::string& name,
                                   const BoolParameterSpecifier& specifier) override {
    parameter("bool", nameSpace, name, "bool", specifier);
  }
  void visitEnumParameterSpecifier(const std::string& nameSpace, const std::string& name,
                                   const EnumParameterSpecifier& specifier) override {
    const boost::shared_ptr<XML_Element> element = parameter("enum", nameSpace, name, "ENUM", specifier);
    for (const std::string& value : specifier.getPossibleValues()) {
      const boost::shared_ptr<XML_Element> item = element->addChild("TextItem");
      item->setAttribute("name", value);
      item->setAttribute("caption", value);
    }
  }
  void visitNumericParameterSpecifier(const std::string& nameSpace, const std::string& name,
                                      const NumericParameterSpecifier& specifier) override {
    const boost::shared_ptr<XML_Element> element = parameter("numeric", nameSpace, name, "int", specifier);
    element->setAttribute("min", specifier.getMinValue());
    element->setAttribute("max", specifier.getMaxValue());
  }
  void visitStringParameterSpecifier(const std::string& nameSpace, const std::string& name,
                                     const StringParameterSpecifier& specifier) override {
    parameter("string", nameSpace, name, "string", specifier);
  }

 private:
  boost::shared_ptr<XML_Element> parameter(const std::string& kind, const std::string& nameSpace,
                                           const std::string& name, const char* type,
                                           const TestParameterSpecifier& specifier) {
    if (nameSpace != testAlgorithmNameSpace)
      throw std::invalid_argument("attempting to make idResult xml " + kind +
                                  " parameter from a test specifier that is in the '" + nameSpace +
                                  "' nameSpace when it should be in the test algorithm nameSpace");
    const boost::shared_ptr<XML_Element> element = test_->addChild("parameter");
    element->setAttribute("name", name);
    element->setAttribute("caption", descriptors_.getCaption(name));
    element->setAttribute("type", type);
    element->setAttribute("defaultValue", specifier.getDefaultValue());
    return element;
  }

  boost::shared_ptr<XML_Element> test_;
  TestParameterDescriptorManager& descriptors_;
  bool visited_ = false;
};

}  // namespace

boost::shared_ptr<XML_Element> PellixTC_TestXMLifier::addAvailableTestToDevice(
    const std::string& testName, const TestTemplateFlags& flags, const TestParameters& parameters,
    boost::shared_ptr<XML_Element> deviceElement) {
  if (!deviceElement)
    throw std::invalid_argument("PellixTC_TestXMLifier::addAvailableTestToDevice has a null deviceElementPtr parameter");
  const boost::shared_ptr<XML_Element> test = deviceElement->addChild("test");
  test->setAttribute("name", testName);
  test->setAttribute("caption", testDescriptors_.getCaption(testName));
  test->setAttribute("complete", flag(flags.complete));
  test->setAttribute("fieldtest", flag(flags.fieldtest));
  test->setAttribute("quick", flag(flags.quick));
  test->setAttribute("destructive", flag(flags.destructive));
  test->setAttribute("interactive", flag(flags.interactive));
  test->setAttribute("requiresEquipment", flag(flags.requiresEquipment));
  // An assigned exclusive-execution parameter overrides the flag, its value written as held.
  const bool exclusive =
      parameters.getParameterStatus(testAlgorithmNameSpace, "requiresExclusiveExecution") == TestParameters::assigned;
  test->setAttribute("singleThread", exclusive ? parameters.getParameterValue(testAlgorithmNameSpace,
                                                                               "requiresExclusiveExecution")
                                               : std::string(flag(flags.singleThread)));
  test->setAttribute("localOnly", flag(flags.localOnly));
  test->setAttribute("requiresMedia", flag(flags.requiresMedia));
  test->setAttribute("romTest", flag(flags.romTest));
  test->setAttribute("requiresWindow", flag(flags.requiresWindow));
  XML_WritingTestParametersVisitor writing(test, parameterDescriptors_);
  parameters.accept(writing);
  return test;
}
