// Test peers on loopback: a NIC hub that answers the discovery datagram and acknowledges a request as
// a case tells it, and a way to run a case on a slow clock (the hub's 15 ms answer is a real round
// trip, which a loaded machine can miss at the real clock).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/network/socket.h"
#include "platform/os/clock.h"
#include "slowclock.h"
#include "tc/network/sockets/resolve.h"

namespace nichub {

// A NIC hub on loopback: answers the discovery datagram and acknowledges one request as told.
struct Hub {
    enum class Answer { exact, shortByOne, split, silent, wrong };
    explicit Hub(Answer how) : answer(how) {
        udp = platform::openSocket(platform::SocketKind::datagram);
        tcp = platform::openSocket(platform::SocketKind::stream);
        std::uint32_t lo = platform::parseIpv4("127.0.0.1");
        EXPECT_TRUE(platform::bindSocket(udp, lo, 0) && platform::socketLocalPort(udp, settings.discoveryPort));
        EXPECT_TRUE(platform::bindSocket(tcp, lo, 0) && platform::listenOnSocket(tcp, 4) &&
                    platform::socketLocalPort(tcp, settings.requestPort));
        settings.discoveryAddress = "127.0.0.1";
        thread = std::thread([this] { Serve(); });
        discoveryThread = std::thread([this] { AnswerDiscovery(); });
    }
    ~Hub() {
        stop = true;
        thread.join();
        discoveryThread.join();
        platform::closeSocket(udp);
        platform::closeSocket(tcp);
    }
    // The hub's own polls stay about 20 ms long whatever the clock, so its end is quick.
    static long Poll() { return std::max(1L, static_cast<long>(20 / platform::timeScale())); }
    void AnswerDiscovery() {
        while (!stop) {
            if (platform::waitReadable(udp, Poll()) != 1) continue;
            char text[64];
            std::uint32_t from;
            std::uint16_t port;
            long n = platform::receiveFromAddress(udp, text, sizeof text, from, port);
            if (n > 0) Note(discovery, std::string(text, static_cast<std::size_t>(n)));
            platform::sendToAddress(udp, "hub", 3, from, port);
        }
    }
    void Serve() {
        while (!stop) {
            platform::SocketHandle c = platform::acceptOnSocket(tcp, Poll());
            if (c == platform::invalidSocket) continue;
            char buffer[512] = {};
            long n = platform::waitReadable(c, 1000) == 1 ? platform::receiveOnSocket(c, buffer, sizeof buffer) : 0;
            if (n > 0) Note(request, std::string(buffer, static_cast<std::size_t>(n)));
            const std::string ack = "OK for Wake Up!!!";
            switch (answer) {
                case Answer::exact: platform::sendOnSocket(c, ack.data(), ack.size()); break;
                case Answer::shortByOne: platform::sendOnSocket(c, ack.data(), ack.size() - 1); break;
                case Answer::split: {
                    // The rest goes only once the peer has closed after its one receive: a loaded
                    // machine never sees both pieces arrive together.
                    platform::sendOnSocket(c, ack.data(), 5);
                    char rest[16];
                    if (platform::waitReadable(c, 1000) == 1) (void)platform::receiveOnSocket(c, rest, sizeof rest);
                    platform::sendOnSocket(c, ack.data() + 5, ack.size() - 5);
                    break;
                }
                case Answer::wrong: platform::sendOnSocket(c, "OK for Wake Up???", 17); break;
                case Answer::silent:
                    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    break;
            }
            platform::closeSocket(c);
        }
    }
    // What the hub last received, read by the test while the hub's threads still run.
    std::string Discovery() { return Read(discovery); }
    std::string Request() { return Read(request); }
    void Note(std::string& seen, std::string text) {
        std::lock_guard<std::mutex> hold(seenMutex);
        seen = std::move(text);
    }
    std::string Read(const std::string& seen) {
        std::lock_guard<std::mutex> hold(seenMutex);
        return seen;
    }
    Answer answer;
    NicHubSettings settings;
    platform::SocketHandle udp, tcp;
    std::atomic<bool> stop{false};
    std::mutex seenMutex;
    std::string discovery, request;
    std::thread thread, discoveryThread;
};

inline std::string ownProgram() {
    char path[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The hub's 15 ms answer is a real round trip: these cases run in a child on a clock fifty times slow,
// so that a loaded machine still answers within the scaled wait.
inline constexpr const char* slowClock = "50";
inline bool RunsOnASlowClock(const char* test) { return testsupport::runsOnClock(slowClock, test); }

}  // namespace nichub
