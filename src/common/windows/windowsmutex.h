// A process-local mutex with a timed wait, and its scoped hold.
#pragma once

#include <mutex>

class WindowsMutex {
 public:
  WindowsMutex() = default;
  WindowsMutex(const WindowsMutex&) = delete;
  WindowsMutex& operator=(const WindowsMutex&) = delete;
  // True when the mutex was obtained within the wait.
  bool lock(unsigned long milliseconds);
  void unlock();

 private:
  std::recursive_timed_mutex mutex_;
};

class WindowsMutexLock {
 public:
  // Holds the mutex when it returns; throws std::runtime_error when the wait ends without it, so no
  // caller runs on as if it held the lock.
  WindowsMutexLock(WindowsMutex& mutex, unsigned long milliseconds);
  ~WindowsMutexLock();
  WindowsMutexLock(const WindowsMutexLock&) = delete;
  WindowsMutexLock& operator=(const WindowsMutexLock&) = delete;
  void unlock();

 private:
  WindowsMutex& mutex_;
  bool held_ = false;
};
