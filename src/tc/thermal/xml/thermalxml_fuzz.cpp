// libFuzzer target for the component's parser and path language: the input's first line is a path, the
// rest the XML text. A refusal must be an XML_ParsingError (the path's an invalid-argument error); a
// tree that parsed must write out as a text this parser reads again, and every path over it must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/xml/xmlparser.h"
#include "tc/thermal/xml/xpath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string path = newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string text = newline == std::string::npos ? input : input.substr(newline + 1);
  XML_ParserStub parser;
  boost::shared_ptr<XML_Element> root;
  try {
    root = parser.parseString(text);
  } catch (const err::XML_ParsingError&) {
    return 0;
  }
  try {
    std::ostringstream written;
    root->write(written);
    if (!root->getName().empty()) parser.parseString(written.str());
  } catch (...) {
    std::abort();
  }
  try {
    Utility::XML::selectElements(root, path);
    Optional<std::string> value = Utility::XML::selectValue(root, path);
    if (value.isValid()) static_cast<void>(value.value().size());
  } catch (const err::SoftwareInvalidArgument&) {
  }
  return 0;
}
