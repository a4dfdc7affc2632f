#include "tc/storage/tests/smart/driveselftests.h"

#include <algorithm>
#include <array>
#include <functional>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/component/catalogentry.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/access/diskinuse.h"
#include "tc/storage/tests/smart/clocksteps.h"
#include "tc/storage/tests/storagetests.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }
std::string textOr(const std::string& text, const char* fallback) { return text.empty() ? tr(fallback) : text; }

constexpr std::uint8_t smartEnable = 0xD8;
constexpr std::uint8_t smartDisable = 0xD9;
constexpr std::uint8_t smartExecuteOffline = 0xD4;
constexpr std::uint8_t abortRoutine = 0x7F;
constexpr std::uint8_t routineInProgress = 15;
constexpr std::uint32_t stepMs = 2000;

const char* const noPollingTime = "Problem getting selftest parameters from hdd.";
const char* const startRefused = "Device driver will not start test.";
const char* const timedOut = "Selftest was aborted for taking too long to complete.";
const char* const undecoded = "Undecoded selftest message (execution status value is not 3,4,5,6,or 7).";
const char* const extendedDescription =
    "For hard disk drives that support SMART technology, this test runs the drive's SMART extended self-test.";
const char* const shortDescription =
    "Executes the SMART (Self-Monitoring, Analysis, and Reporting Technique) drive self-test routine. This test "
    "runs only on IDE and SCSI drives that support off-line data collection or self-test.";
const char* const conveyanceDescription =
    "This self-test routine is intended to identify damage incurred during transporting of the device";

ZunError failure(const char* caption, const std::string& text = "") {
    ZunError error(caption, text, "");
    error.errorCode = "000000";
    return error;
}

ZunError failureOf(SelfTestFailure why, const char* driveMessage, std::uint32_t p, std::uint32_t t,
                   std::uint32_t percent) {
    switch (why) {
        case SelfTestFailure::NoPollingTime: return failure(noPollingTime);
        case SelfTestFailure::StartRefused: return failure(startRefused);
        case SelfTestFailure::TimedOut:
            return failure(timedOut,
                           formatLocalized("<br>Test time reported = %d<br>Abort time = %d<br>Percent Done = %d",
                                           static_cast<int>(p), static_cast<int>(t), static_cast<int>(percent)));
        default: return failure(driveMessage ? driveMessage : undecoded);
    }
}

// Up to `count` waits of 2 s, leaving once the run is canceled.
void waitSteps(const Test& test, std::uint32_t count) { storagesmart::waitClockSteps(test, count, stepMs); }

// The 16 s the drive is given to settle; a cancel meanwhile aborts the run.
void settle(Test& test, SelfTestRunState& state) {
    waitSteps(test, 8);
    if (test.IsCanceled()) {
        state = SelfTestRunState::Aborted;
    } else {
        test.SetProgress(2, 100);
        sleepMilliseconds(stepMs);
    }
}

void expectedTimeCaption(Test& test, SelfTestRunState state, std::uint32_t e, std::uint32_t p, const char* format) {
    auto n = p ? static_cast<int>(static_cast<double>(static_cast<float>(e)) * 100 / static_cast<float>(p)) : 0;
    std::string text = formatString(format, tr(state == SelfTestRunState::Aborted ? "Test was aborted at" : "Test completed in").c_str(),
                                    n, tr("% of the expected time").c_str());
    test.SetOperationCaption(text);
    debugPrint("%s\n", text.c_str());
}

// ---- ATA ----

enum class Routine { Extended, Short, Conveyance };

struct AtaDrive {
    std::function<bool(std::uint8_t*)> identify;
    std::function<int(std::uint8_t, std::uint8_t)> send;
    std::function<bool(std::uint8_t*)> read;
    std::string keptSmart;  // selftest::keptSmartFile of the drive
    std::string formerKeptSmart;  // selftest::formerKeptSmartFile of the drive
};

