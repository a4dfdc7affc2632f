/*
 * Drives a serial port in two ways: SerialDevice reads and writes the UART's registers at
 * baseAddress, and WinSerialDevice opens the port through the operating system. The register path
 * needs baseAddress set, the Comm calls need a successful Open, and TestLoopbackPins needs both,
 * since it moves the output lines through the open port and reads the answer from the modem status
 * register. DoID describes the port and attaches its tests. Failed transfers and settings reach
 * the caller as ZunError.
 */
#include "tc/serial/ports/serialdevice.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/messageformatter.h"
#include "platform/os/clock.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/uart_layout.h"
#include "tc/serial/tests/loopbacktests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/sysconf.h"

ZUN_REGISTER_PERSISTENT(WinSerialDevice);

namespace {

// How long the register path waits for a line-status bit, on the platform clock.
constexpr std::uint64_t lineStatusWaitMs = 1000;

ZunError failure(const std::string& caption) { return ZunError(caption, "", ""); }

// Polls the line status until the bit is set; false once the wait is over.
bool waitForLineStatus(SerialDevice& device, std::uint8_t bit) {
    const std::uint64_t deadline = platform::scaledCountMs() + lineStatusWaitMs;
    for (;;) {
        // Reading before looking at the clock returns at once when the bit is already set, and
        // gives one last look after a sleep that ran past the deadline.
        if (device.ReadRegister(uart::lineStatus) & bit) return true;
        if (platform::scaledCountMs() >= deadline) return false;
        platform::sleepMs(1);
    }
}

}  // namespace

SerialDevice::SerialDevice() = default;

SerialDevice::SerialDevice(int32_t port, const std::string& name, bool makeUnique)
    : Device(name, makeUnique), portNumber(port) {}

SerialDevice::SerialDevice(const SerialDevice& other) = default;

void SerialDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    // This array fixes the order of the texts in the stream for both directions, so moving, adding
    // or dropping an entry changes the stored format.
    std::string* texts[] = {&devicePath, &expanderFirmwareVersion, &gSepVersion, &expanderFirmwareBuild,
                            &sdkVersion, &sdkBuild,   &espVersion,  &espDate, &espModule, &espLocation, &espArbiter};
    if (storing) {
        stream.output().writeInt32(baseAddress);
        stream.output().writeInt32(portNumber);
        for (std::string* text : texts) stream.output().writeString(*text);
    } else {
        baseAddress = stream.input().readInt32();
        portNumber = stream.input().readInt32();
        for (std::string* text : texts) *text = stream.input().readString();
    }
}

void SerialDevice::DoID(XmlObject& element, bool catalogOnly) {
    element.setStringAttribute("category",
                               getLocalizedString("Communication") + "|" + getLocalizedString("Serial Port(s)"));
    element.setStringAttribute("class", "serialDevice");
    if (baseAddress != -1) {
        const std::string hex = formatString("%x", static_cast<unsigned>(baseAddress));
        addProperty(element, "baseAddress", getLocalizedString("Base Address"), MessageFormatter("{0}h").format(&hex, 1));
        if (devicePath.find("ttyUSB") != std::string::npos) {
            addProperty(element, "usbPath", getLocalizedString("USB Device Path"), devicePath);
            if (productIdentification.find("K4610") != std::string::npos ||
                productIdentification.find("K4710") != std::string::npos) {
                addProperty(element, "productIdentification", getLocalizedString("EXP Product Identification"),
                            productIdentification);
                addProperty(element, "vendorIdentification", getLocalizedString("EXP Vendor Identification"),
                            vendorIdentification);
                addProperty(element, "productSerialNumber", getLocalizedString("EXP Serial Number"), productSerialNumber);
                addProperty(element, "fwVersion", getLocalizedString("EXP Firmware Version"), expanderFirmwareVersion);
                addProperty(element, "gSEPVersion", getLocalizedString("EXP gSEP Version"), gSepVersion);
                addProperty(element, "fwBuild", getLocalizedString("EXP Firmware Build"), expanderFirmwareBuild);
                addProperty(element, "sdkVersion", getLocalizedString("EXP SDK Version"), sdkVersion);
                addProperty(element, "sdkBuild", getLocalizedString("EXP SDK Build"), sdkBuild);
            }
            if (espModule.find("Bellwick") != std::string::npos) {
                addProperty(element, "espVersion", getLocalizedString("ESP Firmware Version"), espVersion);
                addProperty(element, "espDate", getLocalizedString("ESP Date"), espDate);
                addProperty(element, "espModule", getLocalizedString("ESP Module"), espModule);
                addProperty(element, "espLocation", getLocalizedString("ESP Loacation"), espLocation);
                addProperty(element, "espArbiter", getLocalizedString("ESP Arbiter"), espArbiter);
            }
        }
        // The IRQ follows from the conventional PC assignment for the four legacy addresses, not
        // from a hardware query; for any other address the property is omitted.
        std::string irq;
        if (baseAddress == 0x2E8 || baseAddress == 0x2F8) irq = getLocalizedString("IRQ 3");
        else if (baseAddress == 0x3E8 || baseAddress == 0x3F8) irq = getLocalizedString("IRQ 4");
        if (!irq.empty()) addProperty(element, "baseIRQ", getLocalizedString("IRQ Number"), irq);
        debugPrint("Printing baseIRQ %s\n", irq.c_str());
    }
    // A catalog sample has no address but must still list its tests. The register and internal
    // tests are added only when dvmIsFactory is true or dvmIsOnline is false; the external test is
    // added either way.
    if (catalogOnly || baseAddress != -1) {
        if (dvmIsFactory() || !dvmIsOnline()) {
            AddTestWithXml(new RegisterTest(this), element);
            AddTestWithXml(new InternalTest(this), element);
        }
        AddTestWithXml(new ExternalTest(this), element);
    }
}

