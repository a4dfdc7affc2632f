/*
 * Lets cancel() end timed waits in other threads by raising a generation number that each Scope
 * recorded when it began.
 */
#include "platform/machine/pending_controls.h"

#include <chrono>

#include "platform/os/clock.h"

namespace platform::sim {
thread_local PendingControls::Scope* PendingControls::current = nullptr;

PendingControls::Scope::Scope(PendingControls& c) : outer(current), controls(&c) {
  std::lock_guard<std::mutex> guard(c.mutex_);
  generation = c.generation_;
  current = this;
}

PendingControls::Scope::~Scope() { current = outer; }

void PendingControls::cancel() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Changed under the mutex, so a waiter between its check and its sleep cannot miss the
    // wake-up.
    ++generation_;
  }
  woken_.notify_all();
}

void waitUnlessCancelled(std::uint64_t scaledMs) {
  PendingControls::Scope* scope = PendingControls::current;
  if (!scope) {
    sleepMs(scaledMs);
    return;
  }
  PendingControls& c = *scope->controls;
  const auto real = std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(scaledMs) * 1000.0 * timeScale()));
  std::unique_lock<std::mutex> lock(c.mutex_);
  // True at once if the cancel came after the scope began but before this wait; a scope begun
  // after the cancel is untouched.
  const bool cancelled = c.woken_.wait_for(lock, real, [&] { return c.generation_ != scope->generation; });
  if (cancelled) throw PendingControls::Cancelled{};
}

}  // namespace platform::sim