// Sends SMART DISABLE OPERATIONS when the run enabled SMART, however it ends. While SMART is enabled for
// the run a file in the write directory says so: a host killed meanwhile leaves the next run the drive's
// own setting to put back, rather than SMART enabled, which that run took for the drive's own, for good.
struct SmartRestore {
    const AtaDrive& drive;
    bool enabledHere = false;
    void enable() {
        if (!keepState(drive.keptSmart, "SMART disabled"))
            debugPrint("SelfTest: that SMART was disabled could not be kept in %s\n", drive.keptSmart.c_str());
        drive.send(smartEnable, 0);
        enabledHere = true;
    }
    // A killed run's enable, found still in force.
    void takeKilledRunsEnable() {
        std::string text;
        enabledHere = readKeptState(drive.keptSmart, text) || readKeptState(drive.formerKeptSmart, text);
    }
    void disable() {
        if (!enabledHere) return;
        enabledHere = false;
        drive.send(smartDisable, 0);
        dropNotes();
    }
    // Outside a run: SMART a killed run's note says it enabled goes off again; false while the note
    // stays (none, the setting unknown, a disable the drive refused).
    bool putBackKilledRunsEnable() {
        takeKilledRunsEnable();
        if (!enabledHere) return false;
        enabledHere = false;
        std::array<std::uint8_t, ataio::sectorSize> identify{};
        if (!drive.identify(identify.data())) return false;
        // Off already: the note has nothing left to put back.
        if ((identify[170] & 0x01) != 0 && drive.send(smartDisable, 0) != 0) return false;
        debugPrint("SelfTest: SMART a killed run left enabled is disabled again\n");
        dropNotes();
        return true;
    }
    void dropNotes() {
        if (!drive.keptSmart.empty()) platform::removeFile(drive.keptSmart);
        if (!drive.formerKeptSmart.empty()) platform::removeFile(drive.formerKeptSmart);
    }
    ~SmartRestore() {
        try {
            disable();
        } catch (...) {
        }
    }
};

std::uint32_t ataTimeLimit(Routine routine, std::uint32_t p) {
    if (p == 0) return 0;
    std::uint32_t t = p + p / 2;
    if (t <= 2) t = 3;
    if (routine == Routine::Extended) return t + (t & 1);
    return t + 1;
}

bool runAtaSelfTest(Test& test, Routine routine, const AtaDrive& drive) {
    const bool extended = routine == Routine::Extended;
    const std::size_t pollingByte = extended ? 373 : routine == Routine::Short ? 372 : 374;
    const std::uint8_t startSector = extended ? 0x02 : routine == Routine::Short ? 0x01 : 0x03;
    const std::uint32_t cycleWaits = extended ? 120 : 60, cycleSeconds = cycleWaits * 2, counted = extended ? 2 : 1;
    SelfTestRunState state = SelfTestRunState::Running;
    SelfTestFailure why = SelfTestFailure::None;
    const char* driveMessage = nullptr;
    test.SetProgress(1, 100);
    std::array<std::uint8_t, ataio::sectorSize> identify{}, smart{};
    // Without IDENTIFY data the SMART setting is unknown: the drive is left as it is.
    if (!drive.identify(identify.data())) throw failure(startRefused);
    SmartRestore restore{drive};
    if ((identify[170] & 0x01) == 0)
        restore.enable();
    else
        restore.takeKilledRunsEnable();
    smart.fill(0);
    bool smartRead = drive.read(smart.data());
    if (smartRead && smart[363] >> 4 == routineInProgress) {
        try {
            test.SetProgress(33, 100);
            drive.send(smartExecuteOffline, abortRoutine);
            sleepMilliseconds(8000);
            smart.fill(0);
            smartRead = drive.read(smart.data());
        } catch (...) {
        }
    }
    settle(test, state);
    // SMART data that could not be read gives no polling time.
    const std::uint32_t p = smartRead ? smart[pollingByte] : 0, t = ataTimeLimit(routine, p);
    std::uint32_t r = t, e = 0, seconds = 0, percent = 0;
    if (t == 0) {
        state = SelfTestRunState::Failed;
        why = SelfTestFailure::NoPollingTime;
    }
    debugPrint("Time_Left_in_minutes: %u\n", r);
    debugPrint("Our_Timeout_in_minutes: %u\n", t);
    if (state == SelfTestRunState::Running && drive.send(smartExecuteOffline, startSector) != 0) {
        state = SelfTestRunState::Failed;
        why = SelfTestFailure::StartRefused;
    }
    if (state == SelfTestRunState::Running) test.SetProgress(3, 100);
    while (state == SelfTestRunState::Running) {
        waitSteps(test, cycleWaits);
        smart.fill(0);
        bool read = drive.read(smart.data());
        // A remaining-work value past ten is no work done.
        const std::uint8_t left = smart[363] & 0x0F;
        percent = left > 10 ? 0 : (10u - left) * 10;
        seconds += cycleSeconds;
        if (seconds >= 60) {
            seconds = 0;
            e += counted;
            r -= counted;
        }
        if (extended)
            test.SetOperationCaption(formatString("%s %d %s", tr("Will timeout in").c_str(), static_cast<int>(r), tr("minutes").c_str()));
        test.SetProgress(percent, 100);
        if (routine == Routine::Conveyance ? e >= t : e > t) {
            debugPrint("Test is taking too long time: %u > %u\n", e, t);
            state = SelfTestRunState::Failed;
            why = SelfTestFailure::TimedOut;
        }
        if (state != SelfTestRunState::Aborted && test.IsCanceled()) state = SelfTestRunState::Aborted;
        if (state == SelfTestRunState::Running) {
            // A status that cannot be read is no pass.
            selftest::Verdict verdict = read ? selftest::judge(smart[363] >> 4) : selftest::Verdict{SelfTestRunState::Failed, noPollingTime};
            state = verdict.state;
            driveMessage = verdict.message;
            if (state == SelfTestRunState::Failed) why = SelfTestFailure::DriveReportedFailure;
            // Only an unknown status or a failed read leaves a routine that may still run.
            if (driveMessage == undecoded || !read) drive.send(smartExecuteOffline, abortRoutine);
        } else {
            drive.send(smartExecuteOffline, abortRoutine);
        }
    }
    if (extended) expectedTimeCaption(test, state, e, p, "%s %d%s");
    if (state == SelfTestRunState::Failed) {
        // SMART goes back as it was before the failure is reported.
        restore.disable();
        throw failureOf(why, driveMessage, p, t, percent);
    }
    return true;
}

