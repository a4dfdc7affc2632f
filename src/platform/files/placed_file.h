// Reading a file that was named to the programs from outside, under one rule for all of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// A file named to the programs from outside (a test's file parameter, a site's list or configuration):
// its name takes no ".." step, it lies in one of `places` (directories, made canonical here), it is a
// regular file that is neither empty nor longer than `maxBytes`, and a link at its last step is never
// followed. Relative names are taken from the current directory.
struct PlacedFile {
  enum class Problem { none, missing, parentStep, outside, link, fifo, directory, special, empty, tooLarge, unreadable };
  Problem problem = Problem::none;
  std::string path;    // the canonical path that was read (or refused)
  std::string reason;  // the refusal in words ("a FIFO, not a regular file" ...), empty when read
};
// Whether the canonical `path` is the canonical `directory` or lies below it.
bool liesUnder(const std::string& path, const std::string& directory);

PlacedFile readPlacedFile(const std::string& name, const std::vector<std::string>& places, const std::string& placesText,
                          std::size_t maxBytes, std::string& content);

// Where a file named from outside may be written, under the same rule: its name takes no ".." step, a
// relative name is taken from `base`, it lies in one of `places`, and so does its folder with links
// resolved, so a link on the way cannot lead out. `path` is the file to write; a folder that is not there
// leaves the name as given, for the write to fail on. Problem parentStep, outside or link for a refused
// name, with `reason` (for a link, the folder it leads to).
PlacedFile placeFileToWrite(const std::string& name, const std::vector<std::string>& places, const std::string& base);

}  // namespace platform
