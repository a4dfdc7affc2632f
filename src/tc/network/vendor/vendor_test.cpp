// The Broadcom binding and the MAPI tests on the management library's stand-in, over adapters of the
// test's own; a scripted operator counts the blinks the stand-in records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine_hardware.h"
#include "platform/network/machine_network.h"
#include "platform/os/clock.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/component/networktestcomponent.h"
#include "tc/network/tests/filetransfertest.h"
#include "tc/network/tests/linktests.h"
#include "tc/network/tests/pingtest.h"
#include "tc/network/vendor/bmapi.h"
#include "tc/network/vendor/mapitests.h"
#include "tc/network/vendor/vendorinterface.h"
#include "vm/hardware/machinehardware.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// PCI functions on buses 0 to 3 of vendor 14E4, on bus 4 of 8086.
class BroadcomHardware : public platform::MachineHardware {
public:
    bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
    bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
    bool readPciConfig(std::uint8_t bus, std::uint8_t, std::uint8_t, std::uint8_t space[256]) const override {
        if (bus > 4) return false;
        std::memset(space, 0, 256);
        std::uint16_t vendor = bus == 4 ? 0x8086 : 0x14E4;
        space[0] = static_cast<std::uint8_t>(vendor), space[1] = static_cast<std::uint8_t>(vendor >> 8);
        return true;
    }
};

std::string Guid(int bus) { return "{6B1E0000-0000-4C1A-9E4B-00000000000" + std::to_string(bus) + "}"; }

// Adapter 0: a 57710-class chip with failing tests; 1: a 5706-class chip; 2: a chip whose first
// resume fails and whose link never settles; 3: firmware in the general record, texts without NUL.
void Install(std::function<void(platform::MachineNetwork&)> change = {}) {
    vm::installMachineHardware();
    platform::setMachineHardware(std::make_shared<BroadcomHardware>());
    auto network = std::make_shared<platform::MachineNetwork>();
    for (int bus = 0; bus < 5; ++bus) {
        platform::NetworkAdapter a;
        a.bus = bus, a.device = 0, a.function = 0, a.guid = Guid(bus);
        network->adapters.push_back(a);
    }
    auto& d0 = network->adapters[0].diagnostics;
    d0.chipClass = 5, d0.lineSpeed = 2;
    d0.statuses = {{0, 65}, {2, 226}, {5, 78}, {8, 69}};
    d0.bootCode1 = "bc 7.10.4", d0.bootCode2 = "bc2 7.10.4", d0.pxe = "PXE v7.10.3", d0.ncsi = "NCSI v2.0.6", d0.asf = "2.1.3";
    d0.iscsi = "v1";
    auto& d1 = network->adapters[1].diagnostics;
    d1.chipClass = 4, d1.linkStatus = 2, d1.statuses = {{2, 58}};
    d1.bootCode1 = "bc 5.2.3.4";
    auto& d2 = network->adapters[2].diagnostics;
    d2.resumeStatus = 74, d2.linkStatus = 5, d2.lineSpeed = 0;
    auto& d3 = network->adapters[3].diagnostics;
    d3.firmware = "v1.46", d3.pxe = "PXE 2.0.1", d3.management = "UMP 1.1.9", d3.managementFlags = 8;
    network->adapters[3].textsWithoutNul = true;
    if (change) change(*network);
    platform::setMachineNetwork(network);
}

NetworkDevice Device(int bus, const char* deviceId = "1639") {
    NetworkDevice device;
    device.interfaceName = Guid(bus);
    device.vendorId = "14E4";
    device.deviceId = deviceId;
    device.manufacturer = "Broadcom";
    device.slot = "3";
    return device;
}

std::string RunVendor(NetworkDevice& device, std::uint16_t id, std::uint16_t* value = nullptr) {
    BMAPI bmapi(&device);
    try {
        bmapi.Initialize();
        bmapi.RunDiagnostics(id, value);
        bmapi.Uninitialize();
        return "passed";
    } catch (const ZunError& error) {
        bmapi.Uninitialize();
        return error.caption + (error.text.empty() ? "" : " | " + error.text);
    }
}

