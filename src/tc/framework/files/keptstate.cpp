#include "tc/framework/files/keptstate.h"

#include <cctype>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"

std::string keptStateFile(const std::string& prefix, const std::string& device, const std::string& suffix) {
  std::string name;
  for (const char c : device)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  if (name.empty()) return std::string();
  return platform::joinPath(platform::currentWriteDirectory(), prefix + name + suffix);
}

bool readKeptState(const std::string& file, std::string& text) {
  return !file.empty() && platform::readFile(file, text, platform::ownFileReadLimits());
}

bool keepState(const std::string& file, const std::string& text) {
  return !file.empty() && platform::writeFileAtomic(file, text, 0600, false);
}
