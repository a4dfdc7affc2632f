#include "platform/process.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace platform {

std::string currentExecutablePath() {
  // The program does not change while it runs, and many start-up steps ask for it: the kernel is asked
  // until one answer is kept. A plain buffer and no lock, so nothing is allocated, destroyed or kept per
  // thread, and a child forked at any moment finds it either whole or empty (this code also runs in
  // loaded libraries and in forked children).
  static char cached[PATH_MAX];
  static std::atomic<std::size_t> cachedLength{0};
  constexpr std::size_t writing = ~std::size_t{0};
  const std::size_t known = cachedLength.load(std::memory_order_acquire);
  if (known != 0 && known != writing) return std::string(cached, known);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::size_t expected = 0;
  if (cachedLength.compare_exchange_strong(expected, writing, std::memory_order_acq_rel)) {
    std::memcpy(cached, buffer, static_cast<std::size_t>(n));
    cachedLength.store(static_cast<std::size_t>(n), std::memory_order_release);
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t parentProcessId() { return static_cast<std::uint32_t>(::getppid()); }

}  // namespace platform
