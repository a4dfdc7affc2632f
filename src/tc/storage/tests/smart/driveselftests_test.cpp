#include "tc/storage/tests/smart/driveselftests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "dmidecode.h"
#include "platform/os/clock.h"
#include "platform/process/named_lock.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/scsiport_fixture.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "tc/framework/run/heldelsewhere.h"

using blockdevicetest::FixtureDrive;
using scsiporttest::Bytes;

namespace {

struct Outcome {
    std::string state, caption, text, operation;
};

Outcome run(Test& test) {
    XmlObject command("<runTest retries='0'/>");
    XmlObject result(test.Run(command));
    const XmlObject* error = result.selectNode("error");
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "",
            error ? error->getText() : "", result.getAttribute("OperationCaption")};
}

// Runs the test once: its state, error caption, a part of the error text and (unless null) the
// operation caption it ends with.
void expectRun(::Test& test, const char* state, const char* caption, const char* text, const char* operation) {
    Outcome outcome = run(test);
    EXPECT_EQ(outcome.state, state);
    EXPECT_EQ(outcome.caption, caption);
    EXPECT_NE(outcome.text.find(text), std::string::npos) << outcome.text;
    if (operation) {
        EXPECT_EQ(outcome.operation, operation);
    }
}

std::string operationNow(const Test& test) { return test.BuildStatusElement("status").getAttribute("OperationCaption"); }

const char* const electrical = "The selftest completed having the electrical element of the test failed.";
const char* const servo = "The selftest completed having the servo (and/or seek) test element of the test failed.";
const char* const readElement = "The selftest completed having the read element of the test failed.";
const char* const undecoded = "Undecoded selftest message (execution status value is not 3,4,5,6,or 7).";
const char* const byTheHost = "The selftest routine was aborted by the host.";
const char* const noParameters = "Problem getting selftest parameters from hdd.";
const char* const wontStart = "Device driver will not start test.";
const char* const tooLong = "Selftest was aborted for taking too long to complete.";

// ---- ATA, on a scripted drive ----

enum class Kind { Extended, Short, Conveyance };

// A drive whose byte 363 follows a script: `atStart` before the routine is started, then one value per
// SMART read (the last repeats; -1: the read fails). Bytes 372-374 all give `polling`.
struct AtaScript {
    bool smartOn = true, identifyFails = false, startRefused = false, cancelAtFirstPoll = false;
    std::uint8_t polling = 2;
    int atStart = 0;
    std::vector<int> polls;
    bool started = false;
    int read = 0;
    std::string sent;
    std::string countdown;  // the operation caption seen at the third poll
};

template <class Base>
class ScriptedAta : public Base {
public:
    ScriptedAta(AtaScript& s, Device* device) : Base("selftest", device, "", ""), script(s) {}
    bool IdentifyBuffer(std::uint8_t* out) override {
        if (script.identifyFails) return false;
        out[170] = script.smartOn ? 1 : 0;
        return true;
    }
    int SendSmartCmd(std::uint8_t feature, std::uint8_t sector) override {
        script.sent += (script.sent.empty() ? "" : " ") + formatString(feature == 0xD4 ? "%02X:%02X" : "%02X", feature, sector);
        if (feature != 0xD4 || sector == 0x7F) return 0;
        script.started = true;
        return script.startRefused ? 1 : 0;
    }
    bool ReadSmartValues(std::uint8_t* out) override {
        int value = script.atStart;
        if (script.started) {
            value = script.polls[std::min<std::size_t>(script.read, script.polls.size() - 1)];
            if (++script.read == 3) script.countdown = operationNow(*this);
            if (script.cancelAtFirstPoll) this->Cancel();
        }
        if (value < 0) return false;
        out[363] = static_cast<std::uint8_t>(value);
        out[372] = out[373] = out[374] = script.polling;
        return true;
    }

private:
    AtaScript& script;
};

std::unique_ptr<::Test> scriptedAta(Kind kind, AtaScript& script, Device* device) {
    switch (kind) {
        case Kind::Extended: return std::make_unique<ScriptedAta<SelfTest>>(script, device);
        case Kind::Short: return std::make_unique<ScriptedAta<ShortSelfTest>>(script, device);
        default: return std::make_unique<ScriptedAta<ideCOSTTest>>(script, device);
    }
}

// ---- SCSI, on a scripted port ----

