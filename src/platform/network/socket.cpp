/*
 * Wraps Linux IPv4 and ICMP sockets behind plain handles and puts every outgoing connect and send
 * through one check of the destination. mayReachPeer decides from the address, the installed
 * machine and the addresses held by living NamedPeer objects; a refusal sets EACCES and skips the
 * system call. Failed calls leave their error number in a per-thread variable that lastSocketError
 * reads, while the raw ICMP handles and the named addresses are shared by all threads, each set
 * under its own mutex. Timed waits count in scaled milliseconds and turn the remainder into real
 * ones just before polling.
 */
#include "platform/network/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/network/machine_network.h"
#include "platform/os/clock.h"

namespace platform {
namespace {

// Kept apart from errno, which later library calls may overwrite. Success does not reset it, so it
// means something only after a call that reported failure.
thread_local int lastError = 0;

// Raw ICMP sockets, whose replies carry the IP header.
std::mutex rawMutex;
std::set<int> rawSockets;

sockaddr_in ipv4Address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

// Takes the outcome of a system call and must run straight after it, before anything else can
// change errno.
bool noted(bool ok) {
  if (!ok) lastError = errno;
  return ok;
}

long notedCount(long count) {
  if (count < 0) lastError = errno;
  return count;
}

std::mutex peerMutex;
// Holds one entry per living NamedPeer, in network byte order. A plain set would forget an address
// as soon as the first of two holders ended.
std::multiset<std::uint32_t> namedPeers;

// Only a host machine's sockets leave loopback; before any machine is installed nothing does.
bool hostMachine() {
  auto network = machineNetwork();
  return network && network->host;
}

// A directed broadcast of a segment this host is on names every machine there, not the one peer the user
// meant; the kernel would refuse it too, but only at the call, so it is refused here first. Interfaces
// that cannot be read count as a broadcast: nothing goes out that could not be checked.
bool localBroadcast(std::uint32_t address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return true;
  const std::uint32_t wanted = ntohl(address);
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t own = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    const std::uint32_t mask = a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET
                                   ? ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr)
                                   : 0xFFFFFFFFu;
    // A /31 or /32 segment has no broadcast address.
    if (~mask > 1 && ((own & mask) | ~mask) == wanted) found = true;
    // Catches a configured broadcast address that differs from the computed one. The flag is
    // tested first because ifa_broadaddr shares its storage with the point-to-point destination
    // address. Both sides of this comparison stay in network byte order.
    if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr && a->ifa_broadaddr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr == address)
      found = true;
  }
  ::freeifaddrs(list);
  return found;
}

// Sets errno as well as lastError, so a refusal looks like a kernel failure to code reading
// either. The constant false lets callers return it directly.
bool refused() {
  errno = EACCES;
  lastError = EACCES;
  return false;
}

// The peer of a connected socket: false when the guard refuses it (a socket without a peer is left to
// the kernel's own error).
bool connectedPeerAllowed(SocketHandle socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return true;
  if (peer.ss_family == AF_INET) return mayReachPeer(reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr);
  // Named peers are IPv4 addresses only, so the one IPv6 peer that passes is ::1.
  if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) != 0;
  }
  return true;
}

}  // namespace

SocketHandle openSocket(SocketKind kind) {
  int fd = -1;
  switch (kind) {
    case SocketKind::stream: fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); break;
    case SocketKind::datagram: fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); break;
    case SocketKind::icmp:
      fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(rawMutex);
        // Only the raw socket is recorded. The echo socket opened below when permission is lacking
        // stays out of the set, which is how icmpRepliesHaveIpHeader tells the two apart.
        rawSockets.insert(fd);
      } else if (errno == EPERM || errno == EACCES) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
      }
      break;
  }
  if (fd < 0) lastError = errno;
  return fd;
}

void closeSocket(SocketHandle socket) {
  if (socket < 0) return;
  {
    // The entry goes before the descriptor is closed. Once closed, the number can be handed to
    // another thread's new raw socket, and a late erase would remove that socket's entry.
    std::lock_guard<std::mutex> lock(rawMutex);
    rawSockets.erase(socket);
  }
  ::close(socket);
}

