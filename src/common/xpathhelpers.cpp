#include "common/xpathhelpers.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <stdexcept>

namespace slt {

xmlDocPtr parseXmlString(const std::string& text) {
  xmlDocPtr document = xmlParseMemory(text.data(), static_cast<int>(text.size()));
  if (!document) throw std::runtime_error("failed to read the .xml file");
  return document;
}

xmlXPathContextPtr newXPathContext(xmlDocPtr document) {
  xmlXPathContextPtr context = xmlXPathNewContext(document);
  if (!context) throw std::runtime_error("failed to create the xpath context");
  return context;
}

std::list<xmlNodePtr> evaluateXPath(const std::string& expression, xmlDocPtr document) {
  xmlXPathContextPtr context = newXPathContext(document);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
  if (!result) {
    xmlXPathFreeContext(context);
    throw std::runtime_error("failed to evaluate xpath");
  }
  std::list<xmlNodePtr> nodes;
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = result->nodesetval->nodeTab[i];
      if (node && node->type == XML_ELEMENT_NODE) nodes.push_back(xmlCopyNode(node, 1));
    }
  }
  xmlXPathFreeContext(context);
  xmlXPathFreeObject(result);
  return nodes;
}

std::string getNodeAttribute(const std::string& name, xmlNodePtr element) {
  if (!element) return {};
  for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
    if (attr->name && name == reinterpret_cast<const char*>(attr->name)) {
      if (attr->children && attr->children->content) return reinterpret_cast<const char*>(attr->children->content);
      return {};
    }
  }
  return {};
}

}  // namespace slt
