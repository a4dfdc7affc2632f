#include "platform/process/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

std::string withoutTwinSuffix(std::string path) {
  const std::size_t suffix = std::strlen(libraryLoadingTwinSuffix);
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() > name + suffix && path.compare(path.size() - suffix, suffix, libraryLoadingTwinSuffix) == 0)
    path.resize(path.size() - suffix);
  return path;
}

std::string currentExecutablePath() { return withoutTwinSuffix(currentExecutableFile()); }

std::string currentExecutableFile() {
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

void handOverProcess(const std::string& path, char** argv, const std::string* input) {
  if (input) {
    // A file in memory as the input, so the program reads exactly these bytes and then their end.
    const int fd = ::memfd_create("command", 0);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < input->size()) {
      const ssize_t n = ::write(fd, input->data() + written, input->size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        errno = error;
        return;
      }
      written += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0 || ::dup2(fd, STDIN_FILENO) < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return;
    }
    ::close(fd);
  }
  ::execv(path.c_str(), argv);
}

namespace {

// Asked on every lock and every look at the machine state: kept, and forgotten in a forked child.
std::atomic<std::uint32_t> knownProcessId{0};
void forgetProcessId() { knownProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

std::uint32_t currentProcessId() {
  static const bool forgottenOnFork = (::pthread_atfork(nullptr, nullptr, forgetProcessId), true);
  (void)forgottenOnFork;
  std::uint32_t id = knownProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<std::uint32_t>(::getpid());
    knownProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

std::uint32_t parentProcessId() { return static_cast<std::uint32_t>(::getppid()); }

void keepFreedMemoryForReuse() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * largeBlockBytes));
  ::mallopt(M_TOP_PAD, static_cast<int>(largeBlockBytes / 4));
}

void holdClosedStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != descriptor) {
      ::dup2(held, descriptor);
      ::close(held);
    }
  }
}

}  // namespace platform
