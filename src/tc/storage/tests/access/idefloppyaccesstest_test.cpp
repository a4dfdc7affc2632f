/*
 * Runs the diskette access test against a simulated machine and a fixture drive, with a scripted
 * operator in place of a person at the prompts. The first test checks which question each diskette
 * state and mode leads to and how the run then ends, the second that a cancel during the question
 * stops the run before any access. The last one looks at the catalog entry and the clone without
 * running anything.
 */
#include "tc/storage/tests/access/idefloppyaccesstest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"

using blockdevicetest::FixtureDrive;

namespace {

// The diskette drive as the simulated machine and the test see it: a diskette in or not, protected or not.
struct DisketteRig {
    storageiotest::IoFixture fixture;
    // 2880 blocks of 512 bytes make 1,474,560 bytes, the size of a 1.44 MB diskette.
    FixtureDrive drive{"IdeFloppy", storageiotest::floppyPath, 2880, 512, "Diskette"};
    // The state is set on both sides because DoRun asks both: readiness comes from the drive
    // object, write protection from the simulated machine through the drive's path. If the two
    // disagreed, a case could reach the wrong prompt.
    DisketteRig(bool diskette, bool writeProtected) {
        fixture.floppy().writeProtected = writeProtected;
        fixture.floppy().mediaPresent = diskette;
        fixture.install();
        drive.path = storageiotest::floppyPath;
        drive.ready = diskette;
    }
};

}  // namespace

// Which prompt comes before the access run, by diskette state and mode; then the run's own check.
TEST(IdeFloppyAccessTest, AsksForTheRightDisketteThenRuns) {
    struct Case {
        const char* what;
        const char* name;
        const char* order;
        const char* mode;
        bool diskette, writeProtected;
        // The whole list expected, in order; an empty one means the run must not ask at all.
        std::vector<std::string> questions;
        const char* state;
        // Caption of the expected error, empty when the result must carry none.
        const char* error;
    } cases[] = {
        {"reading without a diskette", "SeqReadTest", "SEQUENTIAL", "READ", false, false,
         {"Insert Floppy and click [OK]"}, "failed", "Media not present in drive"},
        {"writing without a diskette", "SeqRwrcTest", "SEQUENTIAL", "RWRC", false, false,
         {"Insert a floppy that is not write-protected and click [OK]"}, "failed", "Media not present in drive"},
        // The diskette stays protected: the first write fails as an access error.
        {"writing on a protected diskette", "SeqRwrcTest", "SEQUENTIAL", "RWRC", true, true,
         {"Unwrite protect the floppy and click [OK]"}, "failed", "Could not write block"},
        {"writing on a writable diskette", "BflyRwrcTest", "BUTTERFLY", "RWRC", true, false, {}, "passed", ""},
        {"reading a protected diskette", "RandReadTest", "RANDOM", "READ", true, true, {}, "passed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisketteRig rig(c.diskette, c.writeProtected);
        IdeFloppyAccessTest test(c.name, &rig.drive, c.order, c.mode, "", "");
        // Has to be in place before Run, as it takes the prompts and records their questions and
        // buttons.
        operatorfixture::Operator op;
        XmlObject command("<runTest retries='0' blockCount='100' BlocksPerAccess='50' SkipFactor='0'/>");
        XmlObject result(test.Run(command));
        EXPECT_EQ(op.questions, c.questions);
        for (const auto& buttons : op.buttons) EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(result.getAttribute("currentState"), c.state) << result.toString();
        const XmlObject* error = result.selectNode("error");
        // A missing error node reads as an empty caption, which is what the passing cases expect.
        EXPECT_EQ(error ? error->getAttribute("caption") : std::string(), c.error);
    }
}

// Canceled at the question, the run ends canceled, unjudged: the question's empty answer read as OK and
// the access test failed the run for the diskette that was never inserted.
TEST(IdeFloppyAccessTest, ACancelAtTheQuestionEndsTheRunUnjudged) {
    struct Case {
        const char* what;
        const char* mode;
        bool diskette;
    } cases[] = {{"reading without a diskette", "READ", false},
                 {"writing without a diskette", "RWRC", false},
                 {"writing on a protected diskette", "RWRC", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The diskette flag also serves as the protection flag: a diskette that is present must be
        // protected, or the writing case would ask nothing and the cancel below would not happen.
        DisketteRig rig(c.diskette, c.diskette);
        IdeFloppyAccessTest test("t", &rig.drive, "SEQUENTIAL", c.mode, "", "");
        operatorfixture::Operator op;
        // The cancel arrives while DoRun is still inside the prompt, so its check right after the
        // prompt is the one under test.
        op.onQuestion = [&] { test.Cancel(); };
        XmlObject command("<runTest retries='0' blockCount='100' BlocksPerAccess='50' SkipFactor='0'/>");
        XmlObject result(test.Run(command));
        EXPECT_EQ(op.questions.size(), 1u);
        EXPECT_EQ(result.getAttribute("currentState"), "canceled") << result.toString();
        EXPECT_EQ(result.selectNode("error"), nullptr) << result.toString();
        // No access at all shows that the run stopped before the access test's body touched the
        // drive.
        EXPECT_TRUE(rig.drive.accesses.empty());
    }
}

TEST(IdeFloppyAccessTest, FlagsAndParametersOfAFixedDisk) {
    FixtureDrive drive("IdeFloppy", storageiotest::floppyPath, 2880, 512, "Diskette");
    IdeFloppyAccessTest test("SeqReadTest", &drive, "SEQUENTIAL", "READ", "Sequential Read Test", "");
    // Nothing is run here, so no simulated machine is installed; the entry is built from the test
    // object alone.
    test.ResetParameters();
    XmlObject entry(test.ToXml());
    EXPECT_EQ(entry.getAttribute("interactive"), "1");
    EXPECT_EQ(entry.getAttribute("requiresMedia"), "1");
    // The constructor of the diskette test sets only the two flags checked above; this flag and
    // the parameters below come with the access test it derives from.
    EXPECT_EQ(entry.getAttribute("quick"), "1");
    EXPECT_NE(entry.selectNode("parameter", "@name='MaxHardErrors'"), nullptr);
    EXPECT_NE(entry.selectNode("parameter", "@name='SelectiveMode'"), nullptr);
    EXPECT_TRUE(test.LocksDevice());
    std::unique_ptr<Persistent> copy(test.Clone());
    // Cloned through the base pointer, the copy must still be the diskette test, or it would lose
    // the prompts.
    EXPECT_STREQ(copy->GetClassName(), "IdeFloppyAccessTest");
}
