// A component library for the survey tests: it answers an identification or a catalog with the text of
// a file that the test wrote, so a test decides every device, structure and string the survey sees.
// The file is "<component>.id.xml" or "<component>.catalog.xml" in the folder SURVEYFIXTURE_DIR; without
// it the answer is one plain device. A file holding just "CRASH" makes the host process die.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixturecomponent.h"

namespace {

using fixturecomponent::contains;
using fixturecomponent::keep;

std::string attribute(const char* command, const char* name) {
  const std::string text = command;
  const std::string key = std::string(" ") + name + "=\"";
  const std::size_t start = text.find(key);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find('"', start + key.size());
  return text.substr(start + key.size(), end - start - key.size());
}

std::string answerFile(const std::string& component, const char* kind) {
  const char* dir = std::getenv("SURVEYFIXTURE_DIR");
  if (dir == nullptr) return {};
  std::ifstream in(std::string(dir) + "/" + component + "." + kind + ".xml", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* answer(const char* command, const char* kind, const char* fallback) {
  std::string text = answerFile(attribute(command, "component"), kind);
  if (text.rfind("CRASH", 0) == 0) std::abort();
  return keep(text.empty() ? fallback : text);
}

}  // namespace

FIXTURE_EXPORT const char* ExecuteXMLCommand(const char* command) {
  if (contains(command, "<cdmID") || contains(command, "<id"))
    return answer(command, "id", "<idResult><device name=\"plain0\" class=\"plainDevice\" caption=\"Plain device\"/></idResult>");
  if (contains(command, "<cdmCatalog") || contains(command, "<catalog"))
    return answer(command, "catalog",
                  "<catResult><device name=\"plain0\" class=\"plainDevice\"><test name=\"plainTest\"/></device></catResult>");
  return keep("");
}
