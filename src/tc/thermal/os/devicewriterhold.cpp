#include "tc/thermal/os/devicewriterhold.h"

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "platform/process/named_lock.h"

DeviceWriterHold::DeviceWriterHold() = default;

DeviceWriterHold::~DeviceWriterHold() {
  if (lock_) lock_->unlock();
}

bool DeviceWriterHold::take(const std::string& unit, long& holder, std::string& problem) {
  holder = 0;
  problem.clear();
  if (lock_) lock_->unlock();
  lock_.reset();
  auto lock = std::make_unique<platform::NamedLock>(joinPath(getWriteDirectory(), "locks"),
                                                    makeValidObjectName("device writer " + unit));
  if (!lock->ok()) {
    problem = lock->openError();
    return false;
  }
  if (!lock->tryLock()) {
    holder = lock->holder();
    return false;
  }
  lock_ = std::move(lock);
  return true;
}
