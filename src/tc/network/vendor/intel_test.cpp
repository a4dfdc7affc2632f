// The Intel binding on the simulated adapter kit and the random LED test over it, with an operator who
// picks the port whose LED the kit's loopback traffic blinks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/text/zunerror.h"
#include "platform/machine/machine_hardware.h"
#include "platform/network/adapter_kit.h"
#include "platform/network/machine_network.h"
#include "platform/os/clock.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/component/networktestcomponent.h"
#include "tc/network/tests/randomledtest.h"
#include "tc/network/vendor/intelmapi.h"
#include "vm/hardware/machinehardware.h"

namespace {

// Set during static initialisation, so the variable is in the environment before any test body
// runs. The last argument 0 leaves a value already set outside in force, and the comma expression
// only gives the constant something to hold.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// Bus 8 holds the kit's 8086 ports, bus 2 another maker's on-board port.
class IntelHardware : public platform::MachineHardware {
public:
    bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
    bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
    // Device and function are ignored, so each function on bus 8 reads the same ids. For another
    // bus it returns false and leaves the buffer untouched.
    bool readPciConfig(std::uint8_t bus, std::uint8_t, std::uint8_t, std::uint8_t space[256]) const override {
        if (bus != 8 && bus != 2) return false;
        std::memset(space, 0, 256);
        std::uint16_t vendor = bus == 8 ? 0x8086 : 0x1E4B, device = bus == 8 ? 0x1572 : 0x0001;
        // PCI configuration space is little-endian: vendor 0x8086 is stored as 86 at offset 0 and
        // 80 at offset 1, and the device id follows the same way at offsets 2 and 3.
        space[0] = static_cast<std::uint8_t>(vendor), space[1] = static_cast<std::uint8_t>(vendor >> 8);
        space[2] = static_cast<std::uint8_t>(device), space[3] = static_cast<std::uint8_t>(device >> 8);
        space[0x2C] = 0x3D, space[0x2D] = 0x10;  // subsystem vendor 103D, subsystem 0000
        return true;
    }
};

// The function must stay a single digit: 11 fixed digits plus one make the 12 of a GUID's last
// group, so function 1 ends in 000000008011. BlinkingPort matches the LED log against this same
// text.
std::string Guid(int function) { return "{6B1E8010-8010-4C1A-9E4B-00000000801" + std::to_string(function) + "}"; }

// Replaces the hardware and the network wholesale, so a test that calls it again starts from fresh
// adapters: 8:0.0 to 8:0.2, then the port on bus 2.
void Install(std::function<void(platform::MachineNetwork&)> change = {}) {
    vm::installMachineHardware();
    platform::setMachineHardware(std::make_shared<IntelHardware>());
    auto network = std::make_shared<platform::MachineNetwork>();
    for (int function = 0; function < 3; ++function) {
        platform::NetworkAdapter a;
        a.bus = 8, a.device = 0, a.function = function, a.guid = Guid(function);
        network->adapters.push_back(a);
    }
    // The port stays on the machine but the kit does not list it, which is what the lookup failure
    // and the list of two adapters in the tests below rest on.
    network->adapters[2].diagnostics.kitListed = false;
    platform::NetworkAdapter other;
    other.bus = 2, other.device = 0, other.function = 0, other.guid = "{6B1E0A20-4B20-4C1A-9E4B-001A4B0A4B20}";
    network->adapters.push_back(other);
    // Runs after the defaults are filled in, so a test can override any of them by index. The
    // check is needed because calling an empty std::function throws.
    if (change) change(*network);
    platform::setMachineNetwork(network);
}

// The ids repeat, as hex text without a prefix, what IntelHardware answers for bus 8. Only the
// function tells these ports apart.
NetworkDevice Port(int function) {
    NetworkDevice device;
    device.bus = "8", device.device = "0", device.function = std::to_string(function);
    device.vendorId = "8086", device.deviceId = "1572", device.subVendorId = "103D", device.subDeviceId = "0000";
    device.manufacturer = "Intel";
    device.slot = "0";
    return device;
}

// Folds a whole session into one comparable string. Bus 8 and device 0 are fixed here; only the
// function is taken from the device.
std::string Diagnose(NetworkDevice& device, std::uint16_t id, std::uint16_t value = 0) {
    IntelMAPI intel(&device);
    try {
        intel.Initialize();
        intel.OpenAdapterAt(8, 0, static_cast<std::uint8_t>(std::atoi(device.function.c_str())));
        intel.RunDiagnostics(id, &value);
        intel.Uninitialize();
        return "passed";
    } catch (const ZunError& error) {
        // Also reached when Initialize itself threw, so each call ends uninitialised whichever
        // step failed.
        intel.Uninitialize();
        return error.caption + (error.text.empty() ? "" : " | " + error.text);
    }
}

TEST(IntelMapi, KitTestsAsTheirStatusesSay) {
    // Ids 0 and 7 get a status of their own and surface below as 300B0001 and 00000005; the other
    // ids in the table have none and pass.
    Install([](platform::MachineNetwork& n) { n.adapters[0].diagnostics.statuses = {{0, platform::kit::testFailed}, {7, 5}}; });
    NetworkDevice port = Port(0), unlisted = Port(2);
    const struct {
        std::uint16_t id;
        const char* outcome;
    } cases[] = {{0, "Intel NIC Register test failed | Test failed (status 300B0001)"},
                 {2, "passed"},
                 {4, "passed"},
                 {6, "passed"},
                 {7, "Intel NIC Loopback test failed | Test failed (status 00000005)"},
                 {12, "passed"},
                 {1, "passed"},
                 {13, "passed"},
                 {18, "passed"}};
    for (const auto& c : cases) EXPECT_EQ(Diagnose(port, c.id), c.outcome) << c.id;
    EXPECT_EQ(Diagnose(unlisted, 2), "Could not find network Adapter through IntelMAPI");
    // Three blinks, a second each way on the scaled clock.
    std::size_t before = platform::adapterLedChanges().size();
    std::uint64_t start = platform::scaledCountMs();
    EXPECT_EQ(Diagnose(port, 9, 3), "passed");
    // 3 blinks x (1 s on + 1 s off) = 6000 ms of scaled time, and 3 x 2 = 6 entries in the LED
    // log.
    EXPECT_GE(platform::scaledCountMs() - start, 6000u);
    EXPECT_EQ(platform::adapterLedChanges().size(), before + 6);
    // A count of 0 is a pass that leaves the LED alone, so the log stays at the 6 entries of the
    // call before.
    EXPECT_EQ(Diagnose(port, 9, 0), "passed");
    EXPECT_EQ(platform::adapterLedChanges().size(), before + 6);
}

TEST(IntelMapi, OnlyALostDriverConnectionStopsTheStart) {
    Install([](platform::MachineNetwork& n) { n.kitConnectionStatus = platform::kit::connectionToDriverFailed; });
    NetworkDevice port = Port(0);
    EXPECT_EQ(Diagnose(port, 2), "Could not initialize Intel Library | Connection to driver failed");
    Install([](platform::MachineNetwork& n) { n.kitConnectionStatus = platform::kit::adapterNotSupported; });
    EXPECT_EQ(Diagnose(port, 2), "passed");
    std::vector<NicLocation> list;
    IntelMAPI intel(&port);
    intel.Initialize();
    EXPECT_TRUE(intel.ListMatchingAdapters(list));
    intel.Uninitialize();
    // Of the four adapters installed, function 2 is unlisted and the bus 2 port has other ids,
    // which leaves functions 0 and 1 in that order.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].function, 1);
    port.romComboVersion = "kept";
    intel.UpdateRomComboVersion();
    EXPECT_EQ(port.romComboVersion, "kept");
}

std::string Summary() {
    std::string text = "<pciSummary>";
    // The class is spelled 02, 02h and 2 on purpose, so the reader of the summary has to take all
    // three forms; the last row is of another class.
    const char* rows[][5] = {{"2", "0", "0", "02", "00"}, {"8", "0", "0", "02h", "00h"}, {"8", "0", "1", "2", "0"},
                             {"8", "0", "2", "02", "00"}, {"6", "0", "0", "0C", "04"}};
    for (const auto& r : rows)
        text += std::string("<structure name='pciDevice'><property name='bus' value='") + r[0] +
                "'/><property name='device' value='" + r[1] + "'/><property name='function' value='" + r[2] +
                "'/><property name='classCode' value='" + r[3] + "'/><property name='subClassCode' value='" + r[4] +
                "'/><property name='slotNumber' value='0'/></structure>";
    return text + "</pciSummary>";
}

// Waits until one of the ports' LEDs goes on after the question, and names that port (-1: none did).
int BlinkingPort(std::size_t seen) {
    // Real time, not the scaled clock, so the limit is 20 actual seconds whatever the scale.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> changes = platform::adapterLedChanges();
        // Starting at seen skips entries logged before the question, which would otherwise name a
        // port that blinked earlier.
        for (std::size_t i = seen; i < changes.size(); ++i)
            for (int function = 0; function < 2; ++function)
                if (changes[i].rfind(Guid(function) + " on", 0) == 0) return function;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

struct LedRun {
    std::string outcome;
    std::vector<operatorfixture::Question> questions;
};

// cancelAt: the question (from 1, of any kind) at which the run is canceled, 0 for none.
LedRun RunLedTest(NetworkDevice& device, const std::function<int(int blinking)>& pick, const char* retries = "0",
                  int cancelAt = 0) {
    SetOnboardSummarySource(&Summary);
    RandomLedTest test(&device);
    int asked = 0;
    // Runs for each question the test asks, while the test waits for the answer. Questions other
    // than the LED one get button 0.
    operatorfixture::Operator watcher(std::make_unique<NetworkTestComponent>(), [&](const operatorfixture::Question& q) {
        // The count goes up before the comparison, so it is at least 1 here and a cancelAt of 0
        // never cancels.
        if (++asked == cancelAt) test.Cancel();
        if (q.text.find("blinking Activity LED") == std::string::npos) return 0;
        // The log size is read as the question arrives, so only an LED going on from then counts.
        // pick gets -1 when none did.
        return pick(BlinkingPort(platform::adapterLedChanges().size()));
    });
    XmlObject command("<runTest/>");
    command.setStringAttribute("retries", retries);
    XmlObject result(test.Run(command));
    // The summary source outlives this call, so it is cleared for whatever runs next.
    SetOnboardSummarySource(nullptr);
    std::vector<XmlObject*> errors = result.findChildren("error");
    // The caption of the first error is appended only when there is one; a bare state therefore
    // also shows that no error was reported.
    return {result.getAttribute("currentState") + (errors.empty() ? "" : " | " + errors[0]->getAttribute("caption")),
            watcher.asked()};
}

TEST(RandomLed, PassesWhenTheOperatorPicksTheBlinkingPortEachTime) {
    Install();
    NetworkDevice port = Port(0);
    // A fixed seed makes the choice of ports the same on each run.
    SetRandomLedSeed(11);
    LedRun run = RunLedTest(port, [](int blinking) { return blinking; });
    EXPECT_EQ(run.outcome, "passed");
    ASSERT_EQ(run.questions.size(), 2u);
    // The answer is an index into these buttons: function 0 is "1", function 1 is "2", and 2 means
    // "None". That is why returning the blinking function itself is the right pick.
    EXPECT_EQ(run.questions[0].buttons, (std::vector<std::string>{"1", "2", "None"}));
}

TEST(RandomLed, NoneEndsAtOnceAndAWrongPortFailsTheTry) {
    Install();
    NetworkDevice port = Port(0);
    SetRandomLedSeed(11);
    // "None" on the first question: no further try, though the retries would allow them.
    LedRun none = RunLedTest(port, [](int) { return 2; }, "2");
    EXPECT_EQ(none.outcome, "failed | User did not detect LED blink");
    EXPECT_EQ(none.questions.size(), 1u);
    // The other port each time: every try fails; a retry first reminds of the cable.
    LedRun wrong = RunLedTest(port, [](int blinking) { return blinking == 0 ? 1 : 0; }, "1");
    EXPECT_EQ(wrong.outcome, "failed | Incorrect NIC LED port blinked.");
    // Port question, cable reminder, port question: a wrong pick ends its try at once, without the
    // second port question a passing try has.
    ASSERT_EQ(wrong.questions.size(), 3u);
    EXPECT_NE(wrong.questions[1].text.find("Ensure Network LoopBack Cable is connected to Network Controller in Slot 0"),
              std::string::npos);
    // A cancel at a question answers it at once (the first port, or OK at the cable reminder): the run
    // ends there canceled, unjudged, whichever port blinked, and asks no more.
    const struct {
        const char* name;
        bool firstBlinks;
        const char* retries;
        // Doubles as the expected number of questions, since nothing may be asked after the
        // cancel.
        int cancelAt;
    } cancels[] = {
        {"the port question, the first port blinking", true, "0", 1},
        {"the port question, another port blinking", false, "0", 1},
        {"the cable reminder of the second try", false, "1", 2},
    };
    for (const auto& c : cancels) {
        SCOPED_TRACE(c.name);
        // Reseeded for each case, so the cases do not depend on their order.
        SetRandomLedSeed(11);
        const bool firstBlinks = c.firstBlinks;
        // True picks the blinking port and false the other one. The reminder case needs the wrong
        // pick: question 1 fails the first try, and question 2 is then the reminder at which the
        // cancel falls.
        LedRun canceled =
            RunLedTest(port, [&](int blinking) { return firstBlinks ? blinking : blinking == 0 ? 1 : 0; }, c.retries, c.cancelAt);
        EXPECT_EQ(canceled.outcome, "canceled");
        EXPECT_EQ(canceled.questions.size(), static_cast<std::size_t>(c.cancelAt));
    }
    // Another maker's port finds no port the kit reports.
    NetworkDevice other = Port(0);
    // Only the maker text differs from the port that passed above; bus and ids are the same, so
    // the outcome comes from the maker alone.
    other.manufacturer = "VK";
    LedRun vk = RunLedTest(other, [](int) { return 0; });
    EXPECT_EQ(vk.outcome, "failed | No Network devices reported by the vendor drivers, libraries and tools");
}

}  // namespace