// The drive as one of the ATA forms reaches it.
template <typename T>
AtaDrive ataDriveOf(T& test) {
    return AtaDrive{[&test](std::uint8_t* out) { return test.IdentifyBuffer(out); },
                    [&test](std::uint8_t f, std::uint8_t s) { return test.SendSmartCmd(f, s); },
                    [&test](std::uint8_t* out) { return test.ReadSmartValues(out); },
                    selftest::keptSmartFile(test.GetDevice()), selftest::formerKeptSmartFile(test.GetDevice())};
}

const std::string* idePath(const Test& test) {
    auto* device = test.GetDeviceAs<IdeDevice>();
    return device ? &device->GetDrivePath() : nullptr;
}

const ScsiDisk* sataDisk(const Test& test) { return test.GetDeviceAs<ScsiDisk>(); }

// ---- SCSI ----

constexpr std::uint8_t controlModePage = 0x0A;
constexpr std::uint8_t selfTestResultsPage = 0x10;

ScsiDevice& scsiOf(const Test& test) {
    auto* device = test.GetDeviceAs<ScsiDevice>();
    if (!device) throw ZunError("Undefined SCSI adapter", "", "");
    return *device;
}

std::uint8_t startBackground(Test& test, std::uint8_t byte1) { return scsiOf(test).SendDiagnostic(byte1); }

std::uint8_t abortBackground(Test& test) {
    try {
        return scsiOf(test).SendDiagnostic(0x80);
    } catch (const ZunError&) {
        return 0;
    }
}

std::uint32_t progressOf(Test& test) {
    std::array<std::uint8_t, 200> sense{};
    scsiOf(test).RequestSense(sense.data(), static_cast<std::uint8_t>(sense.size()));
    const std::uint32_t value = std::uint32_t{sense[16]} << 8 | sense[17];
    if (value == 0) return 0;
    const float percent = static_cast<float>(value) / 65536.0f * 100.0f;
    return percent >= 99.5f ? 100 : static_cast<std::uint32_t>(percent);
}

std::uint8_t resultOf(Test& test) {
    std::array<std::uint8_t, 404> page{};
    scsiOf(test).LogSense(selfTestResultsPage, page.data(), static_cast<std::uint16_t>(page.size()), 0);
    return page[8] & 0x0F;
}

