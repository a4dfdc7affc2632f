#include "tc/storage/tests/optical/opticaltests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "atadrive.h"
#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/process/named_lock.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/removable/opticalcommands.h"
#include "tc/storage/scsi/scsicdrom.h"
#include "tc/storage/tests/optical/cdaudiocable.h"
#include "testsupport.h"
#include "tc/framework/run/heldelsewhere.h"

using blockdevicetest::FixtureCdrom;
using storageiotest::cdromPath;

namespace {

std::string captionOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ZunError& error) {
        return error.caption + (error.text.empty() ? "" : "|" + error.text);
    }
    return "(no error)";
}

template <class T>
struct Made : T {
    explicit Made(Device* device) : T(device) {
        this->ResetParameters();
        this->interactive = true;
    }
    using T::DoRun;
    bool Run() {
        XmlObject command("<runTest/>");
        return this->DoRun(command);
    }
    std::string Fails() {
        return captionOf([&] { Run(); });
    }
};

// The drive's blocks as the medium holds them now.
std::vector<std::uint8_t> blockAt(std::uint32_t lba) {
    std::vector<std::uint8_t> block(2048);
    EXPECT_TRUE(storageio::ReadOpticalDriveBlocks(cdromPath, block.data(), 2048, lba, 1));
    return block;
}

// A rewritable disc: the current profile, its write parameters page and (CD-RW) the invisible track's
// information or (DVD+RW) the disc information with its background-format status.
void rewritable(storagetest::StorageFixture& f, std::uint8_t profile) {
    f.dvd().configuration = {0, 0, 0, 4, 0, 0, 0, profile};
    std::vector<std::uint8_t> page(52, 0);
    page[0] = 0x05;
    page[1] = 0x32;
    page[2] = 0x41;  // write type 1 (track at once) and buffer-underrun protection
    page[3] = 0x04;
    page[4] = 0x0A;
    f.dvd().modePages[0x05] = page;
    f.install();
}

void trackWithNwa(storagetest::StorageFixture& f, bool valid, std::uint32_t nwa) {
    std::vector<std::uint8_t> info(36, 0);
    info[2] = 3;  // track 3
    info[7] = valid ? 0x01 : 0x00;
    info[12] = static_cast<std::uint8_t>(nwa >> 24);
    info[13] = static_cast<std::uint8_t>(nwa >> 16);
    info[14] = static_cast<std::uint8_t>(nwa >> 8);
    info[15] = static_cast<std::uint8_t>(nwa);
    f.dvd().trackInformation = info;
    f.install();
}

void discFormatted(storagetest::StorageFixture& f, std::uint8_t status) {
    std::vector<std::uint8_t> disc(34, 0);
    disc[1] = 32;
    disc[7] = status;
    f.dvd().discInformation = disc;
    f.install();
}

const std::string insertText =
    "Insert non-blank media in the drive, allow the drive to settle, and press OK. \nPress cancel button to fail this "
    "test.";

platform::StorageFault commandFault(std::uint8_t opcode) {
    platform::StorageFault fault;
    fault.opcode = opcode;
    fault.senseKey = 3;
    fault.asc = 0x0C;
    return fault;
}

}  // namespace

TEST(OpticalLedTest, TheExpectedKindIsTheFirstListedPartTheTextContains) {
    const struct {
        const char* text;
        const char* caption;
    } cases[] = {
        {"OSTREL CD-ROM CR-48", "CDROM Drive"},  {"CD-RW/DVD-ROM combo", "Combo Drive"},
        {"CD-RW RW/DVD", "Combo Drive"},          {"DVD-ROM and CD-RW", "DVD Drive"},
        {"OSTREL CD-RW CW-52", "CDRW Drive"},     {"DVD-RW DW-16", "DVDRW Drive"},
        {"dvd-rom", "CDROM Drive"},               {"", "CDROM Drive"},
    };
    for (const auto& c : cases) EXPECT_EQ(optical::ledKindCaption(c.text), c.caption) << c.text;
}

