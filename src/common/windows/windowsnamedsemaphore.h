// The named lock of every process of one installation: a lock file under <write directory>/locks.
#pragma once

#include <memory>
#include <string>

#include "common/process/namedsemaphore.h"

namespace platform {
class NamedLock;
}

class WindowsNamedSemaphore : public NamedSemaphoreBase {
 public:
  WindowsNamedSemaphore(const std::string& name, unsigned int timeoutSeconds, bool obtainNow);
  ~WindowsNamedSemaphore() override;
  WindowsNamedSemaphore(const WindowsNamedSemaphore&) = delete;
  WindowsNamedSemaphore& operator=(const WindowsNamedSemaphore&) = delete;
  void ObtainLock(unsigned int timeoutSeconds) override;
  void ReleaseLock() override;
  // Takes the lock when nobody holds it; false at once otherwise.
  bool TryObtainLock();

 private:
  std::unique_ptr<platform::NamedLock> handle;
};