// A disk whose page 10h newest results value is `atStart` before SEND DIAGNOSTIC starts a test, then one
// value per LOG SENSE; REQUEST SENSE gives one progress value per call (the last ones repeat).
struct ScsiScript : scsiporttest::RecordedPort {
    ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
    std::uint16_t seconds = 1800;
    std::uint8_t atStart = 0, startStatus = 0, logStatus = 0, sksv = 0x80;
    std::vector<std::uint8_t> results;
    std::vector<std::uint16_t> progress;
    std::function<void()> onProgress;
    bool started = false;
    std::size_t resultReads = 0, progressReads = 0;
    std::string diagnostics;
    ScsiScript() {
        disk.SetDriver(&driver);
        fill = [this](const Bytes& cdb, std::uint8_t* data, std::uint32_t length) {
            status = 0;
            sense.clear();
            if (cdb[0] == 0x1D) {
                diagnostics += (diagnostics.empty() ? "" : " ") + formatString("%02X", cdb[1]);
                if (cdb[1] != 0x80) {
                    started = true;
                    status = startStatus;
                }
            } else if (cdb[0] == 0x4D && length >= 9) {
                status = logStatus;
                data[0] = 0x10;
                data[2] = 0x01;
                data[3] = 0x90;
                data[8] = started ? results[std::min(resultReads++, results.size() - 1)] : atStart;
            } else if (cdb[0] == 0x1A && length >= 16) {
                data[0] = 15;
                data[4] = 0x0A;
                data[5] = 10;
                data[14] = static_cast<std::uint8_t>(seconds >> 8);
                data[15] = static_cast<std::uint8_t>(seconds);
            } else if (cdb[0] == 0x03 && length >= 18) {
                std::uint16_t value = progress.empty() ? 0 : progress[std::min(progressReads, progress.size() - 1)];
                ++progressReads;
                data[0] = 0x70;
                data[2] = 0x02;
                data[7] = 10;
                data[12] = 0x04;
                data[13] = 0x09;
                data[15] = sksv;
                data[16] = static_cast<std::uint8_t>(value >> 8);
                data[17] = static_cast<std::uint8_t>(value);
                if (onProgress) onProgress();
            }
        };
    }
};

}  // namespace

// Both families on one table each: the state, message and operation caption a scripted drive leads to,
// the poll at which a routine still running runs out of time, and the commands sent (SMART set back).
TEST(DriveSelfTests, ScriptedRunsOnAFastClock) { storagetest::runOnFastClock("DriveSelfTestsChild.DISABLED_Scripted", "0.00001"); }

