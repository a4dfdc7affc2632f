#include "platform/process/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files/error_text.h"

namespace platform {
namespace {

bool flockRetry(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when the name still refers to the object behind the descriptor (it may have been removed, or
// removed and made anew, since the descriptor was opened). False with `failure` set when that cannot be
// told (no descriptor left for the look): the caller reports it, not a name that keeps changing.
bool sameObject(int fd, const std::string& path, int* failure = nullptr) {
  struct stat mine{};
  if (::fstat(fd, &mine) != 0) {
    if (failure) *failure = errno;
    return false;
  }
  int other = ::shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (other < 0) {
    if (failure && errno != ENOENT) *failure = errno;
    return false;
  }
  struct stat theirs{};
  bool same = ::fstat(other, &theirs) == 0 && theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino;
  ::close(other);
  return same;
}

void unlinkIfSame(int fd, const std::string& path) {
  if (sameObject(fd, path)) ::shm_unlink(path.c_str());
}

bool validName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.size() < 250;
}

}  // namespace

SharedMemory::~SharedMemory() { close(); }

void SharedMemory::fail(int code) { error_ = errorText(code); }

bool SharedMemory::create(const std::string& name, std::uint64_t reservedSize, std::uint64_t initialSize) {
  return openObject(name, reservedSize, true, Unheld::remove, initialSize, nullptr);
}

bool SharedMemory::open(const std::string& name, std::uint64_t reservedSize, Unheld unheld, bool* foundUnheld) {
  return openObject(name, reservedSize, false, unheld, 0, foundUnheld);
}

bool SharedMemory::openObject(const std::string& name, std::uint64_t reservedSize, bool createIt, Unheld unheld,
                              std::uint64_t initialSize, bool* foundUnheld) {
  close();
  if (foundUnheld) *foundUnheld = false;
  error_.clear();
  if (!validName(name)) {
    fail(EINVAL);
    return false;
  }
  if (initialSize > reservedSize) {
    fail(ENOMEM);
    return false;
  }
  const std::string path = "/" + name;
  // A few rounds: another process may remove the name between our open and our lock.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (createIt ? O_CREAT : 0);
    int fd = ::shm_open(path.c_str(), flags, 0600);
    if (fd < 0) {
      if (!createIt && errno == ENOENT) return false;
      fail(errno);
      return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      int code = errno;
      ::close(fd);
      fail(code);
      return false;
    }
    // Someone else's object under our name is never used.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      fail(EACCES);
      return false;
    }
    const bool unheldNow = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (foundUnheld) *foundUnheld = unheldNow;
    if (unheldNow) {
      // Nobody holds it: we have just made it, or every holder is gone and it is stale (or, when the
      // caller says so, it is left for a process still to open it).
      if (!createIt && unheld == Unheld::remove) {
        unlinkIfSame(fd, path);
        ::close(fd);
        return false;
      }
      if (createIt) {
        int code = 0;
        if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0)
          code = errno;
        else if (initialSize > 0)
          code = ::posix_fallocate(fd, 0, static_cast<off_t>(initialSize));
        if (code != 0) {
          unlinkIfSame(fd, path);
          ::close(fd);
          fail(code);
          return false;
        }
      }
    }
    if (!flockRetry(fd, LOCK_SH)) {
      int code = errno;
      ::close(fd);
      fail(code);
      return false;
    }
    int failure = 0;
    if (!sameObject(fd, path, &failure)) {
      ::close(fd);
      if (failure == 0) continue;
      fail(failure);
      return false;
    }
    fd_ = fd;
    name_ = name;
    reserved_ = reservedSize;
    return true;
  }
  fail(EAGAIN);
  return false;
}

bool SharedMemory::exists(const std::string& name, Unheld unheld) {
  if (!validName(name)) return false;
  const std::string path = "/" + name;
  int fd = ::shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool live = true;
  if (unheld == Unheld::remove && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // No holder left: a stale object, removed on the spot.
    unlinkIfSame(fd, path);
    live = false;
  }
  ::close(fd);
  return live;
}

