/*
 * Fills a file's version from a single lstat call, joining seconds and nanoseconds into one
 * modification time, and leaves the caller's version untouched on failure.
 */
#include "platform/windows/file_version.h"

#include <sys/stat.h>

namespace platform {

bool fileVersion(const std::string& path, FileVersion& version) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  version.device = static_cast<std::uint64_t>(st.st_dev);
  version.inode = static_cast<std::uint64_t>(st.st_ino);
  version.size = static_cast<std::uint64_t>(st.st_size);
  version.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace platform
