// The message catalogs the descriptor tests render with: the shipped one, and a small one of their own.
#pragma once

#include <memory>
#include <string>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/files/datachecksums.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "testsupport.h"

namespace thermaltest {

const char* const catalogLanguages[] = {"en", "de", "es", "fr", "it", "ja", "zh"};

class Catalog {
 public:
  // The shipped catalog.
  Catalog()
      : file_(std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_UserMessages.xml"),
        stringifier_(file_, thermalbench_UserMessagesChecksum) {
    stringifier_.setLanguage("en");
  }
  // A catalog of the given <msg> elements.
  explicit Catalog(const std::string& messages)
      : dir_(new testsupport::TempDir("thermaldescriptors")),
        file_(written(dir_->path + "/messages.xml", "<userMessages>" + messages + "</userMessages>")),
        stringifier_(file_, computeTextChecksum(testsupport::readTextFile(file_.getFileName()))) {
    stringifier_.setLanguage("en");
  }
  UserMessageStringifierImpl& stringifier() { return stringifier_; }
  std::string text(const UserMessage& message) const { return stringifier_.getString(message); }

 private:
  static std::string written(const std::string& path, const std::string& text) {
    testsupport::writeTextFile(path, text);
    return path;
  }
  std::unique_ptr<testsupport::TempDir> dir_;
  TextFileAccessor file_;
  UserMessageStringifierImpl stringifier_;
};

}  // namespace thermaltest
