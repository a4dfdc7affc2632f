// libFuzzer target for the configuration model's parser: the input is read as a document, as a filter
// and as a path. Parse errors are expected; anything else escaping, a crash, a leak or a broken tree is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/xml/xmlobject.h"

namespace {

// Parent links and levels hold for the whole tree.
void checkLinked(const XmlObject& node) {
  for (const XmlObject& child : node.getChildren()) {
    if (child.getParent() != &node || child.getLevel() != node.getLevel() + 1) std::abort();
    if (!child.getDeclarationAttributes().empty()) std::abort();
    checkLinked(child);
  }
}

// Names unique per level, so no path can multiply its result set.
const XmlObject& lookupTree() {
  static const XmlObject tree(
      "<root a='1'><mode surveyOnly='1'/><structure type='195'><property name='bus' value='3'/></structure>"
      "<item>Alpha</item></root>");
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  try {
    XmlObject node(input);
    checkLinked(node);
    const std::string written = node.toString();
    XmlObject copy(node);
    checkLinked(copy);
    if (copy.toString() != written) std::abort();
    XmlObject again(written);
    checkLinked(again);
    (void)again.toString();
  } catch (const std::runtime_error&) {
  }

  const XmlObject& tree = lookupTree();
  try {
    (void)tree.matchesFilter(input);
  } catch (const std::runtime_error&) {
  }
  try {
    (void)tree.selectNodes(input, "");
    (void)tree.getValue(input, "default");
  } catch (const std::runtime_error&) {
  }
  try {
    const std::string quoted = quotePathValue(input);
    // A quoted value is always a well-formed literal.
    (void)tree.selectNodes("structure", "@type=" + quoted);
    (void)tree.getValue("structure[$bus=" + quoted + "]/@type", "");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
