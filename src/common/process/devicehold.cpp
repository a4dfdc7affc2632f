/*
 * Turns unit names into lock names and takes them one by one without waiting, keeping either the
 * whole set or nothing. The locks stay in the object until it is destroyed.
 */
#include "common/process/devicehold.h"

#include <algorithm>

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "platform/process/named_lock.h"

DeviceHold::DeviceHold() = default;

DeviceHold::~DeviceHold() {
  for (auto& lock : locks_) lock->unlock();
}

std::string DeviceHold::LockName(const std::string& unit) { return makeValidObjectName("device writer " + unit); }

std::string DeviceHold::LockDirectory() { return joinPath(getWriteDirectory(), "locks"); }

bool DeviceHold::Take(const std::vector<std::string>& units, long& holder, std::string& problem) {
  holder = 0;
  problem.clear();
  std::vector<std::string> names;
  for (const std::string& unit : units) names.push_back(LockName(unit));
  // Only neighbouring duplicates are dropped by unique, so the sort must come first; units that
  // map to one name then share one lock.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    auto lock = std::make_unique<platform::NamedLock>(LockDirectory(), name);
    if (!lock->ok()) problem = lock->openError();
    else if (!lock->tryLock()) holder = lock->holder();
    else {
      locks_.push_back(std::move(lock));
      continue;
    }
    // Never half held: a second run must not find some units taken by a run that gave up.
    for (auto& taken : locks_) taken->unlock();
    // This empties the whole list, including locks from an earlier successful call on the same
    // object.
    locks_.clear();
    return false;
  }
  return true;
}

// Neither the holder nor the open error reaches the caller: both give a plain false.
bool DeviceHold::TakeIfFree(const std::vector<std::string>& units) {
  long holder = 0;
  std::string problem;
  return Take(units, holder, problem);
}
