// What files a run leaves, with their permission bits, so a test can hold them to the modes the system
// documents.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace testsupport {

struct EntryMode {
  unsigned mode = 0;  // the permission bits, 07777 at most
  bool directory = false;
  bool link = false;
  bool operator==(const EntryMode&) const = default;
};

// Every entry below the directory by its path relative to it; links are listed, never followed.
inline std::map<std::string, EntryMode> listFileModes(const std::filesystem::path& root) {
  std::map<std::string, EntryMode> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    EntryMode entry;
    entry.mode = static_cast<unsigned>(status.permissions()) & 07777u;
    entry.directory = std::filesystem::is_directory(status);
    entry.link = std::filesystem::is_symlink(status);
    entries[std::filesystem::relative(it->path(), root, error).string()] = entry;
  }
  return entries;
}

// The entries of the later listing that the earlier one does not hold.
inline std::map<std::string, EntryMode> newEntries(const std::map<std::string, EntryMode>& before,
                                                   const std::map<std::string, EntryMode>& after) {
  std::map<std::string, EntryMode> added;
  for (const auto& [name, entry] : after)
    if (before.find(name) == before.end()) added.emplace(name, entry);
  return added;
}

}  // namespace testsupport
