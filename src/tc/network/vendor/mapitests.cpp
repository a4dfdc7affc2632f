#include "tc/network/vendor/mapitests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/tests/nettestsupport.h"
#include "tc/network/vendor/bmapi.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/sysconf.h"

ZUN_REGISTER_PERSISTENT(MAPIBaseTest);
ZUN_REGISTER_PERSISTENT(MAPIExtLoopbackTest);
ZUN_REGISTER_PERSISTENT(MAPILedTest);
ZUN_REGISTER_PERSISTENT(MAPISpeedTest);

namespace {

int32_t blinkSeed = -1;

std::uint16_t DrawBlinks() {
    cRandomNumber random(blinkSeed);
    // A seeded draw goes on from one call to the next.
    if (blinkSeed != -1) blinkSeed = static_cast<int32_t>(random.Next32() & 0x7FFFFFFF);
    return static_cast<std::uint16_t>(1 + random.NextInRange(2));
}

// A vendor call's failure under the family's caption; the inner caption and its status stay in the text.
ZunError Wrapped(const char* caption, const ZunError& inner) {
    return ZunError(caption, inner.caption + (inner.text.empty() ? "" : ": " + inner.text), "");
}

struct FamilyRow {
    std::uint16_t id;
    const char* name;
    const char* caption;
    const char* description;
};

const FamilyRow family[] = {
    {0, "MACRegTest", "MAC register test", "This test verifies that the NIC's MAC registers are working properly"},
    {1, "MIIRegTest", "MII register test", "This test verifies that the NIC's MII registers are working properly"},
    {2, "EEPROMTest", "EEPROM test", "This test verifies that the NIC's EEPROM is working properly"},
    {3, "IntMemTest", "Internal memory test", "Tests the memory regions of the adaptor's main registers."},
    {4, "InterruptTest", "Interrupt test",
     "This test disables interrupts and then tests that no interrupts can be generated (no interrupts = PASSED). If the "
     "adaptor is not sharing an IRQ, then it also enables interrupts and then tests that interrupts can be generated (no "
     "interrupts = FAILED)."},
    {5, "MacLoopbackTest", "MAC loopback test",
     "Verifies the NIC is working properly by transmitting and receiving data through the MAC"},
    {6, "PhyLoopbackTest", "PHY loopback test",
     "Verifies the NIC is working properly by transmitting and receiving data through the PHY"},
    {7, "ExtLoopbackTest", "External loopback test",
     "Verifies the NIC is working properly by transmitting and receiving data through the external loopback"},
    {8, "CPUTest", "CPU test", "This test verifies that the NIC's CPU is working properly"},
    {9, "LEDTest", "LED test", "This test verifies that the NIC's LEDs work properly"},
    {11, "NicLinkTest", "NIC Link test", "This test verifies the NIC link is detected properly"},
    {12, "NicFIFOTest", "FIFO test", "Verifies the NIC FIFO buffers and internal memory are working properly"},
    {13, "NicSpeedTest", "OEM Speed test", "Verifies the NIC transmit and receive speed is properly detected"},
};

}  // namespace

void SetBlinkSeed(int32_t seed) { blinkSeed = seed; }

MAPIBaseTest* CreateVendorTest(std::uint16_t id, NetworkDevice* device) {
    for (const FamilyRow& row : family) {
        if (row.id != id) continue;
        if (id == 7) return new MAPIExtLoopbackTest(row.name, device, id, row.caption, row.description);
        if (id == 9) return new MAPILedTest(row.name, device, id, row.caption, row.description);
        if (id == 13) return new MAPISpeedTest(row.name, device, id, row.caption, row.description);
        return new MAPIBaseTest(row.name, device, id, row.caption, row.description);
    }
    return nullptr;
}