void SerialDevice::SetLoopback(bool on) {
    // Read first so that the other modem-control bits, such as DTR and RTS, keep their state.
    const std::uint8_t control = ReadRegister(uart::modemControl);
    WriteRegister(uart::modemControl, on ? static_cast<std::uint8_t>(control | uart::modemLoop)
                                         : static_cast<std::uint8_t>(control & ~uart::modemLoop));
}

void SerialDevice::WriteRegister(uint32_t offset, uint8_t value) {
    IoportOutByte(static_cast<std::uint32_t>(baseAddress) + offset, value);
}

uint8_t SerialDevice::ReadRegister(uint32_t offset) {
    return IoportInByte(static_cast<std::uint32_t>(baseAddress) + offset);
}

void SerialDevice::SetBaudRate(int32_t rate) {
    WriteRegister(uart::interruptEnable, 0);
    // While the divisor latch is open, the first two register offsets reach the divisor instead of
    // the data and interrupt registers, so interrupts have to be switched off before this write.
    WriteRegister(uart::lineControl, uart::lineControlDivisorLatch);
    static const int32_t rates[] = {600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    bool known = false;
    for (int32_t r : rates) known |= r == rate;
    if (!known) throw ZunError("Error", getLocalizedString("baud"), "");
    // On the usual base of 115200, 9600 gives 12 and 600, the lowest rate listed, gives 192; a
    // rate of 300 would need 384, more than the one byte written here can hold.
    WriteRegister(uart::receiveBuffer, static_cast<std::uint8_t>(uart::divisorClock / static_cast<uint32_t>(rate)));
    // Not a repeat of the first write: the latch is still open, so this zeroes the divisor's high
    // byte. The next write closes the latch and sets the frame format.
    WriteRegister(uart::interruptEnable, 0);
    WriteRegister(uart::lineControl, uart::lineControl8N1);
    WriteRegister(uart::fifoControl, uart::fifoClearReceive | uart::fifoClearTransmit);
    // Leaves the UART in internal loopback with the other modem-control bits cleared; a caller
    // that wants data on the wire must call SetLoopback(false) afterwards.
    WriteRegister(uart::modemControl, uart::modemLoop);
}

void SerialDevice::WriteByte(uint8_t value) {
    if (!waitForLineStatus(*this, uart::lineTransmitEmpty)) throw failure("Unable to write serial port");
    // The same offset is the receive buffer when read and the transmit register when written. The
    // wait above keeps an unsent byte from being overwritten.
    WriteRegister(uart::receiveBuffer, value);
}

uint8_t SerialDevice::ReadByte() {
    if (!waitForLineStatus(*this, uart::lineDataReady)) throw failure("Unable to read serial port");
    return ReadRegister(uart::receiveBuffer);
}

WinSerialDevice::WinSerialDevice() = default;

WinSerialDevice::WinSerialDevice(int32_t portNumber, const std::string& name, bool makeUnique)
    : SerialDevice(portNumber, name, makeUnique) {}

WinSerialDevice::WinSerialDevice(const WinSerialDevice& other) : SerialDevice(other) {}

// Defined here because the class header only forward-declares ComPort, and unique_ptr needs the
// complete type to delete it.
WinSerialDevice::~WinSerialDevice() = default;

void WinSerialDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void WinSerialDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    SerialDevice::Serialize(stream, storing, version);
    // An open port is recorded only as 1, since a live handle cannot be restored from a stream.
    // Loading fills storedHandle and opens nothing, so Open must still come before the Comm calls.
    if (storing) stream.output().writeUInt64(port ? 1 : storedHandle);
    else storedHandle = stream.input().readUInt64();
}

