// The controls of one open simulated device that wait on the platform clock (a diagnostic's result
// that is not ready yet): a cancel from another thread ends those under way, as the system ends the
// pending requests of a handle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::sim {

class PendingControls {
 public:
  // Runs one control on this thread; a wait inside it (waitUnlessCancelled) that a cancel ends makes
  // it return 995.
  template <class Body>
  int run(Body body) {
    Scope scope(*this);
    try {
      return body();
    } catch (const Cancelled&) {
      return 995;
    }
  }
  // Ends the waits of the controls under way now.
  void cancel();

  // What a wait throws when its control is cancelled.
  struct Cancelled {};

 private:
  friend void waitUnlessCancelled(std::uint64_t scaledMs);
  struct Scope {
    explicit Scope(PendingControls& controls);
    ~Scope();
    Scope* outer;
    PendingControls* controls;
    std::uint64_t generation;
  };
  // The innermost control running on this thread.
  static thread_local Scope* current;

  std::mutex mutex_;
  std::condition_variable woken_;
  std::uint64_t generation_ = 0;
};

// Waits the scaled milliseconds; inside a control of PendingControls::run a cancel ends the wait early
// and throws PendingControls::Cancelled. Outside one it is a plain sleep.
void waitUnlessCancelled(std::uint64_t scaledMs);

}  // namespace platform::sim
