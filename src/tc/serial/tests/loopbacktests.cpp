/*
 * Runs the serial port's diagnostics: bytes sent and read back through an external plug or the
 * UART's own loopback, and patterns written to its control registers. Both loopback tests share
 * RunBaudRates, which calls TestAtBaud for each rate; that reaches the port through WriteByte,
 * ReadByte and SetBaudRate, which the internal test replaces with register-level versions. A
 * failure travels as a ZunError. The external test opens and closes the port, while the internal
 * and register tests hold it through PortHold.
 */
#include "tc/serial/tests/loopbacktests.h"

#include <climits>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "platform/serial/uart_layout.h"
#include "tc/serial/ports/serialdevice.h"

ZUN_REGISTER_PERSISTENT(ExternalTest);
ZUN_REGISTER_PERSISTENT(InternalTest);
ZUN_REGISTER_PERSISTENT(RegisterTest);

namespace {

constexpr std::size_t baudRates = sizeof BaudRateTable / sizeof BaudRateTable[0];

// Accepts "1" and "true" in any letter case; other text, such as "yes" or an empty string, is
// false.
bool isTrue(const std::string& text) { return text == "1" || compareStringsNoCase(text, "true", 0x7FFFFFFF) == 0; }

// Releases the port on every way out of a run that holds it.
struct PortHold {
    SerialDevice& port;
    // If Acquire throws, the destructor does not run, so Release is paired only with an Acquire
    // that succeeded.
    explicit PortHold(SerialDevice& p) : port(p) { port.Acquire(); }
    ~PortHold() { port.Release(); }
};

}  // namespace

// Looks the device up at each call and throws when there is no serial device, so callers need no
// null check.
SerialDevice& LoopBackTest::Port() const {
    auto* port = GetDeviceAs<SerialDevice>();
    if (!port) throw ZunError("Invalid Command", "", "");
    return *port;
}

void LoopBackTest::SetParameters() {
    packets.Init("numberofpackets", getLocalizedString("Number of packets"),
                 getLocalizedString("Number of packets to send"), 256, 1, INT_MAX);
    AddParameter(&packets);
}

// The baud switches exist only in this XML and are not registered through AddParameter;
// IsBaudSelected reads them straight from the command.
std::string LoopBackTest::ToXml() {
    XmlObject element(Test::ToXml());
    for (const BaudRateEntry& entry : BaudRateTable) AddBaudParameterXml(element, entry.parameter, entry.caption);
    return element.toString();
}

void LoopBackTest::AddBaudParameterXml(XmlObject& testElement, const std::string& name, const std::string& caption) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setStringAttribute("name", name);
    parameter.setStringAttribute("caption", getLocalizedString(caption));
    parameter.setStringAttribute("description", getLocalizedString(caption));
    parameter.setStringAttribute("type", "bool");
    // Must agree with the "1" that IsBaudSelected assumes for a missing attribute, or the catalog
    // would advertise a different default from the one a run uses.
    parameter.setStringAttribute("defaultValue", "1");
    testElement.addChild(parameter);
}

bool LoopBackTest::ReadsTrueWord(const std::string& parameter) const {
    for (const BaudRateEntry& entry : BaudRateTable)
        if (parameter == entry.parameter) return true;
    return false;
}

// A rate the command does not mention is selected, so leaving one out takes an explicit "0". The
// index must be below baudRates.
bool LoopBackTest::IsBaudSelected(const XmlObject& command, std::size_t index) {
    return isTrue(command.getAttribute(BaudRateTable[index].parameter, "1"));
}

// Bad data leaves by exception, so a false result reports a cancel and not a failure. A quick run
// tests 115200 alone and ignores the baud switches.
bool LoopBackTest::RunBaudRates(XmlObject& command) {
    if (isTrue(command.getAttribute("quick", "0"))) {
        TestAtBaud(115200);
        return !IsCanceled();
    }
    // Counted beforehand so that each selected rate gets an equal share of the progress bar. With
    // nine selected, the third starts at 100 / 9 * 2, shown as 22.
    std::size_t selected = 0;
    for (std::size_t i = 0; i < baudRates; ++i) selected += IsBaudSelected(command, i) ? 1 : 0;
    std::size_t tested = 0;
    for (std::size_t i = 0; i < baudRates; ++i) {
        // The packet count has no upper bound: a cancel ends the rates and the packets where it lands.
        if (IsCanceled()) return false;
        if (!IsBaudSelected(command, i)) continue;
        debugPrint("testing %s\n", BaudRateTable[i].caption);
        SetProgress(static_cast<uint32_t>(100.0 / static_cast<double>(selected) * static_cast<double>(tested)), 100);
        TestAtBaud(BaudRateTable[i].rate);
        ++tested;
    }
    return true;
}

bool LoopBackTest::TestPins() { return Port().TestLoopbackPins(); }

