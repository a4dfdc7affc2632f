#include "platform/files/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

namespace platform {

bool hasParentStep(const std::string& path) {
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(pathSeparator, start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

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

namespace {

// A read-only descriptor of a regular file, opened without waiting on a FIFO; -1 otherwise.
int openRegularForReading(const std::string& path, bool followLinks, struct stat* info, bool readsFollow = true) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file never wait; the flag only kept the open from blocking. A look that closes
  // the file at once leaves it.
  if (readsFollow) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (info) *info = st;
  return fd;
}

bool writeAll(int fd, const char* data, std::size_t left, std::size_t* written = nullptr) {
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
    if (written) *written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool fileExists(const std::string& path) {
  int fd = openRegularForReading(path, true, nullptr, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool isReadableFile(const std::string& path) { return fileExists(path); }

bool directoryExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSymbolicLink(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool entryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool keepDamagedAside(const std::string& path) {
  return !path.empty() && ::rename(path.c_str(), (path + ".bad").c_str()) == 0;
}

namespace {

// A new directory gets 0755, not narrowed by the umask (as a new file gets its bits): the one just made
// is opened without following a link and given them. False, with mkdir's errno, when none was made.
bool makeDirectoryEntry(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::fchmod(fd, 0755);
    ::close(fd);
  }
  return true;
}

}  // namespace

bool makeDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (makeDirectoryEntry(path)) return true;
  return errno == EEXIST && directoryExists(path);
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (directoryExists(path)) return true;
  std::size_t pos = 0;
  while ((pos = path.find(pathSeparator, pos + 1)) != std::string::npos) {
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && !directoryExists(prefix)) makeDirectoryEntry(prefix);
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

std::size_t ownFileLimit() {
  constexpr std::uint64_t megabyte = 1u << 20;
  const std::uint64_t most = static_cast<std::uint64_t>(static_cast<std::size_t>(-1));
  if (const char* value = std::getenv(ownFileLimitSetting); value != nullptr && *value >= '0' && *value <= '9') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long megabytes = std::strtoull(value, &end, 10);
    if (errno == 0 && *end == '\0' && megabytes > 0)
      return static_cast<std::size_t>(megabytes > most / megabyte ? most : megabytes * megabyte);
  }
  // The memory's size is asked once: each record read asks for the limit, and the question costs a call.
  static const std::uint64_t quarterOfMemory = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) / 4 * static_cast<std::uint64_t>(pageSize) : 0;
  }();
  std::uint64_t limit = quarterOfMemory;
  if (limit < 1024 * megabyte) limit = 1024 * megabyte;
  return static_cast<std::size_t>(limit > most ? most : limit);
}

ReadLimits ownFileReadLimits() { return ReadLimits{ownFileLimit(), false, ownFileLimitSetting}; }

namespace {

// What the last refusal by size of this thread saw, for its text.
struct SizeRefusal {
  std::uint64_t size = 0;  // 0: more than the limit, however much (the file reports no length)
  std::size_t limit = 0;
  const char* setting = nullptr;
};
thread_local SizeRefusal lastSizeRefusal;

bool refuseBySize(std::uint64_t size, const ReadLimits& limits) {
  lastSizeRefusal = SizeRefusal{size, limits.maxBytes, limits.setting};
  errno = EFBIG;
  return false;
}

// The whole of an open regular file of `size` bytes (a hint) within the limit; the descriptor stays open.
bool readOpenFile(int fd, std::uint64_t size, std::string& content, const ReadLimits& limits) {
  if (size > limits.maxBytes) return refuseBySize(size, limits);
  // The size is a hint only (files of /proc and /sys report none); the limit holds for what is read.
  // Read straight into the text: a step-sized buffer on the stack would end a process that runs under a
  // small stack limit. The text starts at the hinted size and a byte more, so a file that keeps to its
  // size is read without zero-filling more than it holds.
  constexpr std::size_t firstStep = 4096;
  constexpr std::size_t step = 65536;
  std::string data(size > 0 ? static_cast<std::size_t>(size) + 1 : firstStep, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(filled + std::clamp(filled, firstStep, step));
    ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > limits.maxBytes) return refuseBySize(0, limits);
  }
  data.resize(filled);
  content = std::move(data);
  return true;
}

}  // namespace

bool readFile(const std::string& path, std::string& content, const ReadLimits& limits) {
  HeldFile file;
  return file.read(path, content, limits);
}

HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HeldFile::read(const std::string& path, std::string& content, const ReadLimits& limits) {
  release();
  struct stat st{};
  int fd = openRegularForReading(path, limits.followLinks, &st);
  if (fd < 0) return false;
  if (!readOpenFile(fd, static_cast<std::uint64_t>(st.st_size), content, limits)) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  return true;
}

bool HeldFile::sameAs(const std::string& path, bool followLinks) const {
  struct stat held{}, now{};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0) return false;
  if ((followLinks ? ::stat(path.c_str(), &now) : ::lstat(path.c_str(), &now)) != 0) return false;
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino && held.st_size == now.st_size &&
         held.st_mtim.tv_sec == now.st_mtim.tv_sec && held.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

std::string sizeRefusalText(std::uint64_t size, std::size_t limit, const char* setting) {
  std::string text = size != 0 ? std::to_string(size) + " bytes, larger than its size limit"
                               : std::string("larger than its size limit");
  text += " of " + std::to_string(limit) + " bytes";
  if (setting != nullptr)
    text += std::string(" (the setting ") + setting + ", in megabytes)";
  else if (limit == maxDocumentBytes)
    text += " (the fixed limit of files from outside)";
  return text;
}

std::string readRefusalText() {
  switch (errno) {
    case EFBIG:
      return sizeRefusalText(lastSizeRefusal.size, lastSizeRefusal.limit, lastSizeRefusal.setting);
    case EINVAL:
      return "not a regular file";
    case EISDIR:
      return "a directory";
    case ELOOP:
      return "a link, which is not followed";
    default:
      return std::strerror(errno);
  }
}

bool readFileRange(const std::string& path, std::uint64_t offset, std::size_t length, std::string& content) {
  int fd = openRegularForReading(path, true, nullptr);
  if (fd < 0) return false;
  std::string data(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, data.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  content = std::move(data);
  return true;
}

std::int64_t regularFileSize(const std::string& path) {
  struct stat st{};
  int fd = openRegularForReading(path, true, &st, false);
  if (fd < 0) return -1;
  ::close(fd);
  return static_cast<std::int64_t>(st.st_size);
}

namespace {

std::string fingerprintOf(const struct stat& st) {
  const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" +
         std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(modified);
}

}  // namespace

std::string fileFingerprint(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fingerprintOf(st);
}

std::string settledFileFingerprint(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  const long long current = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  if (current - modified < 2000000000LL) return {};
  return fingerprintOf(st);
}

int openForWriting(const std::string& path, WriteOpen how, unsigned int mode) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int base = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (how == WriteOpen::append ? O_APPEND : 0);
  // A name that vanishes between the two opens is created on the next round.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (fd >= 0) {
      ::fchmod(fd, static_cast<mode_t>(mode));  // the file just made, not narrowed by the umask
      return fd;
    }
    if (errno != EEXIST || how == WriteOpen::createNew) return -1;
    // O_NONBLOCK keeps a FIFO planted at the name from holding the open.
    fd = ::open(path.c_str(), base | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      if (errno == ENXIO) errno = EINVAL;  // a FIFO without a reader
      return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (how == WriteOpen::replace && ::ftruncate(fd, 0) != 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

void closeFile(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

bool writeToDescriptor(int descriptor, const std::string& data) {
  if (descriptor < 0) return false;
  // An append that stopped part-way (a full disk, a size limit) is taken back, so the file ends with its
  // last whole record rather than a torn one the next append would run on from. Only while the file
  // still ends where this write left it: what another writer appended since stays.
  const int flags = ::fcntl(descriptor, F_GETFL);
  struct stat before{};
  const bool appending = flags >= 0 && (flags & O_APPEND) != 0 && ::fstat(descriptor, &before) == 0;
  std::size_t written = 0;
  if (writeAll(descriptor, data.data(), data.size(), &written)) return true;
  const int saved = errno;
  struct stat after{};
  if (appending && written > 0 && ::fstat(descriptor, &after) == 0 &&
      after.st_size == before.st_size + static_cast<off_t>(written))
    if (::ftruncate(descriptor, before.st_size) != 0) {
      // The torn end stays; the write's own failure is what is told.
    }
  errno = saved;
  return false;
}

bool writeFile(const std::string& path, const std::string& content, WriteOpen how, unsigned int mode) {
  int fd = openForWriting(path, how, mode);
  if (fd < 0) return false;
  // An append that stops part-way is taken back there (the descriptor appends).
  bool ok = writeToDescriptor(fd, content);
  int saved = errno;
  // A file this write created and could not fill (a full disk, a size limit) is no file of the caller's:
  // it goes, rather than stay behind empty or torn under a name that claims it was written.
  struct stat made{};
  const bool created = how == WriteOpen::createNew && ::fstat(fd, &made) == 0;
  if (::close(fd) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  if (!ok && created) {
    struct stat now{};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
      ::unlink(path.c_str());
  }
  if (!ok) errno = saved;
  return ok;
}

namespace {

std::string randomSuffix() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// "<name>.tmp." beside the file, the name cut to leave room for the pid and the random suffix: a file
// whose name the file system takes is never refused for its temporary's longer one.
std::string temporaryPrefix(const std::string& path) {
  const auto slash = path.rfind(pathSeparator);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // ".tmp.", a pid of at most 10 digits, "." and 16 random digits.
  constexpr std::size_t room = NAME_MAX - (5 + 10 + 1 + 16);
  return path.substr(0, start + std::min(path.size() - start, room)) + ".tmp.";
}

}  // namespace

void removeAbandonedTemporaries(const std::string& path, std::uint32_t goneWriter) {
  auto slash = path.rfind(pathSeparator);
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string prefix = temporaryPrefix(path).substr(slash == std::string::npos ? 0 : slash + 1);
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = name + prefix.size();
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || (*end != '\0' && *end != '.') || errno != 0 || pid <= 0 || pid > INT_MAX) continue;
    if (pid == ::getpid()) continue;
    if (static_cast<std::uint32_t>(pid) != goneWriter && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
      continue;
    ::unlinkat(::dirfd(dir), name, 0);
  }
  ::closedir(dir);
}

namespace {

// The content `write` puts through the descriptor, written whole to a new temporary beside `path`, whose
// name goes to `temp`; false with errno, and no temporary left, when that fails.
bool writeTemporaryBeside(const std::string& path, const std::function<bool(int)>& write, unsigned int mode, bool sync,
                          std::string& temp) {
  if (path.empty()) return false;
  removeAbandonedTemporaries(path);
  const std::string stem = temporaryPrefix(path) + std::to_string(::getpid()) + ".";
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = stem + randomSuffix();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // Only the file just created is re-moded: a replacement keeps the mode and group an administrator
  // gave the file; a new one gets the given bits, not narrowed by the umask.
  struct stat existing{};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
    if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
      // Not a member of that group: the file keeps the writer's own.
    }
  } else {
    ::fchmod(fd, static_cast<mode_t>(mode));
  }
  bool ok = write(fd) && (!sync || ::fsync(fd) == 0);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

bool writeTemporaryBeside(const std::string& path, const std::string& content, unsigned int mode, bool sync,
                          std::string& temp) {
  return writeTemporaryBeside(
      path, [&](int fd) { return writeAll(fd, content.data(), content.size()); }, mode, sync, temp);
}

bool renameOver(const std::string& temp, const std::string& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace

bool writeFileAtomic(const std::string& path, const std::string& content, unsigned int mode, bool sync) {
  std::string temp;
  return writeTemporaryBeside(path, content, mode, sync, temp) && renameOver(temp, path);
}

bool writeFileAtomicInPieces(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             unsigned int mode, bool sync) {
  std::string temp;
  const auto write = [&](int fd) {
    bool ok = true;
    produce([&](const std::string& piece) { return ok = ok && writeAll(fd, piece.data(), piece.size()); });
    return ok;
  };
  return writeTemporaryBeside(path, write, mode, sync, temp) && renameOver(temp, path);
}

bool writeFilesAtomic(const std::vector<std::pair<std::string, std::string>>& files, unsigned int mode,
                      std::size_t* failed) {
  std::vector<std::string> temps;
  auto fail = [&](std::size_t index) {
    const int saved = errno;
    for (const std::string& temp : temps) ::unlink(temp.c_str());
    if (failed) *failed = index;
    errno = saved;
    return false;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A directory in a file's place would refuse its rename after others were made: refused first.
    struct stat existing{};
    if (::lstat(files[i].first.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return fail(i);
    }
    std::string temp;
    if (!writeTemporaryBeside(files[i].first, files[i].second, mode, true, temp)) return fail(i);
    temps.push_back(temp);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(temps[i].c_str(), files[i].first.c_str()) != 0) {
      temps.erase(temps.begin(), temps.begin() + static_cast<std::ptrdiff_t>(i));
      return fail(i);
    }
  }
  return true;
}

std::string makePrivateDirectory(const std::string& parent, const std::string& prefix) {
  if (parent.empty() || prefix.find('/') != std::string::npos) return {};
  std::string pattern = joinPath(parent, prefix + "XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return {};
  return buffer.data();
}

bool removeEmptyDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool changeOwnFileMode(const std::string& path, unsigned int mode, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(path + " is a link, which is not followed");
    return fail(path + " cannot be opened: " + std::strerror(errno));
  }
  struct stat st{};
  bool changed = false;
  std::string why;
  if (::fstat(fd, &st) != 0) why = path + " cannot be examined: " + std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) why = path + " is not a regular file";
  else if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) why = path + " cannot be changed: " + std::strerror(errno);
  else changed = true;
  ::close(fd);
  return changed || fail(why);
}

bool makeOwnDirectory(const std::string& path, std::string* error) {
  if (!path.empty() && !makeDirectoryEntry(path) && errno != EEXIST) {
    if (error) *error = path + " cannot be created: " + std::strerror(errno);
    return false;
  }
  return isOwnDirectory(path, error);
}

bool isOwnDirectory(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (path.empty()) return fail("no directory named");
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(path + " cannot be examined: " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail(path + " is a link; the system keeps its files only in a directory of its own");
  if (!S_ISDIR(st.st_mode)) return fail(path + " is not a directory");
  return true;
}

PositionedFile::~PositionedFile() { close(); }

bool PositionedFile::open(const std::string& path, Open how) {
  close();
  if (how == Open::read) {
    fd_ = openRegularForReading(path, true, nullptr);
    return fd_ >= 0;
  }
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (how == Open::create ? O_CREAT | O_EXCL : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (errno == ENXIO) errno = EINVAL;  // a FIFO without a reader
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (how == Open::create) ::fchmod(fd, 0600);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

void PositionedFile::close() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), mappedSize_);
  mapped_ = nullptr;
  mappedSize_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PositionedFile::mapForReading() {
  if (mapped_) return true;
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size <= 0) return false;
  void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return false;
  mapped_ = static_cast<const char*>(at);
  mappedSize_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void* PositionedFile::mapForUpdate(std::size_t size) {
  if (fd_ < 0 || mapped_ || size == 0 || ::posix_fallocate(fd_, 0, static_cast<off_t>(size)) != 0) return nullptr;
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return nullptr;
  mapped_ = static_cast<const char*>(at);
  mappedSize_ = size;
  return at;
}

namespace {

// The touch under way on this thread, where a fault on a page cut off returns to.
thread_local sigjmp_buf* mappingTouch = nullptr;
struct sigaction formerBusAction{};

void onBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* touch = mappingTouch) {
    mappingTouch = nullptr;
    siglongjmp(*touch, 1);
  }
  // No touch of ours: the fault goes where it went before this handler came.
  if ((formerBusAction.sa_flags & SA_SIGINFO) && formerBusAction.sa_sigaction) {
    formerBusAction.sa_sigaction(signal, info, context);
  } else if (formerBusAction.sa_handler != SIG_DFL && formerBusAction.sa_handler != SIG_IGN) {
    formerBusAction.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);
    // A fault comes again as the instruction runs again; a signal sent is sent again.
    if (info->si_code <= 0) ::raise(SIGBUS);
  }
}

}  // namespace

bool touchMapping(void (*touch)(void*), void* context) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action{};
    action.sa_sigaction = onBusError;
    // Not blocked in the handler: the jump out of it leaves the mask as it was.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &formerBusAction);
  });
  sigjmp_buf here;
  sigjmp_buf* const outer = mappingTouch;
  if (sigsetjmp(here, 0) != 0) {
    mappingTouch = outer;
    return false;
  }
  mappingTouch = &here;
  touch(context);
  mappingTouch = outer;
  return true;
}

