// The sleeps of the calling thread while the log lives: a test of a wait that a cancel cuts holds it to
// having slept nothing, not to a time that a loaded machine may overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/os/sleep_watch.h"

namespace testsupport {

struct SleepLog {
  // `onSleep`, when given, runs at each sleep once it is logged, before it is slept: inside the wait.
  explicit SleepLog(std::function<void()> onSleep_ = {}) : onSleep(std::move(onSleep_)) {
    platform::watchSleeps([this](std::uint64_t ms) {
      slept.push_back(ms);
      if (onSleep) onSleep();
    });
  }
  ~SleepLog() { platform::watchSleeps({}); }
  SleepLog(const SleepLog&) = delete;
  SleepLog& operator=(const SleepLog&) = delete;

  std::size_t count() const { return slept.size(); }

  std::vector<std::uint64_t> slept;  // each sleep's milliseconds, in order
  std::function<void()> onSleep;
};

}  // namespace testsupport