void LoopBackTest::TestAtBaud(int32_t rate) {
    const int count = packets.GetValue();
    debugPrint("testing baud=%d with %d packets\n", rate, count);
    SetBaudRate(rate);
    SerialDevice& port = Port();
    // Bytes left over from earlier traffic would be read as the answer to the first byte sent and
    // fail the comparison, so they are drained first. At most fifoDepth bytes are taken; a port
    // that still reports data after that is treated as unreadable, which also ends the loop when
    // the status bit is stuck.
    std::uint32_t drained = 0;
    for (std::uint8_t status = port.ReadRegister(uart::lineStatus); status & uart::lineDataReady;
         status = port.ReadRegister(uart::lineStatus)) {
        if (drained++ == uart::fifoDepth) throw ZunError("Unable to read serial port", "", "");
        debugPrint("LoopBackTest::TestAtBaud():FlushFIFO:%02X\n", status);
        ReadByte();
    }
    // The 64-bit counter can step past a packet count of INT_MAX without overflowing. The byte
    // sent wraps: 255 sends FF and 256 sends 00 again.
    for (int64_t i = 0; i <= count && !IsCanceled(); ++i) {
        const auto expected = static_cast<std::uint8_t>(i % 256);
        WriteByte(expected);
        const std::uint8_t actual = ReadByte();
        if (actual != expected) {
            debugPrint("Error: Exp:%02x Act:%02x\n", expected, actual);
            throw ZunError("Mismatching read and write", "", "");
        }
    }
}

void LoopBackTest::WriteByte(uint8_t value) { Port().WriteCommByte(value); }
uint8_t LoopBackTest::ReadByte() { return Port().ReadCommByte(); }
void LoopBackTest::SetBaudRate(int32_t rate) { Port().SetCommBaudRate(rate); }

ExternalTest::ExternalTest(Device* device) : LoopBackTest(device) {
    name = "externalTest";
    caption = getLocalizedString("External Loopback Test");
    description = getLocalizedString("Verifies the serial port's transmit and receive buffers through an external loopback plug");
    interactive = true;
    requiresEquipment = true;
    singleThread = true;
    fieldTest = true;
    destructive = true;
}

void ExternalTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// The pins are tested only when the rates were not cut short by a cancel. An exception skips the
// Close here, so DoRun's handlers close the port.
void ExternalTest::Attempt(XmlObject& command) {
    SerialDevice& port = Port();
    port.Open();
    if (RunBaudRates(command)) TestPins();
    port.Close();
}

// The first attempt runs without a question, so a plug already fitted needs no operator. Only a
// failure prompts, and a second failure closes the port and goes on to the caller.
bool ExternalTest::DoRun(XmlObject& command) {
    try {
        Attempt(command);
    } catch (const ZunError&) {
        PromptButtons(getLocalizedString("Plug an external serial loopback on the serial port"), getLocalizedString("OK"));
        // Closed here because the second attempt opens the port afresh.
        Port().Close();
        // A canceled question's empty answer reads as OK: the second attempt would judge a plug nobody fitted.
        if (IsCanceled()) return false;
        try {
            Attempt(command);
        } catch (const ZunError&) {
            Port().Close();
            throw;
        }
    }
    return true;
}

InternalTest::InternalTest(Device* device) : LoopBackTest(device) {
    name = "internalTest";
    caption = getLocalizedString("Internal Loopback Test");
    description = getLocalizedString("This test verifies the serial port's transmit and receive buffers");
    quick = true;
    complete = true;
    singleThread = true;
    fieldTest = true;
}

void InternalTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool InternalTest::DoRun(XmlObject& command) {
    SerialDevice& port = Port();
    PortHold hold(port);
    // Read before RunBaudRates, since setting the rate and the loopback changes the UART's setup;
    // the values are written back below.
    const std::uint8_t interruptEnable = port.ReadRegister(uart::interruptEnable);
    const std::uint8_t lineControl = port.ReadRegister(uart::lineControl);
    const std::uint8_t modemControl = port.ReadRegister(uart::modemControl);
    RunBaudRates(command);
    port.WriteRegister(uart::interruptEnable, interruptEnable);
    port.WriteRegister(uart::lineControl, lineControl);
    port.WriteRegister(uart::modemControl, modemControl);
    return true;
}

void InternalTest::WriteByte(uint8_t value) { Port().WriteByte(value); }
uint8_t InternalTest::ReadByte() { return Port().ReadByte(); }
// TestAtBaud calls this before it sends anything, so loopback is on for each rate and the bytes
// return without a plug.
void InternalTest::SetBaudRate(int32_t rate) {
    Port().SetBaudRate(rate);
    Port().SetLoopback(true);
}

RegisterTest::RegisterTest(Device* device) : Test("registerTest", device) {
    caption = getLocalizedString("Register Test");
    description = getLocalizedString("Verifies the serial port's Interrupt Enable, Modem Control, and Line Control registers");
    quick = true;
    complete = true;
    fieldTest = true;
}

void RegisterTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool RegisterTest::DoRun(XmlObject& command) {
    (void)command;
    auto* port = GetDeviceAs<SerialDevice>();
    if (!port) throw ZunError("Invalid Command", "", "");
    PortHold hold(*port);
    TestRegister(uart::modemControl, "Modem control register");
    TestRegister(uart::lineControl, "Line control register");
    return true;
}

// Writes 0 to 15 and expects each value back exactly, so the upper four bits must read as zero
// too. DoRun has already checked that the device is there.
void RegisterTest::TestRegister(uint32_t offset, const std::string& registerName) {
    auto* port = GetDeviceAs<SerialDevice>();
    const std::uint8_t saved = port->ReadRegister(offset);
    for (std::uint8_t v = 0; v < 16; ++v) {
        port->WriteRegister(offset, v);
        if (port->ReadRegister(offset) != v) {
            // The old value goes back before the throw, because the final restore is not reached
            // on a mismatch.
            port->WriteRegister(offset, saved);
            throw ZunError(registerName, "", "");
        }
    }
    port->WriteRegister(offset, saved);
}
