// Full XPath over libxml2, for the few queries the system's own path language cannot express. The
// library is loaded through the platform's loader on the first call, not at every program's start: most
// runs never ask such a query.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <list>
#include <string>

namespace slt {

// Throws std::runtime_error "failed to read the .xml file" for text that is not well-formed, and the
// loader's complaint when the library cannot be loaded.
xmlDocPtr parseXmlString(const std::string& text);
xmlXPathContextPtr newXPathContext(xmlDocPtr document);
// Deep copies of the selected elements in document order; the caller frees them with freeNode.
std::list<xmlNodePtr> evaluateXPath(const std::string& expression, xmlDocPtr document);
std::string getNodeAttribute(const std::string& name, xmlNodePtr element);
void freeDocument(xmlDocPtr document);
void freeNode(xmlNodePtr node);
void freeXPathContext(xmlXPathContextPtr context);

}  // namespace slt
