/*
 * Runs the drive self-test DRSTest and the log check CheckDRSLogTest against a simulated ATA disk,
 * and DRSTest once more against a host disk. A table row sets up the disk or the configuration,
 * run() sends one XML command and flattens the reply into an Outcome, and the row's expectations
 * are compared with that outcome, the captured progress and the bytes left on the disk. Progress
 * comes through a plain function callback, so it travels by the file-wide reports pointer, which a
 * Recording sets and clears. The runs that wait on polling sit in DISABLED_ tests, which a short
 * outer test starts on the fast clock.
 */
#include "tc/storage/tests/smart/drstests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "debugcapture.h"
#include "platform/os/clock.h"
#include "platform/windows/os_version.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/blockdevices/hostdisk_fixture.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/smartlog.h"
#include "tc/storage/tests/storagetesthelpers.h"

using blockdevicetest::FixtureDrive;
using Bytes = std::vector<std::uint8_t>;

namespace {

// What the run reported through the component's callback, and a hook on each report.
struct Reports {
    // Repeats are kept here, unlike in captions.
    std::vector<int> percentages;
    // Holds a caption once per change, not once per update: updates with A, A, B, A leave A, B, A.
    // The number of countdown captions can therefore be checked however often the test reports.
    std::vector<std::string> captions;
    // Called after the update is stored and while the test under way is still inside its callback,
    // which lets a case cancel the run at an exact point.
    std::function<void(const XmlObject&)> onUpdate;
};
// The callback has no context argument, so it finds its target here. Null outside a Recording, and
// updates are then dropped.
Reports* reports = nullptr;

char* recordUpdate(const char* text) {
    if (!reports) return nullptr;
    XmlObject update(text);
    if (update.getName() != "diagUpdate") return nullptr;
    const std::string percent = update.getAttribute("percentComplete");
    // std::stoi throws on an empty string, so an update without a percentage has to be passed
    // over.
    if (!percent.empty()) reports->percentages.push_back(std::stoi(percent));
    const std::string caption = update.getAttribute("OperationCaption");
    if (reports->captions.empty() || reports->captions.back() != caption) reports->captions.push_back(caption);
    if (reports->onUpdate) reports->onUpdate(update);
    return nullptr;
}

// The storage component as the running one, its callback recording the reports.
struct Recording {
    StorageTestComponent component;
    // Taken before the constructor body replaces the global, so the destructor can put it back.
    TestComponent* previous = currentTestComponent;
    Reports seen;
    Recording() {
        component.SetCallback(&recordUpdate);
        currentTestComponent = &component;
        reports = &seen;
    }
    // Both globals are reset in the body, before the members they point to are destroyed. reports
    // goes to null and not to its former value, so an inner Recording would leave an outer one
    // without updates.
    ~Recording() {
        reports = nullptr;
        currentTestComponent = previous;
    }
};

// Caption and text are empty when the reply has no error element; operation is the caption on the
// reply itself.
struct Outcome {
    std::string state, caption, text, operation;
};

// The attributes go into the command as raw XML and bring their own quotes, as in
// DRStype='TT_SHORT'. With retries at 0 the captions counted later belong to one attempt.
Outcome run(Test& test, const std::string& attributes) {
    XmlObject command("<runTest retries='0' " + attributes + "/>");
    XmlObject result(test.Run(command));
    const XmlObject* error = result.selectNode("error");
    return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "",
            error ? error->getText() : "", result.getAttribute("OperationCaption")};
}

// Makes the 512 bytes add up to 0 modulo 256, the ATA checksum rule for SMART data. The old
// checksum is zeroed first, or it would enter the sum. If the other bytes add up to 0x34, byte 511
// becomes 0xCC; a sum of 0 gives 0x100, which the cast cuts to 0.
void seal(Bytes& sector) {
    sector[511] = 0;
    sector[511] = static_cast<std::uint8_t>(0x100 - ataio::sectorSum(sector.data()));
}

// A failed read is noted by EXPECT_TRUE but does not stop the caller, who still gets 512 bytes to
// index.
Bytes drsSector() {
    Bytes sector(512);
    EXPECT_TRUE(ataio::ReadSmartLog(storageiotest::diskPath, ataio::drsLogAddress, sector.data()));
    return sector;
}

