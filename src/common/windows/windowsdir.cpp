#include "common/windows/windowsdir.h"

#include <fnmatch.h>

#include "platform/fs.h"

WindowsDir::WindowsDir(const std::string& path) {
  std::string directory = path;
  std::string pattern = "*";
  if (!directory.empty() && directory.back() == '*') {
    auto slash = directory.rfind('/');
    pattern = slash == std::string::npos ? directory : directory.substr(slash + 1);
    directory = slash == std::string::npos ? "." : directory.substr(0, slash);
    if (directory.empty()) directory = "/";
  }
  if (!platform::directoryExists(directory)) return;
  for (const auto& entry : platform::listDirectory(directory))
    if (::fnmatch(pattern.c_str(), entry.name.c_str(), 0) == 0) entries_.push_back(entry.name);
  more_ = !entries_.empty();
}

bool WindowsDir::hasNext() { return more_; }

std::string WindowsDir::next() {
  if (!more_) return {};
  std::string name = entries_[position_++];
  more_ = position_ < entries_.size();
  return name;
}
