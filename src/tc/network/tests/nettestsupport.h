// What the network tests share: catalog parameter elements written by hand, the leading number of a
// parameter text, the interface brought up around a check, and the peers a test may reach.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tc/framework/component/framework.h"

class NetworkDevice;

// A network test with a time-out of its own, streamed after the test's fields; it locks its device.
class NetTimeoutTest : public Test {
public:
    explicit NetTimeoutTest(int32_t initial = 0) : timeout(initial) {}
    NetTimeoutTest(const std::string& name, Device* device, int32_t initial) : Test(name, device), timeout(initial) {}
    NetTimeoutTest(const NetTimeoutTest& other) = default;
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    bool LocksDevice() const override { return true; }
    int32_t GetTimeout() const { return timeout; }

protected:
    int32_t timeout;
};

struct CatalogParameter {
    const char* name;
    const char* caption;
    const char* description;
    // Further attributes in order (values as written).
    std::vector<std::pair<const char*, std::string>> attributes;
    bool translateCaption = true;
};
// The entry's text with the parameters appended, captions and descriptions translated.
std::string AppendCatalogParameters(const std::string& entry, const std::vector<CatalogParameter>& parameters);

// The leading decimal number when the text starts with a digit, else the fallback.
int LeadingNumber(const std::string& text, int fallback);

// Brings the device's interface up for the check when its flag says it is down, and down again when
// the guard ends (also on an error). The interface name is data to the platform, never a command.
class InterfaceUpGuard {
public:
    explicit InterfaceUpGuard(const NetworkDevice& device);
    ~InterfaceUpGuard();
    InterfaceUpGuard(const InterfaceUpGuard&) = delete;
    InterfaceUpGuard& operator=(const InterfaceUpGuard&) = delete;
    // Takes the interface down now (when the guard brought it up).
    void Release();

private:
    const NetworkDevice& device;
    bool broughtUp = false;
};
// The "ifconfig %s up|down" of the network tests, done through the platform.
void SetInterfaceState(const NetworkDevice& device, bool up);

// Whether the device is one of a simulated machine (its peers then live on loopback). The machine is
// installed first, so no setting is read before it.
bool IsSimulatedAdapter();
// Whether the platform's guard lets a packet go to the address: a simulated adapter reaches nothing but
// loopback, a host adapter loopback and the peers the user named.
bool MayReach(std::uint32_t address);

// The peers the user named in the configuration: the `network` element of this component's entry in
// diagconfig.xml (hub, hubDiscoveryPort, hubRequestPort, server, serverPort, pingTarget). A text left
// out is empty, a port left out or out of range 0.
struct ConfiguredPeers {
    std::string hub;
    int hubDiscoveryPort = 0;
    int hubRequestPort = 0;
    std::string server;
    int serverPort = 0;
    std::string pingTarget;
};
ConfiguredPeers ConfiguredNetworkPeers();
// A host adapter's test whose peer nobody named fails at once, before anything is sent.
[[noreturn]] void ThrowNoTargetConfigured(const std::string& setting);