// The adapter's driver is not left suspended, and never suspended twice over.
bool DriverGivenBack(const std::string& guid) {
    bool suspended = false;
    for (const std::string& line : platform::adapterDriverChanges()) {
        if (line.rfind(guid, 0) != 0) continue;
        bool suspend = line.find("suspended") != std::string::npos;
        if (suspend && suspended) return false;
        suspended = suspend;
    }
    return !suspended;
}

TEST(Bmapi, FirmwareVersionsAreNormalised) {
    const struct {
        const char* text;
        const char* version;
    } cases[] = {{"v1.46", "1.46"},     {"NCSI v2.0.6", "2.0.6"}, {"bc 5.2.3.4", "5.2.3"}, {"", ""},
                 {"..1..2", "1.2"},     {"PXE v7.10.3", "7.10.3"}, {"NCSI2.1", "2.1"},   {"vvv", ""},
                 {"boot  v3.1", "3.1"}};
    for (const auto& c : cases) EXPECT_EQ(BMAPI::FormatFirmwareVersion(c.text), c.version) << c.text;
    BMAPI::InitStatusTexts();
    EXPECT_EQ(BMAPI::GetStatusText(0), "BMAPI OK");
    EXPECT_EQ(BMAPI::GetStatusText(150), "Undefined");
    EXPECT_EQ(BMAPI::GetStatusText(226), "Undefined");
    EXPECT_EQ(BMAPI::GetStatusText(228), "invalid ASF mailbox number");
}

TEST(Bmapi, DiagnosticsPassOrFailAsTheirStatusesSayAndGiveTheDriverBack) {
    Install();
    NetworkDevice fast = Device(0), classic = Device(1);
    const struct {
        NetworkDevice* device;
        std::uint16_t id;
        const char* outcome;
    } cases[] = {
        {&fast, 0, "Register test failed | Register test failed"},
        {&fast, 1, "passed"},
        {&fast, 2, "passed"},  // 226 counts as a pass
        {&classic, 2, "EEPROM test failed | EEPROM of the NIC is  corrupted"},
        {&fast, 3, "passed"},
        {&fast, 5, "Loopback test failed | loopback test failed"},
        {&fast, 6, "passed"},
        {&classic, 6, "passed"},  // the pattern loopback of the 5706 class
        {&fast, 8, "CPU test failed | CPU test failed"},
        {&fast, 10, "passed"},
        {&fast, 11, "passed"},
        {&classic, 11, "Did not detect an active link"},
        {&fast, 12, "passed"},
        {&fast, 20, "passed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunVendor(*c.device, c.id), c.outcome) << c.id;
        EXPECT_TRUE(DriverGivenBack(c.device->interfaceName)) << c.id;
    }
    std::uint16_t speed = 0;
    EXPECT_EQ(RunVendor(fast, 13, &speed), "passed");
    EXPECT_EQ(speed, 100);
    // An adapter the library does not know.
    NetworkDevice unknown = Device(9);
    EXPECT_EQ(RunVendor(unknown, 0), "Could not get device handle using BMAPI | failed to find an installed device. Could be "
                               "driver is not installed yet");
    // A library that does not start.
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.initStatus = 20; });
    EXPECT_EQ(RunVendor(fast, 1), "Could not initialize BMAPI | Driver is not loaded");
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.suspendStatus = 61; });
    EXPECT_EQ(RunVendor(fast, 0), "Unable to suspend driver | Failed to suspend driver  or NIC");
    EXPECT_TRUE(DriverGivenBack(fast.interfaceName));
}

