// The register, internal and external tests: the bytes and rates a run sends, and their verdicts on
// simulated UARTs with and without a plug, with their faults, and on a real pseudo-terminal pair.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"
#include "platform/serial/uart_layout.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/serial/ports/serialdevice.h"
#include "tc/serial/ports/serialfactory.h"
#include "tc/serial/serialtestsupport.h"
#include "tc/serial/tests/loopbacktests.h"

// A port whose operating-system path is a perfect loop in memory, keeping every rate set and byte sent.
class RecordingPort : public SerialDevice {
public:
    RecordingPort() : SerialDevice(1, "commPort1") {}
    RecordingPort(const RecordingPort& other) : SerialDevice(other) {}
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "RecordingPort"; }
    Persistent* Clone() const override { return new RecordingPort(*this); }
    uint8_t ReadRegister(uint32_t offset) override {
        return offset == uart::lineStatus ? static_cast<uint8_t>(waiting.empty() ? 0x60 : 0x61) : 0;
    }
    void Open() override { ++opens; }
    void Close() override {}
    void SetCommBaudRate(int32_t rate) override {
        rates.push_back(rate);
        sent[rate];
        current = rate;
    }
    void WriteCommByte(uint8_t value) override {
        if (onWrite) onWrite();
        sent[current].push_back(value);
        waiting.push_back(value);
    }
    uint8_t ReadCommByte() override {
        if (waiting.empty()) throw ZunError("Unable to read serial port", "", "");
        const uint8_t v = waiting.front();
        waiting.pop_front();
        return v;
    }
    bool TestLoopbackPins() override {
        ++pinChecks;
        if (pinsFail) throw ZunError("External loopback pin test failed", "", "");
        return true;
    }
    std::function<void()> onWrite;
    bool pinsFail = false;
    std::vector<int32_t> rates;
    std::map<int32_t, std::vector<uint8_t>> sent;
    std::deque<uint8_t> waiting;
    int32_t current = 0;
    int opens = 0;
    int pinChecks = 0;
};
ZUN_REGISTER_PERSISTENT(RecordingPort);

