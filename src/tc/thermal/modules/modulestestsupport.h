// An events table for the modules' tests, read from a file of the given text.
#pragma once

#include <string>

#include "platform/files/fs.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/textchecksum.h"
#include "testsupport.h"

namespace thermaltest {

class Events {
 public:
  Events(const std::string& directory, const std::string& text)
      : file_(written(platform::joinPath(directory, "events.xml"), text)), table_(file_, computeTextChecksum(text)) {}
  EventTableImpl& table() { return table_; }

 private:
  static std::string written(const std::string& path, const std::string& text) {
    testsupport::writeTextFile(path, text);
    return path;
  }
  TextFileAccessor file_;
  EventTableImpl table_;
};

}  // namespace thermaltest