// The two marks tell a written record from an untouched sector. Byte 18 alone cannot, since 0
// there is both a pass and an empty sector.
bool drsRecorded(const Bytes& sector) { return sector[0] == 0x01 && sector[2] == 0x5A; }

// Byte 363 is the self-test execution status of the ATA SMART data: the high nibble says how the
// last routine ended, or 15 while one runs, and the low nibble how many tenths are left.
std::uint8_t statusNow() {
    Bytes smart(512);
    ataio::IdeSmartReadData(storageiotest::diskPath, smart.data());
    return smart[363];
}

// The DRS record is written on the systems it is kept on.
struct OnServer2003 {
    // Platform 2 with version 5.2 is Windows Server 2003 in the Windows NT numbering.
    OnServer2003() {
        platform::OsVersionInfo v;
        v.platformId = 2;
        v.major = 5;
        v.minor = 2;
        platform::setOsVersion(v);
    }
    // Sets a default-made version, not the one found at construction, so these guards do not nest.
    ~OnServer2003() { platform::setOsVersion(platform::OsVersionInfo{}); }
};

// Lowercase hexadecimal without prefix or leading zeros: 0x173704 becomes "Error Value = 173704".
std::string errorValue(unsigned value) { return "Error Value = " + formatString("%x", value); }

}  // namespace

// The DISABLED_ prefix keeps GoogleTest from running the child in an ordinary pass; naming it here
// picks it out for the run with scaled time.
TEST(DRSTest, RunsOnTheSimulatedDriveOnAFastClock) { storagetest::runOnFastClock("DRSTestChild.DISABLED_DriveModel"); }

