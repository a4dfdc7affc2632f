#include "tc/storage/tests/smart/drstests.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/component/catalogentry.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/smartlog.h"
#include "tc/storage/tests/smart/clocksteps.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }
std::string textOr(const std::string& text, const char* fallback) { return text.empty() ? tr(fallback) : text; }

constexpr std::uint8_t abortRoutine = 0x7F;
constexpr std::uint8_t routineInProgress = 15;
constexpr std::uint32_t stepMs = 2000;

constexpr std::uint32_t failedPreviously = 0x173702;
constexpr std::uint32_t readFailed = 0x173703;
constexpr std::uint32_t timedOut = 0x173704;
constexpr std::uint32_t failsStarting = 0x173705;
constexpr std::uint32_t clearRefused = 0x173727;
constexpr std::uint32_t noSelective = 0x173728;

const char* const canceledText = "Test canceled at user request";
const char* const drsCaption = "Hard Drive DRS Test/Selftest";

ZunError failure(const char* caption, std::uint32_t value) {
    return ZunError(caption, formatLocalized("Error Value = %x", static_cast<unsigned>(value)), "");
}

ZunError canceledError() { return ZunError(canceledText, "", ""); }

struct Option {
    const char* value;
    const char* caption;
    const char* description;
};
const Option options[] = {
    {"TT_SHORT", "Short",
     "Executes the SMART (Self-Monitoring, Analysis, and Reporting Technique) drive self-test routine. This test runs "
     "only on IDE and SCSI drives that support off-line data collection or self-test."},
    {"TT_EXTEN", "Extended",
     "For hard disk drives that support SMART technology, this test runs the drive's SMART extended self-test."},
    {"TT_PERCT", "Percent", "The Extended Offline SelfTest is run and stopped at specified percent progress"},
    {"TT_XSPAN", "Specified Span", "The Selective SelfTest is run on last specified number of GBs of media"},
    {"TT_TIMED", "Timed", "The Extended Offline SelfTest is run and stopped after specified number of minutes"},
    {"TT_CLRLG", "ClrLog",
     "Clears the SelfTest ATA logging sector; only with the access code given in the percentage and minutes"},
};

enum class Outcome { Running, Aborted, Interrupted, Failed };

const std::string& pathOf(const Test& test) {
    static const std::string none;
    auto* drive = test.GetDeviceAs<IdeDevice>();
    return drive ? drive->GetDrivePath() : none;
}

bool readSmart(const std::string& path, std::array<std::uint8_t, ataio::sectorSize>& smart) {
    smart.fill(0);
    return ataio::IdeSmartReadData(path, smart.data()) == 1;
}

// Steps of 2 s; false as soon as the run is canceled.
bool waitSteps(const Test& test, int count) { return storagesmart::waitClockSteps(test, static_cast<std::uint32_t>(count), stepMs); }

bool numberText(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return true;
}

}  // namespace

std::optional<DrsClearCode> drsClearCode(const std::string& configFile) {
    XmlObject config;
    // An unusable configuration fails the clear with what the file is, before the drive is asked anything.
    if (!loadNamedList(configFile, config, "Improper XML file")) return std::nullopt;
    const XmlObject* entry = config.selectNode("tc[@#name='diskbench']/drsLogClear");
    DrsClearCode code;
    if (!entry || !numberText(entry->getAttribute("percent"), code.percent) ||
        !numberText(entry->getAttribute("minutes"), code.minutes))
        return std::nullopt;
    return code;
}

DRSTest::DRSTest(const std::string& testName, Device* device, const std::string& testCaption,
                 const std::string& testDescription)
    : Test(testName, device) {
    caption = textOr(testCaption, drsCaption);
    description = textOr(testDescription, drsCaption);
    complete = true;
}

void DRSTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void DRSTest::SetParameters() {
    testType.Init("DRStype", tr("Test Type"), tr("Select the type of ATA Hard Drive Firmware SelfTest to do"), "TT_SHORT");
    for (const Option& option : options) testType.AddOption(option.value, tr(option.caption), tr(option.description));
    AddParameter(&testType);
    percentParm.Init("PercentParm", tr("Percentage to stop at"),
                     tr("The Extended Offline SelfTest is aborted and pass if reach specified percent progress"), 10, 0,
                     100);
    AddParameter(&percentParm);
    minutesParm.Init("MinutesParm", tr("Minutes to stop at"),
                     tr("The Extended Offline SelfTest is aborted and pass if reach specified minutes"), 10, 0, 500);
    AddParameter(&minutesParm);
    spanParm.Init("SpanParm", tr("Span (in GBs)"), tr("A Selective SelfTest is done on the specified span of media"), 5, 0,
                  100);
    AddParameter(&spanParm);
}

