// Device types and an in-memory file for the repository tests and fuzzer.
#pragma once

#include <string>

#include "tc/thermal/base/fileaccessors.h"

namespace {

const int fanType = 7;     // fanSlot
const int powerType = 27;  // powerSlot
const int otherType = 12;  // hardDrive

// A file whose contents live in memory; the name is only reported.
class MemoryFile : public TextFileAccessor {
 public:
  explicit MemoryFile(const std::string& name, const std::string& contents = "")
      : TextFileAccessor(name), contents_(contents) {}
  void writeContents(const std::string& contents) override { contents_ = contents; }
  std::string readContents() const override { return contents_; }
  bool exists() const override { return true; }
  const std::string& contents() const { return contents_; }

 private:
  std::string contents_;
};

}  // namespace
