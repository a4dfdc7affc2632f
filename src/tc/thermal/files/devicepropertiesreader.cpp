/*
 * Answers which properties and tests one test component has for a device type and product, from an
 * XML list parsed on the first query and then kept in memory. A query runs the load, which learns
 * the factory mode, parses the file, and walks the named component's devices down to their
 * products; the entries land in a map of device types, each holding a map of products. The mode
 * must be known before any entry is read, as it decides which attribute selects a property.
 * Malformed entries raise std::domain_error, and a missing file std::invalid_argument.
 */
#include "tc/thermal/files/devicepropertiesreader.h"

#include <stdexcept>

#include <boost/format.hpp>

#include "tc/thermal/base/devicetype.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/files/scrambledform.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

const char* const className = "DevicePropertiesAndTestsFileReader";
const char* const fileTitle = "DevicePropertiesAndTests.xml";

// The name checked as a property name, its refusal as the list's own error.
std::string validName(const std::string& name, const char* context) {
  // A bad name becomes std::domain_error like the other format errors here, which keeps it apart
  // from the std::invalid_argument that readFile throws for a missing file.
  try {
    validatePropertyName(name, context);
  } catch (const std::invalid_argument& e) {
    throw std::domain_error(e.what());
  }
  return name;
}

}  // namespace