int lastSocketError() { return lastError; }

bool icmpRepliesHaveIpHeader(SocketHandle socket) {
  std::lock_guard<std::mutex> lock(rawMutex);
  return rawSockets.count(socket) != 0;
}

bool setBroadcast(SocketHandle socket, bool on) {
  if (on && hostMachine()) return refused();
  int value = on ? 1 : 0;
  return noted(::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0);
}

bool setTimeToLive(SocketHandle socket, int ttl) {
  return noted(::setsockopt(socket, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0);
}

bool socketBufferSize(SocketHandle socket, bool receive, int& size) {
  socklen_t length = sizeof size;
  return noted(::getsockopt(socket, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &size, &length) == 0);
}

// Linux doubles the requested size for its own bookkeeping and caps it at a system limit, so
// socketBufferSize may read back another number.
bool setSocketBufferSize(SocketHandle socket, bool receive, int size) {
  return noted(::setsockopt(socket, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &size, sizeof size) == 0);
}

std::uint32_t parseIpv4(const std::string& text) {
  in_addr a{};
  if (text.empty() || ::inet_aton(text.c_str(), &a) == 0) return noIpv4Address;
  return a.s_addr;
}

std::string ipv4Text(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool mayReachPeer(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  if ((host >> 24) == 127) return true;
  // The any address, the limited broadcast, multicast groups and the reserved block name no one peer.
  if (host == 0 || (host >> 28) >= 0xE) return false;
  if (!hostMachine()) return false;
  {
    std::lock_guard<std::mutex> lock(peerMutex);
    if (namedPeers.count(address) == 0) return false;
  }
  return !localBroadcast(address);
}

NamedPeer::NamedPeer(std::uint32_t address) : address_(address) {
  std::lock_guard<std::mutex> lock(peerMutex);
  namedPeers.insert(address_);
}

NamedPeer::~NamedPeer() {
  std::lock_guard<std::mutex> lock(peerMutex);
  // Erasing through the iterator removes one entry; erasing by value would drop those of other
  // holders of the address too.
  auto at = namedPeers.find(address_);
  if (at != namedPeers.end()) namedPeers.erase(at);
}

bool bindSocket(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in a = ipv4Address(address, port);
  return noted(::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
}

bool connectSocket(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  if (!mayReachPeer(address)) return refused();
  sockaddr_in a = ipv4Address(address, port);
  int rc;
  do rc = ::connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  return noted(rc == 0);
}

// Tells which port the kernel picked after a bind to port 0. On failure port is left untouched.
bool socketLocalPort(SocketHandle socket, std::uint16_t& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (!noted(::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length) == 0)) return false;
  port = ntohs(a.sin_port);
  return true;
}

bool listenOnSocket(SocketHandle socket, int backlog) { return noted(::listen(socket, backlog) == 0); }

SocketHandle acceptOnSocket(SocketHandle socket, long milliseconds) {
  // A timeout and a failed wait both give invalidSocket, but only the failure updates lastError.
  // The accepted socket needs its own SOCK_CLOEXEC, as it does not inherit the listener's.
  if (waitReadable(socket, milliseconds) != 1) return invalidSocket;
  int fd = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) lastError = errno;
  return fd;
}

long sendOnSocket(SocketHandle socket, const void* data, std::size_t size) {
  // Checked on each send, not just at connect: the NamedPeer may have ended since, or the socket
  // may have been connected without connectSocket.
  if (!connectedPeerAllowed(socket)) {
    refused();
    return -1;
  }
  // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error instead of a SIGPIPE that
  // would end the process by default.
  return notedCount(::send(socket, data, size, MSG_NOSIGNAL));
}

long sendToAddress(SocketHandle socket, const void* data, std::size_t size, std::uint32_t address,
                   std::uint16_t port) {
  if (!mayReachPeer(address)) {
    refused();
    return -1;
  }
  sockaddr_in a = ipv4Address(address, port);
  return notedCount(::sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a));
}

