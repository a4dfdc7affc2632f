/*
 * Exercises the Zip eject test on a simulated drive, with a scripted operator in place of a
 * person. The tests that run it build the fixture first, point an IdeZipDrive at its path, and
 * then compare the questions asked, the outcome and, where it matters, whether a disk is still in.
 * The operator's callback acts while a question is open, which is how a disk arrives or a cancel
 * falls in the middle of a run. The catalog entry is checked without a fixture.
 */
#include "tc/storage/tests/removable/zipejecttest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/idezipdrive.h"

namespace {

// Has to agree with driveNumber 1 in ZipFixture, as the tests reach the simulated drive by this
// path.
constexpr const char* zipPath = "\\\\.\\PHYSICALDRIVE1";
// Both questions are compared word for word with what the operator was asked, so a new wording in
// DoRun has to be repeated here.
const std::string insertText = "Please ensure that the zip drive contains a zip disk and press OK";
const std::string ejectText = "Did the Zip disk eject?";

// The platform fixture with a 100 MB Zip drive at 2:0:4:0 (PHYSICALDRIVE1).
struct ZipFixture : storageiotest::IoFixture {
  explicit ZipFixture(bool present, bool refusesEject) {
    platform::StorageTarget zip;
    zip.port = 2;
    zip.target = 4;
    zip.driveNumber = 1;
    zip.blocks = 196608;
    zip.removable = true;
    zip.mediaPresent = present;
    zip.inquiry = std::vector<std::uint8_t>(36, 0);
    // The fault is tied to the eject control code, so the readiness check still succeeds and the
    // run gets as far as EjectMedia.
    if (refusesEject) {
      platform::StorageFault f;
      f.kind = platform::StorageFault::Kind::Control;
      f.control = storage::ioctlStorageEjectMedia;
      f.error = storage::errorIoDevice;
      zip.faults.push_back(f);
    }
    // push_back copies the target, so its faults have to be in place by now; a later change to zip
    // would not reach the tree.
    tree->targets.push_back(zip);
    install();
  }
};

TEST(ZipEjectTest, TheDiskGoesOutAndTheOperatorSaysSo) {
  // The answers are button indexes in the order of the questions: {0, 0} is OK and then Yes, while
  // a lone {1} means No with a disk in the drive and Cancel with an empty one.
  const struct Case {
    const char* what;
    bool present, refusesEject;
    std::vector<int> answers;
    bool operatorInserts;
    std::vector<std::string> questions;
    const char* state;
    const char* error;
    const char* detail;
  } cases[] = {
      {"a disk in the drive, out", true, false, {0}, false, {ejectText}, "passed", "", ""},
      {"a disk in the drive, still in", true, false, {1}, false, {ejectText}, "failed", "Zip disk could not be ejected",
       ""},
      {"an empty drive filled", false, false, {0, 0}, true, {insertText, ejectText}, "passed", "", ""},
      {"an empty drive left empty", false, false, {0}, false, {insertText}, "failed", "Media not present in drive",
       "Unit not ready"},
      {"the operator cancels", false, false, {1}, false, {insertText}, "failed", "Cancel", ""},
      // Not passed, with no message of the test's own.
      {"an eject the drive refuses", true, true, {}, false, {}, "failed", "Missing Error Description", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipFixture fixture(c.present, c.refusesEject);
    IdeZipDrive drive("IdeZipDrive");
    drive.SetDrivePath(zipPath);
    ZipEjectTest test(&drive);
    operatorfixture::Operator op;
    op.answers = c.answers;
    if (c.operatorInserts)
      op.onQuestion = [&] {
        std::string error;
        // The open question is already in the list, so a size of 1 means the insert question.
        // Without this check the eject question would put a disk in again.
        if (op.questions.size() == 1) {
          ASSERT_TRUE(platform::changeStorageMedium(zipPath, platform::MediumChange::Insert, error)) << error;
        }
      };
    XmlObject command("<runTest retries='0'/>");
    XmlObject result(test.Run(command));
    EXPECT_EQ(op.questions, c.questions);
    EXPECT_EQ(result.getAttribute("currentState"), c.state) << result.toString();
    const XmlObject* error = result.selectNode("error");
    EXPECT_EQ(error ? error->getAttribute("caption") : std::string(), c.error);
    // Looks for the detail within the text, since the error may hold more than the test's own
    // words.
    if (*c.detail) {
      ASSERT_NE(error, nullptr);
      EXPECT_NE(error->getText().find(c.detail), std::string::npos) << error->getText();
    }
  }
}

// The operator puts a disk in and cancels the run at the question; the host's empty answer reads as "OK",
// which is no consent to eject it.
TEST(ZipEjectTest, ARunCanceledAtTheInsertQuestionLeavesTheDiskIn) {
  ZipFixture fixture(false, false);
  IdeZipDrive drive("IdeZipDrive");
  drive.SetDrivePath(zipPath);
  ZipEjectTest test(&drive);
  operatorfixture::Operator op;
  op.onQuestion = [&] {
    std::string error;
    ASSERT_TRUE(platform::changeStorageMedium(zipPath, platform::MediumChange::Insert, error)) << error;
    // Canceling after the disk is in matters: a run that went on from here would find the unit
    // ready and eject it.
    test.Cancel();
  };
  XmlObject command("<runTest retries='0'/>");
  XmlObject result(test.Run(command));
  EXPECT_EQ(op.questions, std::vector<std::string>{insertText});
  EXPECT_EQ(result.getAttribute("currentState"), "canceled") << result.toString();
  EXPECT_TRUE(drive.IsUnitReady()) << "the disk was ejected";
}

// Another job's run holds the drive: let in, this run ejected the disk under it. It asks and ejects
// nothing.
TEST(ZipEjectTest, ARunFindingItsDriveHeldElsewhereEjectsNothing) {
  ZipFixture fixture(true, false);
  IdeZipDrive drive("IdeZipDrive");
  drive.SetDrivePath(zipPath);
  // Shows that a disk is in from the start, so that the closing check can only fail if the run
  // took it out.
  ASSERT_TRUE(drive.IsUnitReady());
  // Stays in scope to the end of the test, past the refused run.
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &drive));
  ZipEjectTest test(&drive);
  operatorfixture::Operator op;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_TRUE(op.questions.empty());
  EXPECT_TRUE(drive.IsUnitReady()) << "the disk was ejected";
}

TEST(ZipEjectTest, ItsEntryAsksForOneTry) {
  IdeZipDrive drive("IdeZipDrive");
  ZipEjectTest test(&drive);
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Zip Media Eject Test");
  // The entry spells the attribute fieldtest, unlike the member fieldTest.
  for (const char* flag : {"interactive", "requiresMedia", "complete", "localOnly", "singleThread", "fieldtest"})
    EXPECT_EQ(entry.getAttribute(flag), "1") << flag;
  const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
  ASSERT_NE(retries, nullptr);
  EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
  EXPECT_TRUE(test.LocksDevice());
}

}  // namespace