namespace {

// Answers the count question with what `pick` says once the run has drawn its count.
void answerCount(operatorfixture::Operator& op, Made<CdLedTest>& test, const std::function<int(int)>& pick) {
    op.onQuestion = [&op, &test, pick] {
        if (op.questions.back() != "How many times did the LED blink?") return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (test.LastBlinkCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        op.answers.resize(op.questions.size());
        op.answers.back() = pick(test.LastBlinkCount());
    };
}

}  // namespace

TEST(OpticalLedTest, TheOperatorsCountPassesOrFailsAndACancelEndsTheBlinks) {
    storageiotest::IoFixture fixture;
    FixtureCdrom drive(cdromPath, 0x58000);
    drive.SetModel("OSTREL DVD-ROM");
    {
        // The operator outlives the test, whose prompt thread answers through it.
        operatorfixture::Operator op;
        Made<CdLedTest> test(&drive);
        test.blinkInterval.SetValue("0");
        answerCount(op, test, [](int blinks) { return blinks - 1; });
        EXPECT_TRUE(test.Run());
        EXPECT_EQ(op.questions, (std::vector<std::string>{
                                    "Press OK and count how many times the DVD / CD LED remains ON solid.",
                                    "How many times did the LED blink?"}));
        EXPECT_EQ(op.buttons[1], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "No Blinks"}));
    }
    {
        operatorfixture::Operator op;
        Made<CdLedTest> test(&drive);
        test.blinkInterval.SetValue("0");
        answerCount(op, test, [](int) { return 6; });  // "No Blinks"
        EXPECT_EQ(test.Fails(), "Optical drive LED test failed.");
    }
    {
        // No answer comes: the blinks go on until the run is canceled, which ends it not passed.
        // The flag outlives the operator, whose prompt thread reads it until it leaves.
        std::atomic<bool> ended{false};
        operatorfixture::Operator op;
        Made<CdLedTest> test(&drive);
        test.blinkInterval.SetValue("0");
        op.onQuestion = [&] {
            if (op.questions.back() != "How many times did the LED blink?") return;
            test.Cancel();
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!ended && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        EXPECT_FALSE(test.Run());
        ended = true;
    }
    {
        // A spin-up read that fails ends the run before any question.
        FixtureCdrom missing(storageiotest::missingPath, 0x58000);
        Made<CdLedTest> test(&missing);
        operatorfixture::Operator op;
        EXPECT_EQ(test.Fails(), "Optical drive LED test unable to spinup drive.");
        EXPECT_TRUE(op.questions.empty());
    }
}

TEST(OpticalLedTest, TheScsiDriveIsAskedForItsKindAndUsesItsOwnPath) {
    storageiotest::IoFixture fixture;
    ScsiCdrom drive("cdrom0", cdromPath);
    drive.SetModel("OSTREL DVD-RW DW-16");
    operatorfixture::Operator op;
    std::string picked;
    Made<ScsiCdLedTest> test(&drive);
    test.superLedTest.SetValue("1");
    test.blinkInterval.SetValue("0");
    op.onQuestion = [&] {
        const std::vector<std::string>& labels = op.buttons.back();
        op.answers.resize(op.questions.size());
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == picked) op.answers.back() = static_cast<int>(i);
    };
    picked = "DVDRW Drive";
    EXPECT_TRUE(test.Run());
    picked = "CDROM Drive";
    EXPECT_EQ(test.Fails(), "Optical drive LED test failed.");

    // The media steps reach the SCSI drive itself: without a disc the insert prompt, not an open failure.
    fixture.dvd().mediaPresent = false;
    fixture.install();
    Made<ScsiCdLedTest> normal(&drive);
    op.questions.clear();
    op.onQuestion = nullptr;
    op.answers = {1};
    EXPECT_FALSE(normal.PrepareMedia());
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].rfind("Insert non-blank media in the drive", 0), 0u) << op.questions[0];
}