int waitReadable(SocketHandle socket, long milliseconds) {
  std::uint64_t start = scaledCountMs();
  for (;;) {
    int timeout = -1;
    if (milliseconds >= 0) {
      // Recomputed on each pass from the fixed start, so an interrupted poll resumes with the
      // remaining time rather than the full wait.
      std::uint64_t spent = scaledCountMs() - start;
      if (spent >= static_cast<std::uint64_t>(milliseconds)) return 0;
      // With 1000 ms asked, 250 spent and a scale of 0.01, 7.5 real ms remain and poll gets 8.
      // Rounding down could give 0 and make the loop spin. A remainder too large for poll's int is
      // capped, and the loop goes round again.
      double real = std::ceil(static_cast<double>(static_cast<std::uint64_t>(milliseconds) - spent) * timeScale());
      timeout = real > 2147483647.0 ? 2147483647 : static_cast<int>(real);
    }
    pollfd p{socket, POLLIN, 0};
    int rc = ::poll(&p, 1, timeout);
    // A hang-up or socket error also counts as readable here; the following receive reports it.
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) {
      lastError = errno;
      return -1;
    }
    if (rc == 0 && milliseconds >= 0 && timeout >= 0) {
      // The scaled count may lag the real wait by its rounding; look once more.
      if (scaledCountMs() - start >= static_cast<std::uint64_t>(milliseconds)) return 0;
    }
  }
}

int waitReadableUnless(SocketHandle socket, long milliseconds, const std::function<bool()>& canceled) {
  if (!canceled) return waitReadable(socket, milliseconds);
  const std::uint64_t start = scaledCountMs();
  for (;;) {
    if (canceled()) return 0;
    // A wait of 250 ms runs as slices of 100, 100 and 50, with canceled asked before each. A
    // cancel that comes during a slice is seen at its end.
    long slice = 100;
    if (milliseconds >= 0) {
      const std::uint64_t spent = scaledCountMs() - start;
      if (spent >= static_cast<std::uint64_t>(milliseconds)) return 0;
      slice = static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(slice), static_cast<std::uint64_t>(milliseconds) - spent));
    }
    const int ready = waitReadable(socket, slice);
    if (ready != 0) return ready;
  }
}

long receiveOnSocket(SocketHandle socket, void* buffer, std::size_t capacity) {
  long n;
  do n = ::recv(socket, buffer, capacity, 0);
  while (n < 0 && errno == EINTR);
  return notedCount(n);
}

long receiveFromAddress(SocketHandle socket, void* buffer, std::size_t capacity, std::uint32_t& address,
                        std::uint16_t& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  long n;
  do n = ::recvfrom(socket, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &length);
  while (n < 0 && errno == EINTR);
  // The caller's address and port change only when a datagram was received.
  if (n >= 0) {
    address = a.sin_addr.s_addr;
    port = ntohs(a.sin_port);
  }
  return notedCount(n);
}

// Adds to what out already holds, and earlier entries take part in the duplicate check. Failures
// are EAI codes for resolverErrorText and do not touch lastError.
int resolveAddress(const char* name, const std::string& service, int family, std::vector<ResolvedAddress>& out) {
  addrinfo hints{};
  hints.ai_family = family == 4 ? AF_INET : (family == 6 ? AF_INET6 : AF_UNSPEC);
  // A name would be a resolver query on the network, which nobody asked for: numbers only.
  hints.ai_flags = name ? AI_NUMERICHOST : AI_PASSIVE;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (addrinfo* a = list; a; a = a->ai_next) {
    ResolvedAddress r;
    char host[NI_MAXHOST] = {};
    // The numeric text serves as the comparison key for both families, since ipv4 is filled in
    // only for family 4.
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    r.numericHost = host;
    if (a->ai_family == AF_INET) {
      r.family = 4;
      r.ipv4 = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    } else if (a->ai_family == AF_INET6) {
      r.family = 6;
    } else {
      continue;
    }
    // getaddrinfo gives one entry per socket type; one per address is enough here.
    bool seen = false;
    for (const ResolvedAddress& o : out) seen = seen || (o.family == r.family && o.numericHost == r.numericHost);
    if (!seen) out.push_back(r);
  }
  ::freeaddrinfo(list);
  return out.empty() ? EAI_NONAME : 0;
}

std::string resolverErrorText(int code) { return ::gai_strerror(code); }

}  // namespace platform