// The self test on the drive model: time-outs from the polling time, the early stops, every status the
// drive can end with, the start delay and the polling phase canceled, damaged SMART data; what the run
// ends with, the DRS record it leaves and whether the routine was aborted on the drive.
TEST(DRSTestChild, DISABLED_DriveModel) {
    // The cases below poll over minutes of drive time, so the test ends here at once if it was
    // started without the fast clock.
    ASSERT_LE(platform::timeScale(), 0.001);
    OnServer2003 os;
    // Where the update hook calls Cancel(): at the 5 percent update, which comes before the
    // routine is sent, or at the first countdown caption, when the drive is already testing.
    enum Cancel { Never, InTheStartDelay, AtTheFirstCountdown };
    const struct Case {
        const char* what;
        const char* attributes;
        int shortTime, extendedTime;  // bytes 372 and 373
        // Applied after the common setup; null leaves the disk as set up. A row that edits
        // smartData must reseal it, unless the bad checksum is its point.
        std::function<void(platform::StorageAta&)> drive;
        Cancel cancel;
        const char* state;
        const char* caption;
        // Searched for within the error text, not compared whole. Empty means that no "Error
        // Value" may appear, as in the canceled runs, which do have a caption.
        std::string text;
        // For the extended test this is one and a half times byte 373, cut to whole minutes: 4
        // gives 6, 5 gives 7 (7.5), 255 gives 382 (382.5). The short test's 2 minutes give 4.
        int firstCountdown;  // -1: none shown
        // A countdown that runs out shows its start and each minute down to 0: from 4 that is five
        // captions, from 6 seven. A timed run of 10 that starts at 30 is stopped after ten.
        int countdowns;      // countdown captions shown; -1: not counted
        // The status the drive ended with: 0 or 8 for a pass, 3, 5 or 7 for a failure. Statuses 1
        // and 2, cancels, time-outs and early stops leave no record. The 4 of the last row is
        // planted before the run.
        int recorded;        // byte 18 of the DRS record; -1: none written
        // 1 is the drive's code for a routine aborted by the host, so it is expected after a
        // time-out, an early stop or a cancel while polling. 0 shows that nothing was aborted.
        std::uint8_t statusAfter;  // byte 363's high nibble after the run; 0xFF: not looked at
    } cases[] = {
        {"short, 2 minutes: time-out 4", "DRStype='TT_SHORT'", 2, 90, nullptr, Never, "passed", "", "", 4, -1, 0, 0},
        {"extended 4: time-out 6", "DRStype='TT_EXTEN'", 2, 4, nullptr, Never, "passed", "", "", 6, -1, 0, 0},
        {"extended 5: time-out 7", "DRStype='TT_EXTEN'", 2, 5, nullptr, AtTheFirstCountdown, "failed",
         "Test canceled at user request", "", 7, 1, -1, 1},
        {"extended 90: time-out 135", "DRStype='TT_EXTEN'", 2, 90, nullptr, AtTheFirstCountdown, "failed",
         "Test canceled at user request", "", 135, 1, -1, 1},
        {"extended 255: time-out 382", "DRStype='TT_EXTEN'", 2, 255, nullptr, AtTheFirstCountdown, "failed",
         "Test canceled at user request", "", 382, 1, -1, 1},
        {"timed 10 on polling time 4: time-out after the seventh poll", "DRStype='TT_TIMED' MinutesParm='10'", 2, 4,
         [](platform::StorageAta& d) { d.selfTestOutcome = 15; }, Never, "failed", "DRS test timeout",
         errorValue(0x173704), 6, 7, -1, 1},
        {"timed 10 on polling time 20: stopped after the tenth poll", "DRStype='TT_TIMED' MinutesParm='10'", 2, 20,
         nullptr, Never, "passed", "", "", 30, 10, -1, 1},
        {"percent 0: stopped at the first poll", "DRStype='TT_PERCT' PercentParm='0'", 2, 90, nullptr, Never, "passed",
         "", "", 135, 1, -1, 1},
        {"short already done at the first poll", "DRStype='TT_SHORT'", 2, 90,
         [](platform::StorageAta& d) { d.testNeverStarts = true; }, Never, "passed", "", "", 4, 1, 0, 0},
        {"extended already done at the first poll", "DRStype='TT_EXTEN'", 2, 90,
         [](platform::StorageAta& d) { d.testNeverStarts = true; }, Never, "failed", "DRS test fails starting",
         errorValue(0x173705), 135, 1, -1, 0},
        {"status 1: aborted by another host", "DRStype='TT_SHORT'", 2, 90,
         [](platform::StorageAta& d) { d.selfTestOutcome = 1; }, Never, "failed", "DRS test interrupted",
         errorValue(0x10), 4, -1, -1, 1},
        {"status 2: interrupted", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.selfTestOutcome = 2; },
         Never, "failed", "DRS test interrupted", errorValue(0x20), 4, -1, -1, 2},
        {"status 3", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.selfTestOutcome = 3; }, Never,
         "failed", "DRS test failed", errorValue(0x30), 4, -1, 3, 3},
        {"status 5", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.selfTestOutcome = 5; }, Never,
         "failed", "DRS test failed", errorValue(0x50), 4, -1, 5, 5},
        {"status 7, read element", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.failLba = 100; }, Never,
         "failed", "DRS test failed", errorValue(0x70), 4, -1, 7, 7},
        {"status 8", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.selfTestOutcome = 8; }, Never,
         "passed", "", "", 4, -1, 8, 8},
        {"status 15: never ends", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.selfTestOutcome = 15; },
         Never, "failed", "DRS test timeout", errorValue(0x173704), 4, 5, -1, 1},
        {"canceled in the start delay: nothing sent", "DRStype='TT_SHORT'", 2, 90, nullptr, InTheStartDelay, "failed",
         "Test canceled at user request", "", -1, 0, -1, 0},
        {"selective", "DRStype='TT_XSPAN'", 2, 3, nullptr, Never, "passed", "", "", 4, -1, 0, 0},
        {"selective without the feature: nothing sent", "DRStype='TT_XSPAN'", 2, 3,
         [](platform::StorageAta& d) {
             // Clears bit 6, the drive's claim to support selective self-tests. Without the new
             // checksum the run would end earlier, with 0x173703 for damaged data in place of
             // 0x173728.
             d.smartData[367] &= 0xBF;
             seal(d.smartData);
         }, Never, "failed",
         "This hard drive does not support selective selftest feature", errorValue(0x173728), -1, 0, -1, 0},
        {"remaining work past ten: progress stays in range", "DRStype='TT_SHORT'", 2, 90,
         [](platform::StorageAta& d) { d.remainingWork = 12; }, Never, "passed", "", "", 4, -1, 0, 0},
        {"polling time 0", "DRStype='TT_SHORT'", 0, 90, nullptr, Never, "failed", "DRS test read failed",
         errorValue(0x173703), -1, 0, -1, 0},
        {"bad checksum", "DRStype='TT_SHORT'", 2, 90, [](platform::StorageAta& d) { d.smartData[100] ^= 0x55; }, Never,
         "failed", "DRS test read failed", errorValue(0x173703), -1, 0, -1, 0xFF},
        {"a failed run on record", "DRStype='TT_EXTEN'", 2, 90,
         [](platform::StorageAta& d) {
             // The marks in bytes 0 and 2 stay zero, so the refusal has to rest on byte 18 alone.
             Bytes log(16 * 512, 0);
             log[18] = 4;
             d.logs[0x80] = log;
         },
         Never, "failed", "Drive selftest failed previously", errorValue(0x173702), -1, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storageiotest::AtaIoFixture fixture;
        auto& ata = *fixture.ataDisk;
        // The fixture is new for each row, so no status or log carries over from the row before.
        ata.smartData[363] = 0;
        ata.smartData[372] = static_cast<std::uint8_t>(c.shortTime);
        ata.smartData[373] = static_cast<std::uint8_t>(c.extendedTime);
        // Sealed before the row's own change: the bad-checksum row flips bits in byte 100
        // afterwards, and sealing later would repair that.
        seal(ata.smartData);
        if (c.drive) c.drive(ata);
        // Log 9 is the ATA selective self-test log. Its content before the run is kept to show
        // afterwards which runs wrote to it.
        const Bytes selectiveBefore = [] {
            Bytes log(512);
            ataio::ReadSmartLog(storageiotest::diskPath, 9, log.data());
            return log;
        }();
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        DRSTest test("ideDRS", &drive, "", "");
        // Declared after test, so it is destroyed first, and the hook that refers to test is gone
        // before test is.
        Recording recording;
        recording.seen.onUpdate = [&](const XmlObject& update) {
            if (c.cancel == InTheStartDelay && update.getAttribute("percentComplete") == "5") test.Cancel();
            // rfind with position 0 matches only at the start of the caption.
            if (c.cancel == AtTheFirstCountdown && update.getAttribute("OperationCaption").rfind("Will timeout in", 0) == 0)
                test.Cancel();
        };
        Outcome outcome = run(test, c.attributes);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        if (c.text.empty()) {
            EXPECT_EQ(outcome.text.find("Error Value"), std::string::npos) << outcome.text;
        } else {
            EXPECT_NE(outcome.text.find(c.text), std::string::npos) << outcome.text;
        }
        std::vector<int> countdowns;
        // The prefix is 16 characters long, and std::stoi stops at the first character that is no
        // digit, so "Will timeout in 135 minutes" gives 135.
        for (const std::string& caption : recording.seen.captions)
            if (caption.rfind("Will timeout in ", 0) == 0) countdowns.push_back(std::stoi(caption.substr(16)));
        if (c.firstCountdown >= 0) {
            // Guards front() on an empty vector. Being an ASSERT, it ends the whole test, rows
            // still to come included.
            ASSERT_FALSE(countdowns.empty());
            EXPECT_EQ(countdowns.front(), c.firstCountdown);
            // A run that ends leaves its result caption, not the countdown.
            if (outcome.state == "passed") {
                EXPECT_EQ(recording.seen.captions.back().find("minutes"), std::string::npos);
            }
        } else {
            EXPECT_TRUE(countdowns.empty());
        }
        if (c.countdowns >= 0) {
            EXPECT_EQ(static_cast<int>(countdowns.size()), c.countdowns);
        }
        // The row with 12 tenths remaining aims at this: taken literally, 100 - 12 * 10 would
        // report -20 percent.
        for (int percent : recording.seen.percentages) {
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        }
        const Bytes sector = drsSector();
        // The planted record lacks the marks that drsRecorded looks for, so its row is left out by
        // name.
        if (c.recorded >= 0 && std::string(c.what) != "a failed run on record") {
            ASSERT_TRUE(drsRecorded(sector));
            // Byte 17 holds the kind of routine, with the numbers of the ATA subcommands: 1 short,
            // 2 extended, 4 selective.
            EXPECT_EQ(sector[17], std::string(c.attributes).find("TT_SHORT") != std::string::npos ? 1
                                  : std::string(c.attributes).find("TT_XSPAN") != std::string::npos ? 4 : 2);
        }
        // Without a record the byte must still be the 0 of the untouched sector.
        EXPECT_EQ(sector[18], c.recorded < 0 ? 0 : c.recorded);
        if (c.recorded < 0) {
            EXPECT_FALSE(drsRecorded(sector));
        }
        if (c.statusAfter != 0xFF) {
            EXPECT_EQ(statusNow() >> 4, c.statusAfter);
        }
        Bytes selectiveAfter(512);
        ataio::ReadSmartLog(storageiotest::diskPath, 9, selectiveAfter.data());
        const bool selectiveRun = std::string(c.what) == "selective";
        // Checked in both directions: the selective run must have changed the log, and every other
        // row must have left it byte for byte.
        EXPECT_EQ(selectiveAfter != selectiveBefore, selectiveRun);
    }
}

