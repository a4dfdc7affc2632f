// The link, speed, firmware, heartbeat, ping and wake-on-LAN tests on a simulated adapter of the
// test's own, with a NIC hub on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/text/zunerror.h"
#include "platform/network/machine_network.h"
#include "platform/os/clock.h"
#include "platform/os/power.h"
#include "platform/process/command_runner.h"
#include "slowclock.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/sockets/httpclient.h"
#include "tc/network/sockets/nichub_fixture.h"
#include "tc/network/tests/filetransfertest.h"
#include "tc/network/tests/linktests.h"
#include "tc/network/tests/pingtest.h"
#include "tc/network/tests/woltest.h"
#include "testsupport.h"
#include "tc/network/sockets/fileserver_fixture.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machinehardware.h"

namespace {

// Runs during static initialization, before main and the tests. The last argument of setenv is 0,
// so a time scale already in the environment stays. The comma expression yields true only to give
// the variable a value.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
// The write directory (state file, machine state) is the one mactests_test.cpp names for the program.

const char* linkGuid = "{6B1E0A20-4B20-4C1A-9E4B-001A4B0A4B20}";
// Belongs to the adapter without link; interface changes are checked under this name.
const char* downGuid = "{6B1E0A21-4B21-4C1A-9E4B-001A4B0A4B21}";

// Two adapters of a simulated machine (or of a host): one at 1 Gbit/s with link, one without; the hub
// and the file server's port as given.
void InstallNetwork(const nichub::Hub* hub = nullptr, bool refusePowerOff = false, std::uint16_t serverPort = 0,
                    bool host = false, std::uint64_t speedBitsPerSecond = 1000000000) {
    // The described machine is installed once per process; the test's network then takes its place.
    vm::installMachineHardware();
    // A fresh object for each call, so settings of an earlier test do not linger.
    auto network = std::make_shared<platform::MachineNetwork>();
    platform::NetworkAdapter up;
    // The GUID ties this adapter to the device that Adapter(true) builds.
    up.bus = 2, up.device = 0, up.function = 0, up.link = true, up.speedBitsPerSecond = speedBitsPerSecond, up.guid = linkGuid;
    up.mac = {0x00, 0x1A, 0x4B, 0x0A, 0x4B, 0x20};
    // Copied from the first and then changed where it differs: another function number, no link,
    // speed 0 and a GUID of its own.
    platform::NetworkAdapter down = up;
    down.function = 1, down.link = false, down.speedBitsPerSecond = 0, down.guid = downGuid;
    network->adapters = {up, down};
    // Without a hub the three hub settings keep the defaults of MachineNetwork, and a server port
    // of 0 likewise leaves the default port.
    if (hub) {
        network->hubAddress = hub->settings.discoveryAddress;
        network->hubDiscoveryPort = hub->settings.discoveryPort;
        network->hubRequestPort = hub->settings.requestPort;
    }
    network->refusePowerOff = refusePowerOff;
    if (serverPort != 0) network->serverPort = serverPort;
    network->host = host;
    // The network is process-wide. Tests that install a special one therefore call
    // InstallNetwork() again at their end.
    platform::setMachineNetwork(network);
}

// A diagconfig.xml of the case's own in a directory that is the current one while the object lives.
struct ConfigDirectory {
    // The former directory is remembered during member initialization, before the body changes it.
    explicit ConfigDirectory(const std::string& config) : previous(std::filesystem::current_path()) {
        testsupport::writeTextFile(dir.file("diagconfig.xml"), config);
        std::filesystem::current_path(dir.path);
        vm::detail::resetDiagConfigForTests();
    }
    ~ConfigDirectory() {
        // Leaves the directory first, because the temporary directory is a member and is destroyed
        // only after this body. The second reset keeps this configuration from reaching later
        // tests.
        std::filesystem::current_path(previous);
        vm::detail::resetDiagConfigForTests();
    }
    testsupport::TempDir dir{"nicconfig"};
    std::filesystem::path previous;
};

// Builds the device object that matches one of the two installed adapters. interfaceUp describes
// the restored device only and is independent of the link.
NetworkDevice Adapter(bool link, bool interfaceUp = true) {
    NetworkDevice device;
    const char* guid = link ? linkGuid : downGuid;
    device.interfaceName = guid;
    device.devicePath = std::string("\\\\.\\") + guid;
    device.interfaceUp = interfaceUp;
    // The two devices differ in their last byte, 20 against 21, which lets the wake-on-LAN tests
    // tell their notes apart.
    device.macAddress = link ? "00-1A-4B-0A-4B-20" : "00-1A-4B-0A-4B-21";
    device.firmwareRevision = "Boot 1.2.7 (PXE)";
    return device;
}

// Calls DoRun directly, so neither retries nor the framework's result document come into play.
// RunOutcome below goes through Run instead.
std::string Outcome(Test& test, std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    XmlObject command;
    command.setName("runTest");
    for (const auto& a : attributes) command.setStringAttribute(a.first, a.second);
    try {
        return test.DoRun(command) ? "passed" : "not passed";
    } catch (const ZunError& error) {
        // ZunError is caught first to keep its caption and text; other exceptions, such as the
        // parser's, give their what() text.
        return error.caption + (error.text.empty() ? "" : " | " + error.text);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The adapter runs at 1000000000 bits per second, which the test reports as 1000. A Speed that is
// absent or not a number leaves the expected speed at 10, while "1000Mb" is read up to its first
// letter. A bad timeOut ends the run with the parser's own error, even with a link.
TEST(LinkAndSpeed, AsTheirTablesSay) {
    InstallNetwork();
    NetworkDevice linked = Adapter(true), unlinked = Adapter(false);
    const struct {
        const char* test;
        bool link;
        std::initializer_list<std::pair<const char*, const char*>> attributes;
        const char* outcome;
    } cases[] = {
        {"link", true, {}, "passed"},
        {"link", false, {}, "Did not detect an active link"},
        {"link", true, {{"timeOut", "abc"}}, "parselong invalid argument"},
        {"speed", true, {{"Speed", "1000"}}, "passed"},
        {"speed", true, {}, "Connection speed did not match | expected speed=10, actual speed=1000"},
        {"speed", true, {{"Speed", "fast"}}, "Connection speed did not match | expected speed=10, actual speed=1000"},
        {"speed", true, {{"Speed", "1000Mb"}}, "passed"},
        {"speed", false, {{"Speed", "1000"}}, "Did not detect an active link"},
        {"speed", true, {{"Speed", "1000"}, {"timeOut", ""}}, "parselong"},
    };
    for (const auto& c : cases) {
        NetworkDevice& device = c.link ? linked : unlinked;
        std::string outcome;
        if (std::string(c.test) == "link") {
            NetLinkTest test(&device);
            outcome = Outcome(test, c.attributes);
        } else {
            NICSpeedTest test(&device);
            outcome = Outcome(test, c.attributes);
        }
        // Only as many characters as the row gives are compared, since the parser's message goes
        // on with more text.
        EXPECT_EQ(outcome.substr(0, std::string(c.outcome).size()), c.outcome) << c.test << " " << outcome;
    }
}

// "1.2" occurs in "r1.2.7" but has only 3 characters, so just an exact match would count. "1.2.7"
// has 5 and may lie inside the revision. Two empty texts are equal and match.
TEST(FirmwareAndHeartbeat, AsTheirTablesSay) {
    const struct {
        const char* expected;
        const char* revision;
        bool matches;
    } cases[] = {{"1.2", "1.2", true},       {"1.2", "r1.2.7", false}, {"1.2.7", "Boot 1.2.7 (PXE)", true},
                 {"0", "0", true},           {"0", "", false},         {"", "", true}};
    for (const auto& c : cases) EXPECT_EQ(FirmwareMatches(c.expected, c.revision), c.matches) << c.expected << " " << c.revision;
    NetworkDevice device = Adapter(true);
    NICFirmwareTest firmware(&device);
    EXPECT_EQ(Outcome(firmware, {{"Firmware", "1.2.7"}}), "passed");
    // A command without Firmware expects "0", which is too short to be searched for inside the
    // revision.
    EXPECT_EQ(Outcome(firmware),
              "NIC Firmware did not match | expected firmware version=0, actual firmware version=Boot 1.2.7 (PXE)");
    NetHeartbeatTest heartbeat(&device);
    // No heartbeat comes in either run, so what matters is the timeout left behind: "x" leaves 30
    // and "12s" gives 12.
    EXPECT_EQ(Outcome(heartbeat, {{"timeout", "x"}}), "Did not receive heartbeat");
    EXPECT_EQ(heartbeat.GetTimeout(), 30);
    EXPECT_EQ(Outcome(heartbeat, {{"timeout", "12s"}}), "Did not receive heartbeat");
    EXPECT_EQ(heartbeat.GetTimeout(), 12);
}

// The device was restored with its interface down, so the link check has to bring it up and take
// it down again, by a direct call and not through a command line.
TEST(InterfaceState, ARestoredDownInterfaceIsBroughtUpAndDownAroundTheCheckAsData) {
    InstallNetwork();
    int commands = 0;
    // The replaced runner counts every command and starts none; the count must still be 0 at the
    // end.
    platform::CommandRunner previous = platform::setCommandRunner([&](const platform::CommandRequest&) {
        ++commands;
        return 0;
    });
    // The record of changes grows over the whole process, so the checks count from where it stood.
    std::size_t before = platform::adapterInterfaceChanges().size();
    NetworkDevice restored = Adapter(false, false);
    NetLinkTest link(&restored);
    EXPECT_EQ(Outcome(link), "Did not detect an active link");
    // The parser's error still takes the interface down again.
    EXPECT_EQ(Outcome(link, {{"timeOut", "abc"}}), "parselong invalid argument abc");
    std::vector<std::string> changes = platform::adapterInterfaceChanges();
    // Two runs with one "up" and one "down" each make four entries; the last shows that the second
    // run also cleaned up after its error.
    ASSERT_EQ(changes.size(), before + 4);
    EXPECT_EQ(changes[before], std::string(downGuid) + " up");
    EXPECT_EQ(changes[before + 1], std::string(downGuid) + " down");
    EXPECT_EQ(changes[before + 3], std::string(downGuid) + " down");
    // A name that is no adapter's (a command line, say) changes nothing and runs nothing.
    NetworkDevice strange = Adapter(false, false);
    strange.interfaceName = "x; reboot";
    NetLinkTest other(&strange);
    // The outcome does not matter here, only that no change was recorded and no command was run.
    Outcome(other);
    EXPECT_FALSE(platform::setAdapterInterfaceState("x; reboot", true));
    EXPECT_EQ(platform::adapterInterfaceChanges().size(), before + 4);
    EXPECT_EQ(commands, 0);
    platform::setCommandRunner(previous);
    // A host adapter is never changed.
    auto host = std::make_shared<platform::MachineNetwork>(*platform::machineNetwork());
    host->host = true;
    platform::setMachineNetwork(host);
    EXPECT_FALSE(platform::setAdapterInterfaceState(linkGuid, false));
    // Back to a simulated machine for the tests that follow.
    InstallNetwork();
}

// The last target and source address given to RecordPing; the test clears the target before each
// row.
std::string pingedTarget, pingedFrom;
int RecordPing(const char* target, const char* from, const std::function<bool()>&) {
    pingedTarget = target;
    pingedFrom = from;
    // A result of 1 counts as an answered ping, so the run passes without sending anything.
    return 1;
}

TEST(PingTest, TargetsAsTheTableSaysAndNeverTheAdapterItself) {
    InstallNetwork();
    PingFunction previous = SetPingFunction(RecordPing);
    NetworkDevice device = Adapter(true);
    device.ipAddress = "127.0.2.1";
    device.gateway = "127.0.0.1";
    NetCableTest test(&device);
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> attributes;
        const char* outcome;
        const char* target;
    } cases[] = {
        {{{"remoteIP", " '127.0.0.9' "}}, "passed", "127.0.0.9"},
        {{}, "passed", "127.0.0.1"},
        {{{"dhcpPing", " 1 "}, {"remoteIP", "127.0.0.9"}}, "IP address invalid | IP Address:  ", ""},
        {{{"remoteIP", "10.1.1"}}, "IP address invalid | IP Address:  10.1.1", ""},
        {{{"remoteIP", "1.2.3.4.5"}}, "IP address invalid | IP Address:  1.2.3.4.5", ""},
        {{{"remoteIP", "0.0.0.0"}}, "IP address invalid | IP Address:  0.0.0.0", ""},
        // Nothing of a simulated machine leaves loopback.
        {{{"remoteIP", "10.1.1.10"}}, "Could not ping remote machine | IP address:  10.1.1.10", ""},
    };
    for (const auto& c : cases) {
        pingedTarget.clear();
        EXPECT_EQ(Outcome(test, c.attributes), c.outcome);
        EXPECT_EQ(pingedTarget, c.target);
        if (*c.target) { EXPECT_EQ(pingedFrom, "127.0.2.1"); }
    }
    device.gateway.clear();
    EXPECT_EQ(Outcome(test), "IP address invalid | IP Address:  0.0.0.0");
    EXPECT_EQ(Outcome(test, {{"timeout", "12"}, {"remoteIP", "127.0.0.1"}}), "passed");
    EXPECT_EQ(test.GetTimeout(), 12);
    // An unreadable timeout puts back 5 and does not keep the 12 of the run before.
    EXPECT_EQ(Outcome(test, {{"timeout", "abc"}, {"remoteIP", "127.0.0.1"}}), "passed");
    EXPECT_EQ(test.GetTimeout(), 5);
    SetPingFunction(previous);
    // The real exchange, from the adapter's 127.x address.
    EXPECT_EQ(Outcome(test, {{"remoteIP", "127.0.0.1"}}), "passed");
    // This address fails at the ping and not at the check of its form, as the different caption
    // shows.
    EXPECT_EQ(Outcome(test, {{"remoteIP", "999.1.1.1"}}), "Could not ping remote machine | IP address:  999.1.1.1");
}

// Without a DHCP server three parameters are offered and the default target is the DNS server.
// With one there are four, and the third has the DHCP server's address as its default.
TEST(PingTest, TheCatalogOffersTheDhcpPingOnlyWithAServer) {
    NetworkDevice device = Adapter(true);
    device.dns1 = "127.0.0.53";
    NetCableTest test(&device);
    XmlObject entry;
    // Reading the catalog entry back as XML also shows that ToXml gives a well-formed document.
    entry.parseXml(test.ToXml());
    std::vector<std::string> names;
    for (const XmlObject* p : entry.findChildren("parameter")) names.push_back(p->getAttribute("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"retries", "timeout", "remoteIP"}));
    EXPECT_EQ(entry.findChildren("parameter")[2]->getAttribute("defaultValue"), "127.0.0.53");
    device.dhcpServer = "127.0.0.67";
    entry.parseXml(test.ToXml());
    EXPECT_EQ(entry.findChildren("parameter").size(), 4u);
    EXPECT_EQ(entry.findChildren("parameter")[2]->getAttribute("defaultValue"), "127.0.0.67");
}

TEST(FileTransferTest, TheCatalogAndAnUnreachableServer) {
    InstallNetwork();
    NetworkDevice device = Adapter(true);
    NetFileTransferTest test(&device);
    XmlObject entry;
    entry.parseXml(test.ToXml());
    std::vector<std::string> names;
    for (const XmlObject* p : entry.findChildren("parameter")) names.push_back(p->getAttribute("name"));
    // The order is compared too, not just the set of names.
    EXPECT_EQ(names, (std::vector<std::string>{"retries", "serverIPAddress", "dataFilePath", "crcFilePath", "timeout"}));
    EXPECT_EQ(Outcome(test, {{"serverIPAddress", "10.1.1.10"}}), "Error connecting to server | :10.1.1.10");
    EXPECT_EQ(Outcome(test, {{"serverIPAddress", "0.0.0.0"}}), "Bad IP address | :0.0.0.0");
    // The timeout "12s" is taken as 12 even though the run then fails on a file path without a
    // directory.
    EXPECT_EQ(Outcome(test, {{"timeout", "12s"}, {"dataFilePath", "SSO.DAT"}}), "Server path error | File path: SSO.DAT");
    EXPECT_EQ(test.GetTimeout(), 12);
}

// Returns the raw text of the note, the state followed by the MAC address; ReadState gives only
// the state.
std::string StateFile() { return testsupport::readTextFile(NICWolTest::StatePath()); }

// Follows one power-off through what would be several processes: the first run sends the request,
// leaves a note and powers off, and a run after the wake-up finds the note and passes.
TEST(WolTest, PowersOffOnceAndTheNextProcessPasses) {
    if (!nichub::RunsOnASlowClock("WolTest.PowersOffOnceAndTheNextProcessPasses")) return;
    nichub::Hub hub(nichub::Hub::Answer::exact);
    InstallNetwork(&hub);
    // A note left by an earlier test would change the first outcome.
    std::remove(NICWolTest::StatePath().c_str());
    std::size_t before = platform::restartRequests().size();
    NetworkDevice device = Adapter(true);
    NICWolTest test(&device);
    EXPECT_EQ(Outcome(test), "not passed");
    // The hub receives the address without dashes, in the form the note uses too.
    EXPECT_EQ(hub.Request(), "OK for Wake Up??? MAC=001A4B0A4B20 Delay=5 Retry=5 Wait=30");
    EXPECT_EQ(StateFile(), "PowerDown 001A4B0A4B20");
    EXPECT_EQ(NICWolTest::ReadState(), "PowerDown");
    // A retry of this process finds its own note: the machine is going down, nothing passes.
    EXPECT_EQ(Outcome(test), "not passed");
    std::vector<std::string> requests = platform::restartRequests();
    // Two runs, but only one power-off: the second saw that it had already been requested.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), "c 0");
    // Woken: the next process passes and clears the note; another adapter's note starts its own run.
    ResetPowerOffRequested();
    NetworkDevice otherDevice = Adapter(false);
    NICWolTest other(&otherDevice);
    // The note on disk names the address ending in 20, so the adapter ending in 21 may not pass on
    // it and sends a request of its own.
    EXPECT_EQ(Outcome(other), "not passed");
    EXPECT_EQ(StateFile(), "PowerDown 001A4B0A4B21");
    ResetPowerOffRequested();
    EXPECT_EQ(Outcome(other), "passed");
    // A passed run leaves a single blank in the file, so the same note cannot let another run
    // pass.
    EXPECT_EQ(StateFile(), " ");
}

// Each block fails one step later than the one before: no hub found, no proper acknowledgement,
// and last a refused power-off. The same test object and note are used throughout.
TEST(WolTest, FailuresLeaveTheStateTheTableSays) {
    if (!nichub::RunsOnASlowClock("WolTest.FailuresLeaveTheStateTheTableSays")) return;
    NetworkDevice device = Adapter(true);
    {
        // No hub: a port nobody answers on.
        nichub::Hub gone(nichub::Hub::Answer::exact);
        platform::MachineNetwork network;
        // The installed network keeps this hub's ports after the block has closed the hub, so the
        // search gets no answer.
        InstallNetwork(&gone);
    }
    // A note that only says a request was being sent is no proof of a wake-up, so the run starts
    // over instead of passing.
    testsupport::writeTextFile(NICWolTest::StatePath(), "SendingRequest 001A4B0A4B20");
    NICWolTest test(&device);
    EXPECT_EQ(Outcome(test), "WOL server not found");
    EXPECT_EQ(StateFile(), "SendingRequest 001A4B0A4B20");
    {
        // The hub takes the request but its answer is not the exact one, so the note must not
        // advance to PowerDown.
        nichub::Hub wrong(nichub::Hub::Answer::shortByOne);
        InstallNetwork(&wrong);
        EXPECT_EQ(Outcome(test), "Could not send wake-up request");
        EXPECT_EQ(StateFile(), "SendingRequest 001A4B0A4B20");
    }
    {
        std::size_t before = platform::restartRequests().size();
        nichub::Hub hub(nichub::Hub::Answer::exact);
        // The second argument makes the simulated machine refuse to power off.
        InstallNetwork(&hub, true);
        EXPECT_EQ(Outcome(test), "Could not shutdown system");
        // By now the hub has acknowledged, so the note reads PowerDown. The refusal shows in the
        // caption, in no new restart request and in a flag that stays unset.
        EXPECT_EQ(StateFile(), "PowerDown 001A4B0A4B20");
        EXPECT_EQ(platform::restartRequests().size(), before);
        EXPECT_FALSE(PowerOffRequested());
    }
    InstallNetwork();
}

// A run as the framework makes it: the state and the caption of the error it reports.
std::string RunOutcome(Test& test, std::initializer_list<std::pair<const char*, const char*>> attributes) {
    XmlObject command;
    command.setName("runTest");
    for (const auto& a : attributes) command.setStringAttribute(a.first, a.second);
    XmlObject result;
    result.parseXml(test.Run(command));
    const XmlObject* error = result.selectNode("error");
    return result.getAttribute("currentState") + (error ? " | " + error->getAttribute("caption") : "");
}

// With retries at 0 there is exactly one try, so the result is that try's own and no later one can
// hide it.
TEST(WolTest, WithNoRetriesTheFirstTryReachesTheDescribedHubAndTheWokenRunPasses) {
    if (!nichub::RunsOnASlowClock("WolTest.WithNoRetriesTheFirstTryReachesTheDescribedHubAndTheWokenRunPasses")) return;
    nichub::Hub hub(nichub::Hub::Answer::exact);
    InstallNetwork(&hub);
    std::remove(NICWolTest::StatePath().c_str());
    NetworkDevice device = Adapter(true);
    NICWolTest test(&device);
    // The try that asked for the power-off says so, never "Missing Error Description".
    EXPECT_EQ(RunOutcome(test, {{"retries", "0"}}), "failed | Powering off for the wake-up");
    // The hub was found through the discovery exchange, not only reached at its request port.
    EXPECT_EQ(hub.Discovery(), "Searching for NIC Hub...");
    EXPECT_EQ(StateFile(), "PowerDown 001A4B0A4B20");
    // A later run of the same process: the machine is still going down, with the same words.
    EXPECT_EQ(RunOutcome(test, {{"retries", "0"}}), "failed | Powering off for the wake-up");
    // Woken, in the next process: the first try passes.
    ResetPowerOffRequested();
    // After the reset the same object stands for the next process and passes on the note alone.
    EXPECT_EQ(RunOutcome(test, {{"retries", "0"}}), "passed");
}

// A silent hub would hold the run for its whole waiting time; the cancel has to cut that short.
TEST(WolTest, ACancelEndsTheWaitForASilentHubWellInsideTheHostsGrace) {
    if (!nichub::RunsOnASlowClock("WolTest.ACancelEndsTheWaitForASilentHubWellInsideTheHostsGrace")) return;
    // The host ends a command still running this long (scaled) after its cancel without any clean-up.
    constexpr std::uint64_t hostGraceMs = 10000;
    // Starts without a note, so the run has to go through the hub.
    std::remove(NICWolTest::StatePath().c_str());
    NetworkDevice device = Adapter(true);
    NICWolTest test(&device);
    std::string outcome;
    // Set last by the thread and read here without a lock, hence atomic. The plain outcome and
    // endedAt are read only after the join.
    std::atomic<bool> ended{false};
    std::uint64_t canceledAt = 0, endedAt = 0;
    std::thread run;
    {
        // Takes the request and never answers it, until it is closed.
        nichub::Hub hub(nichub::Hub::Answer::silent);
        InstallNetwork(&hub);
        run = std::thread([&] {
            outcome = RunOutcome(test, {{"retries", "0"}});
            endedAt = platform::scaledCountMs();
            ended = true;
        });
        // The hub has the request: the test waits for its acknowledgement.
        while (hub.Request().empty() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Taken just before the cancel, so the whole reaction time is measured.
        canceledAt = platform::scaledCountMs();
        test.Cancel();
        // Waits at most 10000 / 5 = 2000 scaled milliseconds, so a run that ignores the cancel
        // fails the check below and does not hang the test.
        while (!ended && platform::scaledCountMs() - canceledAt < hostGraceMs / 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(ended) << "still waiting for the silent hub after the cancel";
    }
    // Joined only after the block has closed the hub, which also releases a run that was still
    // waiting for it.
    run.join();
    EXPECT_EQ(outcome, "canceled");
    EXPECT_LT(endedAt - canceledAt, hostGraceMs / 5);
    // The note never reached PowerDown, so a later run does not take the canceled one for a
    // wake-up.
    EXPECT_EQ(StateFile(), "SendingRequest 001A4B0A4B20");
    InstallNetwork();
}

// A ping canceled while it waits for an answer ends the run canceled, not failed as an unanswered one.
NetCableTest* pingToCancel = nullptr;
// Cancels the test from inside its own ping and then asks the callback it was given. If the
// callback did not report the cancel, the 1 would make the run pass and the test fail.
int CanceledPing(const char*, const char*, const std::function<bool()>& canceled) {
    pingToCancel->Cancel();
    return canceled() ? 0 : 1;
}

TEST(PingTest, ACanceledPingEndsTheRunCanceled) {
    InstallNetwork();
    PingFunction previous = SetPingFunction(CanceledPing);
    NetworkDevice device = Adapter(true);
    device.ipAddress = "127.0.2.1";
    NetCableTest test(&device);
    // Points to a local object and is valid only for the run in this test.
    pingToCancel = &test;
    EXPECT_EQ(RunOutcome(test, {{"remoteIP", "127.0.0.1"}, {"retries", "0"}}), "canceled");
    SetPingFunction(previous);
}

// Counts the calls, so a test can show that no ping was sent at all.
int pings = 0;
int CountPing(const char* target, const char*, const std::function<bool()>&) {
    ++pings;
    pingedTarget = target;
    return 1;
}

// On a host, addresses the adapter happens to know are no permission to send to them: the three
// tests must stop before they send. The ping and wake-on-LAN tests then run with a peer the user
// named.
TEST(NoTarget, AHostAdaptersSendingTestsFailAtOnceUnlessTheUserNamedTheirPeer) {
    if (!nichub::RunsOnASlowClock("NoTarget.AHostAdaptersSendingTestsFailAtOnceUnlessTheUserNamedTheirPeer")) return;
    nichub::Hub hub(nichub::Hub::Answer::exact);
    // A host whose adapter has every built-in default at hand: a DHCP server, a gateway, a DNS server.
    InstallNetwork(&hub, false, 0, true);
    PingFunction previous = SetPingFunction(CountPing);
    NetworkDevice device = Adapter(true);
    device.ipAddress = "127.0.2.1";
    device.dhcpServer = "127.0.0.67", device.gateway = "127.0.0.1", device.dns1 = "127.0.0.53";
    NetCableTest ping(&device);
    NICWolTest wol(&device);
    NetFileTransferTest transfer(&device);
    std::remove(NICWolTest::StatePath().c_str());
    pings = 0;
    // The first 23 characters are the caption and its separator; the advice that follows is left
    // out of the comparison.
    EXPECT_EQ(Outcome(ping).substr(0, 23), "No target configured | ");
    EXPECT_EQ(Outcome(wol).substr(0, 23), "No target configured | ");
    EXPECT_EQ(Outcome(transfer).substr(0, 23), "No target configured | ");
    // Stopping at once means no ping, no search for a hub and no note in the state file.
    EXPECT_EQ(pings, 0);
    EXPECT_EQ(hub.Discovery(), "");
    EXPECT_EQ(testsupport::readTextFile(NICWolTest::StatePath()), "");
    // A target the user names is the one used: a parameter, or the configuration's network settings.
    EXPECT_EQ(Outcome(ping, {{"remoteIP", "127.0.0.9"}}), "passed");
    EXPECT_EQ(pingedTarget, "127.0.0.9");
    // Asking for the DHCP ping counts as naming the peer, and the adapter's DHCP server becomes
    // the target.
    EXPECT_EQ(Outcome(ping, {{"dhcpPing", "1"}}), "passed");
    EXPECT_EQ(pingedTarget, "127.0.0.67");
    {
        // The hub chooses its own ports, so the configuration is written with the ports of this
        // run. It lasts until the end of the block.
        ConfigDirectory config("<diagConfig><tc name=\"libnicbench.so\" load=\"1\"><network pingTarget=\"127.0.0.8\" "
                               "hub=\"127.0.0.1\" hubDiscoveryPort=\"" + std::to_string(hub.settings.discoveryPort) +
                               "\" hubRequestPort=\"" + std::to_string(hub.settings.requestPort) + "\"/></tc></diagConfig>");
        EXPECT_EQ(Outcome(ping), "passed");
        EXPECT_EQ(pingedTarget, "127.0.0.8");
        // Not passed is the good result here: the request reached the configured hub and the
        // power-off was asked for.
        EXPECT_EQ(Outcome(wol), "not passed");
        EXPECT_EQ(hub.Request(), "OK for Wake Up??? MAC=001A4B0A4B20 Delay=5 Retry=5 Wait=30");
        ResetPowerOffRequested();
        EXPECT_EQ(Outcome(wol), "passed");
    }
    SetPingFunction(previous);
    // Removes the host network, under which later tests would find no target.
    InstallNetwork();
}

// Serves a file and its checksum list from a server of the test's own. The list always describes
// the unchanged data, so a flipped bit must show up as a mismatch in the right block.
TEST(FileTransferTest, SmallFilesPassAtTheAdaptersSpeedAndAChangedByteNamesItsBlock) {
    auto crcList = [](const std::string& data) {
        // The scratch directory goes away on return; only the text of the list is kept.
        testsupport::TempDir scratch("niccrc");
        testsupport::writeTextFile(scratch.file("d"), data);
        ComputeFileCrc(scratch.file("d"), scratch.file("l"));
        return testsupport::readTextFile(scratch.file("l"));
    };
    NetworkDevice device = Adapter(true);
    NetFileTransferTest test(&device);
    const std::initializer_list<std::pair<const char*, const char*>> paths = {{"dataFilePath", "/x/d.dat"},
                                                                           {"crcFilePath", "/x/crc.txt"}};
    const struct {
        // The sizes lie around the block size of 65536: a quarter block, one full block, and three
        // blocks with a quarter more.
        std::size_t size;
        // Offset 65535 is the last byte of block 1. Offset 2 * 65536 + 7 = 131079 lies in block 3,
        // since blocks count from 1. Byte 0 cannot be the changed one, as 0 stands for no change.
        std::size_t changedAt;  // 0: unchanged
        const char* outcome;
    } cases[] = {
        {16384, 0, "passed"},
        {65536, 0, "passed"},
        {65536, 65535, "File checksum error | Checksum mismatch at block 1\n"},
        {3 * 65536 + 16384, 2 * 65536 + 7, "File checksum error | Checksum mismatch at block 3\n"},
    };
    for (const auto& c : cases) {
        std::string data(c.size, '\0');
        // A repeating pattern that starts 7, 138, 13, so the data is the same in every run and not
        // uniform.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        std::string list = crcList(data);
        // Flips one bit after the list was made, the smallest change the checksum has to notice.
        if (c.changedAt != 0) data[c.changedAt] ^= 0x01;
        fileserver::OwnServer server(fileserver::Serve({{"/x/d.dat", data}, {"/x/crc.txt", list}}));
        // The adapter's speed is the rate expected: 1 Mbit/s, which whole megabits would miss for these
        // sizes, while a loaded machine still moves them that fast.
        InstallNetwork(nullptr, false, server.port, false, 1000000);
        EXPECT_EQ(Outcome(test, paths), c.outcome) << c.size;
    }
    InstallNetwork();
}

// The transfer directories in the write directory, by name.
std::set<std::string> TransferDirectories() {
    std::set<std::string> names;
    // The search from position 0 succeeds only when the name begins with "filetransfer.".
    for (const auto& entry : std::filesystem::directory_iterator(GetWriteDirectory()))
        if (entry.path().filename().string().rfind("filetransfer.", 0) == 0) names.insert(entry.path().filename().string());
    return names;
}

// Cancels the transfer in three situations where it could be stuck and checks the same things each
// time: the result is canceled, it comes quickly, and no working directory is left.
TEST(FileTransferTest, ACancelMidBodyEndsTheRunCanceledWellInsideTheHostsGraceWithNoFilesLeft) {
    if (!testsupport::runsOnClock("0.1", "FileTransferTest.ACancelMidBodyEndsTheRunCanceledWellInsideTheHostsGraceWithNoFilesLeft"))
        return;
    // The host ends a command still running this long (scaled) after its cancel without any clean-up.
    constexpr std::uint64_t hostGraceMs = 10000;
    // Sent together with the headers, so the client is inside the body when the rest begins.
    const std::string first(100000, 'x');
    using Rest = std::function<void(platform::SocketHandle, std::size_t)>;
    const struct {
        const char* what;
        // The length announced in the header, always more than the bytes sent first, so the client
        // has to wait for more.
        std::size_t length;
        Rest rest;  // the rest of the body after the first bytes
    } cases[] = {
        {"a server gone silent mid-body", 600000,
         // Until the client hangs up.
         [](platform::SocketHandle c, std::size_t) { platform::waitReadable(c, 60000); }},
        {"a server trickling the body on", 600000,
         [](platform::SocketHandle c, std::size_t left) {
             const std::string piece(1024, 'y');
             // With 500000 bytes left this takes 489 pieces 5 ms apart, about 2.4 seconds. Data
             // keeps arriving, so a timeout on silence alone would not end the transfer.
             for (std::size_t sent = 0; sent < left; sent += piece.size()) {
                 // A failed send means the client has hung up, as it should after the cancel.
                 if (platform::sendOnSocket(c, piece.data(), piece.size()) < 0) return;
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
         }},
        {"the pause before a long body", 2 * 1048576,
         [](platform::SocketHandle c, std::size_t left) { fileserver::OwnServer::Send(c, std::string(left, 'y')); }},
    };
    NetworkDevice device = Adapter(true);
    NetFileTransferTest test(&device);
    // Directories from elsewhere may already exist, so the later checks compare with this set and
    // do not expect an empty one.
    const std::set<std::string> before = TransferDirectories();
    for (const auto& c : cases) {
        std::mutex mutex;
        std::condition_variable changed;
        bool midBody = false;
        fileserver::OwnServer server([&](platform::SocketHandle s, const std::string& path) {
            // Any other path is the checksum list: two bytes, "0" and a line end, matching the
            // announced length.
            if (path != "/x/d.dat") {
                fileserver::OwnServer::Send(s, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n0\n");
                return;
            }
            fileserver::OwnServer::Send(s, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n" + first);
            {
                // Set under the mutex that the waiting side holds while it checks, so the
                // notification cannot fall between its check and its wait.
                std::lock_guard<std::mutex> lock(mutex);
                midBody = true;
            }
            changed.notify_all();
            // Starts only after the signal, so the cancel arrives while this part of the body is
            // outstanding.
            c.rest(s, c.length - first.size());
        });
        InstallNetwork(nullptr, false, server.port, false, 1000000);
        std::string outcome;
        std::uint64_t endedAt = 0;
        std::thread run([&] {
            // One try: the canceled try itself decides the result.
            outcome = RunOutcome(test, {{"dataFilePath", "/x/d.dat"}, {"crcFilePath", "/x/crc.txt"}, {"timeout", "30"},
                                        {"retries", "0"}});
            endedAt = platform::scaledCountMs();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            // An EXPECT, not an ASSERT: returning here would destroy a thread that is still
            // joinable and terminate the program.
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return midBody; })) << c.what;
        }
        const std::uint64_t canceledAt = platform::scaledCountMs();
        test.Cancel();
        run.join();
        EXPECT_EQ(outcome, "canceled") << c.what;
        // The join above makes both values safe to read. The difference is unsigned, so a run that
        // ended before the cancel would give a huge number and fail.
        EXPECT_LT(endedAt - canceledAt, hostGraceMs / 5) << c.what;
        EXPECT_EQ(TransferDirectories(), before) << c.what;
    }
    InstallNetwork();
}

// Only dashes are removed; colons stay and the letters keep their case. The test needs no device
// for this.
TEST(WolTest, TheMacLosesItsDashesOnly) {
    NICWolTest test;
    const struct {
        const char* text;
        const char* mac;
    } cases[] = {{"AA-BB-CC-DD-EE-FF", "AABBCCDDEEFF"}, {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"}, {"AA-BB", "AABB"}, {"", ""}};
    for (const auto& c : cases) {
        test.SetMacAddress(c.text);
        EXPECT_EQ(test.GetMacAddress(), c.mac);
    }
    test.SetMacAddress("AA-BB-CC-DD-EE-FF");
    test.BuildWakeRequest();
    // The 12 digits of the address and the fixed text around it, as in the requests seen above,
    // come to 58 characters. Dashes left in would make it 63.
    EXPECT_EQ(test.GetRequest().size(), 58u);
}

}  // namespace
