/*
 * Presents a diskette drive as a testable device: it numbers the drive, answers whether a diskette
 * is ready, and writes the identification page together with the tests it offers. DoID works from
 * two tables, building the access tests directly and the others through removabledrive::makeTest,
 * and leaves out tests that write when the system holds the drive. Most device behaviour,
 * including the stream format and the final readiness check, is left to IdeBlockDevice.
 */
#include "tc/storage/removable/idefloppy.h"

#include <cstdlib>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/removable/removabledrive.h"
#include "tc/storage/tests/access/idefloppyaccesstest.h"
#include "tc/storage/tests/storagetests.h"

// Counts constructions, not drives present. Nothing here lowers it, so caption numbers are not
// reused when a drive object goes away.
std::int32_t disketteDriveCounter = 0;

namespace {

// DoID compares the last column with "RWRC" to find the rows that write, so a new writing test
// must carry that mode.
const StorageTestRow accessRows[] = {
    {"IdeFloppyAccessTest", "SeqReadTest", "Sequential Read Test",
     "Read each block in the requested range in sequential order", "SEQUENTIAL", "READ"},
    {"IdeFloppyAccessTest", "BflyReadTest", "Butterfly Read Test",
     "Read each block in the requested range, alternating between high and low block addresses", "BUTTERFLY", "READ"},
    {"IdeFloppyAccessTest", "RandReadTest", "Random Read Test", "Read random blocks from the requested range",
     "RANDOM", "READ"},
    {"IdeFloppyAccessTest", "SeqRwrcTest", "Sequential Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test sequentially on the requested blocks of media", "SEQUENTIAL",
     "RWRC"},
    {"IdeFloppyAccessTest", "BflyRwrcTest", "Butterfly Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test, alternating between high and low blocks", "BUTTERFLY", "RWRC"},
    {"IdeFloppyAccessTest", "RandRwrcTest", "Random Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test on random block addresses in the requested range", "RANDOM",
     "RWRC"},
};
// DoID picks out two of these rows by their exact names, so renaming floppyWRCTest or
// FloppyFormatTest here means changing it there too.
const StorageTestRow disketteRows[] = {
    {"FloppyUWPTest", "floppyUWriteProtectTest", "", ""}, {"FloppyUWPTest", "floppyWriteProtectTest", "", ""},
    {"FloppyRMTest", "floppyRemoveTest", "", ""},         {"FloppyWRCTest", "floppyWRCTest", "", ""},
    {"FloppyVerifyTest", "FloppyVerifyTest", "", ""},     {"FloppySoftErrorTest", "FloppySoftErrorTest", "", ""},
    {"FloppyResetTest", "FloppyResetTest", "", ""},       {"FloppyFormatTest", "FloppyFormatTest", "", ""},
    {"FloppyLedTest", "floppyLEDTest", "", ""},
};

}  // namespace

IdeFloppy::IdeFloppy(const std::string& name) : IdeBlockDevice(name, true) {
    // The counter goes up before it is formatted, so from zero the first drive becomes "Diskette
    // Drive 1".
    ++disketteDriveCounter;
    SetCaption(formatString("%s %d", getLocalizedString("Diskette Drive").c_str(), disketteDriveCounter));
}

void IdeFloppy::Assign(const Persistent& other) { assignSameClass(this, other); }

void IdeFloppy::Assign(const PersistentByProxy& other) {
    // An object of another class fails the cast and is ignored without an error. The static_cast
    // then selects the overload above.
    if (auto* source = dynamic_cast<const IdeFloppy*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void IdeFloppy::Serialize(ptstream& stream, bool storing, int32_t version) {
    IdeBlockDevice::Serialize(stream, storing, version);
}

void IdeFloppy::Uninitialize() {
    // A failed unmount is only logged, and the caller is not told.
    if (!ataio::unmountDrive(*this)) debugPrint("Error unmounting floppy\n");
}

bool IdeFloppy::IsUnitReady() {
    debugPrint("Calling UnitReady %s\n", GetDeviceClass().c_str());
    // Clearing the count before the media check keeps the size of an earlier diskette from
    // remaining when the drive turns out to be empty.
    SetBlockCount(0);
    if (!ataio::isMediaPresent(GetDrivePath())) return false;
    debugPrint("IdeFloppyReady is true\n");
    return IdeBlockDevice::IsUnitReady();
}

void IdeFloppy::DoID(XmlObject& element, bool catalogOnly) {
    debugPrint("DoID of IdeFloppy\n");
    element.setStringAttribute("class", GetDeviceClass());
    std::string category = getLocalizedString("Storage");
    const std::string drives = getLocalizedString("Diskette Drive(s)");
    // The separator is added together with the second part, so an empty translation leaves no
    // trailing bar.
    if (!drives.empty()) category += "|" + drives;
    element.setStringAttribute("category", category);
    element.setStringAttribute("caption", catalogOnly ? getLocalizedString("Diskette Drive") : GetCaption());
    // The capacity is a fixed "1.44 Mbytes" and is not read from the drive, so it appears with no
    // diskette inserted.
    addProperty(element, "capacity", getLocalizedString("Capacity"),
                formatString("%0.2f ", 1.44) + getLocalizedString("Mbytes"), 0);
    // getenv returns null for an unset variable, which must not reach the %s below. The value goes
    // only to the log.
    const char* emberlin = std::getenv("EMBERLIN");
    debugPrint("Adding access test %s %s\n", GetDeviceClass().c_str(), emberlin ? emberlin : "(unset)");
    // A diskette the system holds offers no test that writes to it.
    const bool writes = catalogOnly || !ataio::isDriveInUse(GetDrivePath());
    // In catalog mode the drive is not asked whether it is in use, and all six access rows are
    // built. A drive in use keeps the three READ rows.
    std::vector<Test*> access;
    for (const StorageTestRow& row : accessRows)
        if (writes || row.mode != "RWRC")
            access.push_back(new IdeFloppyAccessTest(row.name, this, row.order, row.mode, getLocalizedString(row.caption),
                                                 getLocalizedString(row.description)));
    for (Test* test : access) {
        // The media flag is set before ToXml is called, so that the test's XML is written from its
        // final state.
        test->SetRequiresMedia(true);
        AddTest(test);
        element.addChild(XmlObject(test->ToXml()));
    }
    for (const StorageTestRow& row : disketteRows) {
        if (!writes && (row.name == "floppyWRCTest" || row.name == "FloppyFormatTest")) continue;
        // makeTest can return null, and such a row is skipped without a trace on the page.
        if (Test* test = removabledrive::makeTest(row, *this)) {
            AddTest(test);
            element.addChild(XmlObject(test->ToXml()));
        }
    }
}

ZUN_REGISTER_PERSISTENT(IdeFloppy);
