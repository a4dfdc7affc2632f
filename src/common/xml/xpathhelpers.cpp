#include "common/xml/xpathhelpers.h"

#include <mutex>
#include <stdexcept>

#include "platform/process/library.h"

namespace slt {
namespace {

// The eight library functions the queries use, found by name once.
struct LibXml {
  xmlDocPtr (*parseMemory)(const char*, int) = nullptr;
  xmlXPathContextPtr (*newContext)(xmlDocPtr) = nullptr;
  xmlXPathObjectPtr (*evalExpression)(const xmlChar*, xmlXPathContextPtr) = nullptr;
  xmlNodePtr (*copyNode)(xmlNodePtr, int) = nullptr;
  void (*freeContext)(xmlXPathContextPtr) = nullptr;
  void (*freeObject)(xmlXPathObjectPtr) = nullptr;
  void (*freeDoc)(xmlDocPtr) = nullptr;
  void (*freeNode)(xmlNodePtr) = nullptr;
  std::string error;
};

template <typename Function>
void bind(platform::LibraryHandle library, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(platform::librarySymbol(library, name));
  if (function == nullptr && error.empty()) error = std::string("libxml2 has no function ") + name;
}

const LibXml& libxml() {
  static LibXml functions;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    unsigned long code = 0;
    platform::LibraryHandle library = platform::openLibrary("libxml2.so.2", &code);
    if (library == nullptr) {
      functions.error = "failed to load libxml2.so.2 (error " + std::to_string(code) + ")";
      return;
    }
    bind(library, "xmlParseMemory", functions.parseMemory, functions.error);
    bind(library, "xmlXPathNewContext", functions.newContext, functions.error);
    bind(library, "xmlXPathEvalExpression", functions.evalExpression, functions.error);
    bind(library, "xmlCopyNode", functions.copyNode, functions.error);
    bind(library, "xmlXPathFreeContext", functions.freeContext, functions.error);
    bind(library, "xmlXPathFreeObject", functions.freeObject, functions.error);
    bind(library, "xmlFreeDoc", functions.freeDoc, functions.error);
    bind(library, "xmlFreeNode", functions.freeNode, functions.error);
  });
  if (!functions.error.empty()) throw std::runtime_error(functions.error);
  return functions;
}

}  // namespace

xmlDocPtr parseXmlString(const std::string& text) {
  xmlDocPtr document = libxml().parseMemory(text.data(), static_cast<int>(text.size()));
  if (!document) throw std::runtime_error("failed to read the .xml file");
  return document;
}

xmlXPathContextPtr newXPathContext(xmlDocPtr document) {
  xmlXPathContextPtr context = libxml().newContext(document);
  if (!context) throw std::runtime_error("failed to create the xpath context");
  return context;
}

std::list<xmlNodePtr> evaluateXPath(const std::string& expression, xmlDocPtr document) {
  const LibXml& lib = libxml();
  xmlXPathContextPtr context = newXPathContext(document);
  xmlXPathObjectPtr result = lib.evalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
  if (!result) {
    lib.freeContext(context);
    throw std::runtime_error("failed to evaluate xpath");
  }
  std::list<xmlNodePtr> nodes;
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = result->nodesetval->nodeTab[i];
      if (node && node->type == XML_ELEMENT_NODE) nodes.push_back(lib.copyNode(node, 1));
    }
  }
  lib.freeContext(context);
  lib.freeObject(result);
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

void freeDocument(xmlDocPtr document) {
  if (document) libxml().freeDoc(document);
}

void freeNode(xmlNodePtr node) {
  if (node) libxml().freeNode(node);
}

void freeXPathContext(xmlXPathContextPtr context) {
  if (context) libxml().freeContext(context);
}

}  // namespace slt
