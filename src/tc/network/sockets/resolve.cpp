/*
 * Looks up names, finds a NIC hub and sends it a request, and powers the machine off, all through
 * the platform layer. FindNicHub asks by datagram and writes the dotted address that
 * SendWithAcknowledge can then connect to on the hub's request port. The two share no state: each
 * opens its own socket and closes it on the one path out after a successful open. A failure comes
 * back as the return value, often with a debug line.
 */
#include "tc/network/sockets/resolve.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "platform/os/power.h"

namespace {

constexpr const char* modulePath = "src/tc/network/sockets/resolve";
// The exit request's flags: forced power-off, then forced shutdown.
constexpr std::uint32_t powerOffForced = 12;
constexpr std::uint32_t shutdownForced = 5;

}  // namespace

void LoadSocketLib() {}
void CleanupSocketLib() {}

bool LookupAddressInfo(const char* name, const std::string& service, int family,
                       std::vector<platform::ResolvedAddress>& addresses) {
    // Emptied first, so a reused vector holds nothing from an earlier lookup.
    addresses.clear();
    int code = platform::resolveAddress(name, service, family, addresses);
    if (code != 0) {
        // The resolver accepts a null name, but printing one with %s is undefined, hence the
        // substitute text.
        debugPrint("Invalid address %s, getaddrinfo failed: %d\n", name ? name : "(null)", code);
        return false;
    }
    return true;
}

int LogSocketAddress(const platform::ResolvedAddress& address) {
    // An empty numeric host is how a failed conversion shows here.
    if (address.numericHost.empty()) {
        debugPrint("%s: getnameinfo failed: %d\n", modulePath, -2);
        return -2;
    }
    debugPrint("%s", address.numericHost.c_str());
    return 0;
}

bool FindNicHub(char* address, const NicHubSettings& settings) {
    platform::SocketHandle s = platform::openSocket(platform::SocketKind::datagram);
    if (s == platform::invalidSocket) return false;
    bool found = false;
    std::uint32_t target = platform::parseIpv4(settings.discoveryAddress);
    // A host refuses the broadcast option; a hub named by its address needs none.
    if (!platform::setBroadcast(s, true)) debugPrint("broadcast option refused: %d\n", platform::lastSocketError());
    // The order matters: the wait starts only once the datagram has gone out. strlen leaves the
    // terminating zero out of it.
    if (platform::sendToAddress(s, nicHubDiscoveryText, std::strlen(nicHubDiscoveryText), target,
                                settings.discoveryPort) > 0 &&
        platform::waitReadable(s, nicHubAnswerWaitMs) == 1) {
        char answer[64];
        std::uint32_t from = 0;
        std::uint16_t port = 0;
        // The hub's address is the datagram's sender, not something read from its text, so an
        // empty answer (0 bytes) counts too.
        if (platform::receiveFromAddress(s, answer, sizeof answer, from, port) >= 0) {
            std::string text = platform::ipv4Text(from);
            std::memcpy(address, text.c_str(), text.size() + 1);
            found = true;
        }
    }
    platform::closeSocket(s);
    return found;
}

bool SendWithAcknowledge(const std::string& address, std::uint16_t port, const char* message, std::size_t length,
                         const char* acknowledgement, std::size_t acknowledgementLength, long waitMs,
                         const std::function<bool()>& canceled) {
    platform::SocketHandle s = platform::openSocket(platform::SocketKind::stream);
    if (s == platform::invalidSocket) return false;
    bool result = false;
    std::uint32_t peer = platform::parseIpv4(address);
    if (peer == platform::noIpv4Address || !platform::connectSocket(s, peer, port)) {
        debugPrint("Error connecting: %d\n", platform::lastSocketError());
    } else {
        long sent = platform::sendOnSocket(s, message, length);
        if (sent < 0) {
            debugPrint("Error sending: %d\n", platform::lastSocketError());
        } else if (static_cast<std::size_t>(sent) < length) {
            // A partial send is a failure and is not continued.
            debugPrint("Error could not send the whole message: %d\n", platform::lastSocketError());
        } else if (!acknowledgement || acknowledgementLength == 0) {
            // Nothing to wait for: the whole message went out.
            result = true;
        } else if (acknowledgementLength < 512) {
            // Zero-filled and longer than any acknowledgement let in here, so the received text is
            // always terminated for strcmp. An acknowledgement of 512 bytes or more takes no
            // branch and gives false.
            char buffer[512] = {};
            int ready = platform::waitReadableUnless(s, waitMs, canceled);
            // One receive, for no more than the expected length: of a 17-byte acknowledgement, a
            // first piece of 16 bytes fails the length test below.
            long received = ready == 1 ? platform::receiveOnSocket(s, buffer, acknowledgementLength) : -1;
            if (ready == 0) debugPrint("Error receiving acknowledgement: timed out\n");
            else if (received < 0) debugPrint("Error receiving acknowledgement: %d\n", platform::lastSocketError());
            else
                result = static_cast<std::size_t>(received) == acknowledgementLength &&
                         std::strcmp(buffer, acknowledgement) == 0;
        }
    }
    platform::closeSocket(s);
    return result;
}

bool PowerOffSystem() {
    // The request is recorded by the platform; only one of the two is ever made.
    if (platform::requestRestart(powerOffForced, 0)) return true;
    // Reached only when the first request was refused, so false means that both were.
    return platform::requestRestart(shutdownForced, 0);
}
