#include "tc/thermal/os/namedsemaphore.h"

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "platform/files/error_text.h"
#include "platform/process/named_lock.h"
#include "tc/thermal/err/accesserrors.h"

WindowsPellixNamedSemaphore::WindowsPellixNamedSemaphore(const std::string& name)
    : name_(makeValidObjectName(name)),
      handle_(std::make_unique<platform::NamedLock>(joinPath(getWriteDirectory(), "locks"), name_)) {
  if (!handle_->ok())
    throw err::OperatingSystemError(__PRETTY_FUNCTION__, "CreateSemaphore failed: " + handle_->openError());
}

WindowsPellixNamedSemaphore::~WindowsPellixNamedSemaphore() {
  if (held_) handle_->unlock();
  held_ = false;
}

void WindowsPellixNamedSemaphore::obtainLock(std::uint32_t timeoutSeconds) {
  if (held_) return;
  switch (handle_->lock(std::uint64_t{timeoutSeconds} * 1000)) {
    case platform::NamedLock::Result::Obtained:
      held_ = true;
      return;
    case platform::NamedLock::Result::TimedOut:
      throw err::OperatingSystemError(__PRETTY_FUNCTION__, "WaitForSingleObject failed: specified timeout expired");
    case platform::NamedLock::Result::Failed:
      throw err::OperatingSystemError(__PRETTY_FUNCTION__, "WaitForSingleObject failed: " + platform::lastErrorText());
  }
  throw err::OperatingSystemError(__PRETTY_FUNCTION__, "WaitForSingleObject failed: invalid return result");
}

void WindowsPellixNamedSemaphore::releaseLock() {
  if (!held_) return;
  if (!handle_->unlock())
    throw err::OperatingSystemError(__PRETTY_FUNCTION__, "ReleaseSemaphore failed: " + platform::lastErrorText());
  held_ = false;
}

namespace {

class PellixNamedSemaphoreScopedLock : public InterprocessScopedLock {
 public:
  PellixNamedSemaphoreScopedLock(std::shared_ptr<PellixNamedSemaphore> semaphore, std::uint32_t timeoutSeconds)
      : semaphore_(std::move(semaphore)) {
    semaphore_->obtainLock(timeoutSeconds);
  }
  ~PellixNamedSemaphoreScopedLock() override {
    // A failed release must not leave a destructor: the lock file's holder ends with the process anyway.
    try {
      semaphore_->releaseLock();
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<PellixNamedSemaphore> semaphore_;
};

}  // namespace

PellixInterprocessNamedMutex::PellixInterprocessNamedMutex(const std::string& name)
    : semaphore_(std::make_shared<WindowsPellixNamedSemaphore>(name)) {}

std::unique_ptr<InterprocessScopedLock> PellixInterprocessNamedMutex::lock(std::uint32_t timeoutSeconds) {
  return std::make_unique<PellixNamedSemaphoreScopedLock>(semaphore_, timeoutSeconds);
}
