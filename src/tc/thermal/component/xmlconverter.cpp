/*
 * Turns command texts into names and arguments with the same steps for most commands: parse the
 * text, check the root's name, then take the required attributes out of a local copy of the list
 * one by one. What is left in that list is either turned into parameters, for a runTest, or
 * ignored. Problems with names and attributes are thrown as std::invalid_argument, a missing child
 * of a diagnostic run as std::out_of_range. Output arguments are written as parsing proceeds, so
 * after an exception some of them may already be changed.
 */
#include "tc/thermal/component/xmlconverter.h"

#include <set>
#include <stdexcept>

#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/xml/xmlelement.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

// The result may be null for a text without an element, so callers go through nameOf or
// expectElementName, or test it, before they use it.
boost::shared_ptr<XML_Element> parseRoot(const std::string& xml) {
  XML_ParserStub parser;
  return parser.parseString(xml);
}

std::string nameOf(const boost::shared_ptr<XML_Element>& element) { return element ? element->getName() : std::string(); }

void expectElementName(const boost::shared_ptr<XML_Element>& element, const std::string& expected,
                       const std::string& context) {
  const std::string actual = nameOf(element);
  if (!element || actual != expected)
    throw std::invalid_argument(context + ": I got an '" + actual + "' element, but I only know how to parse a '" +
                                expected + "' element");
}

// Taken out of the list, so that what is left over is what no caller asked for.
std::string requireAttribute(XML_Element::AttributeList& attributes, const std::string& name,
                             const std::string& context) {
  // The first entry with the name decides; an empty value there is an error of its own, distinct
  // from a missing attribute.
  for (auto at = attributes.begin(); at != attributes.end(); ++at) {
    if (at->first != name) continue;
    if (at->second.empty()) throw std::invalid_argument(context + ": Required attribute '" + name + "' is empty");
    // Copied before the erase, which destroys the entry and invalidates the iterator; the loop
    // must therefore not go on after it.
    const std::string value = at->second;
    attributes.erase(at);
    return value;
  }
  throw std::invalid_argument(context + ": Required attribute '" + name + "' is missing");
}

// Adds the device of one entry if its test is a self test. The "test" attribute is required of
// every entry, but "device" and "tcLoadFilename" only of self tests, since others leave the loop
// without being asked for them. Errors raised here carry this function's signature, not that of
// the calling method.
void findSelfTest(boost::shared_ptr<XML_Element> element, std::set<std::string>& devices, std::string& tcLoadFilename) {
  const std::string context = __PRETTY_FUNCTION__;
  XML_Element::AttributeList attributes = element->getAttributes();
  const std::string test = requireAttribute(attributes, "test", context);
  static const char* const selfTests[] = {"PennocksActivitySignalTest", "pennocksActivityRingTest",
                                          "PennocksResetSignalTest", "PennocksResetSignalTestPart1"};
  for (const char* selfTest : selfTests) {
    // An exact comparison, letter case included: "pennocksActivityRingTest" matches,
    // "PennocksActivityRingTest" does not.
    if (test != selfTest) continue;
    dbg::traceStream(0) << "findSelfTest() found: " << test << std::endl;
    devices.insert(requireAttribute(attributes, "device", context));
    // Overwritten by each self test in turn, which is why the last one's file name remains.
    tcLoadFilename = requireAttribute(attributes, "tcLoadFilename", context);
    return;
  }
}

}  // namespace

std::string PellixTC_XML_Converter::getCommandName(const std::string& xml) { return nameOf(parseRoot(xml)); }

void PellixTC_XML_Converter::parseID_Command(const std::string& xml, std::string& tcSaveFilename) {
  const boost::shared_ptr<XML_Element> root = parseRoot(xml);
  expectElementName(root, "id", __PRETTY_FUNCTION__);
  // Optional, so it is looked up without requireAttribute; when it is absent the caller's old
  // value is replaced by "".
  tcSaveFilename = findAttributeValue(root->getAttributes(), "tcSaveFilename");
}

