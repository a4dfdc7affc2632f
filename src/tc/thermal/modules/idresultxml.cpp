#include "tc/thermal/modules/idresultxml.h"

#include <stdexcept>
#include <vector>

#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/catalog/testxmlifier.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/descriptors/propertydescriptors.h"
#include "tc/thermal/discovery/diagnosability.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

std::vector<std::string> pathParts(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

void describe(const PropertyDescriptorManager& properties, const std::string& part, XML_Element& element) {
  const PropertyName name(part);
  element.setAttribute("name", part);
  element.setAttribute("caption", properties.getCaption(name));
  if (properties.isTechDetail(name)) element.setAttribute("techDetail", "1");
  if (properties.isHexData(name)) element.setAttribute("hexData", "1");
}

std::string checkedName(const boost::shared_ptr<XML_Element>& element, const std::string& operation) {
  if (!element) throw std::invalid_argument(operation + " has a null deviceElementPtr parameter");
  const std::string name = findAttributeValue(element->getAttributes(), "name");
  if (name.empty()) throw std::invalid_argument(operation + " has an unnamed deviceElementPtr parameter");
  return name;
}

boost::shared_ptr<XML_Element> addInterface(XML_Element& element, const std::string& name, const char* role) {
  const boost::shared_ptr<XML_Element> interface = element.addChild("interface");
  interface->setAttribute("name", name);
  interface->setAttribute("role", role);
  return interface;
}

}  // namespace

boost::shared_ptr<XML_Element> PellixTC_DeviceXMLifier::addDeviceToID_Result(
    const DiscoveredDevice& device, const boost::shared_ptr<XML_Element>& parent) {
  if (!parent)
    throw std::invalid_argument("PellixTC_DeviceXMLifier::addDeviceToID_Result has a null idResultElementPtr parameter");
  const boost::shared_ptr<XML_Element> element = parent->addChild("device");
  const std::string deviceCaption = devices_.getCaption(device);
  element->setAttribute("class", DeviceType::toString(device.getType()));
  element->setAttribute("name", device.getIdentifier());
  element->setAttribute("caption", deviceCaption);
  element->setAttribute("description", devices_.getDescription(device));
  element->setAttribute("diagnosable", diagnosability_.isDiagnosable(device) ? "1" : "0");
  for (const Property& property : device.getProperties()) {
    const std::vector<std::string> parts = pathParts(property.getName());
    // A name of slashes alone names nothing to write.
    if (parts.empty()) continue;
    boost::shared_ptr<XML_Element> holder = element;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      boost::shared_ptr<XML_Element> structure;
      for (const boost::shared_ptr<XML_Element>& child : holder->getChildren())
        if (child->getName() == "structure" && findAttributeValue(child->getAttributes(), "name") == parts[i]) {
          structure = child;
          break;
        }
      if (!structure) {
        structure = holder->addChild("structure");
        describe(properties_, parts[i], *structure);
      }
      holder = structure;
    }
    const boost::shared_ptr<XML_Element> written = holder->addChild("property");
    describe(properties_, parts.back(), *written);
    written->setAttribute("value", property.getValue());
    const std::string propertyCaption = findAttributeValue(written->getAttributes(), "caption");
    for (const EventStatus& event : property.getEventStatuses())
      events_.appendEvent(event << (UserMessage(828) % deviceCaption) << (UserMessage(157) % propertyCaption), holder);
  }
  return element;
}

boost::shared_ptr<XML_Element> PellixTC_AssociationXMLifier::addInterfaceToChildDevice(
    const std::string& parent, const boost::shared_ptr<XML_Element>& element) {
  const std::string child = checkedName(element, "PellixTC_AssociationXMLifier::addInterfaceToChildDevice");
  return addInterface(*element, parent + child + "Association", "child");
}

boost::shared_ptr<XML_Element> PellixTC_AssociationXMLifier::addInterfaceToParentDevice(
    const std::string& child, const boost::shared_ptr<XML_Element>& element) {
  const std::string parent = checkedName(element, "PellixTC_AssociationXMLifier::addInterfaceToParentDevice");
  return addInterface(*element, parent + child + "Association", "parent");
}

boost::shared_ptr<XML_Element> PellixTC_AssociationXMLifier::addParentPropertyToDevice(
    const DiscoveredDevice& parent, const boost::shared_ptr<XML_Element>& element) {
  if (!element)
    throw std::invalid_argument(
        "PellixTC_AssociationXMLifier::addParentPropertyToDevice has a null deviceElementPtr parameter");
  const std::string base = DeviceType::toString(parent.getType()) + "Parent";
  const std::string caption = properties_.getCaption(PropertyName(base));
  const std::string value = devices_.getCaption(parent) + " - " + devices_.getDescription(parent);
  const std::string suffix = std::to_string(parentPropertyCounters_[base]++);
  const boost::shared_ptr<XML_Element> property = element->addChild("property");
  property->setAttribute("name", base + suffix);
  property->setAttribute("caption", caption);
  property->setAttribute("value", value);
  return property;
}

void PellixTC_ID_ResultXMLifier::addID_ResultContent(const boost::shared_ptr<XML_Element>& idResult) {
  if (!idResult)
    throw std::invalid_argument("PellixTC_ID_ResultXMLifier::addID_ResultContent has a null idResultElementPtr parameter");
  associationXMLifier_.beginResult();
  for (const std::string& identifier : repository_.getDeviceIdentifiers()) {
    const DiscoveredDevice device = repository_.getDiscoveredDevice(identifier);
    const boost::shared_ptr<XML_Element> element = deviceXMLifier_.addDeviceToID_Result(device, idResult);
    for (const std::string& child : repository_.getChildren(identifier))
      associationXMLifier_.addInterfaceToParentDevice(child, element);
    for (const std::string& parent : repository_.getParents(identifier)) {
      associationXMLifier_.addInterfaceToChildDevice(parent, element);
      associationXMLifier_.addParentPropertyToDevice(repository_.getDiscoveredDevice(parent), element);
    }
    const std::vector<TestTemplate> templates = catalog_.getAvailableTestTemplates(device);
    for (std::size_t i = 0; i < templates.size(); ++i)
      for (std::size_t later = i + 1; later < templates.size(); ++later)
        if (templates[later].name == templates[i].name) {
          dbg::infoStream() << "PellixTC_ID_ResultXMLifier::addID_ResultContent(): Found duplicate TestTemplate "
                            << templates[i].name << std::endl;
          break;
        }
    for (const TestTemplate& testTemplate : templates) {
      ValueTransformingTestParametersVisitor visitor{ParameterValueTransformer(AvailableTestParameterValueTransformer(device))};
      const TestParameters parameters = testTemplate.parameters;
      parameters.accept(visitor);
      testXMLifier_.addAvailableTestToDevice(testTemplate.name, testTemplate.flags, visitor.getResult(), element);
    }
  }
}

std::string AvailableTestParameterValueTransformer::operator()(const std::string& value) const {
  const std::string function = "AvailableTestParameterValueTransformer::operator(): value <";
  if (value.empty()) throw std::invalid_argument(function + "> is empty");
  if (value[0] == '$') return device_.getPropertyValue(value.substr(1));
  if (value[0] == '=') return value.substr(1);
  throw std::invalid_argument(function + value + "> does not begin with '$' or '='");
}