bool DRSTest::DoRun(XmlObject&) {
    SetProgress(1, 100);
    const std::string type = testType.GetValue();
    const int percentStop = percentParm.GetValue(), minutesStop = minutesParm.GetValue();
    debugPrint("Diskbench::DRSTest - TestType = %s\n", type.c_str());
    const std::string& path = pathOf(*this);
    const bool shortRoutine = type == "TT_SHORT", selective = type == "TT_XSPAN";
    const std::uint8_t subCommand = shortRoutine ? 1 : selective ? 4 : 2;
    if (selective) debugPrint("TestSpan = %d\n", spanParm.GetValue());
    if (type == "TT_CLRLG") {
        // The code is compared, never shown: it stays out of the debug output and the result.
        const std::optional<DrsClearCode> code = drsClearCode();
        if (!code || code->percent != percentStop || code->minutes != minutesStop) throw failure("Clearing of DRS logging sector failed", clearRefused);
        ataio::ClearDrsLog(path);
        return true;
    }
    if (ataio::CheckDrsLog(path) != 0) {
        SetProgress(43, 100);
        throw failure("Drive selftest failed previously", failedPreviously);
    }
    std::array<std::uint8_t, ataio::sectorSize> smart{};
    if (!readSmart(path, smart)) {
        SetProgress(53, 100);
        throw failure("DRS test read failed", readFailed);
    }
    if (selective && (smart[367] & 0x40) == 0)
        throw failure("This hard drive does not support selective selftest feature", noSelective);
    const int polling = shortRoutine ? smart[372] : smart[373];
    if (polling == 0) throw failure("DRS test read failed", readFailed);
    const int timeout = polling < 4 ? 4 : polling + polling / 2;
    debugPrint("          TestType = %s\n", type.c_str());
    debugPrint("        TestStatus = %d\n", smart[363]);
    debugPrint("  SelfTest_OP_code = %d\n", subCommand);
    debugPrint("  Byte 372 (SHORT) = %d\n", smart[372]);
    debugPrint("  Byte 373 (EXTEN) = %d\n", smart[373]);
    debugPrint("  Byte 367(OffCap) = %d\n", smart[367]);
    debugPrint("Timeout_in_minutes = %d\n", timeout);
    SetProgress(5, 100);
    if (!waitSteps(*this, 8)) throw canceledError();
    if (selective && !ataio::DoLogSelfTest(path, 9, nullptr)) {
        debugPrint(" !!!!!!! Error setting up SMART Log sector !!!!!\n");
        throw failure("DRS test read failed", readFailed);
    }
    if (!ataio::IdeExecuteOfflineImmediate(path, subCommand)) {
        SetProgress(63, 100);
        throw failure("DRS test fails starting", failsStarting);
    }
    int countdown = timeout, minutes = 0, status = routineInProgress;
    bool abortSent = false;
    Outcome outcome = Outcome::Running;
    auto abortRun = [&] {
        ataio::IdeExecuteOfflineImmediate(path, abortRoutine);
        abortSent = true;
    };
    do {
        SetOperationCaption(formatString("%s %d %s", tr("Will timeout in").c_str(), countdown, tr("minutes").c_str()));
        if (!waitSteps(*this, 30)) {
            abortRun();
            throw canceledError();
        }
        if (!readSmart(path, smart)) throw failure("DRS test read failed", readFailed);
        status = smart[363] >> 4;
        // A remaining-work value past ten is no work done, not negative progress.
        const int progress = std::clamp((10 - (smart[363] & 0x0F)) * 10, 0, 100);
        SetProgress(static_cast<std::uint32_t>(progress), 100);
        debugPrint("Progress is currently %d\n", progress);
        ++minutes;
        countdown = std::max(countdown - 1, 0);
        if ((type == "TT_TIMED" && minutes >= minutesStop) || (type == "TT_PERCT" && progress >= percentStop)) {
            abortRun();
            outcome = Outcome::Aborted;
        }
        if (minutes > timeout) {
            abortRun();
            throw failure("DRS test timeout", timedOut);
        }
        if (type == "TT_EXTEN" && minutes == 1 && status == 0) throw failure("DRS test fails starting", failsStarting);
        if (status == 1 || status == 2) {
            // Aborted or interrupted by the host: by this run's own abort a stop it asked for, by anyone
            // else's a routine that never finished, which is no pass.
            if (outcome == Outcome::Running) outcome = abortSent ? Outcome::Aborted : Outcome::Interrupted;
        } else if (status >= 3 && status <= 7) {
            outcome = Outcome::Failed;
        }
    } while (status == routineInProgress && outcome == Outcome::Running);
    std::string result = " ";
    if (type == "TT_EXTEN") {
        const int share = static_cast<int>(static_cast<double>(minutes) * 100.0 / polling);
        result = formatString("%s %d%s", tr(outcome == Outcome::Aborted ? "Test was aborted at" : "Test completed in").c_str(),
                              share, tr("% of the expected time").c_str());
    }
    SetOperationCaption(result);
    if (outcome == Outcome::Interrupted) throw failure("DRS test interrupted", smart[363]);
    if (outcome != Outcome::Aborted) ataio::LogDrsResult(path, smart.data(), subCommand);
    if (outcome == Outcome::Failed) throw failure("DRS test failed", smart[363]);
    return true;
}

CheckDRSLogTest::CheckDRSLogTest(const std::string& testName, Device* device, const std::string& testCaption,
                                 const std::string& testDescription)
    : Test(testName, device) {
    caption = textOr(testCaption, "Check DRS Log Test");
    description = textOr(testDescription,
                         "Checks the status of predictive failures for IDE and SCSI hard disk drives that support SMART.");
    complete = true;
}

void CheckDRSLogTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string CheckDRSLogTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

bool CheckDRSLogTest::DoRun(XmlObject&) {
    SetProgress(1, 100);
    debugPrint("Check DRS Log \n");
    if (ataio::CheckDrsLog(pathOf(*this)) != 0) {
        debugPrint("Check DRS Log failed\n");
        SetProgress(99, 100);
        throw failure("Drive selftest failed previously", failedPreviously);
    }
    SetProgress(99, 100);
    return true;
}

ZUN_REGISTER_PERSISTENT(DRSTest);
ZUN_REGISTER_PERSISTENT(CheckDRSLogTest);
