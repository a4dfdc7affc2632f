#pragma once

#include <string>

#include "common/text/stringutils.h"
#include "common/xml/xmldocument.h"

namespace xml {

// A command's attribute as the test components read it: their model matches names in any letter case,
// and a name given again in another case takes the later value, so a runTest that spells "Device" or
// "TEST" names its device and test there.
inline const std::string* findAttributeValueAnyCase(const XmlTagObject& element, const std::string& name) {
  const std::string* found = nullptr;
  for (auto it = element.attributeBegin(); it != element.attributeEnd(); ++it)
    if (compareStringsNoCase(it->getName(), name, 0) == 0) found = &it->value;
  return found;
}

inline std::string getAttributeAnyCase(const XmlTagObject& element, const std::string& name,
                                       const std::string& defaultValue = std::string()) {
  const std::string* value = findAttributeValueAnyCase(element, name);
  return value ? *value : defaultValue;
}

}  // namespace xml