// The log check and the clear: the check reads the record only; the clear needs the access code of
// the configuration, which never shows in the debug output.
TEST(DRSTest, TheLogCheckAndTheClear) {
    // A complete record, marks included, with status 5; each row plants it and then sees whether
    // it survives.
    const Bytes failedRecord = [] {
        Bytes log(16 * 512, 0);
        log[0] = 0x01;
        log[2] = 0x5A;
        log[18] = 5;
        return log;
    }();
    const struct Case {
        const char* what;
        const char* config;  // null: no diagconfig.xml
        // For TT_CLRLG the percent and minutes parameters carry the access code. Both must match:
        // 73 with 418 fails against 73 with 419. In the last row an empty percent setting must not
        // count as 0 and so match a typed 0.
        const char* attributes;
        const char* state;
        const char* caption;
        bool cleared;
    } cases[] = {
        {"no setting", "<diagConfig/>", "DRStype='TT_CLRLG' PercentParm='73' MinutesParm='419'", "failed",
         "Clearing of DRS logging sector failed", false},
        {"no configuration", nullptr, "DRStype='TT_CLRLG' PercentParm='73' MinutesParm='419'", "failed",
         "Clearing of DRS logging sector failed", false},
        {"the code", "<diagConfig><tc name='libdiskbench.so'><drsLogClear percent='73' minutes='419'/></tc></diagConfig>",
         "DRStype='TT_CLRLG' PercentParm='73' MinutesParm='419'", "passed", "", true},
        {"another code", "<diagConfig><tc name='libdiskbench.so'><drsLogClear percent='73' minutes='419'/></tc></diagConfig>",
         "DRStype='TT_CLRLG' PercentParm='73' MinutesParm='418'", "failed", "Clearing of DRS logging sector failed", false},
        {"the defaults", "<diagConfig><tc name='libdiskbench.so'><drsLogClear percent='73' minutes='419'/></tc></diagConfig>",
         "DRStype='TT_CLRLG'", "failed", "Clearing of DRS logging sector failed", false},
        {"a setting that is no number", "<diagConfig><tc name='libdiskbench.so'><drsLogClear percent='' minutes='0'/></tc></diagConfig>",
         "DRStype='TT_CLRLG' PercentParm='0' MinutesParm='0'", "failed", "Clearing of DRS logging sector failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("drsclear");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the test looks for it.
        if (c.config) std::ofstream(dir.file("diagconfig.xml")) << c.config;
        // Built after dir and so destroyed before it, while the directory still exists.
        storageiotest::InDirectory in(dir.path);
        storageiotest::AtaIoFixture fixture;
        fixture.ataDisk->logs[0x80] = failedRecord;
        FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
        CheckDRSLogTest check("CheckDRSLogTest", &drive, "", "");
        // Shows that the planted record is seen as a failure, so that a pass after the clear means
        // something.
        Outcome before = run(check, "");
        EXPECT_EQ(before.caption, "Drive selftest failed previously");
        EXPECT_NE(before.text.find(errorValue(0x173702)), std::string::npos) << before.text;
        DRSTest test("ideDRS", &drive, "", "");
        Outcome outcome;
        // Captures the debug output of this one run only, not that of the checks around it.
        const std::string log = testsupport::debugOutputOf([&] { outcome = run(test, c.attributes); });
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.caption, c.caption);
        if (!c.cleared) {
            EXPECT_NE(outcome.text.find(errorValue(0x173727)), std::string::npos) << outcome.text;
        }
        // The configured code shows nowhere; the values the operator typed are the command's own.
        if (std::string(c.attributes).find("419") == std::string::npos) {
            EXPECT_EQ(log.find("419"), std::string::npos) << log;
        }
        // Stricter than the debug output: the error text may not hold the number even when the
        // operator typed it.
        EXPECT_EQ(outcome.text.find("419"), std::string::npos);
        const Bytes sector = drsSector();
        EXPECT_EQ(sector[18], c.cleared ? 0 : 5);
        // The same check object runs again, so its verdict has to follow the sector and not its
        // earlier result.
        EXPECT_EQ(run(check, "").state, c.cleared ? "passed" : "failed");
    }
    // The check on a drive whose log does not read, and on one that does not open.
    storageiotest::AtaIoFixture fixture;
    // A log that cannot be read must count as a failed drive, not as one without a record.
    fixture.ataDisk->logReadFails = true;
    FixtureDrive unreadable("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    CheckDRSLogTest check("CheckDRSLogTest", &unreadable, "", "");
    EXPECT_EQ(run(check, "").caption, "Drive selftest failed previously");
    FixtureDrive missing("IdeDisk", storageiotest::missingPath, 1000, 512, "Hard Drive");
    CheckDRSLogTest none("CheckDRSLogTest", &missing, "", "");
    EXPECT_EQ(run(none, "").caption, "Drive selftest failed previously");
}

// A configuration there but unusable fails the clear with what the file is, and the sector stays.
TEST(DRSTest, AnUnusableConfigurationFailsTheClearNamingTheFile) {
    namedfiletest::Places places;
    storageiotest::AtaIoFixture fixture;
    Bytes failedRecord(16 * 512, 0);
    failedRecord[0] = 0x01;
    failedRecord[2] = 0x5A;
    failedRecord[18] = 5;
    fixture.ataDisk->logs[0x80] = failedRecord;
    FixtureDrive drive("IdeDisk", storageiotest::diskPath, 1000, 512, "Hard Drive");
    namedfiletest::expectEachCaseNamed(
        places, "diagconfig.xml",
        [&] {
            // A new test object for each configuration case, while the disk and its planted record
            // are shared by all of them.
            DRSTest test("ideDRS", &drive, "", "");
            const Outcome outcome = run(test, "DRStype='TT_CLRLG' PercentParm='73' MinutesParm='419'");
            // The sector is looked at before the reply: a lost record is reported as "cleared"
            // whatever the run claims.
            if (drsSector()[18] != 5) return std::string("cleared");
            if (outcome.state != "failed") return outcome.state;
            // A test's error text leads with its device's description.
            const std::string lead = drive.GetDescription() + ", ";
            // The lead is cut off so that the expected text need not name the drive. If it is
            // absent, the returned string says so and cannot match.
            const bool led = outcome.text.rfind(lead, 0) == 0;
            return outcome.caption + ": " + (led ? outcome.text.substr(lead.size()) : "(no lead) " + outcome.text);
        },
        "Improper XML file", "Clearing of DRS logging sector failed: " + errorValue(0x173727));
}

TEST(DRSTest, CatalogEntriesAndCopies) {
    // The leading :: is needed: inside a TEST body the plain name Test means GoogleTest's own base
    // class.
    std::unique_ptr<::Test> drs = storagetest::makeTestOfClass("DRSTest");
    ASSERT_NE(drs, nullptr);
    // Fills in the parameters, so it has to come before ToXml() for the entry to list them.
    drs->ResetParameters();
    XmlObject entry(drs->ToXml());
    EXPECT_EQ(entry.getAttribute("caption"), "Hard Drive DRS Test/Selftest");
    EXPECT_EQ(entry.getAttribute("complete"), "1");
    EXPECT_TRUE(drs->LocksDevice());
    const XmlObject* type = entry.selectNode("parameter", "@name='DRStype'");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getAttribute("defaultValue"), "TT_SHORT");
    std::vector<std::string> values;
    for (const XmlObject* item : type->selectNodes("TextItem")) values.push_back(item->getAttribute("name"));
    // Comparing vectors fixes the order of the choices too, not just their presence.
    EXPECT_EQ(values, (std::vector<std::string>{"TT_SHORT", "TT_EXTEN", "TT_PERCT", "TT_XSPAN", "TT_TIMED", "TT_CLRLG"}));
    const struct {
        const char* name;
        const char* defaultValue;
        const char* max;
    } numbers[] = {{"PercentParm", "10", "100"}, {"MinutesParm", "10", "500"}, {"SpanParm", "5", "100"}};
    for (const auto& n : numbers) {
        const XmlObject* parameter = entry.selectNode("parameter", std::string("@name='") + n.name + "'");
        ASSERT_NE(parameter, nullptr) << n.name;
        EXPECT_EQ(parameter->getAttribute("defaultValue"), n.defaultValue);
        EXPECT_EQ(parameter->getAttribute("min"), "0");
        EXPECT_EQ(parameter->getAttribute("max"), n.max);
    }
    std::unique_ptr<Persistent> copy(drs->Clone());
    auto* copied = dynamic_cast<DRSTest*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The original's parameters were filled in above, yet the copy starts with none and gets its
    // four, DRStype and the three numbers, from its own reset.
    EXPECT_TRUE(copied->GetParameters().Items().empty());
    copied->ResetParameters();
    EXPECT_EQ(copied->GetParameters().Size(), 4u);

    std::unique_ptr<::Test> check = storagetest::makeTestOfClass("CheckDRSLogTest");
    ASSERT_NE(check, nullptr);
    check->ResetParameters();
    XmlObject checkEntry(check->ToXml());
    EXPECT_EQ(checkEntry.getAttribute("caption"), "Check DRS Log Test");
    EXPECT_EQ(checkEntry.getAttribute("description"),
              "Checks the status of predictive failures for IDE and SCSI hard disk drives that support SMART.");
    const XmlObject* retries = checkEntry.selectNode("parameter", "@name='retries'");
    ASSERT_NE(retries, nullptr);
    EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
}

