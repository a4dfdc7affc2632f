// The one well-formedness check of the agent's replies in the tests: an independent, strict XML 1.0
// parser (libxml2, no recovery, no network) reads the text. Our own parser is lenient where the files
// it reads need it, so it cannot be the judge of what the front end can read.
#pragma once

#include <libxml/parser.h>

#include <string>

namespace testsupport {

// Empty when the text is one well-formed XML document, else the parser's first complaint.
inline std::string wellFormedProblem(const std::string& text) {
  std::string problem;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return "no parser context";
  xmlDocPtr document = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "reply.xml", nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr || context->wellFormed == 0) {
    const xmlError* error = xmlCtxtGetLastError(context);
    problem = error != nullptr && error->message != nullptr ? error->message : "not well-formed";
    if (problem.empty()) problem = "not well-formed";
  }
  if (document != nullptr) xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return problem;
}

}  // namespace testsupport
