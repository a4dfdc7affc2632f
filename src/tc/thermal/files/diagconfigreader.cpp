/*
 * Parses the configuration file on first use and answers from the result: whether the root has a
 * factory child, and the debug level that a tc child gives a component.
 */
#include "tc/thermal/files/diagconfigreader.h"

#include <stdexcept>

#include <boost/lexical_cast.hpp>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/xml/xmlparser.h"

DiagConfigFileReader::DiagConfigFileReader(const boost::shared_ptr<TextFileAccessor>& file) : file_(file) {
  if (!file_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid TextFileAccessor pointer in DiagConfigFileReader ctor.");
}

void DiagConfigFileReader::parseFile() {
  if (parsed_) return;
  if (!file_->exists())
    throw std::invalid_argument("DiagConfigFileReader::parseFile(): File does not exist: " + file_->getFileName());
  XML_ParserStub parser;
  boost::shared_ptr<XML_Element> root = parser.parseString(file_->readContents());
  bool factory = false;
  for (const auto& child : root->getChildren()) factory = factory || child->getName() == "factory";
  // The members are set only once the whole read has succeeded, and the flag last, so a failed
  // read leaves nothing behind.
  root_ = root;
  factoryMode_ = factory;
  parsed_ = true;
}

bool DiagConfigFileReader::isFactoryMode() {
  parseFile();
  return factoryMode_;
}

std::uint16_t DiagConfigFileReader::getDebugLevel(std::string componentName) {
  parseFile();
  for (const auto& child : root_->getChildren()) {
    if (child->getName() != "tc") continue;
    const XML_Element::AttributeList attributes = child->getAttributes();
    if (findAttributeValue(attributes, "name") != componentName) continue;
    std::uint16_t level = 0;
    try {
      level = boost::lexical_cast<std::uint16_t>(findAttributeValue(attributes, "debug"));
    } catch (const boost::bad_lexical_cast&) {
      level = 0;
    }
    // A level above 3 counts as none and is not cut to 3: 2 gives 2, 4 gives 0. The first matching
    // child decides, even when its value cannot be read.
    return level > 3 ? 0 : level;
  }
  return 0;
}
