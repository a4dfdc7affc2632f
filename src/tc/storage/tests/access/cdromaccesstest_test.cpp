/*
 * Exercises the optical drive's access test against a simulated DVD drive, with a scripted
 * operator answering the prompts. The main path is an outer run that starts one inner access run
 * and saves its result to result.xml, so the tests compare the outer result, the drive's recorded
 * accesses and the saved file. Failure, blocking, cancellation, streaming and the catalog entry
 * have cases of their own. A last test has xmllint parse the catalog entries of several kinds of
 * drive.
 */
#include "tc/storage/tests/access/cdromaccesstest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/opticalcommands.h"
#include "tc/storage/tests/access/accesstest.h"
#include "tc/storage/tests/access/idefloppyaccesstest.h"
#include "tc/storage/tests/access/zipaccesstest.h"
#include "testsupport.h"

using blockdevicetest::Access;
using blockdevicetest::FixtureCdrom;
using blockdevicetest::FixtureDrive;

namespace {

// The simulated DVD drive as an ATA optical drive: its readiness is the drive's own answer.
struct OpticalDrive {
    // Declared before the owner, so the drive is destroyed first, while the simulated device still
    // exists.
    storageiotest::IoFixture fixture;
    // Does not own the drive. It points to the object held by the owner below, with the fixture's
    // own type.
    FixtureCdrom* drive = nullptr;
    std::unique_ptr<Device> owner;
    // The default is 360448 blocks, more than the 160000 the catalog offers, so the tests see that
    // limit and not the size of the disc.
    explicit OpticalDrive(uint64_t blocks = 0x58000) {
        auto* made = new FixtureCdrom(storageiotest::cdromPath, blocks);
        // Asks the simulated drive at the time of the call, so a disc removed later by
        // withoutDisc() is noticed.
        made->readiness = [] { return storageio::IdeCdromTestUnitReady(storageiotest::cdromPath, 3, nullptr); };
        drive = made;
        owner.reset(made);
    }
    void withoutDisc() {
        fixture.dvd().mediaPresent = false;
        fixture.install();
    }
};

// Keeps document order, so comparing two lists checks the order and any duplicates as well as the
// names.
std::vector<std::string> parameterNames(const XmlObject& entry) {
    std::vector<std::string> names;
    for (const XmlObject* parameter : entry.selectNodes("parameter")) names.push_back(parameter->getAttribute("name"));
    return names;
}

// Reads the path DoRun saves to. The next run that gets as far as saving replaces the file, so
// call this before starting another one.
XmlObject savedResult() {
    XmlObject saved;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_TRUE(saved.loadFromFile(joinPath(resolveWriteDirectory(), "result.xml")));
    return saved;
}

}  // namespace

TEST(CdromAccessTest, CatalogEntryHoldsTheAccessParametersOfAnOpticalDrive) {
    for (const char* order : {"SEQUENTIAL", "RANDOM"}) {
        SCOPED_TRACE(order);
        OpticalDrive optical;
        CdromAccessTest test("SeqReadTest", optical.drive, order, "READ", "Sequential Read Test",
                             "Read each block in the requested range in sequential order");
        XmlObject entry(test.ToXml());
        // Built like the inner test that CdromAccessTest makes, down to the last argument 2. The
        // captions can be empty since just the parameter names are compared.
        AccessTest access("SeqReadTest", optical.drive, order, "READ", "", "", 2);
        access.ResetParameters();
        std::vector<std::string> expected = parameterNames(XmlObject(access.Test::ToXml()));
        // The entry brings its own "retries" and drops the inner test's. A second copy, or a
        // missing one, would make the lists differ.
        EXPECT_EQ(parameterNames(entry), expected);
        EXPECT_EQ(expected.front(), "retries");
        // The optical drive's limits: 160000 blocks, a random range of 16000.
        const XmlObject* count = entry.selectNode("parameter", "@name='blockCount'");
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->getAttribute("max"), "160000");
        EXPECT_EQ(count->getAttribute("defaultValue"), std::string(order) == "RANDOM" ? "16000" : "160000");
        EXPECT_EQ(entry.getAttribute("interactive"), "1");
        EXPECT_EQ(entry.getAttribute("quick"), "1");
        EXPECT_EQ(entry.getAttribute("caption"), "Sequential Read Test");
    }
    OpticalDrive optical;
    // Being quick takes READ together with RANDOM or SEQUENTIAL, so a BUTTERFLY read is not.
    EXPECT_EQ(XmlObject(CdromAccessTest("t", optical.drive, "BUTTERFLY", "READ", "", "").ToXml()).getAttribute("quick"),
              "0");
}

