// The echo exchange against this host's loopback (and iputils' ping on the same target), and the NIC
// hub exchange against small hubs of the test's own on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/network/socket.h"
#include "platform/os/clock.h"
#include "tc/network/sockets/nichub_fixture.h"
#include "tc/network/sockets/ping.h"
#include "tc/network/sockets/resolve.h"

namespace {

using nichub::Hub;
using nichub::RunsOnASlowClock;

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(InternetChecksum, FollowsTheWorkedExampleAndChecksAReply) {
    // The worked example's eight bytes sum to DDF2h (ones' complement), so the checksum field in
    // network order holds 22h 0Dh.
    const std::uint8_t example[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    std::uint16_t sum = InternetChecksum(example, sizeof example);
    std::uint8_t stored[2];
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0D);
    // An odd last byte counts alone, as the low byte of a word in memory order.
    const std::uint8_t odd[] = {0x00, 0x01, 0xF2};
    std::uint16_t oddSum = InternetChecksum(odd, sizeof odd);
    std::memcpy(stored, &oddSum, 2);
    EXPECT_EQ(stored[0] << 8 | stored[1], (~(0x0001 + 0xF200) & 0xFFFF));

    // A request with its checksum filled sums to zero, as the receiver checks it.
    std::uint8_t packet[echoPacketSize] = {};
    BuildEchoRequest(packet, echoDataSize);
    StampEchoSequence(packet);
    FinishEchoChecksum(packet, sizeof packet);
    EXPECT_EQ(InternetChecksum(packet, sizeof packet), 0);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[8], 'E');
    EXPECT_EQ(packet[echoPacketSize - 1], 'E');
}

// A reply as a raw socket hands it over: a 20-byte IP header, then the ICMP message.
std::vector<std::uint8_t> reply(std::uint8_t type, std::uint16_t id, std::uint16_t sequence) {
    std::vector<std::uint8_t> bytes(20 + echoPacketSize, 0);
    bytes[0] = 0x45;
    bytes[20] = type;
    std::memcpy(&bytes[24], &id, 2);
    std::memcpy(&bytes[26], &sequence, 2);
    return bytes;
}

TEST(InternetChecksum, TheKernelsReplyChecksAsOurs) {
    platform::SocketHandle s = platform::openSocket(platform::SocketKind::icmp);
    ASSERT_NE(s, platform::invalidSocket);
    std::uint8_t packet[echoPacketSize] = {};
    BuildEchoRequest(packet, echoDataSize);
    std::uint16_t sequence = StampEchoSequence(packet);
    FinishEchoChecksum(packet, sizeof packet);
    const std::uint32_t lo = platform::parseIpv4("127.0.0.1");
    ASSERT_EQ(platform::sendToAddress(s, packet, sizeof packet, lo, 0), static_cast<long>(sizeof packet));
    bool header = platform::icmpRepliesHaveIpHeader(s);
    std::uint16_t identifier;
    std::memcpy(&identifier, packet + 4, 2);
    std::uint8_t buffer[1500];
    bool checked = false;
    while (!checked && platform::waitReadable(s, 6000) == 1) {
        std::uint32_t from;
        std::uint16_t port;
        long n = platform::receiveFromAddress(s, buffer, sizeof buffer, from, port);
        ASSERT_GT(n, 0);
        if (!IsEchoReplyTo(buffer, static_cast<std::size_t>(n), header, from, lo, identifier, header, sequence)) continue;
        std::size_t at = header ? static_cast<std::size_t>(buffer[0] & 0x0F) * 4 : 0;
        // The kernel's reply: its checksum, summed with the message, gives zero as ours does.
        EXPECT_EQ(InternetChecksum(buffer + at, static_cast<std::size_t>(n) - at), 0);
        EXPECT_EQ(std::memcmp(buffer + at + echoHeaderSize, packet + echoHeaderSize, echoDataSize), 0);
        checked = true;
    }
    platform::closeSocket(s);
    EXPECT_TRUE(checked);
}

TEST(EchoReply, OnlyTheTargetsReplyWithTheRequestsIdentifierAndSequenceCounts) {
    const std::uint32_t target = platform::parseIpv4("127.0.0.1"), other = platform::parseIpv4("127.0.0.2");
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t from;
        bool counts;
    } cases[] = {
        {"the reply", reply(0, 7, 9), target, true},
        {"our own request on loopback", reply(8, 7, 9), target, false},
        {"another process's reply", reply(0, 8, 9), target, false},
        {"a late reply to an earlier request", reply(0, 7, 8), target, false},
        {"a reply from another host", reply(0, 7, 9), other, false},
        {"a truncated datagram", std::vector<std::uint8_t>(24, 0x45), target, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsEchoReplyTo(c.bytes.data(), c.bytes.size(), true, c.from, target, 7, true, 9), c.counts) << c.what;
    // The kernel's echo socket hands the message without header and chooses the identifier itself.
    std::vector<std::uint8_t> full = reply(0, 1234, 9);
    std::vector<std::uint8_t> bare(full.begin() + 20, full.end());
    EXPECT_TRUE(IsEchoReplyTo(bare.data(), bare.size(), false, target, target, 7, false, 9));
}

