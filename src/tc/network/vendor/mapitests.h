// The on-adapter diagnostics of a network device: each test runs one vendor test, selected by its
// vendor test id, through the Broadcom binding; the external loopback test asks for its cable on
// retries, the LED test has the operator count blinks, the speed test compares the link speed.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class NetworkDevice;

class MAPIBaseTest : public Test {
public:
    MAPIBaseTest() = default;
    MAPIBaseTest(const std::string& name, NetworkDevice* device, std::uint16_t vendorTestId, const char* caption,
                 const char* description);
    MAPIBaseTest(const MAPIBaseTest& other) = default;
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MAPIBaseTest"; }
    Persistent* Clone() const override { return new MAPIBaseTest(*this); }
    bool LocksDevice() const override { return true; }
    // Every member opens the adapter's diagnostic session and takes its driver off, puts it back, loops
    // it or blinks its LEDs: held across processes, so another job's run cannot give the driver back,
    // close the session or blink beside it while this one tests.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;

    // Thrown out of the vendor test at a cancel: no error of the run's, only the way back to DoRun, which
    // ends it unjudged.
    struct Canceled {};

    virtual void BeforeVendorTest(std::uint16_t* value) { (void)value; }
    virtual void AfterVendorTest(std::uint16_t* value) { (void)value; }
    virtual void BeforeSecondVendorTest() {}

    void RunVendorTest();
    // The frontOnly number of the system's "NICPosition" entry (0 without one).
    static std::uint8_t IsFrontOnlyNicPosition();
    std::uint16_t GetVendorTestId() const { return vendorTestId; }

protected:
    NetworkDevice& Adapter() const;
    std::uint8_t SlotNumber() const;

private:
    std::uint16_t vendorTestId = 0;
    std::uint16_t spare = 0;
};

class MAPIExtLoopbackTest : public MAPIBaseTest {
public:
    MAPIExtLoopbackTest() = default;
    using MAPIBaseTest::MAPIBaseTest;
    MAPIExtLoopbackTest(const MAPIExtLoopbackTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MAPIExtLoopbackTest"; }
    Persistent* Clone() const override { return new MAPIExtLoopbackTest(*this); }
    void BeforeVendorTest(std::uint16_t* value) override;
};

class MAPILedTest : public MAPIBaseTest {
public:
    MAPILedTest() = default;
    using MAPIBaseTest::MAPIBaseTest;
    MAPILedTest(const MAPILedTest& other) : MAPIBaseTest(other), Delay(other.Delay), aggregateNICLed(other.aggregateNICLed) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MAPILedTest"; }
    Persistent* Clone() const override { return new MAPILedTest(*this); }
    void SetParameters() override;
    void BeforeVendorTest(std::uint16_t* value) override;
    void AfterVendorTest(std::uint16_t* value) override;
    void BeforeSecondVendorTest() override;

    NumericParameter<int> Delay;
    BooleanParameter aggregateNICLed;

private:
    void WaitDelay();
};

class MAPISpeedTest : public MAPIBaseTest {
public:
    MAPISpeedTest() = default;
    using MAPIBaseTest::MAPIBaseTest;
    MAPISpeedTest(const MAPISpeedTest& other) : MAPIBaseTest(other), Speed(other.Speed) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MAPISpeedTest"; }
    Persistent* Clone() const override { return new MAPISpeedTest(*this); }
    void SetParameters() override;
    void AfterVendorTest(std::uint16_t* value) override;

    NumericParameter<int> Speed;
};

// The family's member for a vendor test id, named, captioned and described as the family's table says;
// null for an id without a member.
MAPIBaseTest* CreateVendorTest(std::uint16_t vendorTestId, NetworkDevice* device);
// The blink count's draw (1 to 3); tests seed it.
void SetBlinkSeed(int32_t seed);
