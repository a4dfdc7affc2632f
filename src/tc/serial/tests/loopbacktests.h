// A serial port's tests: the register test writes and reads back two UART registers, the internal
// loopback test sends bytes through the UART in its own loop mode, the external loopback test through a
// plug on the connector by way of the COM port, then checks the plug's modem lines.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class SerialDevice;

struct BaudRateEntry {
    const char* parameter;
    const char* caption;
    int32_t rate;
};
inline constexpr BaudRateEntry BaudRateTable[] = {
    {"Baud600", "600 Baud", 600},       {"Baud1200", "1200 Baud", 1200},     {"Baud2400", "2400 Baud", 2400},
    {"Baud4800", "4800 Baud", 4800},    {"Baud9600", "9600 Baud", 9600},     {"Baud19200", "19200 Baud", 19200},
    {"Baud38400", "38400 Baud", 38400}, {"Baud57600", "57600 Baud", 57600}, {"Baud115200", "115200 Baud", 115200},
};

class LoopBackTest : public Test {
public:
    LoopBackTest() = default;
    explicit LoopBackTest(Device* device) : Test("", device) {}
    LoopBackTest(const LoopBackTest& other) : Test(other) {}

    std::string ToXml() override;
    void SetParameters() override;
    // A rate's switch selects it for "true" in any letter case as for "1".
    bool ReadsTrueWord(const std::string& parameter) const override;

    bool RunBaudRates(XmlObject& command);
    bool TestPins();
    // Sends numberofpackets + 1 bytes (0, 1, ... modulo 256) at the rate, each read back before the next.
    // Bytes already waiting are drained first, at most a FIFO's worth: a port that always reports data
    // (no UART there) fails "Unable to read serial port" rather than draining for ever.
    void TestAtBaud(int32_t rate);
    static void AddBaudParameterXml(XmlObject& testElement, const std::string& name, const std::string& caption);
    static bool IsBaudSelected(const XmlObject& command, std::size_t index);
    virtual void WriteByte(uint8_t value);
    virtual uint8_t ReadByte();
    virtual void SetBaudRate(int32_t rate);

protected:
    SerialDevice& Port() const;
    NumericParameter<int> packets;
};

class ExternalTest : public LoopBackTest {
public:
    ExternalTest() = default;
    explicit ExternalTest(Device* device);
    ExternalTest(const ExternalTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ExternalTest"; }
    Persistent* Clone() const override { return new ExternalTest(*this); }
    bool DoRun(XmlObject& command) override;

private:
    void Attempt(XmlObject& command);
};

class InternalTest : public LoopBackTest {
public:
    InternalTest() = default;
    explicit InternalTest(Device* device);
    InternalTest(const InternalTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "InternalTest"; }
    Persistent* Clone() const override { return new InternalTest(*this); }
    // Loops the UART and sets its rate, then puts its registers back: held across processes, so another
    // job's run on the port is not looped or reprogrammed under it, nor this one under that.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;
    void WriteByte(uint8_t value) override;
    uint8_t ReadByte() override;
    void SetBaudRate(int32_t rate) override;
};

class RegisterTest : public Test {
public:
    RegisterTest() = default;
    explicit RegisterTest(Device* device);
    RegisterTest(const RegisterTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "RegisterTest"; }
    Persistent* Clone() const override { return new RegisterTest(*this); }
    // Writes its registers through their values and puts them back: held across processes like the
    // loopback tests, so neither saves nor puts back what another job's run had set for the moment.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;
    void TestRegister(uint32_t offset, const std::string& registerName);
};
