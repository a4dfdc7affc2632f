/*
 * Drives the diskette class against simulated hardware and compares its captions, its one
 * property, its tests and its readiness with fixed values. The expected test list is worked out at
 * run time from a table, so the comparisons follow which test classes this program has registered.
 * Two tests set up a drive by hand on an I/O fixture, while the last lets discovery create it from
 * a machine description. The caption counter is global state shared by them all, so no test relies
 * on its starting value.
 */
#include "tc/storage/removable/idefloppy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/idestream_fixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/removablemachine_fixture.h"

namespace {

// Keeps the device's own order, so comparing the result with another list checks order as well as
// content.
std::vector<std::string> testNames(const Device& device) {
    std::vector<std::string> names;
    for (const Test* test : device.GetTests()) names.push_back(test->GetName());
    return names;
}

// Pairs of test class and test name, in the order the drive is expected to list them. The two can
// differ: the first six rows are one class under six names. A later test relies on those six
// coming first.
const std::vector<std::pair<const char*, const char*>> rows = {
    {"IdeFloppyAccessTest", "SeqReadTest"},      {"IdeFloppyAccessTest", "BflyReadTest"},
    {"IdeFloppyAccessTest", "RandReadTest"},     {"IdeFloppyAccessTest", "SeqRwrcTest"},
    {"IdeFloppyAccessTest", "BflyRwrcTest"},     {"IdeFloppyAccessTest", "RandRwrcTest"},
    {"FloppyUWPTest", "floppyUWriteProtectTest"}, {"FloppyUWPTest", "floppyWriteProtectTest"},
    {"FloppyRMTest", "floppyRemoveTest"},        {"FloppyWRCTest", "floppyWRCTest"},
    {"FloppyVerifyTest", "FloppyVerifyTest"},    {"FloppySoftErrorTest", "FloppySoftErrorTest"},
    {"FloppyResetTest", "FloppyResetTest"},      {"FloppyFormatTest", "FloppyFormatTest"},
    {"FloppyLedTest", "floppyLEDTest"}};

// Leaves out rows whose class is not registered in this program, so a build with fewer test
// classes expects a shorter list instead of failing.
std::vector<std::string> built() {
    std::vector<std::string> names;
    for (auto [className, name] : rows)
        if (findPersistentClass(className)) names.push_back(name);
    return names;
}

}  // namespace

TEST(IdeFloppy, CaptionsCountConstructionsByName) {
    // Read first because earlier constructions in the same process have already raised the
    // counter: from 3, the two drives are numbered 4 and 5.
    const int before = disketteDriveCounter;
    IdeFloppy first("Diskette"), second("Diskette");
    EXPECT_EQ(first.GetCaption(), "Diskette Drive " + std::to_string(before + 1));
    EXPECT_EQ(second.GetCaption(), "Diskette Drive " + std::to_string(before + 2));
    // The default constructor must leave the numbering alone, so the counter still shows just the
    // two named drives.
    IdeFloppy registry;
    EXPECT_EQ(disketteDriveCounter, before + 2);
}

TEST(IdeFloppy, PageAndTestsInBothModes) {
    storageiotest::IoFixture f;
    for (bool catalog : {true, false}) {
        IdeFloppy drive("Diskette1");
        // Set by hand because the default caption depends on how many drives were built before
        // this one.
        drive.SetCaption("Diskette Drive 1 (A:)");
        drive.SetDrivePath(storageiotest::floppyPath);
        drive.SetBlockSize(512);
        XmlObject element("<device/>");
        drive.DoID(element, catalog);
        EXPECT_EQ(element.getAttribute("class"), "Diskette");
        EXPECT_EQ(element.getAttribute("category"), "Storage|Diskette Drive(s)");
        EXPECT_EQ(element.getAttribute("caption"), catalog ? "Diskette Drive" : "Diskette Drive 1 (A:)");
        ASSERT_EQ(element.findChildren("property").size(), 1u);
        // Expected in catalog mode too. 2880 blocks of 512 bytes are 1,474,560 bytes, which is
        // 1.44 times 1,024,000 and not a decimal 1.47.
        EXPECT_EQ(element.findChildren("property")[0]->getAttribute("value"), "1.44 Mbytes");
        EXPECT_EQ(testNames(drive), built());
        EXPECT_EQ(element.findChildren("test").size(), built().size());
        // A second pass over the same drive must not add its tests again.
        drive.DoID(element, catalog);
        EXPECT_EQ(drive.GetTests().size(), built().size());
    }
}

TEST(IdeFloppy, ReadinessFollowsTheDiskette) {
    storageiotest::IoFixture f;
    IdeFloppy drive("Diskette1");
    drive.SetDrivePath(storageiotest::floppyPath);
    drive.SetBlockSize(512);
    EXPECT_TRUE(drive.IsUnitReady());
    // Taken out behind the drive's back: the next check has to ask the device and not repeat its
    // last answer. The block count stays at 2880 because it is a constant.
    f.floppy().mediaPresent = false;
    EXPECT_FALSE(drive.IsUnitReady());
    EXPECT_EQ(drive.GetBlockCount(), 2880u);

    std::unique_ptr<IdeDevice> owned = idestreamtest::streamedBack(drive);
    // The cast proves that the stream brought back the same class, and the check after it ends the
    // test before a null pointer is used.
    auto* restored = dynamic_cast<IdeFloppy*>(owned.get());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetDrivePath(), storageiotest::floppyPath);
    EXPECT_EQ(restored->GetBlockSize(), 512u);
}

// The diskette drive of a described machine, found by discovery: listed with its tests whether a
// diskette is in or not, ready only with one.
TEST(IdeFloppy, TheDescribedDriveIsFoundListedAndReadyOnlyWithADiskette) {
    for (bool diskette : {false, true}) {
        SCOPED_TRACE(diskette ? "with a diskette" : "without a diskette");
        std::vector<removabletest::Edit> edits;
        // The description starts with the diskette absent; replacing this text drops the
        // attribute, which puts one in.
        if (diskette) edits.push_back({"blocks=\"2880\" media=\"absent\"", "blocks=\"2880\""});
        removabletest::RemovableMachine machine(edits);
        removabletest::CurrentComponent current;
        auto elements = removabletest::RemovableMachine::discover(current.component, platform::guidDevclassFloppyDisk,
                                                                  platform::guidDevinterfaceFloppy);
        const std::vector<IdeFloppy*> drives = removabletest::drivesOf<IdeFloppy>(current.component);
        ASSERT_EQ(drives.size(), 1u);
        IdeFloppy& drive = *drives[0];
        EXPECT_EQ(drive.GetDrivePath(), storageiotest::floppyPath);
        // Checked before the lookup below, which would throw for a missing name.
        ASSERT_EQ(elements.count(drive.GetName()), 1u);
        const XmlObject& element = elements.at(drive.GetName());
        EXPECT_EQ(element.getAttribute("class"), "Diskette");
        // Named by its place in the class, "\\.\a:" the first.
        EXPECT_EQ(element.getAttribute("caption"), "Diskette Drive 1");
        ASSERT_EQ(element.findChildren("property").size(), 1u);
        EXPECT_EQ(element.findChildren("property")[0]->getAttribute("value"), "1.44 Mbytes");
        EXPECT_EQ(testNames(drive), built());
        const std::vector<const XmlObject*> tests = element.findChildren("test");
        // Guards the indexing below, and so needs the access test class to be registered in this
        // program.
        ASSERT_GE(tests.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(tests[i]->getAttribute("requiresMedia"), "1") << i;
        EXPECT_EQ(drive.IsUnitReady(), diskette);
    }
}