std::uint32_t selfTestMinutes(Test& test) {
    std::array<std::uint8_t, 80> page{};
    scsiOf(test).ModeSense(controlModePage, page.data(), static_cast<std::uint16_t>(page.size()));
    return (std::uint32_t{page[10]} << 8 | page[11]) / 60;
}

bool runScsiSelfTest(Test& test, bool extended) {
    SelfTestRunState state = SelfTestRunState::Running;
    SelfTestFailure why = SelfTestFailure::None;
    const char* driveMessage = nullptr;
    test.SetProgress(1, 100);
    if (resultOf(test) == routineInProgress) {
        debugPrint("SelfTest is already running!!! Abort it and start a new one!!!\n");
        try {
            test.SetProgress(33, 100);
            abortBackground(test);
            sleepMilliseconds(8000);
        } catch (...) {
        }
    }
    for (int i = 0; i < 8 && !test.IsCanceled(); ++i) {
        debugPrint("Implementing 16 second delay to settle hdd activity\n");
        sleepMilliseconds(stepMs);
    }
    if (test.IsCanceled()) {
        state = SelfTestRunState::Aborted;
    } else {
        test.SetProgress(2, 100);
        sleepMilliseconds(stepMs);
    }
    std::uint32_t p = 2, t = 4;
    if (extended) {
        p = selfTestMinutes(test);
        t = p == 0 ? 0 : std::max<std::uint32_t>(p + p / 2, 3);
        if (t == 0) {
            state = SelfTestRunState::Failed;
            why = SelfTestFailure::NoPollingTime;
        }
    }
    std::uint32_t r = t, e = 0, seconds = 0, cycle = 60, percent = 0;
    auto willTimeOut = [&](std::uint32_t minutes) {
        test.SetOperationCaption(formatString("%s %d %s", tr("Will timeout in").c_str(), static_cast<int>(minutes), tr("minutes").c_str()));
    };
    if (state == SelfTestRunState::Running && startBackground(test, extended ? 0x40 : 0x20) != 0) {
        if (!extended) debugPrint("Short selftest would not start\n");
        state = SelfTestRunState::Failed;
        why = SelfTestFailure::StartRefused;
    }
    if (state == SelfTestRunState::Running && extended) willTimeOut(t);
    if (state == SelfTestRunState::Running) test.SetProgress(3, 100);
    while (state == SelfTestRunState::Running) {
        waitSteps(test, cycle / 2);
        percent = progressOf(test);
        seconds += cycle;
        if (seconds >= 60) {
            seconds = 0;
            ++e;
            --r;
            if (extended)
                cycle = percent >= 90 ? 10 : percent >= 70 ? 30 : cycle;
            else
                cycle = e >= 2 ? 10 : e >= 1 ? 30 : cycle;
        }
        if (extended)
            willTimeOut(r);
        else
            debugPrint("Short selftest progress %u\n", percent);
        test.SetProgress(percent, 100);
        if (e >= t) {
            debugPrint("Test is taking too long time: %u > %u\n", e, t);
            state = SelfTestRunState::Failed;
            why = SelfTestFailure::TimedOut;
        }
        if (state != SelfTestRunState::Aborted && test.IsCanceled()) state = SelfTestRunState::Aborted;
        if (state != SelfTestRunState::Running) {
            abortBackground(test);
            break;
        }
        const std::uint8_t result = resultOf(test);
        debugPrint("Test Status %u\n", result);
        selftest::Verdict verdict = selftest::judge(result);
        state = verdict.state;
        driveMessage = verdict.message;
        if (state == SelfTestRunState::Failed) {
            why = SelfTestFailure::DriveReportedFailure;
            if (driveMessage == undecoded) abortBackground(test);
        }
    }
    if (extended) expectedTimeCaption(test, state, e, p, "%s %d %s");
    if (state == SelfTestRunState::Failed) throw failureOf(why, driveMessage, p, t, percent);
    return true;
}

}  // namespace

std::string selftest::keptSmartFile(Device* drive) {
    return keptStateFile("diskbench.selftestsmart.", storageDeviceFileName(drive));
}