namespace {

using serialtest::comDevice;
using serialtest::uart;

using operatorfixture::outcomeOf;

// Each test holds its port across processes while it runs; ctest runs these tests side by side,
// so each program keeps its device locks in a write directory of its own.
const testsupport::ProcessWriteDir writeDir("loopbacktests");

const std::vector<int32_t> allRates = {600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

TEST(LoopBackRun, TheRatesAndBytesEachRunSends) {
    std::vector<uint8_t> bytes257;
    for (int i = 0; i <= 256; ++i) bytes257.push_back(static_cast<uint8_t>(i % 256));
    const std::string noRates = "Baud600='0' Baud1200='0' Baud2400='0' Baud4800='0' Baud9600='0' Baud19200='0' "
                                "Baud38400='0' Baud57600='0' Baud115200='0'";
    const struct {
        const char* attributes;
        std::vector<int32_t> rates;
        std::vector<uint8_t> bytes;  // at each rate
    } cases[] = {
        {"", allRates, bytes257},
        {"numberofpackets='1'", allRates, {0x00, 0x01}},
        {"quick='1'", {115200}, bytes257},
        {"quick='1' Baud115200='0' numberofpackets='2'", {115200}, {0x00, 0x01, 0x02}},
        {"Baud600='0' Baud1200='0' Baud2400='1' Baud4800='0' numberofpackets='1'",
         {2400, 9600, 19200, 38400, 57600, 115200}, {0x00, 0x01}},
        // A rate's switch reads "true" in any letter case as yes, and "false" as no.
        {"Baud600='false' Baud1200='FALSE' Baud2400='TRUE' Baud4800='0' Baud9600='true' numberofpackets='1'",
         {2400, 9600, 19200, 38400, 57600, 115200}, {0x00, 0x01}},
        {noRates.c_str(), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
        auto* port = new RecordingPort();
        ASSERT_TRUE(currentTestComponent->AddDevice(port));
        ExternalTest test(port);
        EXPECT_EQ(outcomeOf(test, c.attributes), "passed");
        EXPECT_EQ(port->rates, c.rates);
        for (int32_t rate : c.rates) EXPECT_EQ(port->sent[rate], c.bytes) << rate;
        // The modem lines are checked whatever was sent; nothing was asked.
        EXPECT_EQ(port->pinChecks, 1);
        EXPECT_TRUE(op.questions.empty());
    }
}

TEST(LoopBackRun, AFailedAttemptAsksForThePlugOnceAndTriesOnceMore) {
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
    auto* port = new RecordingPort();
    port->pinsFail = true;
    ASSERT_TRUE(currentTestComponent->AddDevice(port));
    ExternalTest test(port);
    EXPECT_EQ(outcomeOf(test, "numberofpackets='1'"), "External loopback pin test failed");
    EXPECT_EQ(port->opens, 2);
    EXPECT_EQ(port->pinChecks, 2);
    EXPECT_EQ(port->rates.size(), 2 * allRates.size());
    ASSERT_EQ(op.asked().size(), 1u);
    EXPECT_EQ(op.asked()[0].text, "Plug an external serial loopback on the serial port");
    EXPECT_EQ(op.asked()[0].buttons, (std::vector<std::string>{"OK"}));
}

// Canceled at the plug question, the run ends there: no second attempt on a plug nobody fitted.
TEST(LoopBackRun, ACancelAtThePlugQuestionEndsTheRunWithoutASecondAttempt) {
    auto* port = new RecordingPort();
    std::unique_ptr<ExternalTest> test;
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>(), [&](const operatorfixture::Question&) {
        test->Cancel();
        return 0;
    });
    port->pinsFail = true;
    ASSERT_TRUE(currentTestComponent->AddDevice(port));
    test = std::make_unique<ExternalTest>(port);
    EXPECT_EQ(outcomeOf(*test, "numberofpackets='1'"), "canceled");
    EXPECT_EQ(op.asked().size(), 1u);
    EXPECT_EQ(port->opens, 1);
    EXPECT_EQ(port->pinChecks, 1);
    EXPECT_EQ(port->rates.size(), allRates.size());
}

// The packet count has no upper bound: a cancel in the middle of the packets ends them and the rates
// there, with the pins unchecked, in the full and the quick run alike.
TEST(LoopBackRun, ACancelDuringThePacketsEndsTheRunThere) {
    for (const char* attributes : {"numberofpackets='100000'", "quick='1' numberofpackets='100000'"}) {
        SCOPED_TRACE(attributes);
        operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
        auto* port = new RecordingPort();
        ASSERT_TRUE(currentTestComponent->AddDevice(port));
        ExternalTest test(port);
        int written = 0;
        port->onWrite = [&] {
            if (++written == 10) test.Cancel();
        };
        EXPECT_EQ(outcomeOf(test, attributes), "canceled");
        ASSERT_EQ(port->rates.size(), 1u);
        EXPECT_EQ(port->sent[port->rates[0]].size(), 10u);
        EXPECT_EQ(port->pinChecks, 0);
        EXPECT_TRUE(op.questions.empty());
    }
}

// A rate's switch other than 1, 0, true or false would be read as no: refused with the packet counts
// outside the range, before anything is sent.
TEST(LoopBackRun, PacketCountsOutsideTheRangeAndOtherSwitchWordsAreRefused) {
    for (const char* attributes : {"numberofpackets='0'", "Baud600='yes'", "Baud2400='2'", "Baud9600='true '"}) {
        SCOPED_TRACE(attributes);
        operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
        auto* port = new RecordingPort();
        ASSERT_TRUE(currentTestComponent->AddDevice(port));
        ExternalTest test(port);
        EXPECT_EQ(outcomeOf(test, attributes), "Parameter outside acceptable range");
        EXPECT_TRUE(port->rates.empty());
    }
}

TEST(RegisterPath, DivisorsByRateAndRatesOutsideTheTable) {
    serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {uart(1, "plug='none'")});
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
    WinSerialDevice port(1, "commPort0");
    port.SetBaseAddress(0x3F8);
    const std::pair<int32_t, int> divisors[] = {{600, 192},   {1200, 96},  {2400, 48}, {4800, 24}, {9600, 12},
                                                {19200, 6},   {38400, 3},  {57600, 2}, {115200, 1}};
    for (auto [rate, divisor] : divisors) {
        SCOPED_TRACE(rate);
        port.SetBaudRate(rate);
        EXPECT_EQ(port.ReadRegister(uart::lineControl), 0x03);
        EXPECT_EQ(port.ReadRegister(uart::modemControl), 0x10);
        EXPECT_EQ(port.ReadRegister(uart::interruptEnable), 0);
        port.WriteRegister(uart::lineControl, 0x80);
        EXPECT_EQ(port.ReadRegister(0), divisor);
        EXPECT_EQ(port.ReadRegister(1), 0);
        port.WriteRegister(uart::lineControl, 0x03);
    }
    for (int32_t rate : {300, 110, 0, 230400}) {
        SCOPED_TRACE(rate);
        try {
            port.SetBaudRate(rate);
            ADD_FAILURE() << "taken";
        } catch (const ZunError& error) {
            EXPECT_EQ(error.caption, "Error");
            EXPECT_EQ(error.text, "baud");
        }
        // The two writes before the divisor stay done.
        EXPECT_EQ(port.ReadRegister(uart::lineControl), 0x80);
        port.WriteRegister(uart::lineControl, 0x03);
    }
    // The operating system's path takes 300 and refuses what it does not list.
    port.Open();
    EXPECT_NO_THROW(port.SetCommBaudRate(300));
    try {
        port.SetCommBaudRate(110);
        ADD_FAILURE() << "taken";
    } catch (const ZunError& error) {
        EXPECT_EQ(error.caption, "Invalid Command");
        EXPECT_EQ(error.text, "baud");
    }
}

// Each test of a COM1 whose UART is described so, off-line: its verdict and the questions asked.
struct Verdict {
    std::string outcome;
    std::vector<std::string> asked;
    bool operator==(const Verdict&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    out << v.outcome << " asked";
    for (const std::string& q : v.asked) out << " [" << q << "]";
    return out;
}

Verdict run(const std::string& uartAttributes, const std::string& test, const std::string& attributes = "") {
    serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {uart(1, uartAttributes)});
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
    auto* port = new WinSerialDevice(1, "commPort0");
    port->SetBaseAddress(0x3F8);
    EXPECT_TRUE(currentTestComponent->AddDevice(port));
    std::unique_ptr<::Test> t;
    if (test == "registerTest") t = std::make_unique<RegisterTest>(port);
    else if (test == "internalTest") t = std::make_unique<InternalTest>(port);
    else t = std::make_unique<ExternalTest>(port);
    Verdict v{outcomeOf(*t, attributes), op.questions};
    EXPECT_FALSE(port->IsOpen()) << "the port is left open";
    return v;
}

const std::string plugPrompt = "Plug an external serial loopback on the serial port";

TEST(SerialTests, VerdictsByPlugAndFault) {
    const std::string noRates = "Baud600='0' Baud1200='0' Baud2400='0' Baud4800='0' Baud9600='0' Baud19200='0' "
                                "Baud38400='0' Baud57600='0' Baud115200='0'";
    const struct {
        const char* uart;
        const char* test;
        std::string attributes;
        Verdict expected;
    } cases[] = {
        {"plug='type2'", "registerTest", "", {"passed", {}}},
        {"plug='type2'", "internalTest", "", {"passed", {}}},
        {"plug='none'", "internalTest", "quick='1'", {"passed", {}}},
        {"plug='type2'", "externalTest", "", {"passed", {}}},
        {"plug='type1'", "externalTest", "quick='1'", {"passed", {}}},
        // No plug: the bytes go nowhere; with nothing sent, the modem lines fail. Asked once, tried twice.
        {"plug='none'", "externalTest", "quick='1'", {"Unable to read serial port", {plugPrompt}}},
        {"plug='none'", "externalTest", noRates, {"External loopback pin test failed", {plugPrompt}}},
        // A register that reads FFh whatever is written, and a port that always says data is waiting.
        {"plug='type2' faults='stuckRegister'", "registerTest", "", {"Modem control register", {}}},
        {"plug='type2' faults='stuckRegister'", "internalTest", "quick='1'", {"Unable to read serial port", {}}},
        // A transmitter that never empties, data-ready that never rises: a bounded wait, then the error.
        {"plug='type2' faults='deadTx'", "internalTest", "quick='1'", {"Unable to write serial port", {}}},
        {"plug='type2' faults='deadTx'", "externalTest", "quick='1'", {"Unable to write serial port", {plugPrompt}}},
        {"plug='type2' faults='neverReady'", "internalTest", "quick='1'", {"Unable to read serial port", {}}},
        {"plug='type2' faults='neverReady'", "externalTest", "quick='1'", {"Unable to read serial port", {plugPrompt}}},
        // The byte 80h lost on the wire: the looped internal test never drives the wire, the external one
        // fails once its run sends the byte (a run of two bytes never does).
        {"plug='type2' faults='dropByte'", "internalTest", "quick='1' numberofpackets='1'", {"passed", {}}},
        {"plug='type2' faults='dropByte'", "internalTest", "quick='1'", {"passed", {}}},
        {"plug='type2' faults='dropByte'", "internalTest", "", {"passed", {}}},
        {"plug='type2' faults='dropByte'", "externalTest", "quick='1' numberofpackets='1'", {"passed", {}}},
        {"plug='type2' faults='dropByte'", "externalTest", "quick='1'", {"Unable to read serial port", {plugPrompt}}},
    };
    testsupport::EnvVarGuard cd("OSTREL_CD");
    platform::setEnvironmentVariable("OSTREL_CD", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uart) + " " + c.test + " " + c.attributes);
        EXPECT_EQ(run(c.uart, c.test, c.attributes), c.expected);
    }
}