TEST(CdromAccessTest, RunsTheAccessTestOnceAndKeepsItsResult) {
    OpticalDrive optical;
    CdromAccessTest test("SeqReadTest", optical.drive, "SEQUENTIAL", "READ", "Sequential Read Test", "");
    operatorfixture::Operator op;
    // The outer command allows three retries, but DoRun passes on a copy with retries set to 0.
    XmlObject command("<runTest retries='3' blockCount='512' SkipFactor='0'/>");
    XmlObject result(test.Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "passed");
    EXPECT_TRUE(op.questions.empty());
    // 512 blocks in steps of 128 make four reads, starting at 0, 128, 256 and 384. A second inner
    // run would add to the list.
    EXPECT_EQ(optical.drive->accesses, (std::vector<Access>{{0, 0, 128}, {0, 128, 128}, {0, 256, 128}, {0, 384, 128}}));
    XmlObject first = savedResult();
    // The file holds the inner run's own result document, including its output text.
    EXPECT_EQ(first.getName(), "testResult");
    EXPECT_EQ(first.getAttribute("currentState"), "passed");
    EXPECT_NE(first.toString().find("Block: 0-512 (512) @ 128"), std::string::npos) << first.toString();

    // No disc: the insert prompt is canceled, the access test asks again and fails, once.
    optical.withoutDisc();
    // Answer 1 is the second button, Cancel. One answer serves the outer test's prompt and one the
    // inner test's.
    op.answers = {1, 1};
    XmlObject once("<runTest retries='0' blockCount='512'/>");
    XmlObject failed(test.Run(once));
    EXPECT_EQ(failed.getAttribute("currentState"), "failed");
    const XmlObject* error = failed.selectNode("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getAttribute("caption"), "Media not present in drive");
    // The drive's description once, as any test's failure names it, though the inner run's named it too.
    EXPECT_EQ(error->getText(), optical.drive->GetDescription() + ", Unit not ready");
    // With an empty description the comparison above could not show a doubled prefix.
    EXPECT_FALSE(optical.drive->GetDescription().empty());
    // Stops the test on a wrong count, since the first entry of the buttons is indexed below.
    ASSERT_EQ(op.questions.size(), 2u);
    std::string insert =
        "Insert non-blank media in the drive, allow the drive to settle, and press OK. \nPress cancel button to fail "
        "this test.";
    EXPECT_EQ(op.questions, (std::vector<std::string>{insert, insert}));
    EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"OK", "Cancel"}));
    XmlObject second = savedResult();
    // DoRun saves the result before it throws, so a failed run replaces the passed one in the
    // file.
    EXPECT_EQ(second.getAttribute("currentState"), "failed");
}

// An empty drive lists its block numbers as 0 to 0, which sets no upper limit: the catalog's own
// defaults reach the insert prompt rather than being refused.
TEST(CdromAccessTest, AnEmptyDrivesCatalogDefaultsAreTakenAndTheDiscAskedFor) {
    OpticalDrive optical(0);
    optical.withoutDisc();
    CdromAccessTest test("SeqReadTest", optical.drive, "SEQUENTIAL", "READ", "Sequential Read Test", "");
    XmlObject entry(test.ToXml());
    const XmlObject* skip = entry.selectNode("parameter", "@name='SkipFactor'");
    ASSERT_NE(skip, nullptr) << entry.toString();
    EXPECT_EQ(skip->getAttribute("max"), "0");
    EXPECT_EQ(skip->getAttribute("defaultValue"), "250");
    operatorfixture::Operator op;
    op.answers = {1, 1};
    // Sends the catalog default of 250 although the listed maximum is 0.
    XmlObject command("<runTest retries='0' SkipFactor='250'/>");
    XmlObject result(test.Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "failed");
    const XmlObject* error = result.selectNode("error");
    ASSERT_NE(error, nullptr) << result.toString();
    // This caption shows that the run got as far as the missing disc. A refused parameter would
    // have ended it with another error.
    EXPECT_EQ(error->getAttribute("caption"), "Media not present in drive") << result.toString();
    EXPECT_FALSE(op.questions.empty());
}

TEST(CdromAccessTest, ABlockedInnerRunFailsAndACancelStopsIt) {
    {
        SCOPED_TRACE("another test holds the drive");
        OpticalDrive optical;
        CdromAccessTest test("SeqReadTest", optical.drive, "SEQUENTIAL", "READ", "", "");
        operatorfixture::Operator op;
        optical.drive->SetBusy(true);
        XmlObject command("<runTest blockCount='512'/>");
        try {
            // DoRun is called directly because Run on a busy drive ends as blocked, as the inner
            // run does here, and the outer DoRun would not be reached.
            test.DoRun(command);
            FAIL() << "a blocked run passed";
        } catch (const ZunError& error) {
            EXPECT_EQ(error.caption, "Device is busy");
        }
        EXPECT_TRUE(optical.drive->accesses.empty());
        // The blocked result is saved before the error is thrown.
        EXPECT_EQ(savedResult().getAttribute("currentState"), "blocked");
    }
    {
        SCOPED_TRACE("the operator cancels the outer test");
        OpticalDrive optical;
        CdromAccessTest test("SeqReadTest", optical.drive, "SEQUENTIAL", "READ", "", "");
        operatorfixture::Operator op;
        // Cancels the outer test from within the first read. The inner test learns of it through
        // StopRequested, which checks the outer test and cancels itself.
        optical.drive->afterAccess = [&](const Access&, uint8_t*) { test.Cancel(); };
        XmlObject command("<runTest blockCount='5120' SkipFactor='0'/>");
        XmlObject result(test.Run(command));
        EXPECT_EQ(result.getAttribute("currentState"), "canceled");
        // In reads of 128 blocks, 5120 blocks would take 40 accesses, so a single one shows that
        // the cancel took effect at once.
        EXPECT_EQ(optical.drive->accesses.size(), 1u);
        EXPECT_EQ(savedResult().getAttribute("currentState"), "canceled");
    }
}

