// XML helpers shared by the test programs that link the common library.
#pragma once

#include <string>

#include "common/xml/xmldocument.h"

namespace testsupport {

// The element the text holds; the parser's exception when it holds none.
inline xml::XmlElement parseElement(const std::string& text) {
  xml::XmlElement element;
  element.parseString(text);
  return element;
}

}  // namespace testsupport