TEST(OpticalReadinessTests, TestUnitReadyJudgesBothDriveFamiliesAlike) {
    storageiotest::IoFixture fixture;
    FixtureCdrom ide(cdromPath, 0x58000);
    ScsiCdrom usb("usbcdrom0", cdromPath);
    operatorfixture::Operator op;
    Made<CdromTURTest> tur(&ide);
    Made<CdromUsbTurTest> usbTur(&usb);
    Made<CdNoMediaTest> none(&ide);
    Made<CdUsbNoMediaTest> usbNone(&usb);
    const std::string installed = "Check for no media test fails, media is installed";
    for (bool disc : {true, false}) {
        SCOPED_TRACE(disc ? "disc" : "no disc");
        fixture.dvd().mediaPresent = disc;
        fixture.install();
        op.answers.assign(4, 1);  // Cancel any insert prompt
        EXPECT_EQ(tur.Fails(), disc ? "(no error)" : "Unit is not ready");
        EXPECT_EQ(usbTur.Fails(), disc ? "(no error)" : "Unit is not ready");
        EXPECT_EQ(none.Fails(), disc ? installed : "(no error)");
        EXPECT_EQ(usbNone.Fails(), disc ? installed : "(no error)");
    }
    // A tray cycle leaves a unit attention for the next command: the disc it put back is still a disc.
    fixture.dvd().mediaPresent = true;
    fixture.install();
    const std::function<std::string()> judged[] = {[&] { return none.Fails(); }, [&] { return usbNone.Fails(); }};
    for (const auto& judge : judged) {
        ASSERT_EQ(storageio::EjectCDROMTray(cdromPath), 0);
        ASSERT_EQ(storageio::CloseCDROMTray(cdromPath), 0);
        EXPECT_EQ(judge(), installed);
    }
    FixtureCdrom missing(storageiotest::missingPath, 0x58000);
    Made<CdNoMediaTest> unopened(&missing);
    EXPECT_EQ(unopened.Fails(), "Driver Open Failed in IdeCdromTestUnitReady");
}

// The host ends every question of a canceled run with an empty answer, which reads as OK or "retry":
// a run canceled at the insert or the full-disc question asks once and ends canceled.
TEST(OpticalTests, ARunCanceledAtAMediaQuestionAsksOnceAndEndsCanceled) {
    storageiotest::IoFixture fixture;
    FixtureCdrom ide(cdromPath, 0x58000);
    ScsiCdrom usb("usbcdrom0", cdromPath);
    Made<CdromTURTest> tur(&ide);
    Made<CdromUsbTurTest> usbTur(&usb);
    Made<CdWRCTest> wrc(&ide);
    const std::string full = "Media is full or bad! Do you want to replace and retry? (1)";
    const struct {
        const char* name;
        ::Test& test;
        bool disc;
        std::string question;
    } cases[] = {
        {"tur", tur, false, insertText},
        {"usbTur", usbTur, false, insertText},
        {"wrc without a disc", wrc, false, insertText},
        {"wrc with a full disc", wrc, true, full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rewritable(fixture, 0x0A);
        trackWithNwa(fixture, false, 0);
        fixture.dvd().mediaPresent = c.disc;
        fixture.install();
        operatorfixture::Operator op;
        op.type({""});
        op.onQuestion = [&] { c.test.Cancel(); };
        EXPECT_EQ(operatorfixture::outcomeOf(c.test), "canceled");
        EXPECT_EQ(op.questions, std::vector<std::string>{c.question});
    }
}

TEST(OpticalWriteReadCompare, WritesTheNextWritableAddressOfACdRw) {
    storageiotest::IoFixture fixture;
    rewritable(fixture, 0x0A);
    trackWithNwa(fixture, true, 5000);
    FixtureCdrom drive(cdromPath, 0x58000);
    operatorfixture::Operator op;
    Made<CdWRCTest> test(&drive);
    EXPECT_TRUE(test.Run());
    EXPECT_TRUE(op.questions.empty());
    std::vector<std::uint8_t> written = blockAt(5000);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 7), "VK ZUN ");
    EXPECT_EQ(written[31], '\n');
    // Page 05h as the drive keeps it now: write type 0, track mode 7, data block type 8.
    std::uint8_t page[512] = {};
    ASSERT_TRUE(storageio::MODESense(cdromPath, page, sizeof page, 0x05, false, 0));
    EXPECT_EQ(page[8] & 0x3F, 0x05);
    EXPECT_EQ(page[10], 0x00);
    EXPECT_EQ(page[11], 0x07);
    EXPECT_EQ(page[12], 0x08);
    if (dmidecode::installed("sdparm")) {
        // The same reply as sdparm reads it.
        testsupport::TempDir dir("wrcpage");
        const std::size_t length = 2u + (page[0] << 8 | page[1]);
        std::string hex;
        for (std::size_t i = 0; i < length && i < sizeof page; ++i) hex += formatString("%02x ", page[i]);
        std::ofstream(dir.file("page.hex")) << hex << "\n";
        const std::string out = dmidecode::runTool({"sdparm", "--inhex=" + dir.file("page.hex"), "--pdt=5", "-p", "wp"});
        for (const char* field : {"WR_T          0", "TST_W         0", "BUFE          0", "TRACK_M       7",
                                  "DBT           8", "MULTI_S       0"})
            EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;
    }

    // A read that brings back other bytes: the first difference is named.
    platform::StorageFault shortRead;
    shortRead.opcode = 0x28;
    shortRead.shortBytes = 0;
    fixture.dvd().faults = {shortRead};
    fixture.install();
    EXPECT_EQ(test.Fails(), "Compare of write and read buffers failed|Actual Data on the media : 0 ; Expected Data:86");
}