bool SharedMemory::heldByProcess(const std::string& name, std::uint32_t pid) {
  if (!validName(name) || pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat object{};
  const bool known = ::fstat(fd, &object) == 0;
  ::close(fd);
  if (!known) return false;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  DIR* directory = ::opendir(descriptors.c_str());
  if (directory == nullptr) return false;
  bool held = false;
  while (!held) {
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    struct stat open{};
    held = ::stat((descriptors + "/" + entry->d_name).c_str(), &open) == 0 && open.st_dev == object.st_dev &&
           open.st_ino == object.st_ino;
  }
  ::closedir(directory);
  return held;
}

void SharedMemory::close(bool removeWhenLast) {
  if (fd_ < 0) return;
  finishClose(removeWhenLast && becomeSoleHolder());
}

bool SharedMemory::becomeSoleHolder() {
  // Only the last holder can take the lock exclusively. Two holders closing at once each see the
  // other's shared lock, so each tries once more after dropping its own: one of them wins.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  ::flock(fd_, LOCK_UN);
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void SharedMemory::finishClose(bool removeName) {
  if (removeName) unlinkIfSame(fd_, "/" + name_);
  ::close(fd_);
  fd_ = -1;
  name_.clear();
  reserved_ = 0;
}

std::vector<std::string> SharedMemory::list(const std::string& prefix) {
  std::vector<std::string> names;
  // Read in small steps into the stack: every status query lists the directory, and a directory stream
  // would take (and first touch) a 32 KB buffer of its own for it.
  const int directory = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return names;
  alignas(8) char buffer[4096];
  for (;;) {
    const ssize_t got = ::getdents64(directory, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::size_t length = std::strlen(entry->d_name);
      if (length > prefix.size() && std::memcmp(entry->d_name, prefix.data(), prefix.size()) == 0)
        names.emplace_back(entry->d_name, length);
    }
  }
  ::close(directory);
  return names;
}

bool SharedMemory::claimStale(const std::string& name, std::uint64_t reservedSize) {
  close();
  error_.clear();
  if (!validName(name)) return false;
  const std::string path = "/" + name;
  int fd = ::shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameObject(fd, path)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  name_ = name;
  reserved_ = reservedSize;
  return true;
}

void SharedMemory::removeName() {
  if (fd_ >= 0) unlinkIfSame(fd_, "/" + name_);
}

void SharedMemory::discard() {
  if (fd_ < 0) return;
  unlinkIfSame(fd_, "/" + name_);
  ::close(fd_);
  fd_ = -1;
  name_.clear();
  reserved_ = 0;
}

std::uint64_t SharedMemory::size() const {
  if (fd_ < 0) return 0;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool SharedMemory::grow(std::uint64_t newSize) {
  if (fd_ < 0) {
    fail(EBADF);
    return false;
  }
  if (newSize > reserved_) {
    fail(ENOMEM);
    return false;
  }
  if (newSize <= size()) return true;
  int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(newSize));
  if (rc != 0) {
    fail(rc);
    return false;
  }
  return true;
}

void* SharedMemory::map(std::uint64_t length) { return mapWith(length, MAP_SHARED); }

void* SharedMemory::mapCopy(std::uint64_t length) { return mapWith(length, MAP_PRIVATE); }

void* SharedMemory::mapWith(std::uint64_t length, int sharing) {
  if (fd_ < 0) {
    fail(EBADF);
    return nullptr;
  }
  if (length == 0 || length > reserved_) {
    fail(ENOMEM);
    return nullptr;
  }
  // Touching a page past the end of the object would raise SIGBUS: such a view is refused.
  if (length > size()) {
    fail(EINVAL);
    return nullptr;
  }
  void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, sharing, fd_, 0);
  if (address == MAP_FAILED) {
    fail(errno);
    return nullptr;
  }
  return address;
}

void SharedMemory::unmap(void* address, std::uint64_t length) {
  if (address) ::munmap(address, static_cast<std::size_t>(length));
}

void SharedMemory::releaseUnwrittenPages(const void* from, const void* to) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

std::size_t SharedMemory::read(std::uint64_t offset, void* buffer, std::size_t length) {
  if (fd_ < 0) {
    fail(EBADF);
    return 0;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return 0;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool SharedMemory::write(std::uint64_t offset, const void* bytes, std::size_t length) {
  if (fd_ < 0) {
    fail(EBADF);
    return false;
  }
  // A write past the end would lengthen the object outside `grow` and its checks.
  if (offset + length > size()) {
    fail(EINVAL);
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put =
        ::pwrite(fd_, static_cast<const char*>(bytes) + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace platform