// A host disk answers the SMART and log reads only: the routine's start and the selective log's write
// are refused at the seam and never sent, each a clear failure.
TEST(DRSTest, OnAHostDiskNothingIsStartedOrWritten) { storagetest::runOnFastClock("DRSTestChild.DISABLED_HostDisk"); }

TEST(DRSTestChild, DISABLED_HostDisk) {
    ASSERT_LE(platform::timeScale(), 0.001);
    hostdisktest::HostSasPort port;
    std::string path;
    // Takes the first of PHYSICALDRIVE0 to 3 that answers an identify request; path stays empty if
    // none does.
    for (int n = 0; n < 4 && path.empty(); ++n) {
        const std::string candidate = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
        Bytes identify(512);
        if (ataio::IdeSmartIdentify(candidate, identify.data())) path = candidate;
    }
    ASSERT_FALSE(path.empty());
    FixtureDrive drive("IdeDisk", path, 1000, 512, "Hard Drive");
    const struct {
        const char* type;
        const char* caption;
    } runs[] = {{"TT_SHORT", "DRS test fails starting"}, {"TT_XSPAN", "DRS test read failed"}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.type);
        DRSTest test("ideDRS", &drive, "", "");
        // Forgets the identify probes and the previous run, so that the loop below judges this
        // run's commands alone.
        port.host.clearSent();
        Outcome outcome = run(test, std::string("DRStype='") + r.type + "'");
        EXPECT_EQ(outcome.caption, r.caption) << outcome.text;
        for (const platform::HostScsiCommand& command : port.host.sent()) {
            // Whatever reached the host either reads or moves no data, which rules out a log
            // write.
            EXPECT_TRUE(command.dataIn || command.dataLength == 0);
            // Starting a self-test moves no data and would pass the check above. So ATA
            // PASS-THROUGH (16), opcode 85h, is also searched for feature D4h in byte 4, SMART
            // EXECUTE OFF-LINE IMMEDIATE. The size test keeps the index within a short command.
            EXPECT_FALSE(command.cdb.size() > 4 && command.cdb[0] == 0x85 && command.cdb[4] == 0xD4);
        }
    }
}
