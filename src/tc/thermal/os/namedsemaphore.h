// The cross-process lock of one name: a semaphore of count 1 that other processes and other objects of
// the same name in this process wait for, and the mutex that hands out scoped locks on it. The names are
// those of every process of the installation (lock files under <write directory>/locks), so a holder of
// "xmc_pavo_semaphore" anywhere in the suite excludes the others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NamedLock;
}

class PellixNamedSemaphore {
 public:
  PellixNamedSemaphore() = default;
  PellixNamedSemaphore(const PellixNamedSemaphore&) = delete;
  PellixNamedSemaphore& operator=(const PellixNamedSemaphore&) = delete;
  virtual ~PellixNamedSemaphore() = default;
  // Seconds; 0 waits without limit.
  virtual void obtainLock(std::uint32_t timeoutSeconds) = 0;
  virtual void releaseLock() = 0;
};

// One object for one thread at a time: its held flag is plain state. Obtaining a semaphore it holds
// returns at once; releasing one it does not hold does nothing. Failures are err::OperatingSystemError.
class WindowsPellixNamedSemaphore : public PellixNamedSemaphore {
 public:
  // The name with / \ : * ? " < > | made "_" and lower-cased.
  explicit WindowsPellixNamedSemaphore(const std::string& name);
  ~WindowsPellixNamedSemaphore() override;
  void obtainLock(std::uint32_t timeoutSeconds) override;
  void releaseLock() override;
  const std::string& getName() const { return name_; }

 private:
  std::string name_;
  bool held_ = false;
  std::unique_ptr<platform::NamedLock> handle_;
};

class InterprocessScopedLock {
 public:
  InterprocessScopedLock() = default;
  InterprocessScopedLock(const InterprocessScopedLock&) = delete;
  InterprocessScopedLock& operator=(const InterprocessScopedLock&) = delete;
  virtual ~InterprocessScopedLock() = default;
};

class InterprocessNamedMutex {
 public:
  InterprocessNamedMutex() = default;
  InterprocessNamedMutex(const InterprocessNamedMutex&) = delete;
  InterprocessNamedMutex& operator=(const InterprocessNamedMutex&) = delete;
  virtual ~InterprocessNamedMutex() = default;
  // Holds the semaphore until the lock is destroyed; locks of one mutex do not nest.
  virtual std::unique_ptr<InterprocessScopedLock> lock(std::uint32_t timeoutSeconds) = 0;
};

class PellixInterprocessNamedMutex : public InterprocessNamedMutex {
 public:
  explicit PellixInterprocessNamedMutex(const std::string& name);
  std::unique_ptr<InterprocessScopedLock> lock(std::uint32_t timeoutSeconds) override;

 private:
  std::shared_ptr<PellixNamedSemaphore> semaphore_;
};