TEST(SerialTests, TheInternalTestPutsTheRegistersBackAndTheRegisterTestItsRegister) {
    serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {uart(1, "plug='none'")});
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
    auto* port = new WinSerialDevice(1, "commPort0");
    port->SetBaseAddress(0x3F8);
    ASSERT_TRUE(currentTestComponent->AddDevice(port));
    port->WriteRegister(uart::interruptEnable, 0x05);
    port->WriteRegister(uart::lineControl, 0x1B);
    port->WriteRegister(uart::modemControl, 0x0B);
    InternalTest internal(port);
    EXPECT_EQ(outcomeOf(internal, "numberofpackets='3'"), "passed");
    EXPECT_EQ(port->ReadRegister(uart::interruptEnable), 0x05);
    EXPECT_EQ(port->ReadRegister(uart::lineControl), 0x1B);
    EXPECT_EQ(port->ReadRegister(uart::modemControl), 0x0B);
    // The register test saves each register with the port open (its driver raises DTR, RTS and OUT2).
    RegisterTest registers(port);
    port->WriteRegister(uart::lineControl, 0x07);
    EXPECT_EQ(outcomeOf(registers), "passed");
    EXPECT_EQ(port->ReadRegister(uart::modemControl), 0x0B);
    EXPECT_EQ(port->ReadRegister(uart::lineControl), 0x07);
}