std::string selftest::formerKeptSmartFile(Device* drive) {
    return keptStateFile("diskbench.selftestsmart.", storageDeviceFormerFileName(drive));
}

bool selftest::putBackSmartLeftEnabled(SelfTest& test) {
    const AtaDrive drive = ataDriveOf(test);
    return SmartRestore{drive}.putBackKilledRunsEnable();
}

selftest::Verdict selftest::judge(std::uint8_t status) {
    switch (status & 0x0F) {
        case 0: return {SelfTestRunState::Passed, nullptr};
        // Ended by someone else than this run: no pass.
        case 1: return {SelfTestRunState::Failed, "The selftest routine was aborted by the host."};
        case 2: return {SelfTestRunState::Failed, "The selftest routine was interrupted by the host before it completed."};
        case 3:
            return {SelfTestRunState::Failed,
                    "A fatal error or unknown test error occurred while the hdd was executing the selftest routine and "
                    "the hdd is unable to complete the selftest routine."};
        case 4:
            return {SelfTestRunState::Failed,
                    "The selftest completed having a test element that failed and the test element that failed is not known."};
        case 5: return {SelfTestRunState::Failed, "The selftest completed having the electrical element of the test failed."};
        case 6:
            return {SelfTestRunState::Failed, "The selftest completed having the servo (and/or seek) test element of the test failed."};
        case 7: return {SelfTestRunState::Failed, "The selftest completed having the read element of the test failed."};
        case 15: return {SelfTestRunState::Running, nullptr};
        default: return {SelfTestRunState::Failed, undecoded};
    }
}

#define ZUN_DRIVE_TEST_COMMON(T)                                                                         \
    ZUN_REGISTER_PERSISTENT(T);                                                                          \
    T::T() : T("", nullptr, "", "") {}                                                                   \
    void T::Assign(const Persistent& other) { assignSameClass(this, other); }                            \
    Persistent* T::Clone() const { return new (std::nothrow) T(*this); }

#define ZUN_IDE_DRIVE_TEST_BODY(T, routine, defaultCaption, defaultDescription, isQuick)                 \
    ZUN_DRIVE_TEST_COMMON(T)                                                                             \
    T::T(const std::string& testName, Device* testDevice, const std::string& testCaption,                \
         const std::string& testDescription)                                                             \
        : Test(testName, testDevice) {                                                                   \
        caption = textOr(testCaption, defaultCaption);                                                   \
        description = textOr(testDescription, defaultDescription);                                       \
        fieldTest = complete = true;                                                                     \
        quick = isQuick;                                                                                 \
    }                                                                                                    \
    std::string T::ToXml() { return catalogWithoutRetries(*this).toString(); }                          \
    bool T::DoRun(XmlObject&) {                                                                          \
        return runAtaSelfTest(*this, routine, ataDriveOf(*this));                                        \
    }                                                                                                    \
    bool T::IdentifyBuffer(std::uint8_t* out) {                                                          \
        const std::string* path = idePath(*this);                                                        \
        return path && ataio::IdeSmartIdentify(*path, out);                                              \
    }                                                                                                    \
    int T::SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber) {                              \
        const std::string* path = idePath(*this);                                                        \
        return path ? ataio::send_smart_cmd(*path, features, sectorNumber) : 1;                          \
    }                                                                                                    \
    bool T::ReadSmartValues(std::uint8_t* out) {                                                         \
        const std::string* path = idePath(*this);                                                        \
        return path && ataio::IdeSmartReadData(*path, out) == 1;                                         \
    }

