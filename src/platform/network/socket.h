// IPv4 sockets: streams, datagrams and ICMP echo, done for real. Waits take scaled milliseconds
// (platform/os/clock.h), so a test shrinks a prescribed deadline with the other waits.
//
// Every packet of this layer passes one guard (`mayReachPeer`): a connect, a send to an address and a
// send on a connected socket to a peer it refuses fail with EACCES and nothing goes out. Names are
// resolved as numbers only, so no resolver query leaves the machine either.
#pragma once

#include <cstddef>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle invalidSocket = -1;

enum class SocketKind {
  stream,
  datagram,
  // ICMP: a raw socket where the process may open one (replies then carry their IP header), else the
  // kernel's echo socket (replies without it, the identifier the kernel's own).
  icmp,
};

// An IPv4 address in network byte order; 0xFFFFFFFF for a text that is no dotted address.
inline constexpr std::uint32_t noIpv4Address = 0xFFFFFFFFu;

SocketHandle openSocket(SocketKind kind);
void closeSocket(SocketHandle socket);
// The error number of the last failed call on this thread.
int lastSocketError();
// Whether an ICMP socket hands over replies with their IP header.
bool icmpRepliesHaveIpHeader(SocketHandle socket);

// Switching the broadcast option on is refused (EACCES) on a host machine, so the kernel refuses every
// broadcast destination there, a directed one too.
bool setBroadcast(SocketHandle socket, bool on);
bool setTimeToLive(SocketHandle socket, int ttl);
bool socketBufferSize(SocketHandle socket, bool receive, int& size);
bool setSocketBufferSize(SocketHandle socket, bool receive, int size);

// A dotted IPv4 address as the classic converter reads it (a.b.c.d and its shorter forms).
std::uint32_t parseIpv4(const std::string& text);
std::string ipv4Text(std::uint32_t address);

// Whether a packet may go to the address. Loopback (127.0.0.0/8) always may. Anything else only from a
// host machine (platform/network/machine_network.h; none installed counts as simulated) and only while
// the user has named it (NamedPeer); the any address, broadcasts (a directed one of a segment the host is
// on too) and multicast groups never.
bool mayReachPeer(std::uint32_t address);
// An address the user named (a test parameter, the configuration's network settings), reachable from
// a host machine for the life of the object.
class NamedPeer {
 public:
  explicit NamedPeer(std::uint32_t address);
  ~NamedPeer();
  NamedPeer(const NamedPeer&) = delete;
  NamedPeer& operator=(const NamedPeer&) = delete;

 private:
  std::uint32_t address_;
};

bool bindSocket(SocketHandle socket, std::uint32_t address, std::uint16_t port);
bool connectSocket(SocketHandle socket, std::uint32_t address, std::uint16_t port);
bool socketLocalPort(SocketHandle socket, std::uint16_t& port);
// The server side (peers that tests start on loopback).
bool listenOnSocket(SocketHandle socket, int backlog);
// The next connection, waiting at most the scaled milliseconds (negative: no limit); invalidSocket.
SocketHandle acceptOnSocket(SocketHandle socket, long milliseconds);
// Bytes sent, or -1.
long sendOnSocket(SocketHandle socket, const void* data, std::size_t size);
long sendToAddress(SocketHandle socket, const void* data, std::size_t size, std::uint32_t address,
                   std::uint16_t port);
// 1 when the socket can be read, 0 when the scaled milliseconds passed first (negative: no limit), -1.
int waitReadable(SocketHandle socket, long milliseconds);
// The same, looking at `canceled` every 100 scaled milliseconds: 0 also once it says so (no check without one).
int waitReadableUnless(SocketHandle socket, long milliseconds, const std::function<bool()>& canceled);
// Bytes received, 0 when the peer closed, -1.
long receiveOnSocket(SocketHandle socket, void* buffer, std::size_t capacity);
long receiveFromAddress(SocketHandle socket, void* buffer, std::size_t capacity, std::uint32_t& address,
                        std::uint16_t& port);

// Numeric name resolution (IPv4 and IPv6 answers; the family 4 asks for IPv4 only, 0 for any): a host
// name fails as an unknown one, never as a query on the network.
struct ResolvedAddress {
  int family = 0;  // 4 or 6
  std::uint32_t ipv4 = 0;
  std::string numericHost;
};
// A null name is the passive (any) address. The resolver's code on failure (0 for success).
int resolveAddress(const char* name, const std::string& service, int family, std::vector<ResolvedAddress>& out);
std::string resolverErrorText(int code);

}  // namespace platform
