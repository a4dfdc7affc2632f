// Scoped changes of the calling thread: pinned to one logical processor, counted across the processor
// groups, or run at another priority; the destructor puts the thread back. Each must be destroyed on the
// thread that made it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/firmware/firmware_layout.h"

class ThreadAffinityContext {
 public:
  ThreadAffinityContext() = default;
  ThreadAffinityContext(const ThreadAffinityContext&) = delete;
  ThreadAffinityContext& operator=(const ThreadAffinityContext&) = delete;
  virtual ~ThreadAffinityContext() = default;
};

class WindowsThreadAffinityContext : public ThreadAffinityContext {
 public:
  // err::SoftwareAssertionError for an index past the last processor or a failed group-affinity call;
  // the thread is then as it was.
  explicit WindowsThreadAffinityContext(std::uint64_t logicalProcessorIndex);
  ~WindowsThreadAffinityContext() override;
  // The processor the thread runs on while the context lives.
  std::uint64_t logicalProcessorIndex() const { return logicalProcessorIndex_; }

 private:
  void saveCurrentAffinity();
  void setAffinity(std::uint16_t group, std::uint64_t indexInGroup);

  std::uint64_t logicalProcessorIndex_;
  std::unique_ptr<kernel32::GroupAffinity> savedAffinity_;
};

enum ThreadPriority { LOWEST = 0, BELOW_NORMAL = 1, NORMAL = 2, ABOVE_NORMAL = 3, TIME_CRITICAL = 4 };

class ThreadPriorityContext {
 public:
  ThreadPriorityContext() = default;
  ThreadPriorityContext(const ThreadPriorityContext&) = delete;
  ThreadPriorityContext& operator=(const ThreadPriorityContext&) = delete;
  virtual ~ThreadPriorityContext() = default;
};

// LOWEST and BELOW_NORMAL lower the thread's priority; the others ask for normal, above normal or time
// critical, which this host never grants above the process's own. The request is traced.
class WindowsThreadPriorityContext : public ThreadPriorityContext {
 public:
  explicit WindowsThreadPriorityContext(std::int32_t level);
  ~WindowsThreadPriorityContext() override;
  // The level asked for.
  std::int32_t level() const { return level_; }
  // The system's priority a level asks for: -2, -1, 0, 1, 15; 0 for any other value.
  static int priorityOfLevel(std::int32_t level);

 private:
  std::int32_t level_;
  int savedPriority_;
};