TEST(CdromAccessTest, StreamKeepsOrderAndModeButNotTheName) {
    storageiotest::IoFixture fixture;
    auto* drive = new FixtureDrive("FixtureDrive", storageiotest::cdromPath, 0x58000, 2048, "cdrom");
    std::unique_ptr<Device> original(drive);
    auto* test = new CdromAccessTest("RandReadTest", drive, "RANDOM", "READ", "Random Read Test", "");
    drive->AddTest(test);
    optstream out;
    // The test travels inside its drive, as the stream is written from the drive's pointer, and is
    // then looked up in the restored drive.
    out.writeObjectPointer(drive);
    iptstream in(out.buffer(), iptstream::memory);
    FixtureDrive* back = nullptr;
    in.readObjectPointer(back);
    ASSERT_NE(back, nullptr);
    std::unique_ptr<FixtureDrive> owner(back);
    auto* restored = dynamic_cast<CdromAccessTest*>(back->FindTest("RandReadTest"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->AccessOrderText, "RANDOM");
    EXPECT_EQ(restored->AccessModeText, "READ");
    // FindTest still finds the test by name, because that name belongs to the base part.
    // AccessTestName is not written to the stream and stays empty.
    EXPECT_EQ(restored->AccessTestName, "");
    // Cloning goes through the copy constructor, which does copy AccessTestName, unlike the
    // stream.
    std::unique_ptr<CdromAccessTest> copy(static_cast<CdromAccessTest*>(test->Clone()));
    EXPECT_EQ(copy->AccessTestName, "RandReadTest");
}

// The catalog entry of each drive kind, as xmllint reads it: well-formed, with the parameters we wrote.
TEST(AccessCatalogs, EachDriveKindsEntryIsWellFormed) {
    if (!dmidecode::installed("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    OpticalDrive optical;
    blockdevicetest::FixtureDisk disk("", 4000000, 512);
    FixtureDrive floppy("IdeFloppy", storageiotest::floppyPath, 2880, 512, "Diskette");
    FixtureDrive zip("IdeZipDrive", "", 196608, 512, "IdeZipDrive");
    // Inside a TEST body plain Test means the GoogleTest base class, hence the leading colons. The
    // vector comes after the drives so that the tests are destroyed before them.
    std::vector<std::unique_ptr<::Test>> tests;
    tests.emplace_back(new AccessTest("RgnRWRCTest", &disk, "REGION", "RWRC", "Region RWRC Test", "", 0));
    tests.emplace_back(new AccessTest("SeqReadTest", &disk, "SEQUENTIAL", "READ", "", "", 0));
    tests.emplace_back(new AccessTest("AccessTest", &disk, "", "", "", "", 3));
    tests.emplace_back(new AccessTest("RandReadTest", optical.drive, "RANDOM", "READ", "", "", 2));
    tests.emplace_back(new CdromAccessTest("SeqReadTest", optical.drive, "SEQUENTIAL", "READ", "", ""));
    tests.emplace_back(new IdeFloppyAccessTest("BflyRwrcTest", &floppy, "BUTTERFLY", "RWRC", "", ""));
    tests.emplace_back(new ZipAccessTest("SeqRwrcTest", &zip, "SEQUENTIAL", "RWRC", "", "", 1));
    // The caption holds characters that XML reserves, so ToXml has to escape them or xmllint
    // rejects the entry.
    tests.emplace_back(new ZipAccessTest("ZipTest", &zip, "", "", "<Zip & \"quotes\">", "", 1));
    testsupport::TempDir dir("accesscatalogs");
    int n = 0;
    for (auto& test : tests) {
        test->ResetParameters();
        std::string text = test->ToXml();
        std::string file = dir.file("entry" + std::to_string(n++) + ".xml");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before xmllint opens it.
        std::ofstream(file) << text;
        int status = -1;
        std::string count = dmidecode::runTool({"xmllint", "--xpath", "count(/test/parameter)", file}, &status);
        EXPECT_EQ(status, 0) << text;
        // Compares xmllint's count with that of the program's own parser, so the two have to agree
        // on the same text.
        EXPECT_EQ(count, std::to_string(XmlObject(text).selectNodes("parameter").size())) << text;
    }
}
