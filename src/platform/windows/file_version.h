// What tells one version of a file from another without reading it, so a reader can keep what it read
// until the file changes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A rewrite in place or a replacement changes at least one of these.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the entry itself: a link is not followed, so it never has the version of the file it
// names. False (errno set) when the path names nothing.
bool fileVersion(const std::string& path, FileVersion& version);

}  // namespace platform
