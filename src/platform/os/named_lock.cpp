#include "platform/os/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os/clock.h"
#include "platform/os/error_text.h"
#include "platform/os/fs.h"

namespace platform {

NamedLock::NamedLock(const std::string& lockDirectory, const std::string& name)
    : path_(joinPath(lockDirectory, name)) {
  makeDirectories(lockDirectory);
  // A link in place of the lock directory would put every lock file where the link points.
  if (!makeOwnDirectory(lockDirectory, &openError_)) return;
  // Through the one safe open: never a link, never anything but a regular file.
  fd_ = openForWriting(path_, WriteOpen::append);
  if (fd_ < 0) openError_ = lastErrorText();
}

NamedLock::~NamedLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description drops any flock it holds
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
long flockHolder(dev_t device, ino_t inode) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                static_cast<unsigned long long>(inode));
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