TEST(Bmapi, AFailedResumeIsRepeatedAndTheLinkPolledAtMostThirtyTimes) {
    Install();
    NetworkDevice slow = Device(2);
    std::uint64_t start = platform::scaledCountMs();
    EXPECT_EQ(RunVendor(slow, 0), "passed");
    std::uint64_t spent = platform::scaledCountMs() - start;
    EXPECT_TRUE(DriverGivenBack(slow.interfaceName));
    // Thirty polls a second apart and five seconds more, on the scaled clock; the polls are counted,
    // since a loaded machine stretches the scaled time without bound.
    EXPECT_GE(spent, 35000u);
    EXPECT_EQ(platform::machineNetwork()->adapters[2].diagnostics.nicInfoReads, 30u);
}

// A host killed while its run had the driver off the adapter (between the suspend and the give-back, in an
// LED test's blinks) left it suspended and its LED lit: the adapter's next vendor run, or the next
// identification, gives it back first, whether or not that test takes the driver off itself, and the
// driver given back puts the LED out. An identification while a live run holds the adapter leaves it be.
TEST(Bmapi, TheNextRunGivesBackADriverAKilledRunLeftSuspended) {
    Install();
    NetworkDevice fast = Device(0);
    const platform::NetworkAdapter& adapter = platform::machineNetwork()->adapters[0];
    auto killedInTheBlinks = [&] {
        BMAPI killed(&fast);
        killed.Initialize();
        killed.SuspendDriver(GetBmapiNicHandle(fast.interfaceName));
        platform::recordAdapterLed(adapter, true);
        // The killed host never gives the driver back nor closes its session; the next run is another's.
    };
    const std::vector<std::pair<const char*, std::function<void()>>> nextRuns{
        {"EEPROM test", [&] { RunVendor(fast, 2); }},
        {"register test", [&] { RunVendor(fast, 0); }},
        {"link test", [&] { RunVendor(fast, 11); }},
        {"identification", [&] { BMAPI(&fast).AddBmapiInfo(); }}};
    for (const auto& [name, next] : nextRuns) {
        killedInTheBlinks();
        ASSERT_FALSE(DriverGivenBack(fast.interfaceName)) << name;
        ASSERT_TRUE(platform::adapterLedLit(adapter)) << name;
        next();
        EXPECT_TRUE(DriverGivenBack(fast.interfaceName)) << name;
        EXPECT_FALSE(platform::adapterLedLit(adapter)) << name;
    }
    killedInTheBlinks();
    {
        DeviceHold live;
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(live, &fast));
        const std::size_t drivers = platform::adapterDriverChanges().size();
        BMAPI(&fast).AddBmapiInfo();
        EXPECT_EQ(platform::adapterDriverChanges().size(), drivers);
    }
    BMAPI(&fast).AddBmapiInfo();
    EXPECT_TRUE(DriverGivenBack(fast.interfaceName));
    EXPECT_FALSE(platform::adapterLedLit(adapter));
}

// A cancel ends the driver's waits for a link that never comes (thirty polls and five seconds more,
// past the host's grace after a cancel): the loopback is not run, and the driver is given back.
TEST(Bmapi, ACancelEndsTheWaitForTheLinkAfterAResume) {
    // A link that never comes, and a loopback that would fail, had it run (adapter 2's failing first
    // resume is another test's).
    Install([](platform::MachineNetwork& n) {
        auto& d = n.adapters[3].diagnostics;
        d.linkStatus = 5, d.lineSpeed = 0, d.statuses = {{5, 78}};
    });
    NetworkDevice slow = Device(3);
    BMAPI bmapi(&slow);
    // Canceled once the second poll was made: counted in polls, not in looks at the flag, whose number
    // in a poll's second depends on how late a loaded machine wakes the wait.
    const auto network = platform::machineNetwork();
    const auto& polls = network->adapters[3].diagnostics.nicInfoReads;
    bmapi.SetCancelCheck([&] { return polls >= 2; });
    const std::uint64_t start = platform::scaledCountMs();
    bmapi.Initialize();
    EXPECT_NO_THROW(bmapi.RunDiagnostics(5, nullptr));
    bmapi.Uninitialize();
    const std::uint64_t spent = platform::scaledCountMs() - start;
    EXPECT_TRUE(DriverGivenBack(slow.interfaceName));
    // The wait after the second poll ends at the cancel: two polls, not thirty.
    EXPECT_EQ(polls, 2u);
    EXPECT_LT(spent, 35000u);
}