TEST(DriveSelfTestsChild, DISABLED_Scripted) {
    ASSERT_LT(platform::timeScale(), 0.001);
    enum : unsigned { smartOff = 1, noIdentify = 2, refuseStart = 4, cancel = 8 };
    const struct AtaRow {
        const char* what;
        Kind kind;
        std::uint8_t polling;
        std::vector<int> polls;
        unsigned setup;  // of the flags below
        int atStart;
        const char* state;
        const char* caption;
        const char* text;  // part of the error text
        int polled;
        const char* sent;
        const char* operation;
    } ataRows[] = {
        {"extended passes", Kind::Extended, 60, {0xF5, 0xF2, 0x00}, 0, 0, "passed", "", "", 3, "D4:02",
         "Test completed in 10% of the expected time"},
        {"extended, P 1: T 4", Kind::Extended, 1, {0xF5}, 0, 0, "failed", tooLong,
         "Test time reported = 1<br>Abort time = 4<br>Percent Done = 50", 3, "D4:02 D4:7F",
         "Test completed in 600% of the expected time"},
        {"extended, P 3: T 4", Kind::Extended, 3, {0xF5}, 0, 0, "failed", tooLong, "Abort time = 4<br>", 3, "D4:02 D4:7F",
         "Test completed in 200% of the expected time"},
        {"extended, P 60: T 90", Kind::Extended, 60, {0xF5}, 0, 0, "failed", tooLong,
         "Test time reported = 60<br>Abort time = 90<br>", 46, "D4:02 D4:7F", "Test completed in 153% of the expected time"},
        {"extended, P 255: T 382", Kind::Extended, 255, {0xF5}, 0, 0, "failed", tooLong, "Abort time = 382<br>", 192,
         "D4:02 D4:7F", "Test completed in 150% of the expected time"},
        // Work remaining past ten is no work done.
        {"short, P 2: T 4", Kind::Short, 2, {0xFC}, 0, 0, "failed", tooLong,
         "Test time reported = 2<br>Abort time = 4<br>Percent Done = 0", 5, "D4:01 D4:7F", ""},
        {"conveyance, P 2: T 4", Kind::Conveyance, 2, {0xF5}, 0, 0, "failed", tooLong, "Abort time = 4<br>Percent Done = 50", 4,
         "D4:03 D4:7F", ""},
        {"no polling time", Kind::Extended, 0, {0x00}, 0, 0, "failed", noParameters, "", 0, "",
         "Test completed in 0% of the expected time"},
        {"status 5 at the first poll", Kind::Short, 2, {0x50}, 0, 0, "failed", electrical, "", 1, "D4:01", ""},
        {"status 1 without a cancel", Kind::Extended, 60, {0x10}, 0, 0, "failed", byTheHost, "", 1, "D4:02",
         "Test completed in 3% of the expected time"},
        {"status 9", Kind::Short, 2, {0xF5, 0x90}, 0, 0, "failed", undecoded, "", 2, "D4:01 D4:7F", ""},
        {"a SMART read fails mid-run", Kind::Short, 2, {0xF5, -1}, 0, 0, "failed", noParameters, "", 2, "D4:01 D4:7F", ""},
        {"a SMART read fails before the start", Kind::Short, 2, {0x00}, 0, -1, "failed", noParameters, "", 0, "", ""},
        // SMART's setting unknown: nothing is sent.
        {"no IDENTIFY data", Kind::Short, 2, {0x00}, smartOff | noIdentify, 0, "failed", wontStart, "", 0, "",
         ""},
        {"SMART off, switched on for the run only", Kind::Conveyance, 2, {0xF5, 0x70}, smartOff, 0, "failed",
         readElement, "", 2, "D8 D4:03 D9", ""},
        {"SMART off and no polling time", Kind::Extended, 0, {0x00}, smartOff, 0, "failed", noParameters, "", 0,
         "D8 D9", "Test completed in 0% of the expected time"},
        {"SMART off, passing", Kind::Short, 2, {0x00}, smartOff, 0, "passed", "", "", 1, "D8 D4:01 D9", ""},
        {"a routine already running", Kind::Short, 2, {0x00}, 0, 0xF3, "passed", "", "", 1, "D4:7F D4:01", ""},
        {"start refused", Kind::Short, 2, {0x00}, refuseStart, 0, "failed", wontStart, "", 0, "D4:01", ""},
        {"canceled in a poll cycle", Kind::Extended, 60, {0xF5}, cancel, 0, "canceled", "", "", 1,
         "D4:02 D4:7F", "Test was aborted at 3% of the expected time"},
    };
    for (const AtaRow& c : ataRows) {
        SCOPED_TRACE(c.what);
        AtaScript script;
        script.smartOn = !(c.setup & smartOff);
        script.identifyFails = c.setup & noIdentify;
        script.startRefused = c.setup & refuseStart;
        script.cancelAtFirstPoll = c.setup & cancel;
        script.atStart = c.atStart;
        script.polling = c.polling;
        script.polls = c.polls;
        FixtureDrive drive("IdeDisk", "\\\\.\\PHYSICALDRIVE9", 1000, 512, "Hard Drive");
        std::unique_ptr<::Test> test = scriptedAta(c.kind, script, &drive);
        expectRun(*test, c.state, c.caption, c.text, c.operation);
        EXPECT_EQ(script.read, c.polled);
        EXPECT_EQ(script.sent, c.sent);
        // The countdown of the extended routine: two counted minutes per cycle.
        if (c.kind == Kind::Extended && c.polling == 60 && c.polled >= 3) {
            EXPECT_EQ(script.countdown, "Will timeout in 86 minutes");
        }
    }

    const struct ScsiRow {
        const char* what;
        bool extended;
        std::uint16_t seconds;
        std::vector<std::uint8_t> results;
        std::vector<std::uint16_t> progress;
        std::uint8_t atStart, startStatus, logStatus;
        bool cancel;
        const char* state;
        const char* caption;
        const char* text;
        std::size_t polled;  // REQUEST SENSE
        const char* sent;    // SEND DIAGNOSTIC byte 1
        const char* operation;
    } scsiRows[] = {
        {"extended passes", true, 1800, {15, 0}, {32768}, 0, 0, 0, false, "passed", "", "", 2, "40",
         "Test completed in 6 % of the expected time"},
        {"extended, 1800 s, never ends", true, 1800, {15}, {0}, 0, 0, 0, false, "failed", tooLong,
         "Test time reported = 30<br>Abort time = 45<br>Percent Done = 0", 45, "40 80",
         "Test completed in 150 % of the expected time"},
        // 60 s polls until a minute ends at 70 %, then 30 s, then 10 s from 90 % on.
        {"extended, polls quicken", true, 1800, {15}, {13107, 49152, 62300}, 0, 0, 0, false, "failed", tooLong,
         "Abort time = 45<br>Percent Done = 95", 256, "40 80", "Test completed in 150 % of the expected time"},
        {"extended, 59 s: no time", true, 59, {0}, {0}, 0, 0, 0, false, "failed", noParameters, "", 0, "",
         "Test completed in 0 % of the expected time"},
        {"extended, 60 s: T 3", true, 60, {15}, {0}, 0, 0, 0, false, "failed", tooLong,
         "Test time reported = 1<br>Abort time = 3<br>", 3, "40 80", "Test completed in 300 % of the expected time"},
        // 60 s, 30 s until the second minute, then 10 s.
        {"short never ends", false, 0, {15}, {0}, 0, 0, 0, false, "failed", tooLong,
         "Test time reported = 2<br>Abort time = 4<br>Percent Done = 0", 15, "20 80", ""},
        {"result 6", false, 0, {6}, {0}, 0, 0, 0, false, "failed", servo, "", 1, "20", ""},
        {"result 1 without a cancel", true, 1800, {1}, {0}, 0, 0, 0, false, "failed", byTheHost, "", 1, "40",
         "Test completed in 3 % of the expected time"},
        {"result 9", false, 0, {9}, {0}, 0, 0, 0, false, "failed", undecoded, "", 1, "20 80", ""},
        {"LOG SENSE rejected", true, 1800, {0}, {0}, 0, 0, 2, false, "failed", "SCSI command is not supported", "", 0, "", ""},
        {"start rejected", true, 1800, {0}, {0}, 0, 2, 0, false, "failed", wontStart, "", 0, "40",
         "Test completed in 0 % of the expected time"},
        {"a self test already running", false, 0, {0}, {0}, 15, 0, 0, false, "passed", "", "", 1, "80 20", ""},
        {"canceled", true, 1800, {15}, {0}, 0, 0, 0, true, "canceled", "", "", 1, "40 80",
         "Test was aborted at 3 % of the expected time"},
    };
    for (const ScsiRow& c : scsiRows) {
        SCOPED_TRACE(c.what);
        ScsiScript port;
        port.seconds = c.seconds;
        port.results = c.results;
        port.progress = c.progress;
        port.atStart = c.atStart;
        port.startStatus = c.startStatus;
        port.logStatus = c.logStatus;
        std::unique_ptr<::Test> test;
        if (c.extended)
            test = std::make_unique<scsiEOSTTest>("EOST", &port.disk);
        else
            test = std::make_unique<scsiSOSTTest>("SOST", &port.disk);
        if (c.cancel) port.onProgress = [&] { test->Cancel(); };
        expectRun(*test, c.state, c.caption, c.text, c.operation);
        EXPECT_EQ(port.progressReads, c.polled);
        EXPECT_EQ(port.diagnostics, c.sent);
    }
}

