#include "common/text/sourceposition.h"

#include <cstring>

std::string sourcePosition(const char* file, int line) {
  std::string path = file ? file : "";
  auto at = path.rfind("/src/");
  if (at != std::string::npos) {
    path.erase(0, at + 1);
  } else if (path.rfind("src/", 0) != 0) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(0, slash + 1);
  }
  auto dot = path.rfind('.');
  // A dot followed by a slash belongs to a folder name and is no extension.
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.erase(dot);
  return path + "(line " + std::to_string(line) + "), ";
}
