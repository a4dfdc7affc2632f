/*
 * Reads short attribute files and directory listings, and turns hexadecimal text into 16-bit
 * values.
 */
#include "platform/machine/sysfs_attribute.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/fs.h"

namespace platform {

bool readAttributeLine(const std::string& path, std::string& value) {
  ReadLimits limits;
  limits.maxBytes = 4096;
  if (!readFile(path, value, limits)) return false;
  // Without a newline, find gives end() and nothing is erased.
  value.erase(std::find(value.begin(), value.end(), '\n'), value.end());
  return true;
}

std::vector<std::string> attributeDirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : listDirectory(directory))
    if (!entry.name.empty() && entry.name[0] != '.') names.push_back(entry.name);
  return names;
}

bool parseHexWord(const std::string& text, std::uint16_t& value) {
  unsigned v = 0;
  char tail = 0;
  // "1b7g" also fills `tail`, so sscanf returns 2 and the text is refused; "10000" is out of
  // range. `value` is then unchanged.
  if (std::sscanf(text.c_str(), "%x%c", &v, &tail) != 1 || v > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace platform
