#include "platform/process/affinity.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace platform {

std::optional<std::uint64_t> processAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
  return mask;
}

std::optional<std::uint64_t> systemAffinityMask() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return std::nullopt;
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

bool setProcessAffinityMask(std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (mask & (std::uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

namespace {

constexpr std::uint16_t systemGroupSize = 64;
std::atomic<std::uint16_t> groupSizeSetting{0};

const std::vector<int>& allowedProcessors() {
  static const std::vector<int> processors = [] {
    std::vector<int> list;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(::getpid(), sizeof set, &set) == 0)
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
    return list;
  }();
  return processors;
}

// What the calling thread was told its affinity is, with the whole set it had then, the latest last.
struct Reported {
  std::uint16_t group;
  std::uint64_t mask;
  cpu_set_t set;
};
thread_local std::vector<Reported> reported;
constexpr std::size_t reportsKept = 8;

bool invalid() {
  errno = EINVAL;
  return false;
}

}  // namespace

std::uint32_t logicalProcessorCount() { return static_cast<std::uint32_t>(allowedProcessors().size()); }

std::uint16_t processorGroupSize() {
  const std::uint16_t size = groupSizeSetting.load();
  return size == 0 ? systemGroupSize : size;
}

void setProcessorGroupSize(std::uint16_t size) { groupSizeSetting.store(size > systemGroupSize ? systemGroupSize : size); }

std::uint16_t processorGroupCount() {
  const std::uint32_t size = processorGroupSize();
  return static_cast<std::uint16_t>((logicalProcessorCount() + size - 1) / size);
}

std::uint32_t processorsInGroup(std::uint16_t group) {
  const std::uint32_t size = processorGroupSize(), count = logicalProcessorCount();
  const std::uint32_t first = std::uint32_t{group} * size;
  if (first >= count) return 0;
  return count - first < size ? count - first : size;
}

bool currentThreadGroupAffinity(std::uint16_t& group, std::uint64_t& mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
  const std::vector<int>& processors = allowedProcessors();
  const std::uint32_t size = processorGroupSize();
  bool found = false;
  for (std::uint32_t index = 0; index < processors.size(); ++index) {
    if (!CPU_ISSET(processors[index], &set)) continue;
    if (!found) {
      found = true;
      group = static_cast<std::uint16_t>(index / size);
      mask = 0;
    }
    if (index / size == group) mask |= std::uint64_t{1} << (index % size);
  }
  if (!found) return invalid();
  if (reported.size() == reportsKept) reported.erase(reported.begin());
  reported.push_back({group, mask, set});
  return true;
}

bool setCurrentThreadGroupAffinity(std::uint16_t group, std::uint64_t mask) {
  for (auto report = reported.rbegin(); report != reported.rend(); ++report)
    if (report->group == group && report->mask == mask) return ::sched_setaffinity(0, sizeof report->set, &report->set) == 0;
  if (mask == 0) return invalid();
  const std::vector<int>& processors = allowedProcessors();
  const std::uint32_t size = processorGroupSize();
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::uint32_t bit = 0; bit < 64; ++bit) {
    if (!(mask & (std::uint64_t{1} << bit))) continue;
    const std::uint64_t index = std::uint64_t{group} * size + bit;
    if (bit >= size || index >= processors.size()) return invalid();
    CPU_SET(processors[index], &set);
  }
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

namespace {
thread_local int threadPriority = 0;
}  // namespace

int currentThreadPriority() { return threadPriority; }

bool setCurrentThreadPriority(int priority) {
  // The process's own nice value, read once, before any of its threads is changed.
  static const int processNice = [] {
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? value : 0;
  }();
  int nice = processNice + (priority == -2 ? 2 : priority == -1 ? 1 : 0);
  if (nice > 19) nice = 19;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), nice) != 0) return false;
  threadPriority = priority;
  return true;
}

}  // namespace platform
