// Full XPath over libxml2, for the few queries the system's own path language cannot express.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <list>
#include <string>

namespace slt {

// Throws std::runtime_error "failed to read the .xml file" for text that is not well-formed.
xmlDocPtr parseXmlString(const std::string& text);
xmlXPathContextPtr newXPathContext(xmlDocPtr document);
// Deep copies of the selected elements in document order; the caller frees them with xmlFreeNode.
std::list<xmlNodePtr> evaluateXPath(const std::string& expression, xmlDocPtr document);
std::string getNodeAttribute(const std::string& name, xmlNodePtr element);

}  // namespace slt