TEST(OpticalWriteReadCompare, AFullOrClosedDiscIsAskedForAgainUntilTheOperatorGivesUp) {
    storageiotest::IoFixture fixture;
    rewritable(fixture, 0x0A);
    trackWithNwa(fixture, false, 0);
    FixtureCdrom drive(cdromPath, 0x58000);
    operatorfixture::Operator op;
    op.answers = {0, 1};
    Made<CdWRCTest> test(&drive);
    EXPECT_EQ(test.Fails(), "Cannot get next writable address successfully");
    const std::string asked = "Media is full or bad! Do you want to replace and retry?";
    EXPECT_EQ(op.questions, (std::vector<std::string>{asked + " (1)", asked + " (2)"}));
    EXPECT_EQ(op.buttons[0],
              (std::vector<std::string>{"Yes, retry with new/erased media.", "No, go ahead and fail this test."}));

    // An unformatted DVD+RW is asked for at once; no disc or a pressed disc is no medium for the test.
    rewritable(fixture, 0x1A);
    discFormatted(fixture, 0);
    op.questions.clear();
    op.answers = {1};
    EXPECT_EQ(test.Fails(), "Cannot get next writable address successfully");
    EXPECT_EQ(op.questions, (std::vector<std::string>{asked + " (1)"}));
    fixture.dvd().configuration = {0, 0, 0, 4, 0, 0, 0, 0x10};
    fixture.install();
    EXPECT_EQ(test.Fails(), "Incorrect or missing media");
    fixture.dvd().mediaPresent = false;
    fixture.install();
    op.answers = {0, 1};
    EXPECT_EQ(test.Fails(), "Incorrect or missing media");
}

namespace {

// A formatted DVD+RW of 0x58000 blocks with a file system's anchor in its last block.
constexpr std::uint32_t lastDvdBlock = 0x57FFF;
const std::vector<std::uint8_t> dvdAnchor(2048, 0x5A);
void anchoredDvd(storageiotest::IoFixture& fixture) {
    rewritable(fixture, 0x1A);
    discFormatted(fixture, 3);
    ASSERT_TRUE(storageio::WriteOpticalDriveBlocks(cdromPath, dvdAnchor.data(), 2048, lastDvdBlock, 1));
}

}  // namespace

TEST(OpticalWriteReadCompare, TheLastBlockOfADvdPlusRwIsWrittenBackAndAFailedRestoreNamesIt) {
    storageiotest::IoFixture fixture;
    anchoredDvd(fixture);
    FixtureCdrom drive(cdromPath, 0x58000);
    operatorfixture::Operator op;
    Made<CdWRCTest> test(&drive);
    EXPECT_TRUE(test.Run());
    EXPECT_EQ(blockAt(lastDvdBlock), dvdAnchor);

    // The flush fails: the block cannot be put back, and the failure says which one.
    fixture.dvd().faults = {commandFault(0x35)};
    fixture.install();
    EXPECT_EQ(test.Fails(), "Could not restore block|LBA 360447");

    // The drive takes no write at all (a write-protected disc): the block was never changed, so the
    // failure is the write's, and the anchor is still there.
    fixture.dvd().faults = {commandFault(0x2A)};
    fixture.install();
    EXPECT_EQ(test.Fails(), "Multi-Media physical write command failed");
    fixture.dvd().faults.clear();
    fixture.install();
    EXPECT_EQ(blockAt(lastDvdBlock), dvdAnchor);

    // The drive's reads bring back less than the block with a good status: what was not read cannot be
    // put back, so nothing is written.
    for (const std::int64_t moved : {std::int64_t{0}, std::int64_t{1024}, std::int64_t{2047}}) {
        platform::StorageFault shortRead;
        shortRead.opcode = 0x28;
        shortRead.shortBytes = moved;
        fixture.dvd().faults = {shortRead};
        fixture.install();
        EXPECT_EQ(test.Fails(), "Multi-Media physical read command failed") << moved;
        fixture.dvd().faults.clear();
        fixture.install();
        EXPECT_EQ(blockAt(lastDvdBlock), dvdAnchor) << moved;
    }
}