MAPIBaseTest::MAPIBaseTest(const std::string& testName, NetworkDevice* owner, std::uint16_t id, const char* captionKey,
                           const char* descriptionKey)
    : Test(testName, owner), vendorTestId(id) {
    caption = getLocalizedString(captionKey);
    description = getLocalizedString(descriptionKey);
    interactive = quick = complete = singleThread = true;
}

void MAPIBaseTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeInt16(static_cast<int16_t>(vendorTestId));
        stream.output().writeInt16(static_cast<int16_t>(spare));
    } else {
        vendorTestId = stream.input().readUInt16();
        spare = stream.input().readUInt16();
    }
}

void MAPIBaseTest::Assign(const Persistent& other) { assignSameClass(this, other); }

NetworkDevice& MAPIBaseTest::Adapter() const {
    auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    return *adapter;
}

std::uint8_t MAPIBaseTest::SlotNumber() const {
    const std::string& slot = Adapter().slot;
    return slot.empty() ? 0 : static_cast<std::uint8_t>(parselong(slot, 10) & 0xFF);
}

std::uint8_t MAPIBaseTest::IsFrontOnlyNicPosition() {
    std::string text = GetApparatusXml("NICPosition");
    if (text.empty()) return 0;
    XmlObject entry;
    entry.parseXml(text);
    return static_cast<std::uint8_t>(parselong(entry.getAttribute("frontOnly", "0"), 10) & 0xFF);
}

bool MAPIBaseTest::DoRun(XmlObject&) {
    debugPrint("Hello from MAPIBaseTest::DoRun()\n");
    NetworkDevice& adapter = Adapter();
    InterfaceUpGuard up(adapter);
    if (adapter.manufacturer != "Broadcom") throw ZunError("This test is not supported for this device", "", "");
    try {
        RunVendorTest();
    } catch (const Canceled&) {
        return false;
    }
    return true;
}

void MAPIBaseTest::RunVendorTest() {
    BMAPI bmapi(&Adapter());
    bmapi.SetCancelCheck([this] { return IsCanceled(); });
    bmapi.Initialize();
    std::uint8_t slot = 0;
    try {
        slot = SlotNumber();
    } catch (...) {
        bmapi.Uninitialize();
        throw;
    }
    std::uint16_t value = 0;
    try {
        BeforeVendorTest(&value);
        debugPrint("Random Number = %d\n", value);
        bmapi.RunDiagnostics(vendorTestId, &value);
        // Canceled meanwhile, the call ran nothing: there is no result to judge or ask about.
        if (!IsCanceled()) AfterVendorTest(&value);
    } catch (const ZunError& error) {
        bmapi.Uninitialize();
        throw Wrapped("Loopback test failed", error);
    } catch (...) {
        bmapi.Uninitialize();
        throw;
    }
    if (vendorTestId == 9 && slot == 0 && IsFrontOnlyNicPosition() == 0 && !IsCanceled()) {
        try {
            std::string text = formatLocalized(
                "Watch the NIC LEDs on the back and count the number of times the LED Blinked, "
                "Location: Slot %d, click start to begin",
                slot);
            // A canceled run's empty answer reads as "START": no blinks are drawn for it, and no error is
            // the run's.
            const int answer = PromptButtons(text, getLocalizedString("START"), getLocalizedString("Cancel"));
            if (IsCanceled()) throw Canceled{};
            if (answer == 1) throw ZunError("User canceled the test", "", "");
        } catch (...) {
            bmapi.Uninitialize();
            throw;
        }
        value = DrawBlinks();
        try {
            BeforeSecondVendorTest();
            debugPrint("Random Number = %d\n", value);
            bmapi.RunDiagnostics(9, &value);
            AfterVendorTest(&value);
        } catch (const ZunError& error) {
            bmapi.Uninitialize();
            throw Wrapped("Network Test Failed", error);
        } catch (...) {
            bmapi.Uninitialize();
            throw;
        }
    }
    bmapi.Uninitialize();
}

void MAPIExtLoopbackTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MAPIExtLoopbackTest::BeforeVendorTest(std::uint16_t*) {
    if (GetCurrentTry() < 2) return;
    std::string text = formatLocalized("Ensure Network LoopBack Cable is connected to \n  %s in Slot %d",
                                       Adapter().GetDescription().c_str(), SlotNumber());
    PromptButtons(text, getLocalizedString("OK"));
    // A canceled run's empty answer reads as "OK": the loopback is not tried again for it.
    if (IsCanceled()) throw Canceled{};
}

void MAPILedTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MAPILedTest::SetParameters() {
    Delay.Init("Delay", getLocalizedString("Minimum delay required"),
               getLocalizedString("Number of seconds to wait before performing the NIC LED test"), 5, 0, 60);
    aggregateNICLed.Init("aggregateNICLed", getLocalizedString("Aggregate NIC LED Test"),
                         getLocalizedString("Select this option to perform the aggregate NIC LED"), false);
    AddParameter(&Delay);
    AddParameter(&aggregateNICLed);
}

void MAPILedTest::WaitDelay() {
    // In short steps: a cancel ends the wait (the host gives a canceled run a few seconds, the delay may be
    // a minute).
    constexpr int step = 100;
    for (int left = Delay.GetValue() * 1000; left > 0 && !IsCanceled(); left -= step)
        SleepMilliseconds(static_cast<std::int16_t>(left > step ? step : left));
    if (IsCanceled()) throw Canceled{};
}

void MAPILedTest::BeforeVendorTest(std::uint16_t* value) {
    std::uint8_t slot = SlotNumber();
    std::string text;
    if (IsFrontOnlyNicPosition() == 1)
        text = formatLocalized(
            "Watch the NIC Port LED on the front and count the number of times LED "
            "Blinked, Location: Slot %d, click start to begin",
            slot);
    else if (slot != 0)
        text = formatLocalized(
            "Watch the NIC LEDs on the back and count the number of times the LED "
            "Blinked, Location: Slot %d, click start to begin",
            slot);
    else if (aggregateNICLed.GetValue())
        text = getLocalizedString(
            "Watch the Aggregate NIC LED on front and count the number of times LED Blinked, click start to begin");
    else
        text = getLocalizedString("Watch the NIC LED on the front and count the number of times LED Blinked, click start to begin");
    // A canceled run's empty answer reads as "START": no blinks are drawn for it, and no error is the run's.
    const int answer = PromptButtons(text, getLocalizedString("START"), getLocalizedString("Cancel"));
    if (IsCanceled()) throw Canceled{};
    if (answer == 1) throw ZunError("User canceled the test", "", "");
    *value = DrawBlinks();
    WaitDelay();
}

void MAPILedTest::BeforeSecondVendorTest() { WaitDelay(); }

void MAPILedTest::AfterVendorTest(std::uint16_t* value) {
    int answer = PromptForNumber(getLocalizedString("How many time did you see the LED blink?"),
                                 {getLocalizedString("Fail"), "1", "2", "3", getLocalizedString("Do not know")}, "button",
                                 "500", "200", "");
    debugPrint("User response: %d\n", answer);
    // A canceled run's empty answer reads as "Fail": it is no count of the operator's.
    if (IsCanceled()) throw Canceled{};
    if (answer != *value) throw ZunError("Operator response did not match actual number of blinks", "", "");
}

void MAPISpeedTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MAPISpeedTest::SetParameters() {
    Speed.Init("Speed", getLocalizedString("Speed"), getLocalizedString("Specify expected speed of the network device"), 10, 10,
               10000);
    AddParameter(&Speed);
}

void MAPISpeedTest::AfterVendorTest(std::uint16_t* value) {
    if (*value != Speed.GetValue())
        throw ZunError("Specified speed did not match actual speed",
                       formatString("Expected=%d , Actual=%d", Speed.GetValue(), *value), "");
}