// Two runs on one drive at once: the second, finding no routine yet, would have its start refused while
// the first one's runs and fail the drive as one that will not start a test, or, finding it running,
// abort it. A run holds its drive across processes, and one that finds it held sends nothing.
TEST(DriveSelfTests, ARunFindingItsDriveHeldElsewhereSendsNothing) {
    for (Kind kind : {Kind::Extended, Kind::Short, Kind::Conveyance}) {
        AtaScript script;
        script.smartOn = false;
        script.startRefused = true;
        FixtureDrive drive("IdeDisk", "\\\\.\\PHYSICALDRIVE9", 1000, 512, "Hard Drive");
        std::unique_ptr<::Test> test = scriptedAta(kind, script, &drive);
        DeviceHold other;
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &drive));
        const Outcome outcome = run(*test);
        EXPECT_EQ(outcome.state, "failed");
        EXPECT_EQ(outcome.caption, "Device in use") << outcome.text;
        EXPECT_EQ(script.sent, "");
        EXPECT_EQ(script.read, 0);
    }
}

// The SCSI background tests alike: a second job's run would abort the first one's routine when it finds
// it running, or have its start refused and fail a good drive; polling the other's routine, a run could
// pass an extended test on the short one's result. One that finds the drive held sends nothing.
TEST(DriveSelfTests, AScsiRunFindingItsDriveHeldElsewhereSendsNothing) {
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "EOST" : "SOST");
        // A drive refusing the results page ends a run at its first command, the one a held drive must not see.
        ScsiScript port;
        port.logStatus = 2;
        std::unique_ptr<::Test> test;
        if (extended)
            test = std::make_unique<scsiEOSTTest>("EOST", &port.disk);
        else
            test = std::make_unique<scsiSOSTTest>("SOST", &port.disk);
        DeviceHold other;
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &port.disk));
        const Outcome outcome = run(*test);
        EXPECT_EQ(outcome.state, "failed");
        EXPECT_EQ(outcome.caption, "Device in use") << outcome.text;
        EXPECT_TRUE(port.sent().empty()) << port.diagnostics;
    }
}