namespace {

// What a host killed between a run's pattern write and its restore leaves: the pattern over the block, and
// the block kept in the write directory under the drive's name.
std::string keptFile() { return platform::joinPath(platform::currentWriteDirectory(), "diskbench.cdwrc.CDROM0"); }

std::vector<std::uint8_t> stampedBlock() {
    std::vector<std::uint8_t> block(2048, 0xC3);
    std::memcpy(block.data(), "VK ZUN Mon Jan  4 03:00:00 2027\n", 32);
    return block;
}

void leaveKilledRun(std::uint32_t keptLba, const std::vector<std::uint8_t>& onDisc) {
    ASSERT_TRUE(storageio::WriteOpticalDriveBlocks(cdromPath, onDisc.data(), 2048, lastDvdBlock, 1));
    std::string kept(4, '\0');
    for (int i = 0; i < 4; ++i) kept[i] = static_cast<char>(keptLba >> (24 - 8 * i));
    kept.append(dvdAnchor.begin(), dvdAnchor.end());
    ASSERT_TRUE(platform::writeFileAtomic(keptFile(), kept));
}

}  // namespace

TEST(OpticalWriteReadCompare, TheBlockAKilledRunKeptIsPutBackUnderItsPattern) {
    storageiotest::IoFixture fixture;
    anchoredDvd(fixture);
    FixtureCdrom drive(cdromPath, 0x58000);
    operatorfixture::Operator op;
    Made<CdWRCTest> test(&drive);
    platform::removeFile(keptFile());
    // A run that ends by itself keeps nothing.
    EXPECT_TRUE(test.Run());
    EXPECT_FALSE(platform::fileExists(keptFile()));

    ASSERT_NO_FATAL_FAILURE(leaveKilledRun(lastDvdBlock, stampedBlock()));
    EXPECT_TRUE(test.Run());
    EXPECT_EQ(blockAt(lastDvdBlock), dvdAnchor);
    EXPECT_FALSE(platform::fileExists(keptFile()));

    // A kept block of another address, or one for a block the disc holds no pattern in (another disc),
    // is not written.
    const std::vector<std::uint8_t> other(2048, 0x11);
    const struct {
        std::uint32_t keptLba;
        std::vector<std::uint8_t> onDisc;
    } untaken[] = {{lastDvdBlock - 1, stampedBlock()}, {lastDvdBlock, other}};
    for (const auto& c : untaken) {
        ASSERT_NO_FATAL_FAILURE(leaveKilledRun(c.keptLba, c.onDisc));
        EXPECT_TRUE(test.Run());
        EXPECT_EQ(blockAt(lastDvdBlock), c.onDisc) << c.keptLba;
        EXPECT_FALSE(platform::fileExists(keptFile()));
    }
}

// Two runs on one drive at once: the second would save the first one's pattern as the block's data
// and put that back, leaving the pattern on the disc. A run holds its drive across processes, and one
// that finds it held writes nothing.
TEST(OpticalWriteReadCompare, ARunFindingItsDriveHeldElsewhereWritesNothing) {
    storageiotest::IoFixture fixture;
    anchoredDvd(fixture);
    FixtureCdrom drive(cdromPath, 0x58000);
    operatorfixture::Operator op;
    Made<CdWRCTest> test(&drive);
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &drive));
    XmlObject command("<runTest device=\"cdrom0\" test=\"cdWriteReadCompareTest\" retries=\"0\"/>");
    XmlObject result(test.Test::Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "failed");
    const XmlObject* error = result.selectNode("error");
    ASSERT_NE(error, nullptr) << result.toString();
    EXPECT_EQ(error->getAttribute("caption"), "Device in use");
    EXPECT_EQ(blockAt(lastDvdBlock), dvdAnchor);
}