void PellixTC_XML_Converter::parseRunTestCommand(const std::string& xml, std::string& tcLoadFilename,
                                                 std::string& test, std::string& device, TestParameters& parameters) {
  const std::string context = __PRETTY_FUNCTION__;
  const boost::shared_ptr<XML_Element> root = parseRoot(xml);
  expectElementName(root, "runTest", context);
  XML_Element::AttributeList attributes = root->getAttributes();
  // The order of these calls decides which attribute is named when several are missing.
  tcLoadFilename = requireAttribute(attributes, "tcLoadFilename", context);
  test = requireAttribute(attributes, "test", context);
  device = requireAttribute(attributes, "device", context);
  // Runs only once the required attributes have been removed; otherwise they would become
  // parameters as well. With loops="5" left over, the parameter "loops" gets the value "5".
  for (const XML_Element::AttributeList::value_type& attribute : attributes)
    parameters.addParameter(testAlgorithmNameSpace, attribute.first,
                            boost::shared_ptr<TestParameterContent>(new TestParameterValue(attribute.second)));
}

void PellixTC_XML_Converter::parseRunDiagnosisCommand(const std::string& xml, std::string& tcLoadFilename,
                                                      std::string& device, std::string& component) {
  const std::string context = __PRETTY_FUNCTION__;
  const boost::shared_ptr<XML_Element> root = parseRoot(xml);
  expectElementName(root, "runDiagnosis", context);
  XML_Element::AttributeList attributes = root->getAttributes();
  tcLoadFilename = requireAttribute(attributes, "tcLoadFilename", context);
  device = requireAttribute(attributes, "device", context);
  component = requireAttribute(attributes, "component", context);
}

void PellixTC_XML_Converter::parseDeviceActionCommand(const std::string& xml, std::string& tcLoadFilename,
                                                      std::string& device, std::string& subDevice,
                                                      std::string& action) {
  const std::string context = __PRETTY_FUNCTION__;
  const boost::shared_ptr<XML_Element> root = parseRoot(xml);
  expectElementName(root, "deviceAction", context);
  XML_Element::AttributeList attributes = root->getAttributes();
  tcLoadFilename = requireAttribute(attributes, "tcLoadFilename", context);
  device = requireAttribute(attributes, "device", context);
  subDevice = requireAttribute(attributes, "subDevice", context);
  const XML_Element::ElementList children = root->getChildren();
  // Checked after the attributes, so a missing attribute is reported first. It also guards front()
  // below, which needs a child to exist.
  if (children.size() != 1)
    throw std::invalid_argument(context + ": deviceAction tag should have one child tag, but instead has " +
                                std::to_string(children.size()));
  // The action is the child's tag name: <blink/> gives "blink". The child's own attributes are not
  // read.
  action = children.front()->getName();
}

void PellixTC_XML_Converter::parseDiagRunBeginCommand(const std::string& expectedRootName, const std::string& xml,
                                                      std::string& tcLoadFilename, std::vector<std::string>& devices) {
  const std::string context = __PRETTY_FUNCTION__;
  const boost::shared_ptr<XML_Element> root = parseRoot(xml);
  expectElementName(root, expectedRootName, context);
  const XML_Element::ElementList children = root->getChildren();
  // Has to come before front(), which is undefined on an empty list. Only the first child is
  // looked at; further children of the root are ignored.
  if (children.empty()) throw std::out_of_range(context + ": the " + expectedRootName + " element has no child");
  expectElementName(children.front(), "diagRun", context);
  const XML_Element::ElementList tests = children.front()->getChildren();
  if (tests.empty()) throw std::out_of_range(context + ": the diagRun element has no child");
  // The set does the sorting and drops duplicates. Being local, it also keeps the caller's devices
  // unchanged if a later entry throws.
  std::set<std::string> found;
  for (const boost::shared_ptr<XML_Element>& test : tests) findSelfTest(test, found, tcLoadFilename);
  // Replaces the earlier contents. Without any self test in the run, devices ends up empty while
  // tcLoadFilename keeps the value it came with.
  devices.assign(found.begin(), found.end());
}

std::string PellixTC_XML_Converter::getComponentName(const std::string& xml) {
  const boost::shared_ptr<XML_Element> root = parseRoot(xml);
  return root ? findAttributeValue(root->getAttributes(), "component") : std::string();
}
