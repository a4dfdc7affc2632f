/*
 * Counts processors over the groups, makes the scoped contexts, and implements the barrier and the
 * thread group. The group's threads reach the affinity context through the ThreadOperations it was
 * made from. One lock guards the group's list of threads, both while it grows and while it is
 * joined.
 */
#include "tc/thermal/os/threadoperations.h"

#include <mutex>
#include <system_error>

#include "tc/thermal/os/kernel32module.h"

// The check sits in the first initialiser because members are built in declaration order: barrier_
// must never see a count below 1.
ThreadBarrier::ThreadBarrier(std::int32_t count)
    : count_(count > 0 ? count
                       : throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                                 "barrier constructor: count cannot be zero.")),
      barrier_(count_, ResetArrivals{&arrived_}) {}

bool ThreadBarrier::wait() {
  // Every arrival of a cycle counts before the completion resets the count for the next one.
  const bool last = arrived_.fetch_add(1) + 1 == count_;
  // The completion runs before any waiter is released, so no arrival of the next cycle can be
  // counted ahead of the reset. With a count of 3 the arrivals draw 0, 1 and 2, and only the one
  // that drew 2 returns true.
  barrier_.arrive_and_wait();
  return last;
}

std::uint16_t ThreadOperations::getNumberOfLogicalProcessors() {
  const Kernel32Module kernel;
  const auto groupCount = kernel.function<kernel32::GetMaximumProcessorGroupCountFunction>("GetMaximumProcessorGroupCount");
  const auto activeCount = kernel.function<kernel32::GetActiveProcessorCountFunction>("GetActiveProcessorCount");
  const std::uint16_t groups = groupCount();
  std::uint16_t sum = 0;
  for (std::uint16_t group = 0; group < groups; ++group)
    sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(activeCount(group)));
  return sum;
}

std::unique_ptr<ThreadAffinityContext> ThreadOperations::createThreadAffinityContext(std::uint64_t logicalProcessorIndex) {
  return std::make_unique<WindowsThreadAffinityContext>(logicalProcessorIndex);
}

std::unique_ptr<ThreadPriorityContext> ThreadOperations::createThreadPriorityContext(std::int32_t level) {
  return std::make_unique<WindowsThreadPriorityContext>(level);
}

std::shared_ptr<ThreadBarrier> ThreadOperations::createThreadBarrier(std::int32_t count) {
  return std::make_shared<ThreadBarrier>(count);
}

std::shared_ptr<ThreadGroup> ThreadOperations::createThreadGroup() { return std::make_shared<ThreadGroup>(*this); }

// Destroying a std::thread that is still joinable ends the program, so the join comes before the
// members go.
ThreadGroup::~ThreadGroup() { joinAll(); }

void ThreadGroup::createThread(std::function<void()> work) {
  std::unique_lock<std::shared_mutex> hold(lock_);
  threads_.emplace_back(std::move(work));
}

void ThreadGroup::createThreadOnProcessor(std::function<void()> work, std::uint64_t logicalProcessorIndex) {
  std::unique_lock<std::shared_mutex> hold(lock_);
  threads_.emplace_back([this, work = std::move(work), logicalProcessorIndex] {
    // Made inside the new thread, because the context pins whichever thread constructs it. An
    // exception here, as for an index that does not exist, would leave the thread's function and
    // end the program.
    const std::unique_ptr<ThreadAffinityContext> pinned = operations_.createThreadAffinityContext(logicalProcessorIndex);
    work();
  });
}

void ThreadGroup::joinAll() {
  // Alone: two joins of one thread at once would be undefined.
  std::unique_lock<std::shared_mutex> hold(lock_);
  // Finished threads stay in the list, and joinable() makes a repeated call pass over them. The
  // lock is held throughout, so work being joined must not add threads to this group.
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}
