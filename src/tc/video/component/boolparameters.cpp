/*
 * Parses a catalog entry's XML, adds one switch element per pair to its root and returns the
 * result as new text, leaving the caller's string unchanged.
 */
#include "tc/video/component/boolparameters.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"

std::string AppendBoolParameters(const std::string& entry, const std::vector<std::pair<const char*, const char*>>& switches) {
  XmlObject element;
  element.parseXml(entry);
  for (const auto& [name, caption] : switches) {
    XmlObject child;
    child.setName("parameter");
    // The name is written as given; only the caption key is translated.
    child.setStringAttribute("name", name);
    child.setStringAttribute("caption", getLocalizedString(caption));
    child.setStringAttribute("description", getLocalizedString(caption));
    child.setStringAttribute("type", "bool");
    child.setStringAttribute("defaultValue", "0");
    element.addChild(child);
  }
  return element.toString();
}
