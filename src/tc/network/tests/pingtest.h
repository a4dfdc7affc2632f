// The Ping test: four ICMP echo requests from the adapter's own address to a remote host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/network/tests/nettestsupport.h"

class NetworkDevice;

class NetCableTest : public NetTimeoutTest {
public:
    NetCableTest() : NetTimeoutTest(5) {}
    explicit NetCableTest(NetworkDevice* device);
    NetCableTest(const NetCableTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetCableTest"; }
    Persistent* Clone() const override { return new NetCableTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};

// A dotted IPv4 text: digits and three dots, not 0.0.0.0, shorter than 16 characters trimmed.
bool IsValidPingAddress(const std::string& text);
// The catalog's default target: the DHCP server, else the gateway, else the DNS server, else "0.0.0.0".
std::string DefaultPingTarget(const NetworkDevice& device);
// The exchange the test runs (for tests: a stand-in that records its arguments).
using PingFunction = int (*)(const char* target, const char* bindAddress, const std::function<bool()>& canceled);
PingFunction SetPingFunction(PingFunction function);
