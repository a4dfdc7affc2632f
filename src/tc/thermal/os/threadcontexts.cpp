/*
 * Pins the calling thread to one processor or changes its priority in a constructor, and undoes it
 * in the destructor. For affinity, the constructor walks the processor groups to turn a
 * system-wide index into a group and a bit, saving the old affinity before it sets the new one.
 * The saved copy also tells the destructor whether there is anything to restore. The kernel
 * functions are looked up by name at each use.
 */
#include "tc/thermal/os/threadcontexts.h"

#include <ostream>

#include "platform/process/affinity.h"
#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/os/kernel32module.h"

WindowsThreadAffinityContext::WindowsThreadAffinityContext(std::uint64_t logicalProcessorIndex)
    : logicalProcessorIndex_(logicalProcessorIndex) {
  const Kernel32Module kernel;
  const auto groupCount = kernel.function<kernel32::GetMaximumProcessorGroupCountFunction>("GetMaximumProcessorGroupCount");
  const auto activeCount = kernel.function<kernel32::GetActiveProcessorCountFunction>("GetActiveProcessorCount");
  const std::uint16_t groups = groupCount();
  saveCurrentAffinity();
  // What is left of the index after the groups passed so far. With groups of 4, index 6 leaves 2
  // after group 0 and ends as bit 2 of group 1, mask 4.
  std::uint64_t remaining = logicalProcessorIndex;
  for (std::uint16_t group = 0; group < groups; ++group) {
    const std::uint16_t active = static_cast<std::uint16_t>(activeCount(group));
    dbg::traceStream() << "Number of logical Processor on Group:" << group << " is " << active << std::endl;
    if (remaining < active) {
      setAffinity(group, remaining);
      return;
    }
    remaining -= active;
  }
  dbg::traceStream() << "Unsupported logicalProcessorIndex : " << logicalProcessorIndex << std::endl;
  // The destructor does not run when a constructor throws, so nothing may have been changed by
  // now: the walk has only read counts.
  throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                    " Unsupported logicalProcessorIndex " + Utility::lastSystemErrorText());
}

WindowsThreadAffinityContext::~WindowsThreadAffinityContext() {
  if (!savedAffinity_) return;
  kernel32::GroupAffinity restore{};
  restore.mask = savedAffinity_->mask;
  restore.group = savedAffinity_->group;
  const Kernel32Module kernel;
  // The outcome is not turned into an exception as in setAffinity, since one leaving a destructor
  // would end the program.
  if (const auto set = kernel.function<kernel32::SetThreadGroupAffinityFunction>("SetThreadGroupAffinity"))
    set(kernel32::currentThread, &restore, nullptr);
  savedAffinity_.reset();
}

void WindowsThreadAffinityContext::saveCurrentAffinity() {
  savedAffinity_ = std::make_unique<kernel32::GroupAffinity>();
  const Kernel32Module kernel;
  const auto get = kernel.function<kernel32::GetThreadGroupAffinityFunction>("GetThreadGroupAffinity");
  if (get(kernel32::currentThread, savedAffinity_.get()) == 0) {
    // Dropped before the throw, so savedAffinity_ is non-null only when it holds an affinity that
    // was really read.
    savedAffinity_.reset();
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "getThreadGroupAffinity failed: " + Utility::lastSystemErrorText());
  }
}

void WindowsThreadAffinityContext::setAffinity(std::uint16_t group, std::uint64_t indexInGroup) {
  kernel32::GroupAffinity pinned{};
  // The remainder keeps the shift below 64, beyond which it would be undefined. Index 5 gives mask
  // 0x20.
  pinned.mask = std::uint64_t{1} << (indexInGroup % 64);
  pinned.group = group;
  // Has to come before the set call; afterwards it would save the pinned state, and the destructor
  // would restore that.
  saveCurrentAffinity();
  const Kernel32Module kernel;
  const auto set = kernel.function<kernel32::SetThreadGroupAffinityFunction>("SetThreadGroupAffinity");
  if (set(kernel32::currentThread, &pinned, nullptr) == 0) {
    savedAffinity_.reset();
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "SetThreadGroupAffinity failed: " + Utility::lastSystemErrorText());
  }
}

int WindowsThreadPriorityContext::priorityOfLevel(std::int32_t level) {
  switch (level) {
    case LOWEST: return -2;
    case BELOW_NORMAL: return -1;
    case ABOVE_NORMAL: return 1;
    case TIME_CRITICAL: return 15;
    // NORMAL lands here together with values outside the enum, such as 5 or -1.
    default: return 0;
  }
}

WindowsThreadPriorityContext::WindowsThreadPriorityContext(std::int32_t level)
    : level_(level), savedPriority_(platform::currentThreadPriority()) {
  const int priority = priorityOfLevel(level);
  dbg::traceStream() << "WindowsThreadPriorityContext: level " << level << " asks for thread priority " << priority
                     << (priority > 0 ? ", kept at the process's own on this host" : "") << std::endl;
  platform::setCurrentThreadPriority(priority);
}

// Puts back the priority read at construction, not normal, so nested contexts must end innermost
// first.
WindowsThreadPriorityContext::~WindowsThreadPriorityContext() { platform::setCurrentThreadPriority(savedPriority_); }