TEST(Bmapi, FirmwareRevisionsByChipClass) {
    Install();
    NetworkDevice fast = Device(0);
    VendorInterface(&fast).UpdateVendorSpecificInformation();
    EXPECT_EQ(fast.firmwareRevision, "7.10.4");
    EXPECT_EQ(fast.pxeRevision, "7.10.3");
    EXPECT_EQ(fast.ncsiRevision, "2.0.6");
    EXPECT_EQ(fast.iscsiRevision, "");  // four characters or fewer stay as they were
    EXPECT_EQ(fast.asfRevision, "2.1.3");
    NetworkDevice classic = Device(1);
    VendorInterface(&classic).UpdateVendorSpecificInformation();
    EXPECT_EQ(classic.firmwareRevision, "5.2.3");
    // The general record; its texts fill their fields without NUL.
    NetworkDevice general = Device(3, "164A");
    VendorInterface(&general).UpdateVendorSpecificInformation();
    EXPECT_EQ(general.firmwareRevision.substr(0, 6), "1.46v1");
    EXPECT_EQ(general.clpRevision.substr(0, 5), "2.0.1");
    EXPECT_EQ(general.pxeRevision, "");
    EXPECT_EQ(general.umpRevision.substr(0, 5), "1.1.9");
    EXPECT_EQ(general.ncsiRevision, "");
    // Not Broadcom, no vendor id, or a library that does not start: unchanged.
    NetworkDevice other = Device(0);
    other.vendorId = "15B3";
    VendorInterface(&other).UpdateVendorSpecificInformation();
    NetworkDevice none = Device(0);
    none.vendorId.clear();
    VendorInterface(&none).UpdateVendorSpecificInformation();
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.initStatus = 20; });
    NetworkDevice down = Device(0);
    VendorInterface(&down).UpdateVendorSpecificInformation();
    for (NetworkDevice* d : {&other, &none, &down}) EXPECT_EQ(d->firmwareRevision, "");
}

// Counts the stand-in's "on" records of the adapter since the last count.
struct BlinkCounter {
    std::string guid;
    std::size_t seen = platform::adapterLedChanges().size();
    int Count() {
        std::vector<std::string> changes = platform::adapterLedChanges();
        int on = 0;
        for (std::size_t i = seen; i < changes.size(); ++i)
            if (changes[i].rfind(guid + " on", 0) == 0) ++on;
        seen = changes.size();
        return on;
    }
};

std::string Outcome(Test& test) {
    test.ResetParameters();
    XmlObject command("<runTest/>");
    ParameterList(test.GetParameters()).SetValues(command);
    try {
        return test.DoRun(command) ? "passed" : "not passed";
    } catch (const ZunError& error) {
        return error.caption + (error.text.empty() ? "" : " | " + error.text);
    }
}

TEST(MapiTests, TheFamilyRunsItsVendorTestAndKeepsTheCauseOfAFailure) {
    Install();
    NetworkDevice intel = Device(4);
    intel.manufacturer = "Intel";
    std::unique_ptr<MAPIBaseTest> eeprom(CreateVendorTest(2, &intel));
    EXPECT_EQ(Outcome(*eeprom), "This test is not supported for this device");
    NetworkDevice fast = Device(0), classic = Device(1);
    eeprom.reset(CreateVendorTest(2, &fast));
    EXPECT_EQ(Outcome(*eeprom), "passed");
    eeprom.reset(CreateVendorTest(2, &classic));
    EXPECT_EQ(Outcome(*eeprom), "Loopback test failed | EEPROM test failed: EEPROM of the NIC is  corrupted");
    std::unique_ptr<MAPIBaseTest> speed(CreateVendorTest(13, &fast));
    EXPECT_EQ(Outcome(*speed), "Loopback test failed | Specified speed did not match actual speed: Expected=10 , Actual=100");
    EXPECT_EQ(speed->GetName(), "NicSpeedTest");
    EXPECT_EQ(CreateVendorTest(10, &fast), nullptr);
}

