// The component's door to processors and threads: the count of logical processors over every processor
// group, the scoped affinity and priority contexts, and the barrier and thread group the processor-stress
// workers run on.
#pragma once

#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "tc/thermal/os/threadcontexts.h"

// A reusable rendezvous of a fixed number of threads.
class ThreadBarrier {
 public:
  // std::system_error (invalid argument) for a count that is not above 0.
  explicit ThreadBarrier(std::int32_t count);
  virtual ~ThreadBarrier() = default;
  // Blocks until `count` threads have called it in this cycle; the last to arrive gets true.
  virtual bool wait();

 private:
  struct ResetArrivals {
    std::atomic<std::int32_t>* arrived;
    void operator()() noexcept { arrived->store(0); }
  };
  std::int32_t count_;
  std::atomic<std::int32_t> arrived_{0};
  std::barrier<ResetArrivals> barrier_;
};

class ThreadGroup;

class ThreadOperations {
 public:
  ThreadOperations() = default;
  ThreadOperations(const ThreadOperations&) = delete;
  ThreadOperations& operator=(const ThreadOperations&) = delete;
  virtual ~ThreadOperations() = default;
  // The active logical processors summed over the groups (16 bits, as the system counts them).
  virtual std::uint16_t getNumberOfLogicalProcessors();
  virtual std::unique_ptr<ThreadAffinityContext> createThreadAffinityContext(std::uint64_t logicalProcessorIndex);
  virtual std::unique_ptr<ThreadPriorityContext> createThreadPriorityContext(std::int32_t level);
  virtual std::shared_ptr<ThreadBarrier> createThreadBarrier(std::int32_t count);
  // The group refers to this object, which must outlive it.
  virtual std::shared_ptr<ThreadGroup> createThreadGroup();
};

// Started threads joined together. The destructor joins every thread still running, so none is left on
// freed objects.
class ThreadGroup {
 public:
  explicit ThreadGroup(ThreadOperations& operations) : operations_(operations) {}
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  virtual ~ThreadGroup();
  virtual void createThread(std::function<void()> work);
  // The new thread pins itself to the processor for the work's duration; the index must exist.
  virtual void createThreadOnProcessor(std::function<void()> work, std::uint64_t logicalProcessorIndex);
  // Waits for every thread that can still be joined, in creation order.
  virtual void joinAll();

 private:
  ThreadOperations& operations_;
  std::shared_mutex lock_;
  std::vector<std::thread> threads_;
};
