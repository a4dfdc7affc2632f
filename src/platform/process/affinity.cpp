#include "platform/process/affinity.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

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

}  // namespace platform