TEST(MapiTests, TheLedTestsOperatorCountsTheBlinks) {
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses.clear(); });
    NetworkDevice back = Device(0);
    BlinkCounter blinks{back.interfaceName};
    SetBlinkSeed(7);
    operatorfixture::Operator honest(std::make_unique<NetworkTestComponent>(), [&](const operatorfixture::Question& q) {
        return q.text.find("How many") != std::string::npos ? blinks.Count() : 0;
    });
    std::unique_ptr<MAPIBaseTest> led(CreateVendorTest(9, &back));
    EXPECT_EQ(Outcome(*led), "passed");
    // Slot 3 at the back: one call after the back-LED prompt with its slot.
    ASSERT_EQ(honest.asked().size(), 2u);
    EXPECT_NE(honest.asked()[0].text.find("on the back"), std::string::npos);
    EXPECT_NE(honest.asked()[0].text.find("Slot 3"), std::string::npos);
    EXPECT_EQ(honest.asked()[1].buttons, (std::vector<std::string>{"Fail", "1", "2", "3", "Do not know"}));

    // A slot-0 port: the front prompt first, then the back one with Slot 0, two calls.
    NetworkDevice front = Device(0);
    front.slot = "0";
    std::unique_ptr<MAPIBaseTest> twice(CreateVendorTest(9, &front));
    std::size_t before = honest.asked().size();
    EXPECT_EQ(Outcome(*twice), "passed");
    ASSERT_EQ(honest.asked().size(), before + 4);
    EXPECT_NE(honest.asked()[before].text.find("NIC LED on the front"), std::string::npos);
    EXPECT_NE(honest.asked()[before + 2].text.find("Slot 0"), std::string::npos);
}

TEST(MapiTests, AWrongCountOrACancelFailsTheLedTest) {
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses.clear(); });
    NetworkDevice back = Device(0);
    SetBlinkSeed(3);
    const struct {
        std::function<int(const operatorfixture::Question&)> answer;
        const char* outcome;
    } cases[] = {
        {[](const operatorfixture::Question& q) { return q.text.find("How many") != std::string::npos ? 4 : 0; },
         "Loopback test failed | Operator response did not match actual number of blinks"},
        {[](const operatorfixture::Question& q) { return q.text.find("How many") != std::string::npos ? 0 : 0; },
         "Loopback test failed | Operator response did not match actual number of blinks"},
        {[](const operatorfixture::Question&) { return 1; }, "Loopback test failed | User canceled the test"},
    };
    for (const auto& c : cases) {
        operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), c.answer);
        std::unique_ptr<MAPIBaseTest> led(CreateVendorTest(9, &back));
        EXPECT_EQ(Outcome(*led), c.outcome);
        EXPECT_TRUE(DriverGivenBack(back.interfaceName));
    }
    // Cancel before the second call of a slot-0 port.
    NetworkDevice front = Device(0);
    front.slot = "0";
    BlinkCounter blinks{front.interfaceName};
    int asked = 0;
    operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), [&](const operatorfixture::Question& q) {
        ++asked;
        if (q.text.find("How many") != std::string::npos) return blinks.Count();
        return asked == 3 ? 1 : 0;
    });
    std::unique_ptr<MAPIBaseTest> led(CreateVendorTest(9, &front));
    EXPECT_EQ(Outcome(*led), "User canceled the test");
}