TEST(OpticalWriteReadCompare, TheWriteParametersAreSentNoLongerThanTheDriveSentThem) {
    storageiotest::IoFixture fixture;
    rewritable(fixture, 0x0A);
    const std::vector<std::uint8_t> before = fixture.dvd().modePages[0x05];
    const struct {
        std::int64_t sent;
        const char* caption;
    } cases[] = {
        {12, "Optical Drive WRC Test MODE SENSE cmd failed"},  // the page's bytes are not all there
        {40, "Optical Drive WRC Test MODE SELECT cmd failed"},  // the page is cut: the drive refuses it
    };
    for (const auto& c : cases) {
        platform::StorageFault cut;
        cut.opcode = 0x5A;
        cut.shortBytes = c.sent;
        fixture.dvd().faults = {cut};
        fixture.install();
        EXPECT_EQ(captionOf([] { CdWRCTest::SetWriteParametersPage(cdromPath); }), c.caption) << c.sent;
        fixture.dvd().faults.clear();
        fixture.install();
        std::uint8_t page[512] = {};
        ASSERT_TRUE(storageio::MODESense(cdromPath, page, sizeof page, 0x05, false, 0));
        EXPECT_EQ(std::vector<std::uint8_t>(page + 8, page + 8 + before.size()), before) << c.sent;
    }
}

TEST(OpticalTrayTests, TheTrayQuestionsAndTheRemovalCheck) {
    storageiotest::IoFixture fixture;
    FixtureCdrom drive(cdromPath, 0x58000);
    operatorfixture::Operator op;
    Made<TrayTest> tray(&drive);
    const struct {
        std::vector<int> answers;
        const char* outcome;
    } trayCases[] = {
        {{0, 0}, "(no error)"},
        {{1}, "Cancel| [User pressed CANCEL instead of OK]"},
        {{0, 1}, "Tray could not be ejected| [User pressed NO instead of OK]"},
    };
    for (const auto& c : trayCases) {
        op.questions.clear();
        op.answers = c.answers;
        tray.SetRetries(3);
        EXPECT_EQ(tray.Fails(), c.outcome);
        EXPECT_EQ(op.questions.front(), "Remove the media from the drive and press OK");
        // Only a Cancel takes the run's further tries.
        EXPECT_EQ(tray.GetRetries(), c.answers[0] == 1 ? 0 : 3);
    }
    FixtureCdrom missing(storageiotest::missingPath, 0x58000);
    Made<TrayTest> unopened(&missing);
    EXPECT_EQ(unopened.Fails(), "Tray could not be ejected| [EjectCDROMTray could not get valid handle]");

    // The removal check: only OK goes on; with the check on, a disc still in fails it.
    IdeCdrom real("cdrom", false);
    real.SetDrivePath(cdromPath);
    Made<CDRemoveVerificationTest> removal(&real);
    op.questions.clear();
    op.answers = {1};
    EXPECT_FALSE(removal.Run());
    removal.FailIfMdia.SetValue("1");
    op.answers = {0};
    EXPECT_EQ(removal.Fails(), "Optical media change not detected");
    op.answers = {0};
    op.onQuestion = [] {
        std::string error;
        platform::changeStorageMedium(cdromPath, platform::MediumChange::Remove, error);
    };
    EXPECT_EQ(removal.Fails(), "(no error)");
    // Canceled at the question, whose empty answer reads as OK: the tray is closed again and the run
    // stops unjudged, not failed for the disc nobody took out.
    std::string error;
    platform::changeStorageMedium(cdromPath, platform::MediumChange::Insert, error);
    op.answers.clear();
    op.unscripted = "";
    op.questions.clear();
    op.onQuestion = [&] { removal.Cancel(); };
    bool passed = true;
    EXPECT_EQ(captionOf([&] { passed = removal.Run(); }), "(no error)");
    EXPECT_FALSE(passed);
    EXPECT_EQ(op.questions.size(), 1u);
    op.onQuestion = nullptr;
    XmlObject entry(removal.ToXml());
    const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
    ASSERT_NE(retries, nullptr);
    EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
}

namespace {

// The board's DVD drive as the tray test and the removal test reach it.
struct TrayDrives {
    storageiotest::IoFixture fixture;
    FixtureCdrom drive{cdromPath, 0x58000};
    IdeCdrom removable{"cdrom", false};
    operatorfixture::Operator op;
    Made<TrayTest> tray{&drive};
    Made<CDRemoveVerificationTest> removal{&removable};
    TrayDrives() { removable.SetDrivePath(cdromPath); }
};

}  // namespace

