#include "platform/os/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace platform
