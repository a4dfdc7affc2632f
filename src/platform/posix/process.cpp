#include "platform/process.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string currentExecutablePath() {
  // Asked several times before a process reads its command; the program does not move under it.
  static const std::string path = [] {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }();
  return path;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t parentProcessId() { return static_cast<std::uint32_t>(::getppid()); }

}  // namespace platform