// The tray a run opens is noted while it may stay open, and every ending of the run drops the note (the
// operator's Cancel leaves the tray open, as the test always has): a host killed at a question leaves it,
// and the drive's put-back, its next identification's, closes that tray once.
TEST(OpticalTrayTests, TheOpenedTrayIsNotedUntilTheRunIsDoneAndAKilledRunsIsClosed) {
    TrayDrives d;
    const std::string kept = keptStateFile("diskbench.tray.", cdromPath);
    std::string text;
    const struct {
        const char* what;
        ::Test& test;
        std::vector<int> answers;
        bool leftOpen;
    } cases[] = {{"the tray test", d.tray, {0, 0}, false},
                 {"the tray test's Cancel", d.tray, {1}, true},
                 {"the removal test", d.removal, {0}, false},
                 {"the removal test unanswered", d.removal, {1}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool noted = false;
        d.op.questions.clear();
        d.op.answers = c.answers;
        d.op.onQuestion = [&] {
            if (d.op.questions.size() == 1) noted = readKeptState(kept, text);
        };
        XmlObject command("<runTest retries='0'/>");
        c.test.Run(command);
        EXPECT_TRUE(noted);
        EXPECT_FALSE(readKeptState(kept, text));
        EXPECT_EQ(platform::sim::heldMedium(d.fixture.dvd()).ejected, c.leftOpen);
        EXPECT_FALSE(optical::CloseLeftTray(cdromPath));
        EXPECT_EQ(platform::sim::heldMedium(d.fixture.dvd()).ejected, c.leftOpen);
    }
    // A drive that refuses the load after the operator's OK keeps the open tray noted for its next
    // identification, whose close, once the drive takes it, drops the note.
    for (::Test* test : {static_cast<::Test*>(&d.tray), static_cast<::Test*>(&d.removal)}) {
        platform::StorageFault refusedLoad;
        refusedLoad.kind = platform::StorageFault::Kind::Control;
        refusedLoad.control = storage::ioctlStorageLoadMedia;
        refusedLoad.error = storage::errorIoDevice;
        d.fixture.dvd().faults = {refusedLoad};
        d.fixture.install();
        d.op.questions.clear();
        d.op.answers = {0, 0};
        d.op.onQuestion = nullptr;
        XmlObject command("<runTest retries='0'/>");
        test->Run(command);
        EXPECT_TRUE(platform::sim::heldMedium(d.fixture.dvd()).ejected) << test->GetName();
        EXPECT_TRUE(readKeptState(kept, text)) << test->GetName();
        EXPECT_FALSE(optical::CloseLeftTray(cdromPath)) << test->GetName();
        EXPECT_TRUE(readKeptState(kept, text)) << test->GetName();
        d.fixture.dvd().faults.clear();
        d.fixture.install();
        EXPECT_TRUE(optical::CloseLeftTray(cdromPath)) << test->GetName();
        EXPECT_FALSE(readKeptState(kept, text)) << test->GetName();
    }
    d.op.onQuestion = nullptr;
    EXPECT_EQ(storageio::EjectCDROMTray(cdromPath), 0);
    ASSERT_TRUE(keepState(kept, "open\n"));
    EXPECT_TRUE(optical::CloseLeftTray(cdromPath));
    EXPECT_FALSE(platform::sim::heldMedium(d.fixture.dvd()).ejected);
    EXPECT_FALSE(readKeptState(kept, text));
}

// Two tray runs on one drive at once, in two jobs: the second would open and close the tray under the
// first one's question (its operator taking the disc out of a tray that shuts). A run holds its drive
// across processes, and one that finds it held moves nothing and asks nothing.
TEST(OpticalTrayTests, ARunFindingItsDriveHeldElsewhereMovesNoTray) {
    TrayDrives d;
    d.op.answers = {0, 0};
    const struct {
        const char* what;
        ::Test& test;
        const char* name;
    } cases[] = {{"the tray test", d.tray, "trayTest"}, {"the removal test", d.removal, "cdRemoveTest"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceHold other;
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, c.test.GetDevice()));
        XmlObject command(formatString("<runTest device=\"cdrom0\" test=\"%s\" retries=\"0\"/>", c.name));
        XmlObject result(c.test.Run(command));
        EXPECT_EQ(result.getAttribute("currentState"), "failed");
        const XmlObject* error = result.selectNode("error");
        ASSERT_NE(error, nullptr) << result.toString();
        EXPECT_EQ(error->getAttribute("caption"), "Device in use");
        EXPECT_TRUE(d.op.questions.empty());
        EXPECT_FALSE(platform::sim::heldMedium(d.fixture.dvd()).ejected);
    }
}

