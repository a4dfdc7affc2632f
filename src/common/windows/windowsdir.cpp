#include "common/windows/windowsdir.h"

#include <fnmatch.h>

#include "platform/files/fs.h"

WindowsDir::WindowsDir(const std::string& path) {
  // The listing pattern: a path ending in "*" is taken as it is, one ending in a separator gets "*",
  // any other gets "/*". Wildcards then apply to the last component only.
  std::string pattern = path;
  if (pattern.empty() || pattern.back() == '/') pattern += "*";
  else if (pattern.back() != '*') pattern += "/*";
  auto slash = pattern.rfind('/');
  std::string directory = slash == std::string::npos ? "." : pattern.substr(0, slash);
  if (directory.empty()) directory = "/";
  const std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (!platform::directoryExists(directory)) return;
  for (const auto& entry : platform::listDirectory(directory))
    if (::fnmatch(namePattern.c_str(), entry.name.c_str(), 0) == 0) entries_.push_back(entry.name);
  more_ = !entries_.empty();
}

bool WindowsDir::hasNext() { return more_; }

std::string WindowsDir::next() {
  if (!more_) return {};
  std::string name = entries_[position_++];
  more_ = position_ < entries_.size();
  return name;
}
