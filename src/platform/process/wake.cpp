/*
 * Lets a thread sleep in ppoll until another process, another thread or the end of a process wakes
 * it. Sender and listener each derive the same local-socket address from a name, so they share no
 * other state. Wakes, process ends and raised signals all show up as readable descriptors, which
 * waitForAny takes together. Waiting consumes nothing: a listener stays ready until drain empties
 * its queue.
 */
#include "platform/process/wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/os/clock.h"

namespace platform {
namespace {

// The abstract address of a name. Names are hashed: the address has room for 107 bytes, a record's name
// may not; a clash costs no more than a wake too many, or a listener that looks on a timer instead.
socklen_t wakeAddress(const std::string& name, sockaddr_un& address) {
  // 64-bit FNV-1a, spelled out because separate processes must reach the same value for a name.
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace. Per user, so one user's waiters never hold another's names.
  const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "ostrel-wake.%u.%016llx",
                                   static_cast<unsigned>(::geteuid()), static_cast<unsigned long long>(hash));
  // An abstract name is exactly as long as this length says, so counting the zero padding would
  // make a different address.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
}

int sender() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return fd;
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void sendWake(const std::string& name) {
  const int fd = sender();
  if (fd < 0) return;
  sockaddr_un address{};
  const socklen_t length = wakeAddress(name, address);
  const char wake = 1;
  // Only an interrupted send is repeated; a refused one (no listener) or a full queue ends the
  // loop.
  while (::sendto(fd, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length) < 0 &&
         errno == EINTR) {
  }
}

WakeListener::WakeListener(const std::string& name) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  sockaddr_un address{};
  const socklen_t length = wakeAddress(name, address);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) closeQuietly(fd_);
}

WakeListener::~WakeListener() { closeQuietly(fd_); }

bool WakeListener::drain() {
  bool any = false;
  char buffer[64];
  while (fd_ >= 0) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // An empty datagram returns 0 and still counts as a wake.
    if (got >= 0) {
      any = true;
      continue;
    }
    if (errno != EINTR) break;
  }
  return any;
}

ProcessWatch::ProcessWatch(std::uint32_t pid) : pid_(pid) {
  // A larger value would turn negative as a pid_t.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  fd_ = fd < 0 ? -1 : static_cast<int>(fd);
}

ProcessWatch::~ProcessWatch() { closeQuietly(fd_); }

// A zero timeout makes this a mere look; it is also false when nothing is watched.
bool ProcessWatch::ended() const { return fd_ >= 0 && waitForAny({fd_}, 0); }

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() { closeQuietly(fd_); }

void WakeSignal::raise() {
  const std::uint64_t one = 1;
  // Nothing here reads the counter back, so once raised the descriptor stays readable.
  while (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool waitForAny(const std::vector<int>& descriptors, std::int64_t timeoutMs) {
  std::vector<pollfd> polled;
  polled.reserve(descriptors.size());
  for (int fd : descriptors)
    if (fd >= 0) polled.push_back({fd, POLLIN, 0});
  // Nothing could ever end a wait without a limit on nothing.
  if (polled.empty() && timeoutMs < 0) return false;
  using Clock = std::chrono::steady_clock;
  // With a time scale of 0.5, 20 ms becomes 10000 microseconds.
  const auto scaled = std::chrono::microseconds(
      static_cast<std::int64_t>(static_cast<double>(timeoutMs < 0 ? 0 : timeoutMs) * 1000.0 * timeScale()));
  const auto deadline = Clock::now() + scaled;
  while (true) {
    timespec remaining{};
    if (timeoutMs >= 0) {
      // Taken afresh from the fixed deadline each round, so interruptions by signals don't
      // lengthen the wait; 1500000000 ns left gives 1 s and 500000000 ns.
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      remaining.tv_sec = left > 0 ? static_cast<time_t>(left / 1000000000) : 0;
      remaining.tv_nsec = left > 0 ? static_cast<long>(left % 1000000000) : 0;
    }
    const int ready = ::ppoll(polled.data(), polled.size(), timeoutMs < 0 ? nullptr : &remaining, nullptr);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace platform