// Another job's run holds the port: its external test is sending through the plug, or its register or
// internal test has the UART's registers set its way. A run finding it held fails at once, before it
// touches a register.
TEST(SerialTests, ARunFindingItsPortHeldElsewhereTouchesNothing) {
    serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {uart(1, "plug='type2'")});
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
    auto* port = new WinSerialDevice(1, "commPort0");
    port->SetBaseAddress(0x3F8);
    ASSERT_TRUE(currentTestComponent->AddDevice(port));
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, port));
    port->WriteRegister(uart::lineControl, 0x80);
    port->WriteRegister(uart::receiveBuffer, 12);
    port->WriteRegister(uart::interruptEnable, 0);
    port->WriteRegister(uart::lineControl, 0x1B);
    port->WriteRegister(uart::interruptEnable, 0x05);
    port->WriteRegister(uart::modemControl, 0x0B);
    auto divisor = [&] {
        port->WriteRegister(uart::lineControl, 0x9B);
        const int low = port->ReadRegister(uart::receiveBuffer);
        port->WriteRegister(uart::lineControl, 0x1B);
        return low;
    };
    const std::unique_ptr<::Test> tests[] = {std::make_unique<RegisterTest>(port), std::make_unique<InternalTest>(port),
                                             std::make_unique<ExternalTest>(port)};
    for (const auto& test : tests) {
        SCOPED_TRACE(test->GetName());
        EXPECT_EQ(outcomeOf(*test, "quick='1'"), "Device in use");
        EXPECT_EQ(port->ReadRegister(uart::interruptEnable), 0x05);
        EXPECT_EQ(port->ReadRegister(uart::lineControl), 0x1B);
        EXPECT_EQ(port->ReadRegister(uart::modemControl), 0x0B);
        EXPECT_EQ(divisor(), 12);
    }
    EXPECT_TRUE(op.questions.empty());
}