TEST(DriveSelfTests, ScsiProgressIndication) {
    const struct {
        std::uint16_t value;
        std::uint32_t percent;
    } cases[] = {{0, 0}, {655, 0}, {32768, 50}, {65208, 99}, {65209, 100}, {65535, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScsiScript port;
        port.progress = {c.value};
        scsiSOSTTest test("SOST", &port.disk);
        std::uint32_t percent = 1234;
        EXPECT_EQ(test.GetSelfTestProgress(percent), 1);
        EXPECT_EQ(percent, c.percent);
    }
}

// The default self test fails on a hardware or a medium error only.
TEST(ScsiDfltSelfTest, SenseKeysOfTheDefaultSelfTest) {
    const struct {
        std::uint8_t status, key;
        const char* state;
    } cases[] = {{0, 0, "passed"}, {2, 4, "failed"}, {2, 3, "failed"}, {2, 5, "passed"}, {2, 6, "passed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        ScsiScript port;
        port.fill = [&](const Bytes& cdb, std::uint8_t*, std::uint32_t) {
            port.status = cdb[0] == 0x1D ? c.status : 0;
            port.sense = Bytes{0x70, 0, c.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3E, 0x03, 0, 0, 0, 0};
            if (cdb[0] == 0x1D) port.diagnostics += formatString("%02X", cdb[1]);
        };
        ScsiDfltSelfTest test(&port.disk);
        Outcome outcome = run(test);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, std::string(c.state) == "failed" ? "Firmware predicts imminent drive failure" : "");
        EXPECT_EQ(port.diagnostics, "04");
    }
}

TEST(DriveSelfTests, CatalogEntries) {
    ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
    const struct {
        const char* className;
        const char* caption;
        bool quick, complete;
    } cases[] = {
        {"SelfTest", "Hard Drive Extended Offline SelfTest", false, true},
        {"ShortSelfTest", "Hard Drive Short Offline SelfTest", true, true},
        {"ideCOSTTest", "Hard Drive Conveyance Offline SelfTest", true, true},
        {"SataSelfTest", "Hard Drive Extended Offline SelfTest", false, true},
        {"SataShortSelfTest", "Hard Drive Short Offline SelfTest", true, true},
        {"sataCOSTTest", "Hard Drive Conveyance Offline SelfTest", true, true},
        {"scsiEOSTTest", "Extended Offline SelfTest", false, true},
        {"scsiSOSTTest", "Short Offline SelfTest", true, true},
        {"ScsiDfltSelfTest", "SCSI Default Send Diagnostic SelfTest", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        std::unique_ptr<::Test> test = storagetest::makeTestOfClass(c.className);
        ASSERT_NE(test, nullptr);
        EXPECT_EQ(test->GetCaption(), c.caption);
        EXPECT_EQ(test->LocksDevice(), std::string(c.className) != "ScsiDfltSelfTest");
        test->SetDevice(&disk);
        XmlObject entry(test->ToXml());
        EXPECT_EQ(entry.getAttribute("quick"), c.quick ? "1" : "0");
        EXPECT_EQ(entry.getAttribute("complete"), c.complete ? "1" : "0");
        EXPECT_EQ(entry.getAttribute("fieldtest"), "1");
        const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
        ASSERT_NE(retries, nullptr);
        EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
    }
    // A caption given is kept, an empty one is the class's own.
    ShortSelfTest given("ideSOST", &disk, "Mine", "");
    EXPECT_EQ(given.GetCaption(), "Mine");
    EXPECT_NE(given.GetDescription().find("Executes the SMART"), std::string::npos);
}

namespace {

// The fixture's disk as a SCSI disk reached through its own driver.
struct DiskOnTarget {
    ScsiDriver driver{storageiotest::diskPath};
    ScsiDisk disk{"sataDisk", nullptr, 0, 1, 0, nullptr, false};
    DiskOnTarget() { disk.SetDriver(&driver); }
};

// Page 10h as the disk answers it now.
Bytes selfTestResults(ScsiDevice& disk) {
    Bytes page(404, 0);
    disk.LogSense(0x10, page.data(), static_cast<std::uint16_t>(page.size()), 0);
    page.resize(std::min<std::size_t>(page.size(), 4 + (page[2] << 8 | page[3])));
    return page;
}

bool smartOnNow() {
    std::vector<std::uint8_t> identify(ataio::sectorSize);
    EXPECT_TRUE(ataio::IdeSmartIdentify(storageiotest::diskPath, identify.data()));
    return identify[170] & 1;
}

}  // namespace

// The simulated drives run the routines on the clock: outcomes, a routine that never ends, the SATA road
// and the self-test results page that the SCSI runs leave (held to sg_logs).
TEST(DriveSelfTests, OnTheSimulatedDrives) { storagetest::runOnFastClock("DriveSelfTestsChild.DISABLED_Simulated", "0.00001"); }

TEST(DriveSelfTestsChild, DISABLED_Simulated) {
    ASSERT_LT(platform::timeScale(), 0.001);
    const struct AtaRow {
        const char* what;
        const char* className;
        bool sata, smartOn;
        int outcome;
        const char* state;
        const char* caption;
        const char* text;
    } ataRows[] = {
        {"short passes", "ShortSelfTest", false, true, -1, "passed", "", ""},
        {"extended, read element", "SelfTest", false, true, 7, "failed", readElement, ""},
        {"SATA short never ends", "SataShortSelfTest", true, true, 15, "failed", tooLong, "Abort time = 4<br>"},
        {"SATA extended, status 3", "SataSelfTest", true, true, 3, "failed",
         "A fatal error or unknown test error occurred while the hdd was executing the selftest routine and the hdd is "
         "unable to complete the selftest routine.",
         ""},
        {"conveyance with SMART off passes, SMART left off", "ideCOSTTest", false, false, -1, "passed", "", ""},
        {"SATA conveyance, status 8", "sataCOSTTest", true, true, 8, "failed", undecoded, ""},
    };
    for (const AtaRow& c : ataRows) {
        SCOPED_TRACE(c.what);
        storageiotest::AtaIoFixture fixture;
        auto& ata = *fixture.ataDisk;
        ata.identify[170] = static_cast<std::uint8_t>((ata.identify[170] & 0xFE) | (c.smartOn ? 1 : 0));
        ata.selfTestOutcome = c.outcome;
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        DiskOnTarget sata;
        std::unique_ptr<::Test> test = storagetest::makeTestOfClass(c.className);
        ASSERT_NE(test, nullptr);
        test->SetDevice(c.sata ? static_cast<Device*>(&sata.disk) : &drive);
        expectRun(*test, c.state, c.caption, c.text, nullptr);
        EXPECT_EQ(smartOnNow(), c.smartOn);
    }

    const struct ScsiRow {
        const char* what;
        bool extended;
        std::uint8_t result;
        const char* state;
        const char* caption;
        std::uint8_t newest;  // page 10h byte 8
        const char* decoded;  // sg_logs' lines of the newest entry
    } scsiRows[] = {
        {"short passes", false, 0, "passed", "", 0x20,
         "self-test code: background short [1]\n    self-test result: completed without error [0]"},
        {"extended, result 5", true, 5, "failed", electrical, 0x45,
         "self-test code: background extended [2]\n    self-test result: first segment in self test failed [5]"},
        {"short never ends", false, 15, "failed", tooLong, 0x21,
         "self-test code: background short [1]\n    self-test result: aborted by SEND DIAGNOSTIC [1]"},
    };
    testsupport::TempWriteDir write;
    for (const ScsiRow& c : scsiRows) {
        SCOPED_TRACE(c.what);
        storageiotest::IoFixture fixture;
        // Ten minutes for the extended test; page 10h with no entries yet.
        fixture.disk().modePages[0x0A] = {0x0A, 10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x58};
        fixture.disk().logPages[0x10] = Bytes{0x10, 0, 0, 0};
        fixture.disk().selfTestResult = c.result;
        fixture.install();
        DiskOnTarget scsi;
        std::unique_ptr<::Test> test;
        if (c.extended)
            test = std::make_unique<scsiEOSTTest>("EOST", &scsi.disk);
        else
            test = std::make_unique<scsiSOSTTest>("SOST", &scsi.disk);
        Outcome outcome = run(*test);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        Bytes page = selfTestResults(scsi.disk);
        ASSERT_EQ(page.size(), 404u);
        EXPECT_EQ(page[8], c.newest);
        dmidecode::writeBytes(write.file("page10"), page);
        std::string decoded = dmidecode::runTool({"sg_logs", "--in=" + write.file("page10"), "--raw"});
        EXPECT_NE(decoded.find(std::string("Parameter code = 1, accumulated power-on hours = 0\n    ") + c.decoded),
                  std::string::npos)
            << decoded;
    }
}

// A run that enables SMART for itself says so in the write directory while it polls, so a host killed
// then leaves the next run the setting to put back: that run disables SMART again at its end, rather
// than take SMART as enabled for the drive's own and leave it on for good.
TEST(DriveSelfTests, SmartAKilledRunLeftEnabledIsDisabledByTheNextRun) {
    storagetest::runOnFastClock("DriveSelfTestsChild.DISABLED_SmartAKilledRunLeftEnabled", "0.00001");
}

TEST(DriveSelfTestsChild, DISABLED_SmartAKilledRunLeftEnabled) {
    ASSERT_LT(platform::timeScale(), 0.001);
    testsupport::TempWriteDir write;
    storageiotest::AtaIoFixture fixture;
    FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    const std::string kept = selftest::keptSmartFile(&drive);
    ASSERT_FALSE(kept.empty());
    // Whether the file says so at each poll of the drive.
    struct Watched : ShortSelfTest {
        using ShortSelfTest::ShortSelfTest;
        std::string file;
        std::vector<bool> keptAtPolls;
        bool ReadSmartValues(std::uint8_t* out) override {
            keptAtPolls.push_back(platform::fileExists(file));
            return ShortSelfTest::ReadSmartValues(out);
        }
    };
    // The drive's own setting is SMART off.
    fixture.ataDisk->identify[170] &= 0xFE;
    for (const bool killedRunLeftIt : {false, true}) {
        SCOPED_TRACE(killedRunLeftIt ? "SMART on, as a killed run left it" : "SMART off");
        platform::removeFile(kept);
        if (killedRunLeftIt) {
            ASSERT_EQ(ataio::send_smart_cmd(storageiotest::diskPath, 0xD8, 0), 0);
            ASSERT_TRUE(keepState(kept, "SMART disabled"));
            ASSERT_TRUE(smartOnNow());
        }
        Watched test("ideSOST", &drive, "", "");
        test.file = kept;
        expectRun(test, "passed", "", "", nullptr);
        EXPECT_FALSE(smartOnNow());
        EXPECT_FALSE(platform::fileExists(kept));
        ASSERT_GE(test.keptAtPolls.size(), 2u);
        EXPECT_TRUE(std::all_of(test.keptAtPolls.begin(), test.keptAtPolls.end(), [](bool k) { return k; }));
    }
    // SMART switched on by anyone else, with no run's file, stays on.
    ASSERT_EQ(ataio::send_smart_cmd(storageiotest::diskPath, 0xD8, 0), 0);
    ShortSelfTest test("ideSOST", &drive, "", "");
    expectRun(test, "passed", "", "", nullptr);
    EXPECT_TRUE(smartOnNow());
    EXPECT_FALSE(platform::fileExists(kept));
}

// A killed run's note that SMART was off on its drive belongs to that drive alone: a run on a drive whose
// address reads alike once its separators are dropped (port 101, target 0 beside port 1, target 100)
// leaves its own SMART on and the note in place.
TEST(DriveSelfTests, SmartAKilledRunsNoteIsNotAnotherDrives) {
    storagetest::runOnFastClock("DriveSelfTestsChild.DISABLED_SmartAKilledRunsNoteIsNotAnotherDrives", "0.00001");
}

TEST(DriveSelfTestsChild, DISABLED_SmartAKilledRunsNoteIsNotAnotherDrives) {
    ASSERT_LT(platform::timeScale(), 0.001);
    testsupport::TempWriteDir write;
    storageiotest::AtaIoFixture fixture;
    storageiotest::addAlikeAddressedDisk(fixture);
    const char* const secondPath = storageiotest::alikeDiskPath;
    FixtureDrive first("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    FixtureDrive neighbour("IdeDisk", secondPath, 1000, 512, "Hard Drive");
    const std::string kept = selftest::keptSmartFile(&first);
    ASSERT_TRUE(keepState(kept, "SMART disabled"));
    ShortSelfTest test("ideSOST", &neighbour, "", "");
    expectRun(test, "passed", "", "", nullptr);
    std::vector<std::uint8_t> identify(ataio::sectorSize);
    ASSERT_TRUE(ataio::IdeSmartIdentify(secondPath, identify.data()));
    EXPECT_TRUE(identify[170] & 1);
    EXPECT_TRUE(platform::fileExists(kept));
}

// An earlier build kept that note under the drive's address without its separators ("2010" for
// 2-0-1-0): the next run disables SMART again at its end and drops the note, as it does its own
// name's. Where another drive's address reads alike so, the note may be that drive's: the run leaves
// SMART as it found it and the note in place.
TEST(DriveSelfTests, SmartAKilledRunsNoteOfAnEarlierBuild) {
    storagetest::runOnFastClock("DriveSelfTestsChild.DISABLED_SmartAKilledRunsNoteOfAnEarlierBuild", "0.00001");
}

TEST(DriveSelfTestsChild, DISABLED_SmartAKilledRunsNoteOfAnEarlierBuild) {
    ASSERT_LT(platform::timeScale(), 0.001);
    struct Case {
        bool alikeNeighbour;
        const char* formerName;
        bool putBack;
    };
    for (const Case& c : {Case{false, "2010", true}, Case{true, "101000", false}}) {
        SCOPED_TRACE(c.formerName);
        testsupport::TempWriteDir write;
        storageiotest::AtaIoFixture fixture;
        // The drive's own setting is SMART off.
        fixture.ataDisk->identify[170] &= 0xFE;
        if (c.alikeNeighbour) storageiotest::addAlikeAddressedDisk(fixture);
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        const std::string former = keptStateFile("diskbench.selftestsmart.", c.formerName);
        ASSERT_EQ(selftest::formerKeptSmartFile(&drive), c.putBack ? former : std::string());
        ASSERT_EQ(ataio::send_smart_cmd(storageiotest::diskPath, 0xD8, 0), 0);
        ASSERT_TRUE(keepState(former, "SMART disabled"));
        ShortSelfTest test("ideSOST", &drive, "", "");
        expectRun(test, "passed", "", "", nullptr);
        EXPECT_EQ(smartOnNow(), !c.putBack);
        EXPECT_EQ(platform::fileExists(former), !c.putBack);
    }
}

// While a background self test runs: REQUEST SENSE tells its progress, another start is refused, the
// abort ends it with result 1 as the newest entry of page 10h.
TEST(DriveSelfTests, SimulatedBackgroundSelfTest) {
    storageiotest::IoFixture fixture;
    fixture.disk().logPages[0x10] = Bytes{0x10, 0, 0, 0};
    fixture.install();
    DiskOnTarget scsi;
    EXPECT_EQ(scsi.disk.SendDiagnostic(0x20), 0);
    Bytes sense(200, 0);
    EXPECT_EQ(scsi.disk.RequestSense(sense.data(), 200), 0);
    EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 3), (Bytes{0x70, 0, 0x02}));
    EXPECT_EQ(Bytes(sense.begin() + 12, sense.begin() + 14), (Bytes{0x04, 0x09}));
    EXPECT_EQ(sense[15], 0x80);
    EXPECT_EQ(selfTestResults(scsi.disk)[8], 0x2F);
    EXPECT_EQ(scsi.disk.TestUnitReady(), true);
    EXPECT_NE(scsi.disk.SendDiagnostic(0x40), 0);
    EXPECT_EQ(scsi.disk.SendDiagnostic(0x80), 0);
    Bytes page = selfTestResults(scsi.disk);
    EXPECT_EQ(page[8], 0x21);
    EXPECT_EQ(page[28], 0x00);  // one entry only
    EXPECT_EQ(scsi.disk.RequestSense(sense.data(), 200), 0);
    EXPECT_EQ(sense[2], 0x00);
    // Nothing to abort now.
    EXPECT_NE(scsi.disk.SendDiagnostic(0x80), 0);
}

// The percentage the background runs take from REQUEST SENSE is the progress indication
// sg_decode_sense shows, truncated (100 from 99.5 on); the run reads bytes 16-17 whatever the SKSV bit
// says, so a sense without one still gives a percentage (the known difference).
TEST(DriveSelfTests, ProgressAsTheSenseDecoderShowsIt) {
    if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils is needed";
    testsupport::TempWriteDir write;
    auto expectAgreement = [&](const Bytes& sense, std::uint32_t ours, const char* known) {
        const storagetest::DecodedSense decoded = storagetest::decodeSense(sense, write.file("sense"));
        EXPECT_EQ(decoded.additional, "Logical unit not ready, self-test in progress");
        if (known) {
            EXPECT_EQ(decoded.progress, "");
            EXPECT_EQ(std::to_string(ours), known);
            return;
        }
        ASSERT_FALSE(decoded.progress.empty());
        const double shown = std::stod(decoded.progress);
        EXPECT_EQ(ours, shown >= 99.5 ? 100u : static_cast<std::uint32_t>(shown)) << decoded.progress;
    };
    const struct {
        std::uint16_t value;
        std::uint8_t sksv;
        const char* known;  // our percentage where the decoder shows no progress
    } cases[] = {{1, 0x80, nullptr},     {655, 0x80, nullptr},   {32768, 0x80, nullptr}, {65208, 0x80, nullptr},
                 {65209, 0x80, nullptr}, {65535, 0x80, nullptr}, {32768, 0x00, "50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScsiScript port;
        port.progress = {c.value};
        port.sksv = c.sksv;
        Bytes sense(18, 0);
        port.disk.RequestSense(sense.data(), static_cast<std::uint8_t>(sense.size()));
        scsiSOSTTest test("SOST", &port.disk);
        std::uint32_t percent = 1234;
        test.GetSelfTestProgress(percent);
        expectAgreement(sense, percent, c.known);
    }
    // The simulated disk's own sense while its short self test runs.
    storageiotest::IoFixture fixture;
    fixture.disk().logPages[0x10] = Bytes{0x10, 0, 0, 0};
    fixture.install();
    DiskOnTarget scsi;
    ASSERT_EQ(scsi.disk.SendDiagnostic(0x20), 0);
    Bytes sense(18, 0);
    scsi.disk.RequestSense(sense.data(), static_cast<std::uint8_t>(sense.size()));
    scsiSOSTTest test("SOST", &scsi.disk);
    std::uint32_t percent = 1234;
    test.GetSelfTestProgress(percent);
    expectAgreement(sense, percent, nullptr);
}

// The default self test on the simulated disk: it fails exactly where sg_decode_sense names the sense
// key a medium or a hardware error, and the additional sense our table gives is the decoder's (letter
// case aside) but for the listed differences.
TEST(ScsiDfltSelfTest, FailsOnTheSenseKeysTheDecoderNamesErrors) {
    if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils is needed";
    const struct {
        const char* what;
        std::uint8_t result;  // the disk's self-test results value
        const char* sense;    // a fault on SEND DIAGNOSTIC, "key asc ascq"; null: none
        const char* ours;     // our additional sense where it differs from the decoder's
    } cases[] = {
        {"results value 3", 3, nullptr, nullptr},
        {"results value 7", 7, nullptr, nullptr},
        {"medium error", 0, "3 0x31 0", nullptr},
        {"diagnostic failure on a component", 0, "4 0x40 0x80", "DIAGNOSTIC FAILURE ON COMPONENT 80h"},
        {"internal target failure", 0, "4 0x44 0", nullptr},
        {"illegal request", 0, "5 0x24 0", nullptr},
        {"unit attention", 0, "6 0x29 0", nullptr},
        {"recovered error, failure predicted", 0, "1 0x5D 0", nullptr},
        {"not ready", 0, "2 0x04 0x09", nullptr},
        {"aborted command", 0, "0xB 0x47 0", nullptr},
    };
    auto upper = [](std::string text) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return text;
    };
    testsupport::TempWriteDir write;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::IoFixture fixture;
        fixture.disk().selfTestResult = c.result;
        if (c.sense) fixture.disk().faults.push_back(storagetest::commandFault(0x1D, c.sense));
        fixture.install();
        DiskOnTarget scsi;
        ScsiDfltSelfTest test(&scsi.disk);
        const std::string state = run(test).state;
        const Bytes sense(scsi.disk.GetSenseData(), scsi.disk.GetSenseData() + 18);
        const storagetest::DecodedSense decoded = storagetest::decodeSense(sense, write.file("sense"));
        ASSERT_FALSE(decoded.key.empty());
        EXPECT_EQ(state, decoded.key == "Medium Error" || decoded.key == "Hardware Error" ? "failed" : "passed")
            << decoded.key;
        std::string text = scsi.disk.GetSenseText();
        // Our text ends with the additional sense.
        text = text.substr(text.rfind(": ") + 2);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (c.ours) {
            EXPECT_EQ(text, c.ours);
            EXPECT_NE(upper(decoded.additional), text) << decoded.additional;
        } else {
            EXPECT_EQ(text, upper(decoded.additional));
        }
    }
}