TEST(OpticalTests, AHostDriveIsNeitherBlinkedNorMovedNorWrittenNorPlayed) {
    storageiotest::IoFixture fixture;
    fixture.tree->host = true;
    fixture.install();
    FixtureCdrom drive(cdromPath, 0x58000);
    ScsiCdrom scsi("cdrom0", cdromPath);
    operatorfixture::Operator op;
    const std::string refused = "The test is not run on a host drive";
    Made<CdLedTest> led(&drive);
    Made<ScsiCdLedTest> scsiLed(&scsi);
    Made<CdWRCTest> wrc(&drive);
    Made<TrayTest> tray(&drive);
    Made<CDRemoveVerificationTest> removal(&drive);
    Made<CdAudioCableTest> cable(&drive);
    for (std::string outcome :
         {led.Fails(), scsiLed.Fails(), wrc.Fails(), tray.Fails(), removal.Fails(), cable.Fails()})
        EXPECT_EQ(outcome.substr(0, outcome.find('|')), refused);
    EXPECT_TRUE(op.questions.empty());
}

// The DMA-mode verdict on the drive's IDENTIFY PACKET words 63 and 88, beside hdparm's reading of the same
// bytes: a starred (selected) mode passes, listed modes without a star fail, no modes at all are "not
// reported".
TEST(OpticalDmaModeTest, WordsSixtyThreeAndEightyEightBesideHdparm) {
    const struct {
        std::uint16_t word63, word88;
        const char* outcome;
    } cases[] = {
        {0x0407, 0x203F, "(no error)"},  // multiword 2 and Ultra 5 selected
        {0x0007, 0x203F, "(no error)"},  // Ultra DMA only
        {0x0407, 0x003F, "(no error)"},  // Ultra supported, only multiword selected
        {0x0007, 0x0007, "Optical drive Ultra-DMA/DMA interrupt test failed."},  // PIO
        {0x0000, 0x0007, "Optical drive Ultra-DMA/DMA interrupt test failed."},
        {0x0000, 0x0000, "Optical drive Ultra-DMA/DMA interrupt information not reported."},
    };
    const bool hdparm = dmidecode::installed("hdparm");
    storageiotest::AtaIoFixture f;
    g_opticalDriveCount = 0;
    testsupport::TempDir dir("cdinttest");
    for (const auto& c : cases) {
        SCOPED_TRACE(formatString("word 63 %04x, word 88 %04x", c.word63, c.word88));
        const auto id = atadrive::buildFromXml(formatString(
            "<ataDrives><identify blob='dvd' model='OSTREL DVD-RW DW-16' serial='D0002' firmware='1.B0' "
            "packet='yes'><word index='63' value='%u'/><word index='88' value='%u'/></identify></ataDrives>",
            c.word63, c.word88)).at("dvd");
        f.ataDvd->identify = id;
        IdeCdrom drive("cdrom1");
        drive.SetDrivePath(cdromPath);
        XmlObject element("<device/>");
        drive.DoID(element, false);
        Made<CdIntTest> test(&drive);
        EXPECT_EQ(test.Fails(), c.outcome);
        if (!hdparm) continue;
        std::ofstream(dir.file("id.txt")) << atadrive::hdparmText(id);
        const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.file("id.txt") + "'"});
        const std::size_t at = out.find("DMA:");
        const std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
        const bool listed = line.find("dma") != std::string::npos;
        const bool starred = line.find("*mdma") != std::string::npos || line.find("*udma") != std::string::npos;
        const char* asHdparmReads = starred  ? "(no error)"
                                    : listed ? "Optical drive Ultra-DMA/DMA interrupt test failed."
                                             : "Optical drive Ultra-DMA/DMA interrupt information not reported.";
        EXPECT_EQ(test.Fails(), asHdparmReads) << out;
    }
}
