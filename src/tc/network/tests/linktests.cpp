/*
 * Four tests of one network adapter: link, speed, firmware revision and heartbeat. Each
 * constructor sets the captions and flags, ToXml adds the test's parameters to the base catalog
 * entry, and DoRun reads the same parameters from the command. A DoRun returns true or throws a
 * ZunError that says what did not match. The link and speed tests hold an InterfaceUpGuard while
 * they query the adapter and release it before they give their verdict; the firmware and heartbeat
 * tests use no guard here.
 */
#include "tc/network/tests/linktests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/network/adapters/networkadapters.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/tests/nettestsupport.h"
#include "vm/hardware/driver.h"

ZUN_REGISTER_PERSISTENT(NetLinkTest);
ZUN_REGISTER_PERSISTENT(NICSpeedTest);
ZUN_REGISTER_PERSISTENT(NICFirmwareTest);
ZUN_REGISTER_PERSISTENT(NetHeartbeatTest);

namespace {

// Shared by the link and speed tests, so both catalogs offer the same entry.
const CatalogParameter timeOutParameter{"timeOut", "Timeout", "Timeout period in seconds",
                                        {{"min", "10"}, {"max", "120"}, {"type", "int"}, {"defaultValue", "60"}}};

}  // namespace

NetStateTest::NetStateTest(const std::string& testName, NetworkDevice* owner) : Test(testName, owner) {}

// Throws rather than returning null, so the DoRun methods can use the reference without a check.
NetworkDevice& NetStateTest::Adapter() const {
    auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    return *adapter;
}

NetLinkTest::NetLinkTest(NetworkDevice* owner) : NetStateTest("linkTest", owner) {
    caption = getLocalizedString("Link Test");
    description = getLocalizedString("This test verifies that the NIC has a good link");
    quick = complete = true;
}
void NetLinkTest::Assign(const Persistent& other) { assignSameClass(this, other); }
std::string NetLinkTest::ToXml() { return AppendCatalogParameters(Test::ToXml(), {timeOutParameter}); }

bool NetLinkTest::DoRun(XmlObject& command) {
    NetworkDevice& adapter = Adapter();
    InterfaceUpGuard up(adapter);
    // Only a text that does not parse matters: the query asks once and does not wait.
    parselong(command.getAttribute("timeOut", "60"), 10);
    // The query below asks only once, so this pause is the time the link gets to come up after the
    // guard was taken.
    SleepMilliseconds(1000);
    bool link = QueryLinkUp(adapter, 0);
    // The answer is already kept in link, so the guard can go before either outcome, the throw
    // included.
    up.Release();
    if (!link) throw ZunError("Did not detect an active link", "", "");
    return true;
}

NICSpeedTest::NICSpeedTest(NetworkDevice* owner) : NetStateTest("speedTest", owner) {
    caption = getLocalizedString("Generic Speed Test");
    description = getLocalizedString(
        "This test verifies the NIC's connection speed (10/100/1G MBPS).  If Auto-sense is enabled, the test verifies "
        "that the correct speed was identified.");
    interactive = quick = complete = singleThread = true;
}
void NICSpeedTest::Assign(const Persistent& other) { assignSameClass(this, other); }
std::string NICSpeedTest::ToXml() {
    return AppendCatalogParameters(
        Test::ToXml(), {{"Speed", "Speed", "Specify expected speed of the network device",
                         {{"min", "0"}, {"max", "10000"}, {"type", "int"}, {"defaultValue", "10"}}, false},
                        timeOutParameter});
}

