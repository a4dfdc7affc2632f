// Cross-process binary locks, one lock file per name under a lock directory. A holder that dies releases
// its lock. Each object has its own descriptor, so two objects in one process exclude each other.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class NamedLock {
 public:
  // Opens (creating when needed) the lock file; `ok()` tells whether that worked.
  NamedLock(const std::string& lockDirectory, const std::string& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Why opening failed: the lock file or directory and the system's text.
  const std::string& openError() const { return openError_; }
  // Waits at most timeoutMs (scaled by the platform clock); 0 waits for ever.
  enum class Result { Obtained, TimedOut, Failed };
  Result lock(std::uint64_t timeoutMs);
  bool tryLock();
  bool unlock();
  const std::string& path() const { return path_; }
  // The process that holds this lock now (0: none seen), so a refusal can name it.
  long holder() const;

 private:
  std::string path_;
  std::string openError_;
  int fd_ = -1;
  std::uint32_t opener_ = 0;  // the process that opened the descriptor
};

// The process holding the named lock, found among the system's file locks without opening the lock
// file (0: none, or the file is not there); a look that never takes the lock itself.
long namedLockHolder(const std::string& lockDirectory, const std::string& name);

}  // namespace platform