DevicePropertiesAndTestsFileReader::DevicePropertiesAndTestsFileReader(
    const boost::shared_ptr<TextFileAccessor>& file, const boost::shared_ptr<DiagConfigFileReader>& configuration,
    const std::string& componentName)
    : file_(file), configuration_(configuration), componentName_(componentName) {
  // Both pointers are used unchecked later on, so a null one is refused here.
  if (!file_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid TextFileAccessor pointer in DevicePropertiesAndTestsFileReader ctor.");
  if (!configuration_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid DiagConfigFileReader pointer in DevicePropertiesAndTestsFileReader ctor.");
}

void DevicePropertiesAndTestsFileReader::checkTagName(const std::string& method, const std::string& expected,
                                                      const std::string& found) const {
  if (expected == found) return;
  throw std::domain_error((boost::format("%1%::%2%: %3% format invalid: expected tag ( %4% ) but found ( %5% ).") %
                           className % method % fileTitle % expected % found)
                              .str());
}

std::string DevicePropertiesAndTestsFileReader::getRequiredAttribute(const XML_Element& element,
                                                                     const std::string& name) const {
  const XML_Element::AttributeList attributes = element.getAttributes();
  const auto found = findAttribute(attributes, name);
  // Only an absent attribute is refused; one that is present but empty is returned as it is.
  if (found != attributes.end()) return found->second;
  throw std::domain_error((boost::format("%1%::%2%: %3% format invalid: element ( %4% ) missing attribute ( %5% ).") %
                           className % "DevicePropertiesAndTestsFileReader::getRequiredAttribute" % fileTitle %
                           element.getName() % name)
                              .str());
}

std::string DevicePropertiesAndTestsFileReader::readTests(const XML_Element& element) const {
  // Test names are held to the same rule as property names.
  return validName(getRequiredAttribute(element, "name"), "DevicePropertiesAndTestsFileReader::readTests");
}

PropertyEntry DevicePropertiesAndTestsFileReader::readPropertyGroup(const XML_Element& element) const {
  return PropertyEntry{validName(getRequiredAttribute(element, "name"), "DevicePropertiesAndTestsFileReader::readPropertyGroup"),
                       true};
}

PropertyEntry DevicePropertiesAndTestsFileReader::readProperty(const XML_Element& element) const {
  return PropertyEntry{validName(getRequiredAttribute(element, "name"), "DevicePropertiesAndTestsFileReader::readProperty"),
                       false};
}

bool DevicePropertiesAndTestsFileReader::readEntry(const XML_Element& element, PropertiesAndTests& into) const {
  const std::string tag = element.getName();
  if (tag == "Property") {
    // The name is checked before the selection, so a malformed one fails the read even on a
    // property that would be left out. Any value but 1 leaves it out, and an absent attribute
    // throws.
    const PropertyEntry entry = readProperty(element);
    if (getRequiredAttribute(element, factoryMode_ ? "ConfigVerify" : "Survey") == "1") into.properties.insert(entry);
  } else if (tag == "Test") {
    into.tests.insert(readTests(element));
  } else if (tag == "PropertyGroup") {
    into.properties.insert(readPropertyGroup(element));
  } else {
    return false;
  }
  return true;
}

std::pair<std::string, PropertiesAndTests> DevicePropertiesAndTestsFileReader::readProductPropertiesTests(
    const XML_Element& product) const {
  const std::string name = getRequiredAttribute(product, "name");
  PropertiesAndTests entries;
  for (const auto& child : product.getChildren()) {
    // A Product inside a Product also ends here, since readEntry knows only the three entry tags.
    if (!readEntry(*child, entries))
      throw std::domain_error((boost::format("%1%::%2%: Couldn't find tag...Found: ( %3% ) ") % className %
                               "DevicePropertiesAndTestsFileReader::readProductPropertiesTests" % child->getName())
                                  .str());
  }
  return {name, entries};
}

std::pair<std::string, DevicePropertiesAndTestsFileReader::ProductMap>
DevicePropertiesAndTestsFileReader::readDevicePropertiesTests(const XML_Element& device) const {
  const std::string type = getRequiredAttribute(device, "type");
  ProductMap products;
  PropertiesAndTests common;
  for (const auto& child : device.getChildren()) {
    if (readEntry(*child, common)) continue;
    if (child->getName() == "Product") {
      // insert keeps the first of two products with the same name.
      products.insert(readProductPropertiesTests(*child));
    } else {
      throw std::domain_error((boost::format("%1%::%2%: Couldn't find tag: ( %3% ) ") % className %
                               "DevicePropertiesAndTestsFileReader::readDevicePropertiesTests" % child->getName())
                                  .str());
    }
  }
  // Added only when the device has entries of its own, so getPropertiesAndTests has to allow for
  // the key being absent.
  if (!common.properties.empty() || !common.tests.empty()) products.emplace("common", common);
  return {type, products};
}

void DevicePropertiesAndTestsFileReader::readFile() {
  if (read_) return;
  const char* method = "DevicePropertiesAndTestsFileReader::readFile";
  factoryMode_ = configuration_->isFactoryMode();
  const std::string name = file_->getFileName();
  chooseScrambledForm(name, scrambled_);
  if (!file_->exists())
    throw std::invalid_argument("DevicePropertiesAndTestsFileReader::readFile(): File does not exist: " + name);
  XML_ParserStub parser;
  const boost::shared_ptr<XML_Element> root = parser.parseFile(*file_, XML_Parser::FILE_MUST_NOT_BE_EMPTY, scrambled_);
  checkTagName(method, "DevicePropertiesAndTestsList", root->getName());
  for (const auto& component : root->getChildren()) {
    checkTagName(method, "TestComponent", component->getName());
    // The tag is checked on every component up to the named one, and the break after it leaves
    // later siblings unchecked: a foreign tag before the component throws, one behind it goes
    // unnoticed.
    if (getRequiredAttribute(*component, "name") != componentName_) continue;
    for (const auto& device : component->getChildren()) {
      checkTagName(method, "Device", device->getName());
      devices_.insert(readDevicePropertiesTests(*device));
    }
    break;
  }
  // Set last, so that a read that threw is tried again by the next query.
  read_ = true;
}

PropertiesAndTests DevicePropertiesAndTestsFileReader::getPropertiesAndTests(const DeviceType& type,
                                                                            const std::string& product) {
  readFile();
  const auto device = devices_.find(DeviceType::toString(type));
  // An unlisted device type gives empty sets rather than an error; an unlisted product gives the
  // common entries alone.
  if (device == devices_.end()) return PropertiesAndTests();
  PropertiesAndTests result;
  const auto common = device->second.find("common");
  if (common != device->second.end()) result = common->second;
  if (!product.empty()) {
    const auto entry = device->second.find(product);
    if (entry != device->second.end()) {
      // Both are sets, so an entry named under the device and again under the product appears
      // once.
      result.properties.insert(entry->second.properties.begin(), entry->second.properties.end());
      result.tests.insert(entry->second.tests.begin(), entry->second.tests.end());
    }
  }
  return result;
}
