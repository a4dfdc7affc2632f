// Directory listing over the platform layer. Entries "." and ".." are returned like any other.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/config/fileutils.h"

class WindowsDir : public Dir {
 public:
  // A path ending in "*" or "/*" lists that directory; any other path lists the directory it names.
  explicit WindowsDir(const std::string& path);
  ~WindowsDir() override = default;
  bool hasNext() override;
  std::string next() override;

 private:
  std::vector<std::string> entries_;
  std::size_t position_ = 0;
  bool more_ = false;
};