std::int64_t PositionedFile::readAt(std::uint64_t offset, void* data, std::size_t size) const {
  auto* at = static_cast<char*>(data);
  std::size_t got = 0;
  if (offset < mappedSize_) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, mappedSize_ - offset));
    if (!touchMapping([&] { std::memcpy(at, mapped_ + offset, got); })) {
      errno = EIO;
      return -1;
    }
    if (got == size) return static_cast<std::int64_t>(got);
  }
  while (got < size) {
    ssize_t n = ::pread(fd_, at + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool PositionedFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = ::pwrite(fd_, at + put, size - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  return true;
}

bool PositionedFile::punchHole(std::uint64_t offset, std::uint64_t size) {
  return fd_ >= 0 && size && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                         static_cast<off_t>(offset), static_cast<off_t>(size)) == 0;
}

bool PositionedFile::allocated(std::uint64_t offset, std::uint64_t size) const {
  if (fd_ < 0) return false;
  if (size == 0) return true;
  // The first hole at or after the offset; the end of the file counts as one.
  const off_t hole = ::lseek(fd_, static_cast<off_t>(offset), SEEK_HOLE);
  return hole >= 0 && static_cast<std::uint64_t>(hole) >= offset + size;
}

bool PositionedFile::sameAs(const std::string& path) const {
  struct stat held{}, now{};
  return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

bool fileSizeAllowed(std::uint64_t end) {
  struct rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || end <= limit.rlim_cur;
}

namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool fileSystemSpace(const std::string& path, FileSystemSpace& space) {
  struct statvfs volume{};
  if (::statvfs(directoryOf(path).c_str(), &volume) != 0) return false;
  space.size = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
  space.free = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  return true;
}

std::string fileSystemMountPoint(const std::string& path) {
  char* resolved = ::realpath(directoryOf(path).c_str(), nullptr);
  if (!resolved) return directoryOf(path);
  std::string at = resolved;
  std::free(resolved);
  struct stat here{};
  if (::stat(at.c_str(), &here) != 0) return at;
  while (at != "/") {
    const std::string parent = directoryOf(at);
    struct stat up{};
    if (::stat(parent.c_str(), &up) != 0 || up.st_dev != here.st_dev) break;
    at = parent;
  }
  return at;
}

std::uint64_t roomToGrow(const std::string& path) {
  const std::string directory = directoryOf(path);
  struct statvfs volume{};
  std::uint64_t room = ::statvfs(directory.c_str(), &volume) == 0
                           ? static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize
                           : 0;
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    struct stat file{};
    const std::uint64_t size = ::stat(path.c_str(), &file) == 0 ? static_cast<std::uint64_t>(file.st_size) : 0;
    const std::uint64_t left = limit.rlim_cur > size ? limit.rlim_cur - size : 0;
    room = std::min(room, left);
  }
  return room;
}

void letOversizedWritesFail() { ::signal(SIGXFSZ, SIG_IGN); }

void lockWholeFile(int descriptor) {
  while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void unlockWholeFile(int descriptor) { ::flock(descriptor, LOCK_UN); }

}  // namespace platform
