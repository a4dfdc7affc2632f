#include "tc/network/sockets/ping.h"

#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/network/socket.h"
#include "platform/os/clock.h"
#include "platform/process/process.h"
#include "tc/network/sockets/resolve.h"

namespace {

std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

std::uint16_t ProcessIdentifier() { return static_cast<std::uint16_t>(platform::currentProcessId() & 0xFFFF); }

}  // namespace

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) sum += load16(data + i);
    if (i < length) sum += data[i];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void BuildEchoRequest(std::uint8_t* packet, std::size_t dataSize) {
    packet[0] = 8;
    packet[1] = 0;
    store16(packet + 2, 0);
    store16(packet + 4, ProcessIdentifier());
    store16(packet + 6, 0);
    std::memset(packet + echoHeaderSize, 'E', dataSize);
}

std::uint16_t StampEchoSequence(std::uint8_t* packet) {
    auto sequence = static_cast<std::uint16_t>(platform::tickCountMs() & 0xFFFF);
    store16(packet + 6, sequence);
    return sequence;
}

void FinishEchoChecksum(std::uint8_t* packet, std::size_t length) {
    store16(packet + 2, 0);
    store16(packet + 2, InternetChecksum(packet, length));
}

void LogRecordedRoute(const std::uint8_t* reply, std::size_t length) {
    if (length < 1 || (reply[0] >> 4) != 4 || (reply[0] & 0x0F) < 6) return;
    std::size_t headerLength = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
    if (length < headerLength || headerLength < 23) return;
    int count = reply[22] / 4 - 1;
    for (int k = 0; k < count; ++k) {
        std::size_t at = 23 + 4 * static_cast<std::size_t>(k);
        // Only addresses that lie within the header are shown.
        if (at + 4 > headerLength) break;
        debugPrint("%s%u.%u.%u.%u%s", k == 0 ? "    Route: " : "           ", reply[at], reply[at + 1], reply[at + 2],
                   reply[at + 3], k + 1 < count && at + 8 <= headerLength ? " ->\n" : "\n");
    }
}

bool IsEchoReplyTo(const std::uint8_t* reply, std::size_t length, bool withIpHeader, std::uint32_t from,
                   std::uint32_t target, std::uint16_t identifier, bool checkIdentifier, std::uint16_t sequence) {
    if (from != target) return false;
    std::size_t at = 0;
    if (withIpHeader) {
        if (length < 20 || (reply[0] >> 4) != 4) return false;
        at = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
        if (at < 20) return false;
    }
    if (length < at + echoHeaderSize) return false;
    const std::uint8_t* icmp = reply + at;
    if (icmp[0] != 0 || icmp[1] != 0) return false;
    if (checkIdentifier && load16(icmp + 4) != identifier) return false;
    return load16(icmp + 6) == sequence;
}

int tcf_ping(const char* target, const char* bindAddress, const std::function<bool()>& canceled) {
    int code = 0;
    // A cancel ends the exchange failing (code 11): no further request, no wait.
    auto canceledNow = [&] {
        if (!canceled || !canceled()) return false;
        debugPrint("The ping was canceled\n");
        code = 11;
        return true;
    };
    std::vector<platform::ResolvedAddress> targets, binds;
    platform::SocketHandle s = platform::invalidSocket;
    std::vector<std::uint8_t> packet;
    std::vector<std::uint8_t> buffer(65535);
    do {
        if (!LookupAddressInfo(target, "0", 0, targets)) {
            debugPrint("bad name %s\n", target);
            code = 1;
            break;
        }
        if (targets.front().family != 4 || !LookupAddressInfo(bindAddress, "0", 4, binds)) {
            debugPrint("Unable to obtain the bind address!\n");
            code = 2;
            break;
        }
        s = platform::openSocket(platform::SocketKind::icmp);
        if (s == platform::invalidSocket) {
            debugPrint("socket failed: %d\n", platform::lastSocketError());
            code = 3;
            break;
        }
        if (!platform::setTimeToLive(s, echoTimeToLive))
            debugPrint("SetTtl: setsockopt failed: %d\n", platform::lastSocketError());
        packet.assign(echoPacketSize, 0);
        BuildEchoRequest(packet.data(), echoDataSize);
        if (!platform::bindSocket(s, binds.front().ipv4, 0)) {
            debugPrint("bind failed: %d\n", platform::lastSocketError());
            code = 6;
            break;
        }
        const bool withIpHeader = platform::icmpRepliesHaveIpHeader(s);
        const std::uint32_t to = targets.front().ipv4;
        debugPrint("\nPinging ");
        LogSocketAddress(targets.front());
        debugPrint(" with %d bytes of data\n\n", static_cast<int>(echoDataSize));
        for (int cycle = 0; cycle < echoRequests && code == 0; ++cycle) {
            if (canceledNow()) break;
            std::uint16_t sequence = StampEchoSequence(packet.data());
            FinishEchoChecksum(packet.data(), packet.size());
            std::uint32_t sentAt = platform::tickCountMs();
            if (platform::sendToAddress(s, packet.data(), packet.size(), to, 0) < 0) {
                debugPrint("sendto failed: %d\n", platform::lastSocketError());
                code = 8;
                break;
            }
            // Only the target's reply to this request counts; anything else (on loopback our own
            // request, a late reply to an earlier one) is read and passed over.
            std::uint64_t deadline = platform::scaledCountMs() + echoReplyWaitMs;
            long received = -1;
            for (;;) {
                std::uint64_t now = platform::scaledCountMs();
                long left = now >= deadline ? 0 : static_cast<long>(deadline - now);
                int ready = left > 0 ? platform::waitReadableUnless(s, left, canceled) : 0;
                if (ready < 0) {
                    debugPrint("WaitForSingleObject failed: %d\n", platform::lastSocketError());
                    code = 9;
                    break;
                }
                if (ready == 0 && canceledNow()) break;
                if (ready == 0) {
                    debugPrint("Request timed out.\n");
                    code = 10;
                    break;
                }
                std::uint32_t from = 0;
                std::uint16_t port = 0;
                long n = platform::receiveFromAddress(s, buffer.data(), buffer.size(), from, port);
                if (n < 0) {
                    debugPrint("WSAGetOverlappedResult failed: %d\n", platform::lastSocketError());
                    continue;
                }
                if (IsEchoReplyTo(buffer.data(), static_cast<std::size_t>(n), withIpHeader, from, to,
                                  load16(packet.data() + 4), withIpHeader, sequence)) {
                    received = n;
                    break;
                }
            }
            if (code != 0) break;
            std::uint32_t elapsed = platform::tickCountMs() - sentAt;
            debugPrint("Reply from ");
            LogSocketAddress(targets.front());
            if (elapsed == 0)
                debugPrint(": bytes=%d time<1ms TTL=%d\n", static_cast<int>(echoDataSize), echoTimeToLive);
            else
                debugPrint(": bytes=%d time=%dms TTL=%d\n", static_cast<int>(echoDataSize), static_cast<int>(elapsed),
                           echoTimeToLive);
            LogRecordedRoute(buffer.data(), static_cast<std::size_t>(received));
            if (!platform::sleepMsUnless(echoPauseMs, canceled)) canceledNow();
        }
    } while (false);
    if (code != 0) debugPrint("Caught error %d in tcf_ping\n", code);
    platform::closeSocket(s);
    return code == 0 ? 1 : 0;
}
