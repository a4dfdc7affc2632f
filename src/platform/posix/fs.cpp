#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  std::string result = directory;
  while (result.size() > 1 && result.back() == pathSeparator) result.pop_back();
  std::size_t start = 0;
  while (start < name.size() && name[start] == pathSeparator) ++start;
  if (result.back() != pathSeparator) result += pathSeparator;
  result.append(name, start, std::string::npos);
  return result;
}

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool isReadableFile(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool directoryExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool makeDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && directoryExists(path);
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (directoryExists(path)) return true;
  std::size_t pos = 0;
  while ((pos = path.find(pathSeparator, pos + 1)) != std::string::npos) {
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && !directoryExists(prefix)) ::mkdir(prefix.c_str(), 0755);
  }
  return makeDirectory(path);
}

bool changeDirectory(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return {};
  return buffer;
}

std::string realPath(const std::string& path) {
  if (path.empty()) return {};
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == pathSeparator) return path;
  return joinPath(currentDirectory(), path);
}

std::vector<DirectoryEntry> listDirectory(const std::string& directory) {
  std::vector<DirectoryEntry> entries;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return entries;
  while (dirent* e = ::readdir(dir)) {
    DirectoryEntry entry;
    entry.name = e->d_name;
    if (e->d_type == DT_DIR) {
      entry.isDirectory = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      entry.isDirectory = directoryExists(joinPath(directory, entry.name));
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

std::vector<std::string> findFiles(const std::string& pattern) {
  std::vector<std::string> names;
  if (pattern.empty()) return names;
  std::string directory = ".";
  std::string namePattern = pattern;
  auto slash = pattern.rfind(pathSeparator);
  if (slash != std::string::npos) {
    directory = slash == 0 ? "/" : pattern.substr(0, slash);
    namePattern = pattern.substr(slash + 1);
  }
  for (const auto& entry : listDirectory(directory)) {
    if (entry.isDirectory) continue;
    if (::fnmatch(namePattern.c_str(), entry.name.c_str(), FNM_PERIOD) == 0) names.push_back(entry.name);
  }
  return names;
}

bool readFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  content = buffer.str();
  return true;
}

bool writeFileAtomic(const std::string& path, const std::string& content, unsigned int mode) {
  if (path.empty()) return false;
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  ::fchmod(fd, static_cast<mode_t>(mode));  // not narrowed by the process's umask
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void lockWholeFile(int descriptor) {
  while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void unlockWholeFile(int descriptor) { ::flock(descriptor, LOCK_UN); }

}  // namespace platform