TEST(SerialTests, ThePinCheckTellsThePlugTypesApart) {
    const struct {
        const char* plug;
        bool passes;
    } cases[] = {{"type1", true}, {"type2", true}, {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plug);
        serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {uart(1, std::string("plug='") + c.plug + "'")});
        operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
        WinSerialDevice port(1, "commPort0");
        port.SetBaseAddress(0x3F8);
        port.Open();
        port.SetCommBaudRate(9600);
        if (c.passes) {
            EXPECT_TRUE(port.TestLoopbackPins());
        } else {
            try {
                port.TestLoopbackPins();
                ADD_FAILURE() << "passed";
            } catch (const ZunError& error) {
                EXPECT_EQ(error.caption, "External loopback pin test failed");
            }
        }
    }
}

TEST(PseudoTerminalPort, EveryByteComesBackThroughTheKernelsPairWithAPlugAndNoneWithout) {
    const struct {
        const char* plug;
        bool echoes;
    } cases[] = {{"type2", true}, {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plug);
        serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {uart(1, std::string("pty='1' plug='") + c.plug + "'")});
        int error = 0;
        std::unique_ptr<platform::ComPort> com = platform::openComPort("COM1", error);
        ASSERT_NE(com, nullptr) << error;
        // Not shared: a second open is refused while the first holds it.
        EXPECT_EQ(platform::openComPort("\\\\?\\ACPI#PNP0501#1#{4D36E978-E325-11CE-BFC1-08002BE10318}", error), nullptr);
        EXPECT_EQ(error, 5);
        platform::CommState state;
        ASSERT_TRUE(com->getState(state));
        state.baudRate = 115200;
        ASSERT_TRUE(com->setState(state));
        platform::CommTimeouts timeouts;
        timeouts.readTotalConstant = 100;
        ASSERT_TRUE(com->setTimeouts(timeouts));
        std::vector<uint8_t> back;
        for (int i = 0; i < 256; ++i) {
            const auto byte = static_cast<uint8_t>(i);
            std::uint32_t done = 0;
            ASSERT_TRUE(com->write(&byte, 1, done));
            ASSERT_EQ(done, 1u);
            uint8_t got = 0;
            ASSERT_TRUE(com->read(&got, 1, done));
            if (done == 1) back.push_back(got);
            if (!c.echoes) break;
        }
        std::vector<uint8_t> expected;
        if (c.echoes)
            for (int i = 0; i < 256; ++i) expected.push_back(static_cast<uint8_t>(i));
        EXPECT_EQ(back, expected);
    }
}

TEST(PseudoTerminalPort, TheExternalTestPassesThroughARealPair) {
    testsupport::EnvVarGuard cd("OSTREL_CD");
    platform::setEnvironmentVariable("OSTREL_CD", "1");
    EXPECT_EQ(run("pty='1' plug='type2'", "externalTest"), (Verdict{"passed", {}}));
    EXPECT_EQ(run("pty='1' plug='type1'", "externalTest", "quick='1'"), (Verdict{"passed", {}}));
}

}  // namespace
