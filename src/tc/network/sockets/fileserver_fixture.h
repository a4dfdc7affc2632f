// A file server of the test's own on loopback: for each connection, the answer the case gives, from a
// thread of its own; `Serve` answers whole files (the header and the body in one send).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/network/socket.h"

namespace fileserver {

struct OwnServer {
    using Answer = std::function<void(platform::SocketHandle, const std::string& path)>;
    explicit OwnServer(Answer how) : answer(std::move(how)) {
        listener = platform::openSocket(platform::SocketKind::stream);
        EXPECT_TRUE(platform::bindSocket(listener, platform::parseIpv4("127.0.0.1"), 0));
        EXPECT_TRUE(platform::listenOnSocket(listener, 4) && platform::socketLocalPort(listener, port));
        thread = std::thread([this] {
            while (!stop) {
                platform::SocketHandle c = platform::acceptOnSocket(listener, 5);
                if (c == platform::invalidSocket) continue;
                char buffer[1024] = {};
                // A loaded machine can keep the client's request back for seconds; one that never comes
                // (or is cut short) gets no answer.
                long n = platform::waitReadable(c, 10000) == 1 ? platform::receiveOnSocket(c, buffer, sizeof buffer - 1) : 0;
                std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                if (request.size() > 4) answer(c, request.substr(4, request.find(" HTTP/") - 4));
                platform::closeSocket(c);
            }
        });
    }
    ~OwnServer() {
        stop = true;
        thread.join();
        platform::closeSocket(listener);
    }
    static void Send(platform::SocketHandle c, const std::string& text) { platform::sendOnSocket(c, text.data(), text.size()); }
    Answer answer;
    platform::SocketHandle listener;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Each path's file, sent whole with its length; any other path is not found.
inline OwnServer::Answer Serve(std::map<std::string, std::string> files) {
    return [files = std::move(files)](platform::SocketHandle c, const std::string& path) {
        auto at = files.find(path);
        if (at == files.end()) {
            OwnServer::Send(c, "HTTP/1.0 404 Not Found\r\n\r\n");
            return;
        }
        OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(at->second.size()) + "\r\n\r\n" + at->second);
    };
}

}  // namespace fileserver
