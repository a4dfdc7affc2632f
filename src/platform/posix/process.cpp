#include "platform/process.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string currentExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t parentProcessId() { return static_cast<std::uint32_t>(::getppid()); }

}  // namespace platform