void WinSerialDevice::Open() {
    try {
        const XmlObject entry(GetUnprobedDeviceXmlString());
        const bool debugPort = entry.selectNode(formatString("APPARATUS[@name='%s']", "SerialDebugPort"), "") != nullptr;
        debugPrint(debugPort ? " Serial Debug Port entry in sysconf - force Com2 to use Com1\n"
                             : " No Serial Debug Port entry in sysconf\n");
    } catch (const ZunError& error) {
        debugPrint("%s\n", error.toString().c_str());
        debugPrint(" No Serial Debug Port entry in sysconf\n");
    } catch (const std::exception& error) {
        debugPrint("exception: %s\n", error.what());
        debugPrint(" No Serial Debug Port entry in sysconf\n");
    }
    // A port still open from an earlier attempt is given up first: the port is not shared.
    Close();
    int error = 0;
    port = platform::openComPort(formatString("Com%d", portNumber), error);
    if (!port)
        port = platform::openComPort(formatString("\\\\?\\ACPI#PNP0501#%d%s", portNumber, uart::portsClassSuffix), error);
    if (!port) throw failure("Open Error");
}

void WinSerialDevice::Close() { port.reset(); }

void WinSerialDevice::SetCommBaudRate(int32_t rate) {
    static const int32_t rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    bool known = false;
    for (int32_t r : rates) known |= r == rate;
    if (!known || !port) throw ZunError("Invalid Command", getLocalizedString("baud"), "");
    platform::CommState state;
    port->getState(state);
    state.baudRate = static_cast<std::uint32_t>(rate);
    state.byteSize = 8;
    state.parity = 0;
    state.stopBits = 0;
    if (!port->setState(state)) throw ZunError("Invalid Command", getLocalizedString("baud"), "");
    platform::CommTimeouts timeouts;
    port->getTimeouts(timeouts);
    // As with the Win32 timeouts of the same names, the total is the multiplier times the byte
    // count plus the constant, so a one-byte read or write waits at most 100 * 1 + 100 = 200 ms.
    timeouts.readInterval = timeouts.readTotalMultiplier = timeouts.readTotalConstant = 100;
    timeouts.writeTotalMultiplier = timeouts.writeTotalConstant = 100;
    port->setTimeouts(timeouts);
}

void WinSerialDevice::WriteCommByte(uint8_t value) {
    std::uint32_t done = 0;
    if (!port || !port->write(&value, 1, done) || done != 1) throw failure("Unable to write serial port");
}

uint8_t WinSerialDevice::ReadCommByte() {
    std::uint8_t value = 0;
    std::uint32_t done = 0;
    // A read that times out can still report success with a count of zero, so the count is checked
    // as well as the result.
    if (!port || !port->read(&value, 1, done) || done != 1) throw failure("Unable to read serial port");
    return value;
}

bool WinSerialDevice::TestLoopbackPins() {
    if (!port) throw failure("External loopback pin test failed");
    platform::CommState saved;
    port->getState(saved);
    platform::CommState driven = saved;
    driven.dtrControl = uart::controlEnable;
    driven.rtsControl = uart::controlEnable;
    port->setState(driven);
    // Only the upper four bits are line levels: CTS 0x10, DSR 0x20, RI 0x40 and DCD 0x80. The
    // lower four flag changes since the last read and would upset the exact comparisons below.
    auto status = [&] { return static_cast<std::uint8_t>(ReadRegister(uart::modemStatus) & 0xF0); };
    port->escape(uart::setDtr);
    const std::uint8_t ring = ReadRegister(uart::modemStatus);
    debugPrint("Set DTR to test for Ring indicator, Modem_Status = 0x%X\n", ring);
    std::uint8_t riMask = 0;
    // With DTR raised, an active ring line shows that the plug wires it too (type 2). It is then
    // expected in each later step that keeps DTR on.
    if (ring & uart::statusRi) {
        debugPrint("Test for Ring Indicator passed.  Testing will be for Loopback type 2\n");
        riMask = uart::statusRi;
    } else {
        debugPrint("Test for Ring Indicator failed.  Testing will be for Loopback type 1\n");
    }
    bool good = true;
    port->escape(uart::setRts);
    std::uint8_t s = status();
    debugPrint("Set RTS, Modem_Status = 0x%X\n", s);
    // The plug feeds RTS to CTS, and DTR to DSR and DCD, so both on give 0x10 + 0x20 + 0x80 =
    // 0xB0, or 0xF0 with the ring line; dropping RTS takes 0x10 away. Results are accumulated so
    // that all four steps are logged before the verdict.
    good &= s == (0xB0 | riMask);
    port->escape(uart::clearRts);
    s = status();
    debugPrint("Cleared RTS, Modem_Status = 0x%X\n", s);
    good &= s == (0xA0 | riMask);
    port->escape(uart::setRts);
    port->escape(uart::clearDtr);
    s = status();
    debugPrint("Cleared DTR and Set RTS, Modem_Status = 0x%X\n", s);
    // No riMask here: with DTR off the ring line must fall as well, leaving only the CTS that RTS
    // drives.
    good &= s == 0x10;
    port->escape(uart::clearRts);
    s = status();
    debugPrint("Cleared RTS, Modem_Status = 0x%X\n", s);
    good &= s == 0;
    // Restored before the verdict, so the port gets its settings back even when the pin check
    // fails.
    port->setState(saved);
    if (!good) {
        debugPrint("One of the external loopback connections could not be verified.\n");
        throw failure("External loopback pin test failed");
    }
    return true;
}
