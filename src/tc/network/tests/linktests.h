// The adapter state tests: a link (NetLinkTest), its speed (NICSpeedTest), the firmware revision
// (NICFirmwareTest, only ever restored from a state file) and a heartbeat peer (NetHeartbeatTest).
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/network/tests/nettestsupport.h"

// A forward declaration is enough, because this header only passes pointers and references to the
// device.
class NetworkDevice;

// Base of the link, speed and firmware checks. Its LocksDevice answers true for all three; the
// heartbeat check derives from NetTimeoutTest instead, as it carries a timeout.
class NetStateTest : public Test {
public:
    NetStateTest() = default;
    NetStateTest(const std::string& name, NetworkDevice* device);
    NetStateTest(const NetStateTest& other) = default;
    bool LocksDevice() const override { return true; }

protected:
    // A const method that hands out a non-const device, so a const test can still change its
    // adapter.
    NetworkDevice& Adapter() const;
};

// Like its siblings below, it can be built without a device; a run needs one.
class NetLinkTest : public NetStateTest {
public:
    NetLinkTest() = default;
    explicit NetLinkTest(NetworkDevice* device);
    NetLinkTest(const NetLinkTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetLinkTest"; }
    // Copies through the copy constructor, so the clone has this exact type; the caller owns the
    // returned object.
    Persistent* Clone() const override { return new NetLinkTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};

// The expected speed arrives with the run's command rather than being kept in a field here.
class NICSpeedTest : public NetStateTest {
public:
    NICSpeedTest() = default;
    explicit NICSpeedTest(NetworkDevice* device);
    NICSpeedTest(const NICSpeedTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NICSpeedTest"; }
    Persistent* Clone() const override { return new NICSpeedTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};

// The expected revision also comes with the command and is judged by FirmwareMatches.
class NICFirmwareTest : public NetStateTest {
public:
    NICFirmwareTest() = default;
    explicit NICFirmwareTest(NetworkDevice* device);
    NICFirmwareTest(const NICFirmwareTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NICFirmwareTest"; }
    Persistent* Clone() const override { return new NICFirmwareTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};

// Holds its timeout in the base class, where GetTimeout reads it back after a run.
class NetHeartbeatTest : public NetTimeoutTest {
public:
    // A heartbeat test built without a device starts with a timeout of 30.
    NetHeartbeatTest() : NetTimeoutTest(30) {}
    explicit NetHeartbeatTest(NetworkDevice* device);
    NetHeartbeatTest(const NetHeartbeatTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetHeartbeatTest"; }
    Persistent* Clone() const override { return new NetHeartbeatTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};

// The firmware check: the exact text, or a text of more than 3 characters within the revision.
bool FirmwareMatches(const std::string& expected, const std::string& revision);