TEST(Ping, LoopbackAnswersAsPingFindsIt) {
    EXPECT_EQ(tcf_ping("127.0.0.1", "127.0.0.1"), 1);
    if (haveProgram("ping")) { EXPECT_EQ(std::system("ping -c 4 -i 0.2 -W 6 127.0.0.1 >/dev/null 2>&1"), 0); }
    // From one of the adapters' 127.x addresses, as a simulated adapter pings.
    EXPECT_EQ(tcf_ping("127.0.0.1", "127.0.2.1"), 1);
}

TEST(Ping, NamesAndAddressesThatDoNotResolveFail) {
    EXPECT_EQ(tcf_ping("999.1.1.1", "127.0.0.1"), 0);
    EXPECT_EQ(tcf_ping("127.0.0.1", ""), 0);
}

// Run inside a network namespace whose loopback ignores echo requests (below): nothing answers; a cancel
// after the first request ends the wait for its answer at once, and no further request goes out.
TEST(Ping, ProbeInANamespaceThatIgnoresEchoRequests) {
    if (!std::getenv("OSTRELPINGPROBE")) GTEST_SKIP() << "runs only inside the namespace of the next test";
    EXPECT_EQ(tcf_ping("127.0.0.1", "127.0.0.1"), 0);
    int looks = 0;
    const std::uint64_t start = platform::scaledCountMs();
    EXPECT_EQ(tcf_ping("127.0.0.1", "127.0.0.1", [&] { return ++looks > 1; }), 0);
    EXPECT_LT(platform::scaledCountMs() - start, static_cast<std::uint64_t>(echoReplyWaitMs));
}

// On loopback, which answers: a cancel before the first request sends nothing and fails the exchange.
TEST(Ping, ACanceledPingSendsNothingMore) {
    int looks = 0;
    EXPECT_EQ(tcf_ping("127.0.0.1", "127.0.0.1", [&] { return ++looks > 0; }), 0);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(tcf_ping("127.0.0.1", "127.0.0.1", [] { return false; }), 1);
}

TEST(Ping, FailsWhereTheTargetIgnoresEchoRequests) {
    if (!haveProgram("unshare") || !haveProgram("ip") ||
        std::system("unshare -rn true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no network namespace can be made here (no CAP_NET_RAW or CAP_SYS_ADMIN)";
    std::string path = nichub::ownProgram();
    ASSERT_FALSE(path.empty());
    std::string command = std::string("unshare -rn sh -c 'ip link set lo up && echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all") +
                          " && if ping -c 1 -W 1 127.0.0.1 >/dev/null 2>&1; then exit 3; fi" +
                          " && OSTRELPINGPROBE=1 exec " + path +
                          " --gtest_filter=Ping.ProbeInANamespaceThatIgnoresEchoRequests' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(NicHub, OnlyTheExactAcknowledgementInOneReceiveIsAccepted) {
    if (!RunsOnASlowClock("NicHub.OnlyTheExactAcknowledgementInOneReceiveIsAccepted")) return;
    const struct {
        Hub::Answer answer;
        bool accepted;
        const char* what;
    } cases[] = {
        {Hub::Answer::exact, true, "exact"},
        {Hub::Answer::shortByOne, false, "less its last character"},
        {Hub::Answer::split, false, "in two pieces"},
        {Hub::Answer::wrong, false, "another text"},
        {Hub::Answer::silent, false, "silent (the wait ends it)"},
    };
    for (const auto& c : cases) {
        Hub hub(c.answer);
        char address[256] = {};
        ASSERT_TRUE(FindNicHub(address, hub.settings)) << c.what;
        EXPECT_STREQ(address, "127.0.0.1");
        const std::string message = "OK for Wake Up??? MAC=AABBCCDDEEFF Delay=5 Retry=5 Wait=30";
        EXPECT_EQ(SendWithAcknowledge(address, hub.settings.requestPort, message.c_str(), message.size(),
                                      "OK for Wake Up!!!", 17, c.answer == Hub::Answer::silent ? 6 : 300),
                  c.accepted)
            << c.what;
        if (c.answer != Hub::Answer::silent) { EXPECT_EQ(hub.Request(), message) << c.what; }
        EXPECT_EQ(hub.Discovery(), "Searching for NIC Hub...");
    }
}

TEST(NicHub, NoHubLeavesTheAddressUntouchedAndNoListenerRefusesTheRequest) {
    if (!RunsOnASlowClock("NicHub.NoHubLeavesTheAddressUntouchedAndNoListenerRefusesTheRequest")) return;
    NicHubSettings settings;
    settings.discoveryAddress = "127.0.0.1";
    // A port just freed: nobody listens there.
    platform::SocketHandle s = platform::openSocket(platform::SocketKind::datagram);
    ASSERT_TRUE(platform::bindSocket(s, platform::parseIpv4("127.0.0.1"), 0));
    ASSERT_TRUE(platform::socketLocalPort(s, settings.discoveryPort));
    platform::closeSocket(s);
    char address[16] = "untouched";
    EXPECT_FALSE(FindNicHub(address, settings));
    EXPECT_STREQ(address, "untouched");
    EXPECT_FALSE(SendWithAcknowledge("127.0.0.1", settings.discoveryPort, "x", 1, "OK for Wake Up!!!", 17));
}

}  // namespace
