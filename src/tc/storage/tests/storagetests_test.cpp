/*
 * Checks how storage tests come from a class name and a row of texts, and how a wait gives way to
 * a cancel. The first tests compare the made object's fields and XML with the row, then ask for
 * names that can give no test. A later one sends made tests through DoRun on a simulated disk and
 * compares outcomes. The last uses a bare Test subclass, canceled before the wait and then from a
 * second thread.
 */
#include "tc/storage/tests/storagetests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/framework/run/test.h"
#include "tc/storage/tests/access/accesstest.h"

namespace {

// The row is both the input of the factory and the expected texts; the two flags are what the
// test's XML must show.
struct CreateCase {
    StorageTestRow testRow;
    bool quick;
    bool destructive;
};

TEST(StorageTests, AnAccessTestMadeByNameCarriesItsIdentityAndTheFlagsOfItsKind) {
    ScsiBlockDevice device("disk", nullptr, 0, 0, 0, nullptr, false);
    // The mode alone does not settle the flags: the two READ rows differ in their order and expect
    // opposite values.
    const CreateCase cases[] = {
        {{"AccessTest", "SeqReadTest", "Sequential Read Test", "Read in order", "SEQUENTIAL", "READ", 0}, true, false},
        {{"AccessTest", "SeqRwrcTest", "Sequential Save-WRC-Restore Test", "Write", "SEQUENTIAL", "RWRC", 0}, false,
         true},
        {{"AccessTest", "BflyReadTest", "Butterfly Read Test", "Both ends", "BUTTERFLY", "READ", 0}, false, true},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.testRow.name);
        // The caller owns the made test. Declared inside the loop, it is destroyed before the
        // device it points to.
        std::unique_ptr<::Test> test(createStorageTest(c.testRow, &device));
        auto* access = dynamic_cast<AccessTest*>(test.get());
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(access->GetName(), c.testRow.name);
        EXPECT_EQ(access->GetCaption(), c.testRow.caption);
        EXPECT_EQ(access->GetDescription(), c.testRow.description);
        EXPECT_EQ(access->GetDevice(), &device);
        EXPECT_EQ(access->TargetDevice, &device);
        EXPECT_EQ(access->AccessOrderText, c.testRow.order);
        EXPECT_EQ(access->AccessModeText, c.testRow.mode);
        XmlObject entry(access->ToXml());
        // Compared with "1" on both sides, so an absent attribute counts as a flag that is off.
        EXPECT_EQ(entry.getAttribute("quick") == "1", c.quick) << access->ToXml();
        EXPECT_EQ(entry.getAttribute("destructive") == "1", c.destructive) << access->ToXml();
    }
}

TEST(StorageTests, AClassNotRegisteredOrNotATestGivesNothingAndSaysSo) {
    ScsiBlockDevice device("disk", nullptr, 0, 0, 0, nullptr, false);
    // An unknown name, the name of a class that is no test, and an empty name must all end the
    // same way.
    for (const char* className : {"ScsiHddLedBlinkTestNotHere", "XmlObject", ""}) {
        SCOPED_TRACE(className);
        ::Test* made = nullptr;
        // Shows that the lambda ran; otherwise the null that made starts with could pass for the
        // factory's answer.
        bool called = false;
        std::string log = testsupport::debugOutputOf(
            [&] { called = true; made = createStorageTest({className, "someTest", "", "", "", "", 0}, &device); });
        EXPECT_TRUE(called);
        EXPECT_EQ(made, nullptr);
        EXPECT_NE(log.find("createStorageTest"), std::string::npos) << log;
    }
}

}  // namespace

namespace {

// The tests a SCSI disk offers by class name and that run within their command: made as the disk
// makes them and run on a simulated disk, each acts on that disk (none fails "Undefined SCSI adapter"
// for want of its device); the fixture disk has no SMART page, so that check fails on the disk's answer.
TEST(StorageTests, ATestMadeByClassNameRunsOnTheDiskItWasMadeFor) {
    storageiotest::IoFixture fixture;
    ScsiDriver driver(storageiotest::diskPath);
    ScsiDisk disk("sasDisk", nullptr, 0, 1, 0, nullptr, false);
    // The disk gets the driver's address only, so the driver is declared first and outlives it.
    disk.SetDriver(&driver);
    const struct {
        const char* className;
        const char* name;
        const char* outcome;
    } rows[] = {
        {"ScsiDfltSelfTest", "", "passed"},
        {"SmartErrorTest", "", "SCSI command is not supported"},
        {"GrownDefectsTest", "GrownDefectsTest", "passed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        std::unique_ptr<::Test> test(createStorageTest({row.className, row.name, "", "", "", "", 0}, &disk));
        ASSERT_NE(test, nullptr);
        EXPECT_EQ(test->GetDevice(), &disk);
        XmlObject command("<runTest retries='0'/>");
        // One string holds all three outcomes: it stays "passed" on true, becomes "failed" on
        // false, and takes the caption of a thrown ZunError.
        std::string caption = "passed";
        try {
            if (!test->DoRun(command)) caption = "failed";
        } catch (const ZunError& error) {
            caption = error.caption;
        }
        EXPECT_EQ(caption, row.outcome);
    }
}

}  // namespace

// A wait a cancel comes into ends at it: the host gives a canceled run only seconds, the waits of the
// operator tests are up to a minute.
TEST(StorageTests, AWaitEndsAtTheTestsCancel) {
  // The least that makes Test concrete; the wait looks only at the cancel, so the overrides do
  // nothing.
  struct Waiting : ::Test {
    Waiting() : ::Test("waiting", nullptr) {}
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "Waiting"; }
    Persistent* Clone() const override { return nullptr; }
    bool DoRun(XmlObject&) override { return true; }
  };
  Waiting test;
  // Without a cancel the time simply runs out, and the answer is false.
  EXPECT_FALSE(waitUnlessCanceled(test, 1));
  test.Cancel();
  EXPECT_TRUE(waitUnlessCanceled(test, 3600000));

  Waiting other;
  const auto start = std::chrono::steady_clock::now();
  // The cancel may land before the wait starts or during it; both must give true well before the
  // hour asked for.
  std::thread canceler([&] { other.Cancel(); });
  EXPECT_TRUE(waitUnlessCanceled(other, 3600000));
  canceler.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}
