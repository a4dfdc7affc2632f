// Hostile text for the xml:: parser: both modes, then writing, copying, querying and comparing whatever
// was built. Errors are expected; crashes, leaks and hangs are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml/xmlcompare.h"
#include "common/xml/xmldocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Judged in blocks that read a byte past each: none may read past the input's end.
  (void)xml::isTagPerLineText(std::string_view(reinterpret_cast<const char*>(data), size));
  // The whole-text check has a scan of its own.
  (void)xml::parsesStrictlyAndWhole(text);
  for (bool strict : {true, false}) {
    xml::XmlDocument document("fuzz.xml");
    bool parsed = true;
    try {
      document.parseString(text, strict);
    } catch (const xml::XmlParsingError& error) {
      (void)error.lineText.size();
      parsed = false;
    }
    // Whatever was built before an error must be sound.
    std::string written = document.toString();
    xml::XmlDocument copy(document);
    if (copy.toString() != written) __builtin_trap();
    (void)document.selectElements("*", true);
    (void)document.getValue("*/@name", "");
    try {
      (void)document.selectElements("*[@name='a' $value='b']", true);
    } catch (const xml::XmlParsingError&) {
      __builtin_trap();  // a fixed, well-formed predicate never fails
    }
    try {
      xml::XmlDocument again;
      again.parseString(written, strict);
    } catch (const xml::XmlParsingError&) {
      if (strict && parsed) __builtin_trap();  // what a strict parse took, written, reads back strictly
    }
    xml::XmlDocument left(document), right(document);
    try {
      (void)compareXmlElements(left, right);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
