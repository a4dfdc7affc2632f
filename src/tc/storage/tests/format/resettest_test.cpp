/*
 * Runs the reset test on a simulated disk and checks what a caller sees: the debug log, the state
 * in the result and the caption of its error. The first test goes through Run with three disks set
 * up in turn, so a thrown error arrives as text in the result. The second reads the saved entry
 * and calls DoRun directly, with a device that is no IDE disk.
 */
#include "tc/storage/tests/format/resettest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/idefloppy.h"

namespace {

// The disk of the platform fixture as an IDE disk, reset through its drive path.
TEST(ResetTest, ARefusedResetOrAPathThatDoesNotOpenFails) {
  const struct Case {
    const char* what;
    const char* path;
    int resetError;  // 0: the reset is taken
    const char* error;
  } cases[] = {
      {"a reset taken", "\\\\.\\PHYSICALDRIVE0", 0, ""},
      {"a reset the drive refuses", "\\\\.\\PHYSICALDRIVE0", storage::errorIoDevice, "Device could not be reset"},
      {"a path that does not open", "\\\\.\\PHYSICALDRIVE9", 0, "Device could not be reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storageiotest::IoFixture fixture;
    // Zero adds no fault, so the third case fails through its path alone, while the second opens
    // the same path as the first and fails at the reset.
    if (c.resetError) {
      platform::StorageFault fault;
      fault.kind = platform::StorageFault::Kind::Reset;
      fault.error = c.resetError;
      fixture.disk().faults.push_back(fault);
    }
    fixture.install();
    IdeDisk disk("ideDisk", false);
    disk.SetDrivePath(c.path);
    ResetTest test("ignored", &disk);
    EXPECT_EQ(test.GetName(), "resetTest");
    EXPECT_TRUE(test.LocksDevice());
    XmlObject command("<runTest retries='0'/>");
    std::string text;
    std::string log = testsupport::debugOutputOf([&] { text = test.Run(command); });
    XmlObject result(text);
    EXPECT_NE(log.find("Testing... \n"), std::string::npos);
    EXPECT_EQ(result.getAttribute("currentState"), *c.error ? "failed" : "passed") << text;
    // A passed run has no error node; it is compared as an empty caption, the value the first case
    // expects.
    const XmlObject* error = result.selectNode("error");
    EXPECT_EQ(error ? error->getAttribute("caption") : std::string(), c.error);
  }
}

TEST(ResetTest, ItsEntryAndADeviceOfAnotherClass) {
  IdeFloppy floppy("Diskette");
  ResetTest test("ignored", &floppy);
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Reset Test");
  EXPECT_EQ(entry.getAttribute("complete"), "1");
  EXPECT_EQ(entry.getAttribute("fieldtest"), "1");
  EXPECT_EQ(entry.getAttribute("interactive"), "0");
  XmlObject command("<runTest/>");
  // Calling DoRun directly shows its own return value: the cast to IdeDisk gives null for a
  // diskette drive, so it returns false before a path is read or a reset is sent.
  EXPECT_FALSE(test.DoRun(command));
}

}  // namespace