// A run canceled at a "click start" question gets an empty answer, which reads as "START": no LED blinks,
// and the run stops unjudged, with no error of its own (as the operator's Cancel button gives).
TEST(MapiTests, ARunCanceledAtAStartQuestionBlinksNothing) {
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses.clear(); });
    const struct {
        const char* slot;
        int canceledAt;  // the START question the cancel comes at, from 1
        std::size_t questions;
        const char* outcome;
    } cases[] = {
        {"3", 1, 1, "not passed"},
        // A slot-0 port asks for the front LED, counts, then asks for the back one.
        {"0", 1, 1, "not passed"},
        {"0", 2, 3, "not passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("slot ") + c.slot + ", START question " + std::to_string(c.canceledAt));
        NetworkDevice port = Device(0);
        port.slot = c.slot;
        BlinkCounter blinks{port.interfaceName};
        std::unique_ptr<MAPIBaseTest> led(CreateVendorTest(9, &port));
        int starts = 0;
        operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), [&](const operatorfixture::Question& q) {
            if (q.text.find("How many") != std::string::npos) return blinks.Count();
            if (++starts == c.canceledAt) led->Cancel();
            return 0;
        });
        EXPECT_EQ(Outcome(*led), c.outcome);
        EXPECT_EQ(blinks.Count(), 0) << "the LED blinked after the canceled question";
        EXPECT_EQ(scripted.asked().size(), c.questions);
        EXPECT_TRUE(DriverGivenBack(port.interfaceName));
    }
}

// A cancel at the count question or in the delay before the blinks ends the run as a cancel, at once:
// neither the empty answer ("Fail") nor the rest of a minute's delay is taken for the operator's.
TEST(MapiTests, ACancelAtTheCountOrInTheDelayEndsTheLedTestAsACancel) {
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses.clear(); });
    NetworkDevice port = Device(0);
    std::unique_ptr<MAPIBaseTest> led(CreateVendorTest(9, &port));
    operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), [&](const operatorfixture::Question& q) {
        if (q.text.find("How many") != std::string::npos) led->Cancel();
        return 0;
    });
    EXPECT_EQ(Outcome(*led), "not passed");
    EXPECT_TRUE(DriverGivenBack(port.interfaceName));

    // The delay a cancel comes in (it stands before either call of the vendor test).
    auto& delayed = dynamic_cast<MAPILedTest&>(*led);
    delayed.ResetParameters();
    XmlObject command("<runTest Delay='60'/>");
    ParameterList(delayed.GetParameters()).SetValues(command);
    delayed.Cancel();
    const auto start = std::chrono::steady_clock::now();
    std::string caption = "no cancel";
    try {
        delayed.BeforeSecondVendorTest();
    } catch (const ZunError& error) {
        caption = error.caption;
    } catch (...) {
        caption = "canceled";
    }
    EXPECT_EQ(caption, "canceled") << "no error of the run's";
    // Sixty seconds at this program's clock are 600 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// Another job's run on the adapter holds it: a register test there has the driver off, and this run's
// resume, session end or blinks would land in the middle of it. A run finding it held asks nothing and
// leaves the driver and the LEDs alone.
TEST(MapiTests, ARunFindingItsAdapterHeldElsewhereTouchesNothing) {
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses.clear(); });
    NetworkDevice adapter = Device(0);
    operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), [](const operatorfixture::Question&) { return 0; });
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &adapter));
    for (std::uint16_t id : {1, 5, 9, 11}) {
        std::unique_ptr<MAPIBaseTest> test(CreateVendorTest(id, &adapter));
        const std::size_t drivers = platform::adapterDriverChanges().size();
        const std::size_t leds = platform::adapterLedChanges().size();
        XmlObject command("<runTest device=\"eth0\" test=\"" + test->GetName() + "\" retries=\"0\"/>");
        XmlObject result(test->Run(command));
        EXPECT_EQ(result.getAttribute("currentState"), "failed") << test->GetName();
        const XmlObject* error = result.selectNode("error");
        ASSERT_NE(error, nullptr) << result.toString();
        EXPECT_EQ(error->getAttribute("caption"), "Device in use") << test->GetName();
        EXPECT_EQ(platform::adapterDriverChanges().size(), drivers) << test->GetName();
        EXPECT_EQ(platform::adapterLedChanges().size(), leds) << test->GetName();
    }
    EXPECT_TRUE(scripted.asked().empty());
}

