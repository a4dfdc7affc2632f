/*
 * Saves a repository as XML, loads it back into a new one, and works out the path such a file is
 * written to or read from. Saving walks the devices in repository order and puts each one's child
 * links right after it; loading therefore adds all devices first and links them in a second pass.
 * Property values pass through the two process-wide marker lists on loading, so
 * learnMarkerTranslations() has to run before a load that should recognise translated markers.
 */
#include "tc/thermal/repository/repositoryfile.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/xml/xmlparser.h"

std::vector<std::string> notAvailableValueTranslations = {"(Not Available)"};
std::vector<std::string> invalidValueTranslations = {"(Invalid)"};

namespace {

// Compares whole texts exactly: "(not available)" is not the marker "(Not Available)" and stays an
// ordinary value.
bool isOneOf(const std::string& value, const std::vector<std::string>& texts) {
  return std::find(texts.begin(), texts.end(), value) != texts.end();
}

// A marker saved in any language reads as this process's marker.
std::string loadedValue(const std::string& value) {
  if (isOneOf(value, notAvailableValueTranslations)) return notAvailableValueText;
  if (isOneOf(value, invalidValueTranslations)) return invalidValueText;
  return value;
}

}  // namespace

void learnMarkerTranslations(UserMessageStringifier& stringifier, const std::string& currentLanguage) {
  // Built aside and swapped in at the end, so an exception on the way leaves the old lists in use.
  // The untranslated markers go in first and are recognised whatever the catalog holds; a text
  // listed twice makes no difference to the search.
  std::vector<std::string> notAvailable = {"(Not Available)"}, invalid = {"(Invalid)"};
  for (const char* language : {"en", "de", "es", "fr", "it", "ja", "zh"}) {
    stringifier.setLanguage(language);
    notAvailable.push_back(stringifier.getString(UserMessage(151)));
    invalid.push_back(stringifier.getString(UserMessage(1833)));
  }
  stringifier.setLanguage(currentLanguage);
  notAvailableValueTranslations.swap(notAvailable);
  invalidValueTranslations.swap(invalid);
}

void XML_DiscoveryRepositoryDataSource::saveRepository(const DiscoveryRepository& repository, TextFileAccessor& file) {
  XML_ElementStub root("discoveredDevices");
  for (const std::string& identifier : repository.getDeviceIdentifiers()) {
    const DiscoveredDevice device = repository.getDiscoveredDevice(identifier);
    const boost::shared_ptr<XML_Element> element = root.addChild("device");
    element->setAttribute("id", identifier);
    element->setAttribute("type", DeviceType::toString(device.getType()));
    for (const Property& property : device.getProperties()) {
      const boost::shared_ptr<XML_Element> child = element->addChild("property");
      child->setAttribute("name", property.getName());
      child->appendText(property.getValue());
    }
    // Only the child side is written, as each link is in both lists. A loaded device's parents
    // therefore come in the order the parents stand in the file, which can differ from the order
    // of the original associate() calls.
    for (const std::string& child : repository.getChildren(identifier)) {
      const boost::shared_ptr<XML_Element> association = root.addChild("association");
      association->setAttribute("parent", identifier);
      association->setAttribute("child", child);
    }
  }
  // The whole text is built before the file is touched, so an error while reading the repository
  // or building the XML leaves the file's old contents.
  std::ostringstream text;
  root.write(text);
  file.writeContents(text.str());
}

boost::shared_ptr<DiscoveryRepositoryImpl> XML_DiscoveryRepositoryDataSource::loadRepository(TextFileAccessor& file) {
  const std::string context =
      "XML_DiscoveryRepositoryDataSource::loadRepository(), reading file '" + file.getFileName() + "'";
  boost::shared_ptr<DiscoveryRepositoryImpl> repository(new DiscoveryRepositoryImpl);
  XML_ParserStub parser;
  const boost::shared_ptr<XML_Element> root = parser.parseFile(file, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false);
  if (root->getName() != "discoveredDevices")
    throw std::domain_error(context + ": file contains XML with incorrect root element");
  const XML_Element::ElementList children = root->getChildren();
  for (const boost::shared_ptr<XML_Element>& element : children) {
    // Elements of other names are passed over here, associations included; those wait for the
    // second pass.
    if (element->getName() != "device") continue;
    const XML_Element::AttributeList attributes = element->getAttributes();
    const DeviceType type = DeviceType::fromString(findAttributeValue(attributes, "type"));
    std::vector<Property> properties;
    for (const boost::shared_ptr<XML_Element>& child : element->getChildren())
      if (child->getName() == "property")
        properties.emplace_back(findAttributeValue(child->getAttributes(), "name"), loadedValue(child->getText()));
    repository->addDiscoveredDevice(DiscoveredDevice(findAttributeValue(attributes, "id"), type, properties));
  }
  // associate() refuses a device not yet held, and a link may stand in the file before its child's
  // device, so this pass runs only once all devices are in.
  for (const boost::shared_ptr<XML_Element>& element : children)
    if (element->getName() == "association")
      repository->associate(findAttributeValue(element->getAttributes(), "parent"),
                            findAttributeValue(element->getAttributes(), "child"));
  return repository;
}

std::string repositoryFilePath(const std::string& fileName, const std::string& context) {
  // The backslash is refused even where it is not the platform's separator, so the same names are
  // accepted on every system.
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find(platform::pathSeparator) != std::string::npos || fileName.find('\\') != std::string::npos)
    throw std::invalid_argument(context + ": the repository file name '" + fileName +
                                "' is not a plain file name");
  return platform::joinPath(platform::currentWriteDirectory(), fileName);
}

std::string repositoryLoadPath(const std::string& fileName, const std::string& context) {
  repositoryFilePath(fileName, context);  // refuses a name that is not a plain file name
  return writtenOrShippedFile(fileName);
}
