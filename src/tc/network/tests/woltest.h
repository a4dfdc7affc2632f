// The wake-on-LAN test: the first run asks the NIC hub to wake the machine through the adapter, notes
// the coming power-off in "nicstate.ini" and powers the machine off; the run after the wake-up finds the
// note and passes.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class NetworkDevice;

class NICWolTest : public Test {
public:
    NICWolTest() = default;
    explicit NICWolTest(NetworkDevice* device);
    // The MAC and the request are filled during a run; a copy starts without them.
    NICWolTest(const NICWolTest& other) : Test(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NICWolTest"; }
    Persistent* Clone() const override { return new NICWolTest(*this); }
    bool LocksDevice() const override { return true; }
    bool DoRun(XmlObject& command) override;

    // The state file's first word (up to 255 characters), and the MAC that follows it; empty for none.
    static std::string ReadState();
    static std::string ReadStateMac();
    // The word and, when given, the adapter's MAC after it; true when written whole.
    static bool WriteState(const std::string& word, const std::string& mac = "");
    static std::string StatePath();
    void SetMacAddress(const std::string& text);
    const std::string& GetMacAddress() const { return mac; }
    void BuildWakeRequest();
    const std::string& GetRequest() const { return request; }

private:
    std::string mac;
    std::string request;
};

// Whether this process has had a power-off accepted (the machine is going down).
bool PowerOffRequested();
void ResetPowerOffRequested();