bool NICSpeedTest::DoRun(XmlObject& command) {
    // Narrowed to 16 bits: the catalog's maximum of 10000 fits, while 70000 would wrap to 4464.
    auto expected = static_cast<std::uint16_t>(LeadingNumber(command.getAttribute("Speed", "10"), 10));
    NetworkDevice& adapter = Adapter();
    InterfaceUpGuard up(adapter);
    // The result is dropped, as in the link test; the call matters only for a text that does not
    // parse.
    parselong(command.getAttribute("timeOut", "60"), 10);
    // Checked before the speed, so that a missing link is reported as such and not as a speed
    // mismatch.
    if (!QueryLinkUp(adapter, 0)) {
        up.Release();
        throw ZunError("Did not detect an active link", "", "");
    }
    std::uint32_t actual = QueryLinkSpeedMbps(adapter);
    up.Release();
    // The match is exact, in Mbps: 1000 expected on a link running at 100 fails, and so does 100
    // expected on a link at 1000.
    if (actual != expected)
        throw ZunError("Connection speed did not match",
                       formatString("expected speed=%d, actual speed=%d", expected, static_cast<int>(actual)), "");
    return true;
}

NICFirmwareTest::NICFirmwareTest(NetworkDevice* owner) : NetStateTest("NicFirmwareTest", owner) {
    caption = getLocalizedString("Firmware test");
    description = getLocalizedString("This test verifies the Firmware version of the NIC");
    interactive = quick = complete = singleThread = true;
}
void NICFirmwareTest::Assign(const Persistent& other) { assignSameClass(this, other); }
std::string NICFirmwareTest::ToXml() {
    return AppendCatalogParameters(Test::ToXml(), {{"Firmware", "Firmware", "Firmware of the NIC", {{"type", "string"}}}});
}

// An expected text of four or more characters may also be just a part of the revision,
// case-sensitively: "5.2.1" matches "v5.2.14". A shorter one such as "5.2" must equal the whole
// revision, as it could turn up in many by chance. An empty text matches only an empty revision.
bool FirmwareMatches(const std::string& expected, const std::string& revision) {
    if (expected == revision) return true;
    return expected.size() > 3 && revision.find(expected) != std::string::npos;
}

bool NICFirmwareTest::DoRun(XmlObject& command) {
    // Without the attribute the expected text is "0", which is too short for a partial match, so
    // the test then fails unless the revision is exactly "0".
    std::string expected = command.getAttribute("Firmware", "0");
    const std::string& revision = Adapter().firmwareRevision;
    if (!FirmwareMatches(expected, revision))
        throw ZunError("NIC Firmware did not match",
                       formatString("expected firmware version=%s, actual firmware version=%s", expected.c_str(),
                                    revision.c_str()),
                       "");
    return true;
}

// The 30 stands again as the catalog's default and as DoRun's fallback; keep the three equal.
NetHeartbeatTest::NetHeartbeatTest(NetworkDevice* owner) : NetTimeoutTest("heartbeatTest", owner, 30) {
    caption = getLocalizedString("Network heartbeat test");
    description = getLocalizedString("This test verifies the heartbeat cable between the nodes");
    complete = true;
}

void NetHeartbeatTest::Assign(const Persistent& other) { assignSameClass(this, other); }
std::string NetHeartbeatTest::ToXml() {
    // Spelled "timeout" here and in DoRun, but "timeOut" in the entry the link and speed tests
    // share. XML names are case-sensitive, so the catalog and the getAttribute call of a test must
    // agree.
    return AppendCatalogParameters(Test::ToXml(), {{"timeout", "Timeout", "Timeout period in seconds",
                                                    {{"type", "int"}, {"min", "5"}, {"max", "60"}, {"defaultValue", "30"}}}});
}

bool NetHeartbeatTest::DoRun(XmlObject& command) {
    // Stored in the member, so the value replaces the constructor's and stays after the run.
    timeout = LeadingNumber(command.getAttribute("timeout", "30"), 30);
    // The same check as NetStateTest::Adapter, repeated because this test derives from
    // NetTimeoutTest and does not have that method.
    auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    // A false result, not an exception, is what tells of a missing acknowledgement here; the throw
    // turns it into a failed test.
    if (!SendHeartbeat(*adapter, 9999, "Heartbeat:", "Acknowledged:", timeout))
        throw ZunError("Did not receive heartbeat", "", "");
    return true;
}
