// The guard under every packet of the socket layer: which peers each kind of machine may reach, and that
// a refused connect, send or broadcast option fails before anything reaches the kernel's network.
#include "platform/network/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/network/machine_network.h"

namespace {

enum class Machine { none, simulated, host };

// Installs a machine of the kind for the life of the object, and gives the previous one back.
struct MachineOfKind {
  explicit MachineOfKind(Machine kind) : previous(platform::machineNetwork()) {
    if (kind == Machine::none) {
      platform::setMachineNetwork(nullptr);
      return;
    }
    auto network = std::make_shared<platform::MachineNetwork>();
    network->host = kind == Machine::host;
    platform::setMachineNetwork(network);
  }
  ~MachineOfKind() { platform::setMachineNetwork(previous); }
  std::shared_ptr<const platform::MachineNetwork> previous;
};

TEST(PeerGuard, EachMachineReachesWhatTheTableSays) {
  const struct {
    const char* address;
    Machine machine;
    bool named;
    bool reachable;
  } cases[] = {
      {"127.0.0.1", Machine::none, false, true},
      {"127.9.8.7", Machine::simulated, false, true},
      {"127.0.0.1", Machine::host, false, true},
      // Before a machine is installed nothing leaves loopback, as on a simulated one, named or not.
      {"10.1.1.10", Machine::none, true, false},
      {"10.1.1.10", Machine::simulated, true, false},
      {"192.0.2.7", Machine::simulated, false, false},
      // A host reaches a peer only while the user names it.
      {"10.1.1.10", Machine::host, false, false},
      {"10.1.1.10", Machine::host, true, true},
      // Never a broadcast, a multicast group, the reserved block or the any address, named or not.
      {"255.255.255.255", Machine::host, true, false},
      {"224.0.0.251", Machine::host, true, false},
      {"239.255.255.250", Machine::host, true, false},
      {"240.0.0.1", Machine::host, true, false},
      {"0.0.0.0", Machine::host, true, false},
  };
  for (const auto& c : cases) {
    MachineOfKind machine(c.machine);
    std::uint32_t address = platform::parseIpv4(c.address);
    std::optional<platform::NamedPeer> named;
    if (c.named) named.emplace(address);
    EXPECT_EQ(platform::mayReachPeer(address), c.reachable)
        << c.address << " machine " << static_cast<int>(c.machine) << (c.named ? " named" : "");
  }
  // The name ends with its holder; two holders of one address keep it until the last ends.
  MachineOfKind host(Machine::host);
  std::uint32_t server = platform::parseIpv4("10.1.1.10");
  {
    platform::NamedPeer first(server);
    {
      platform::NamedPeer second(server);
    }
    EXPECT_TRUE(platform::mayReachPeer(server));
  }
  EXPECT_FALSE(platform::mayReachPeer(server));
}

TEST(PeerGuard, ARefusedPeerFailsWithAccessDeniedBeforeTheKernelSendsAnything) {
  MachineOfKind simulated(Machine::simulated);
  const std::uint32_t outside = platform::parseIpv4("192.0.2.7");
  platform::SocketHandle datagram = platform::openSocket(platform::SocketKind::datagram);
  ASSERT_NE(datagram, platform::invalidSocket);
  EXPECT_EQ(platform::sendToAddress(datagram, "x", 1, outside, 9), -1);
  EXPECT_EQ(platform::lastSocketError(), EACCES);
  platform::SocketHandle stream = platform::openSocket(platform::SocketKind::stream);
  EXPECT_FALSE(platform::connectSocket(stream, outside, 9));
  EXPECT_EQ(platform::lastSocketError(), EACCES);
  platform::closeSocket(stream);
  // A socket connected past the layer (a datagram connect sends nothing) still sends nothing there.
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = outside;
  peer.sin_port = htons(9);
  ASSERT_EQ(::connect(datagram, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  EXPECT_EQ(platform::sendOnSocket(datagram, "x", 1), -1);
  EXPECT_EQ(platform::lastSocketError(), EACCES);
  platform::closeSocket(datagram);

  // Loopback still works both ways: a datagram to a socket of our own arrives.
  platform::SocketHandle receiver = platform::openSocket(platform::SocketKind::datagram);
  platform::SocketHandle sender = platform::openSocket(platform::SocketKind::datagram);
  std::uint16_t port = 0;
  const std::uint32_t loopback = platform::parseIpv4("127.0.0.1");
  ASSERT_TRUE(platform::bindSocket(receiver, loopback, 0) && platform::socketLocalPort(receiver, port));
  EXPECT_EQ(platform::sendToAddress(sender, "hello", 5, loopback, port), 5);
  ASSERT_EQ(platform::waitReadable(receiver, 5000), 1);
  char text[8] = {};
  std::uint32_t from = 0;
  std::uint16_t fromPort = 0;
  EXPECT_EQ(platform::receiveFromAddress(receiver, text, sizeof text, from, fromPort), 5);
  EXPECT_STREQ(text, "hello");
  platform::closeSocket(receiver);
  platform::closeSocket(sender);
}

// This host's first IPv4 segment that has a broadcast address: its own address and that broadcast
// (network byte order); false when it has none but loopback.
bool segmentWithBroadcast(std::uint32_t& own, std::uint32_t& broadcast) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const std::uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    const std::uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    if (~mask <= 1) continue;
    own = htonl(address);
    broadcast = htonl((address & mask) | ~mask);
    found = true;
  }
  ::freeifaddrs(list);
  return found;
}

TEST(PeerGuard, AHostRefusesANamedDirectedBroadcastOfItsOwnSegmentItself) {
  std::uint32_t own = 0, broadcast = 0;
  if (!segmentWithBroadcast(own, broadcast)) GTEST_SKIP() << "this host has no IPv4 segment with a broadcast address";
  MachineOfKind host(Machine::host);
  platform::NamedPeer namedBroadcast(broadcast);
  platform::NamedPeer namedOwn(own);
  EXPECT_FALSE(platform::mayReachPeer(broadcast)) << platform::ipv4Text(broadcast);
  // A named peer on that segment is still reachable.
  EXPECT_TRUE(platform::mayReachPeer(own)) << platform::ipv4Text(own);
  // Refused by the layer (EACCES), not handed to the kernel, which would refuse it as unreachable.
  platform::SocketHandle stream = platform::openSocket(platform::SocketKind::stream);
  ASSERT_NE(stream, platform::invalidSocket);
  EXPECT_FALSE(platform::connectSocket(stream, broadcast, 9));
  EXPECT_EQ(platform::lastSocketError(), EACCES);
  platform::closeSocket(stream);
}

TEST(PeerGuard, AHostRefusesTheBroadcastOptionAndNamesResolveAsNumbersOnly) {
  for (Machine kind : {Machine::simulated, Machine::host}) {
    MachineOfKind machine(kind);
    platform::SocketHandle s = platform::openSocket(platform::SocketKind::datagram);
    EXPECT_EQ(platform::setBroadcast(s, true), kind != Machine::host);
    // Switching it off is always allowed.
    EXPECT_TRUE(platform::setBroadcast(s, false));
    platform::closeSocket(s);
  }
  std::vector<platform::ResolvedAddress> out;
  EXPECT_EQ(platform::resolveAddress("127.0.0.1", "0", 4, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ipv4, platform::parseIpv4("127.0.0.1"));
  // A name would be a resolver query: even "localhost" is not looked up.
  out.clear();
  EXPECT_NE(platform::resolveAddress("localhost", "0", 4, out), 0);
  EXPECT_TRUE(out.empty());
}

}  // namespace
