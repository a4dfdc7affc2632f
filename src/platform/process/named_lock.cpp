#include "platform/process/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/process.h"

namespace platform {

namespace {

// A lock taken and dropped on every poll of a record would open its file each time. So the descriptors
// of lock objects gone are kept, unlocked, for the next object of the same file in this process (two
// objects alive at once still have two descriptors, and exclude each other), and a lock directory this
// process made sure of is not made again. A forked child shares its parent's descriptions, and with
// them their locks: it keeps none of them.
struct IdleLocks {
  std::mutex mutex;
  std::uint32_t owner = 0;
  std::set<std::string> directories;
  std::multimap<std::string, int> files;

  // In the calling process's own hands.
  void own() {
    if (owner == currentProcessId()) return;
    for (auto& entry : files) ::close(entry.second);
    files.clear();
    directories.clear();
    owner = currentProcessId();
  }
};
constexpr std::size_t idlePerFile = 4;
// Descriptors kept in all: a process that goes through many write directories keeps no more than these.
constexpr std::size_t idleInAll = 64;

IdleLocks* currentIdle = nullptr;
bool idleReleased = false;

// Freed when the program or the library that holds this copy of the platform ends, so an unloaded
// component leaves nothing behind; a lock dropped by a later static destructor keeps nothing.
struct ReleaseIdle {
  ReleaseIdle() { currentIdle = new IdleLocks; }
  ~ReleaseIdle() {
    if (currentIdle->owner == currentProcessId())
      for (auto& entry : currentIdle->files) ::close(entry.second);
    delete currentIdle;
    currentIdle = nullptr;
    idleReleased = true;
  }
};

// Null once released.
IdleLocks* idleLocks() {
  if (idleReleased) return nullptr;
  static ReleaseIdle release;
  return currentIdle;
}

// A kept descriptor of the file, still the file of that name (a lock file is never unlinked, but the
// whole write directory may go); -1 when none.
int takeIdle(const std::string& path) {
  IdleLocks* kept = idleLocks();
  if (!kept) return -1;
  IdleLocks& idle = *kept;
  std::lock_guard<std::mutex> guard(idle.mutex);
  idle.own();
  for (auto it = idle.files.find(path); it != idle.files.end() && it->first == path; it = idle.files.find(path)) {
    const int fd = it->second;
    idle.files.erase(it);
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}

void giveBack(const std::string& path, int fd) {
  IdleLocks* kept = idleLocks();
  if (!kept) {
    ::close(fd);
    return;
  }
  IdleLocks& idle = *kept;
  std::lock_guard<std::mutex> guard(idle.mutex);
  idle.own();
  // The lock goes with the object, as closing would drop it.
  if (idle.files.size() >= idleInAll || idle.files.count(path) >= idlePerFile || ::flock(fd, LOCK_UN) != 0) {
    ::close(fd);
    return;
  }
  idle.files.emplace(path, fd);
}

bool knownDirectory(const std::string& directory) {
  IdleLocks* kept = idleLocks();
  if (!kept) return false;
  IdleLocks& idle = *kept;
  std::lock_guard<std::mutex> guard(idle.mutex);
  idle.own();
  return idle.directories.count(directory) != 0;
}

void rememberDirectory(const std::string& directory, bool known) {
  IdleLocks* kept = idleLocks();
  if (!kept) return;
  IdleLocks& idle = *kept;
  std::lock_guard<std::mutex> guard(idle.mutex);
  idle.own();
  if (known)
    idle.directories.insert(directory);
  else
    idle.directories.erase(directory);
}

// Still a directory of its own, not a link planted since: one look, no making.
bool stillOwnDirectory(const std::string& directory) {
  struct stat st{};
  return ::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A lock file that is there locks as well when read only: on a file system that turned read-only the
// front end still reaches the jobs (their status, answers and cancels write no file). Never a link,
// never anything but a regular file, as for writing; errno stays EROFS when there is none.
int openExistingReadOnly(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st{};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  if (fd >= 0) ::close(fd);
  errno = EROFS;
  return -1;
}

}  // namespace

NamedLock::NamedLock(const std::string& lockDirectory, const std::string& name)
    : path_(joinPath(lockDirectory, name)), opener_(currentProcessId()) {
  fd_ = takeIdle(path_);
  if (fd_ >= 0) return;
  if (!knownDirectory(lockDirectory) || !stillOwnDirectory(lockDirectory)) {
    rememberDirectory(lockDirectory, false);
    makeDirectories(lockDirectory);
    // A link in place of the lock directory would put every lock file where the link points.
    if (!makeOwnDirectory(lockDirectory, &openError_)) return;
    rememberDirectory(lockDirectory, true);
  }
  // Through the one safe open: never a link, never anything but a regular file.
  fd_ = openForWriting(path_, WriteOpen::append);
  if (fd_ < 0 && errno == EROFS) fd_ = openExistingReadOnly(path_);
  if (fd_ < 0) {
    openError_ = path_ + ": " + lastErrorText();
    rememberDirectory(lockDirectory, false);
  }
}

NamedLock::~NamedLock() {
  if (fd_ < 0) return;
  // In a forked child the description is the parent's too: unlocking it would drop the parent's lock,
  // while closing the child's copy leaves it.
  if (opener_ != currentProcessId())
    ::close(fd_);
  else
    giveBack(path_, fd_);
}

bool NamedLock::tryLock() {
  if (fd_ < 0) return false;
  while (true) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

NamedLock::Result NamedLock::lock(std::uint64_t timeoutMs) {
  if (fd_ < 0) return Result::Failed;
  if (timeoutMs == 0) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Result::Failed;
    }
    return Result::Obtained;
  }
  // The wait is measured on the platform clock, so a scaled test times out as quickly as it sleeps.
  const std::uint32_t start = tickCountMs();
  while (true) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::Obtained;
    if (errno != EWOULDBLOCK && errno != EINTR) return Result::Failed;
    if (static_cast<std::uint32_t>(tickCountMs() - start) >= timeoutMs) return Result::TimedOut;
    sleepMs(10);
  }
}

bool NamedLock::unlock() {
  if (fd_ < 0) return false;
  return ::flock(fd_, LOCK_UN) == 0;
}

namespace {

// The holder of a whole-file lock on the file with this device and inode, as the kernel's lock table
// lists it ("1: FLOCK  ADVISORY  WRITE 4242 08:01:131 0 EOF").
long flockHolderOnce(const char* wanted) {
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind)) continue;
    // A waiter's entry is marked "->" and holds nothing.
    if (kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    if (file != wanted) continue;
    char* end = nullptr;
    const long value = std::strtol(pid.c_str(), &end, 10);
    if (end && *end == '\0' && value > 0) return value;
  }
  return 0;
}

long flockHolder(dev_t device, ino_t inode) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                static_cast<unsigned long long>(inode));
  // The kernel hands the table out a page at a time and the list moves between the pages: while other
  // processes take and let go of locks, one pass can skip the entry sought. A lock found held is looked
  // for again before its holder is called unknown.
  for (int pass = 0; pass < 8; ++pass)
    if (const long holder = flockHolderOnce(wanted)) return holder;
  return 0;
}

}  // namespace

long NamedLock::holder() const {
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) return 0;
  return flockHolder(status.st_dev, status.st_ino);
}

long namedLockHolder(const std::string& lockDirectory, const std::string& name) {
  struct stat status {};
  if (::lstat(joinPath(lockDirectory, name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return flockHolder(status.st_dev, status.st_ino);
}

}  // namespace platform
