// Which form of a data file an accessor names: ".xml" is plain, ".dat" scrambled, anything else leaves
// the choice as it was. The form is the file's own name's, whatever the directories before it are called.
#pragma once

#include <string>

inline void chooseScrambledForm(const std::string& fileName, bool& scrambled) {
  const std::size_t base = fileName.rfind('/');
  const std::size_t dot = fileName.find('.', base == std::string::npos ? 0 : base + 1);
  if (dot == std::string::npos) return;
  const std::string form = fileName.substr(dot);
  if (form == ".xml") scrambled = false;
  if (form == ".dat") scrambled = true;
}