TEST(MapiTests, TheExternalLoopbackAsksForItsCableOnRetriesOnly) {
    // Without its cable the loopback fails: the retry asks for it, the first try does not.
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses[7] = 126; });
    NetworkDevice fast = Device(0);
    fast.SetDescription("Dual-port 10GbE card");
    operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), [](const operatorfixture::Question&) { return 0; });
    std::unique_ptr<MAPIBaseTest> loopback(CreateVendorTest(7, &fast));
    XmlObject command("<runTest retries='1'/>");
    loopback->Run(command);
    ASSERT_EQ(scripted.asked().size(), 1u);
    EXPECT_NE(scripted.asked()[0].text.find("Ensure Network LoopBack Cable is connected to \n  Dual-port 10GbE card in Slot 3"),
              std::string::npos)
        << scripted.asked()[0].text;
}

// A run canceled at the cable question of a retry gets an empty answer, which reads as "OK": the
// loopback is not tried again for it, nor the driver taken off the adapter, and the run stops unjudged.
TEST(MapiTests, ARunCanceledAtTheCableQuestionLeavesTheAdapterAlone) {
    // A 5706-class chip: its loopback takes the driver off the adapter.
    Install([](platform::MachineNetwork& n) { n.adapters[1].diagnostics.statuses = {{7, 126}}; });
    NetworkDevice card = Device(1);
    std::unique_ptr<MAPIBaseTest> loopback(CreateVendorTest(7, &card));
    std::size_t changesBefore = 0;
    operatorfixture::Operator scripted(std::make_unique<NetworkTestComponent>(), [&](const operatorfixture::Question&) {
        changesBefore = platform::adapterDriverChanges().size();
        loopback->Cancel();
        return 0;
    });
    XmlObject command("<runTest retries='1'/>");
    XmlObject result(loopback->Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "canceled");
    EXPECT_EQ(result.selectNode("error"), nullptr) << result.toString();
    ASSERT_EQ(scripted.asked().size(), 1u);
    EXPECT_EQ(platform::adapterDriverChanges().size(), changesBefore) << "the driver was changed after the canceled question";
    EXPECT_TRUE(DriverGivenBack(card.interfaceName));
}

// A restored component carries each test's own fields: the time-outs, the vendor test id.
TEST(NetworkTestStreams, TimeoutsAndVendorTestIdsComeBack) {
    NetworkDevice device = Device(0);
    NetCableTest ping(&device);
    NetHeartbeatTest heartbeat(&device);
    NetFileTransferTest transfer(&device);
    XmlObject command("<runTest timeout='17' remoteIP='x'/>");
    for (::Test* t : std::initializer_list<::Test*>{&ping, &heartbeat}) {
        try {
            t->DoRun(command);
        } catch (const ZunError&) {
        }
    }
    EXPECT_EQ(ping.GetTimeout(), 17);
    std::unique_ptr<MAPIBaseTest> cpu(CreateVendorTest(8, &device));
    optstream out;
    for (::Test* t : std::initializer_list<::Test*>{&ping, &heartbeat, &transfer, cpu.get()}) out.writeObject(*t);
    iptstream in(out.buffer(), iptstream::memory);
    NetCableTest ping2;
    NetHeartbeatTest heartbeat2;
    NetFileTransferTest transfer2;
    MAPIBaseTest cpu2;
    in.readObject(ping2);
    in.readObject(heartbeat2);
    in.readObject(transfer2);
    in.readObject(cpu2);
    EXPECT_EQ(ping2.GetTimeout(), 17);
    EXPECT_EQ(heartbeat2.GetTimeout(), 17);
    EXPECT_EQ(transfer2.GetTimeout(), 5);
    EXPECT_EQ(cpu2.GetVendorTestId(), 8);
    EXPECT_EQ(cpu2.GetName(), "CPUTest");
}

}  // namespace
