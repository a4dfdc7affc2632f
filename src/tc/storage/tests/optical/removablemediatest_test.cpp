/*
 * Runs the media steps against a simulated optical drive and a scripted operator, whose recorded
 * questions show how often and in what words the steps ask. The code table is tested on its own,
 * then the behavior outside the factory, then the factory behavior in a process with its own
 * configuration. Within a test the steps build on each other: recorded questions pile up until
 * they are cleared, and a change to the simulated disc is followed by a new install of the
 * fixture.
 */
#include "tc/storage/tests/optical/removablemediatest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

using blockdevicetest::FixtureCdrom;
using blockdevicetest::FixtureDrive;

namespace {

// Adds a constructor that needs only a device and marks the test interactive. ParameterNames
// resets the parameters before listing them, so calling it also prepares them for the steps that
// follow.
class MediaTest : public RemovableMediaTest {
public:
    using RemovableMediaTest::RemovableMediaTest;
    MediaTest(Device* device) : RemovableMediaTest("mediaTest", device) { interactive = true; }
    std::vector<std::string> ParameterNames() {
        ResetParameters();
        std::vector<std::string> names;
        for (const Parameter* parameter : GetParameters().Items()) names.push_back(parameter->GetName());
        return names;
    }
};

FixtureCdrom opticalDrive() { return FixtureCdrom(storageiotest::cdromPath, 0x58000); }

// Has to equal the text PrepareMedia joins together, including the space before the line break.
const std::string insertText =
    "Insert non-blank media in the drive, allow the drive to settle, and press OK. \nPress cancel button to fail this "
    "test.";

}  // namespace

// Each code is tried against eleven profiles, and those accepted are collected in the order tried,
// so the expected lists must keep that order. The profiles include values outside both groups and
// 0xEEEE, which stands for no disc; an empty or unknown code must accept none of them.
TEST(RemovableMediaTest, MediaCodesAcceptTheirProfileGroups) {
    const struct {
        const char* code;
        std::vector<uint32_t> accepted;
    } cases[] = {
        {"M_Tarabin", {0x08, 0x09, 0x0A, 0x10, 0x11, 0x1A}},
        {"M_Tarabin_CD", {0x08, 0x09, 0x0A}},
        {"M_CDminusRW", {0x08, 0x09, 0x0A}},
        {"M_Tarabin_DVD", {0x10, 0x11, 0x1A}},
        {"M_DVDplusRW", {0x10, 0x11, 0x1A}},
        {"", {}},
        {"M_BluRay", {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> accepted;
        for (uint32_t profile : {0x00u, 0x02u, 0x08u, 0x09u, 0x0Au, 0x10u, 0x11u, 0x12u, 0x1Au, 0x40u, 0xEEEEu})
            if (mediaCodeAccepts(c.code, profile)) accepted.push_back(profile);
        EXPECT_EQ(accepted, c.accepted) << c.code;
    }
}

TEST(RemovableMediaTest, OutsideTheFactoryOnlyTheDriveAndTheOperatorDecide) {
    storageiotest::IoFixture fixture;
    FixtureCdrom drive = opticalDrive();
    MediaTest test(&drive);
    operatorfixture::Operator op;
    EXPECT_TRUE(test.ParameterNames().empty());
    EXPECT_TRUE(test.PrepareMedia());
    // RemoveMedia was never set up here, so the call returns before asking, which the empty
    // question list confirms.
    test.PromptRemoveMedia();
    EXPECT_TRUE(op.questions.empty());
    XmlObject command("<runTest/>");
    try {
        // The qualified name calls the base version directly, even if MediaTest should gain a
        // DoRun of its own.
        test.RemovableMediaTest::DoRun(command);
        FAIL();
    } catch (const ZunError& error) {
        EXPECT_EQ(error.caption, "This test should not be called directly");
    }
    // No disc: OK asks again, Cancel ends with false.
    fixture.dvd().mediaPresent = false;
    fixture.install();
    // The drive never becomes ready, so the answers are used up one per round: OK, OK, then
    // Cancel, which makes three identical questions and a false result.
    op.answers = {0, 0, 1};
    EXPECT_FALSE(test.PrepareMedia());
    EXPECT_EQ(op.questions, std::vector<std::string>(3, insertText));
    // The button order matters, because the code treats index 0 as OK and anything else as a
    // refusal.
    EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"OK", "Cancel"}));
    // A device that is no optical drive has no path to open.
    FixtureDrive floppy("IdeFloppy", storageiotest::floppyPath, 2880, 512, "Diskette");
    MediaTest other(&floppy);
    try {
        // The failure has to come from the ready request itself; FAIL catches a run that returns
        // normally.
        other.PrepareMedia();
        FAIL();
    } catch (const ZunError& error) {
        EXPECT_EQ(error.caption, "Driver Open Failed in IdeCdromTestUnitReady");
    }
}

