// A message catalog of a few words, for the tests of code that reads a word another part wrote through
// the translator. Catalogs are read from the current directory: the object makes `<base>.<language>.xml`
// in a folder of its own and works there while it lives; at its end the translator is off and the
// current directory as it was.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "testsupport.h"

namespace testsupport {

class WordCatalog {
 public:
  WordCatalog(const std::string& base, const std::string& language,
              const std::vector<std::pair<std::string, std::string>>& words)
      : base_(base), language_(language), dir_("wordcatalog"), saved_(platform::currentDirectory()) {
    std::string text = "<strings>";
    for (const auto& [key, value] : words)
      text += "<string><key>" + key + "</key><value>" + value + "</value></string>";
    writeTextFile(dir_.file(base + "." + language + ".xml"), text + "</strings>");
    entered = platform::changeDirectory(dir_.path);
  }
  ~WordCatalog() {
    translator_testing::deactivateLocalization();
    platform::changeDirectory(saved_);
  }
  WordCatalog(const WordCatalog&) = delete;
  WordCatalog& operator=(const WordCatalog&) = delete;

  // The translator on in the catalog's language, the catalog loaded (again after a deactivation).
  void load() const {
    initLocalization(language_);
    loadStringTable(base_);
  }

  bool entered = false;

 private:
  std::string base_;
  std::string language_;
  TempDir dir_;
  std::string saved_;
};

}  // namespace testsupport
