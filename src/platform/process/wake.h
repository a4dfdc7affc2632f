// Waiting for another process without polling it.
//
// A waiter listens on a name; whoever changes what the waiter watches sends that name a wake. The names
// live in the abstract local-socket namespace: a name goes with its listener's descriptor, so a killed
// waiter leaves nothing behind, and a wake sent before the wait began stays queued until it is drained.
// A process is watched through its pidfd, which becomes readable when the process ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform {

// One wake to the listener of the name; silent when nobody listens, and never blocks (a full queue
// already holds a wake).
void sendWake(const std::string& name);

class WakeListener {
 public:
  WakeListener() = default;
  // Takes the name. Another listener holding it already leaves this one not listening.
  explicit WakeListener(const std::string& name);
  ~WakeListener();
  WakeListener(const WakeListener&) = delete;
  WakeListener& operator=(const WakeListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // Drops the wakes received so far; true when there was one.
  bool drain();

 private:
  int fd_ = -1;
};

class ProcessWatch {
 public:
  ProcessWatch() = default;
  // Watches the process; not watching when it is unknown already or the system has no pidfds.
  explicit ProcessWatch(std::uint32_t pid);
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  bool watching() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  std::uint32_t pid() const { return pid_; }
  // True once the process has ended (a zombie counts).
  bool ended() const;

 private:
  int fd_ = -1;
  std::uint32_t pid_ = 0;
};

// A flag between the threads of one process that a waiter can wait on beside the others.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  void raise();
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Waits until one of the descriptors is readable or hung up, or until timeoutMs (scaled by the platform
// clock; negative: no limit) has passed. Negative descriptors are left out. True when one is ready.
bool waitForAny(const std::vector<int>& descriptors, std::int64_t timeoutMs);
inline bool waitForAny(std::initializer_list<int> descriptors, std::int64_t timeoutMs) {
  return waitForAny(std::vector<int>(descriptors), timeoutMs);
}

}  // namespace platform