TEST(RemovableMediaTest, InTheFactoryTheDiscTypeAndItsRemoval) {
    auto body = [](const std::string&) {
        storageiotest::IoFixture fixture;
        FixtureCdrom drive = opticalDrive();
        MediaTest test(&drive);
        operatorfixture::Operator op;
        EXPECT_EQ(test.ParameterNames(),
                  (std::vector<std::string>{"VerifyMediaType", "TypeOfMedia", "RemoveMedia", "manfprmt", "SecondsToWait"}));
        // One option for each row of the media code table, so this number changes with the table.
        EXPECT_EQ(test.TypeOfMedia.GetOptions().size(), 5u);
        for (Parameter* parameter : test.GetParameters().Items()) parameter->SetValue("");
        // The simulated drive answers no profile: read as a CD-ROM.
        std::string log;
        log = testsupport::debugOutputOf([&] { EXPECT_TRUE(test.PrepareMedia()); });
        // Profile 08 is in the CD group that M_Tarabin_CD accepts, so the first look succeeds and
        // no question is asked.
        EXPECT_NE(log.find("mediaInDrive 08, expectedTypeOfMedia = M_Tarabin_CD\n"), std::string::npos) << log;
        EXPECT_TRUE(op.questions.empty());

        // A DVD-ROM disc (current profile 10h): a DVD+RW is accepted, a CD is asked for once, then refused.
        fixture.dvd().configuration = {0, 0, 0, 4, 0, 0, 0x00, 0x10};
        fixture.install();
        test.TypeOfMedia.SetValue("M_DVDplusRW");
        EXPECT_TRUE(test.PrepareMedia());
        // Profile 10h is not in the CD group, and the disc stays the same after the prompt, so the
        // second look fails too. The single recorded question also shows that the accepted DVD+RW
        // check before it asked nothing.
        test.TypeOfMedia.SetValue("M_CDminusRW");
        try {
            test.PrepareMedia();
            FAIL();
        } catch (const ZunError& error) {
            EXPECT_EQ(error.caption, "Incorrect or missing media");
        }
        EXPECT_EQ(op.questions, (std::vector<std::string>{"Insert writable CD-RW media with available space in the "
                                                          "drive, allow the drive to settle, and press OK."}));

        // Not checked: true without a drive at all.
        MediaTest unchecked(nullptr);
        // The reset comes first because it initializes the parameter that the next line switches
        // off. PrepareMedia then returns before any access to the null device.
        unchecked.ResetParameters();
        unchecked.VerifyMediaType.SetValue("0");
        EXPECT_TRUE(unchecked.PrepareMedia());

        // The removal prompt comes again while the disc is still in, until Cancel.
        op.questions.clear();
        // OK with the disc still in brings the prompt back, and Cancel then ends the loop although
        // the drive is still ready: two questions.
        op.answers = {0, 1};
        test.RemoveMedia.SetValue("1");
        test.manfprmt.SetValue("Take the disc out");
        test.PromptRemoveMedia();
        EXPECT_EQ(op.questions, (std::vector<std::string>{"Take the disc out", "Take the disc out"}));

        // A run canceled at the removal prompt gets the first button back: it asks no more, disc or not.
        op.questions.clear();
        op.answers.clear();
        // Cancels the run while the question is open. The disc is still in, so it is the
        // cancellation check that has to end the loop after one question.
        op.onQuestion = [&] { test.Cancel(); };
        test.PromptRemoveMedia();
        EXPECT_EQ(op.questions, (std::vector<std::string>{"Take the disc out"}));
    };
    // The configuration with the factory element is what puts the body on the factory branches;
    // the separate process keeps it apart from the tests that run outside the factory.
    storagetest::inFreshProcess("<diagConfig><factory/></diagConfig>", body);
}