// `hello`: the class writes a debug line before each drive access.
#define ZUN_SATA_DRIVE_TEST_BODY(T, base, hello)                                                         \
    ZUN_DRIVE_TEST_COMMON(T)                                                                             \
    T::T(const std::string& testName, Device* testDevice, const std::string& testCaption,                \
         const std::string& testDescription)                                                             \
        : base(testName, testDevice, testCaption, testDescription) {}                                    \
    bool T::IdentifyBuffer(std::uint8_t* out) {                                                          \
        if (hello) debugPrint("Hello from " #T "::IdentifyBuffer()\n");                                  \
        const ScsiDisk* disk = sataDisk(*this);                                                          \
        return disk && ataio::SataSmartIdentify(*disk, out);                                             \
    }                                                                                                    \
    int T::SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber) {                              \
        if (hello) debugPrint("Hello from " #T "::SendSmartCmd()\n");                                    \
        const ScsiDisk* disk = sataDisk(*this);                                                          \
        return disk && ataio::SataSendSmartCmd(*disk, features, sectorNumber) != 0 ? 0 : 1;              \
    }                                                                                                    \
    bool T::ReadSmartValues(std::uint8_t* out) {                                                         \
        if (hello) debugPrint("Hello from " #T "::ReadSmartValues()\n");                                 \
        const ScsiDisk* disk = sataDisk(*this);                                                          \
        return disk && ataio::SataSmartReadData(*disk, out);                                             \
    }

ZUN_IDE_DRIVE_TEST_BODY(SelfTest, Routine::Extended, "Hard Drive Extended Offline SelfTest", extendedDescription, false)
ZUN_IDE_DRIVE_TEST_BODY(ShortSelfTest, Routine::Short, "Hard Drive Short Offline SelfTest", shortDescription, true)
ZUN_IDE_DRIVE_TEST_BODY(ideCOSTTest, Routine::Conveyance, "Hard Drive Conveyance Offline SelfTest", conveyanceDescription, true)
ZUN_SATA_DRIVE_TEST_BODY(SataSelfTest, SelfTest, false)
ZUN_SATA_DRIVE_TEST_BODY(SataShortSelfTest, ShortSelfTest, true)
ZUN_SATA_DRIVE_TEST_BODY(sataCOSTTest, ideCOSTTest, true)

#define ZUN_SCSI_SELF_TEST_BODY(T, extended, defaultCaption, defaultDescription, isQuick)                \
    ZUN_REGISTER_PERSISTENT(T);                                                                          \
    T::T(const std::string& testName, Device* testDevice) : Test(testName, testDevice) {                 \
        caption = tr(defaultCaption);                                                                    \
        description = tr(defaultDescription);                                                            \
        fieldTest = complete = true;                                                                     \
        quick = isQuick;                                                                                 \
    }                                                                                                    \
    void T::Assign(const Persistent& other) { assignSameClass(this, other); }                            \
    Persistent* T::Clone() const { return new (std::nothrow) T(*this); }                                 \
    std::string T::ToXml() { return catalogWithoutRetries(*this).toString(); }                          \
    bool T::DoRun(XmlObject&) { return runScsiSelfTest(*this, extended); }                               \
    std::uint8_t T::StartSelfTest() { return startBackground(*this, extended ? 0x40 : 0x20); }           \
    std::uint8_t T::AbortSelfTest() { return abortBackground(*this); }                                   \
    int T::GetSelfTestProgress(std::uint32_t& percent) {                                                 \
        percent = progressOf(*this);                                                                     \
        return 1;                                                                                        \
    }                                                                                                    \
    std::uint8_t T::GetSelfTestResult() { return resultOf(*this); }

ZUN_SCSI_SELF_TEST_BODY(scsiEOSTTest, true, "Extended Offline SelfTest", extendedDescription, false)
ZUN_SCSI_SELF_TEST_BODY(scsiSOSTTest, false, "Short Offline SelfTest", shortDescription, true)

ZUN_REGISTER_PERSISTENT(ScsiDfltSelfTest);

ScsiDfltSelfTest::ScsiDfltSelfTest(Device* device) : Test("scsidfltselftest", device) {
    caption = tr("SCSI Default Send Diagnostic SelfTest");
    description = tr("Sends the Send-Diagnostic Default SelfTest command to a SCSI hard drive");
    fieldTest = true;
}

void ScsiDfltSelfTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    streamTestDevice(*this, stream, storing);
}

void ScsiDfltSelfTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ScsiDfltSelfTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

bool ScsiDfltSelfTest::DoRun(XmlObject&) {
    if (scsiOf(*this).SendDiagnostic(0x04) == 0) return true;
    // A medium error found by the self test fails it as a hardware error does.
    const std::uint8_t key = scsiOf(*this).GetSenseKey();
    if (key == 3 || key == 4) {
        debugPrint("ScsiDfltSelfTest failed\n");
        throw ZunError("Firmware predicts imminent drive failure", "", "");
    }
    return true;
}
