/*
 * Checks the disabled set that each configuration produces and that the configuration is read
 * once. The switches live in static variables with no way to reset them, so each configuration
 * runs through inFreshProcess; otherwise the first one loaded would answer for all the others. The
 * table test compares whole sets, and the other two rewrite the file after the first query to show
 * that the answers stay.
 */
#include "tc/storage/component/storageswitches.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "debugcapture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

// The candidates that disabledKeys asks about. A key missing here goes unnoticed even if it is
// disabled, so a key added to a rule has to be added here too. "MountedDisks" and "mounteddisks"
// are both present to show that letter case counts.
const std::vector<std::string> knownKeys = {
    "LACI", "QACI", "QACI_Enclosures", "CSMI", "IDE_ATA", "LSI", "PendrixBackplanes", "RDX_TapeDrives",
    "SATA_Controllers", "SATA_DiskDrives", "SCSI_Controllers", "SCSI_TapeDrives", "USB_FlashDrives",
    "USB_OpticalDrives", "USB_TapeDrives", "USB_FloppyDrives", "IO_Accelerators", "FibreChannel", "MountedDisks",
    "SCSI_DiskDrives", "SCSI_Backplanes", "Floppy_Legacy", "mounteddisks", "Custom Text"};

// The set can only be queried key by key, so it is rebuilt by asking for every known key. The
// first question triggers the load.
std::set<std::string> disabledKeys() {
    std::set<std::string> found;
    for (const std::string& key : knownKeys)
        if (isSubsystemDisabled(key)) found.insert(key);
    return found;
}

// "FibreChannel" is absent: it is disabled only when the other storage component does not load, so
// this set replaces the default one and is not added to it.
const std::set<std::string> otherStorageComponent = {
    "LACI", "QACI", "QACI_Enclosures", "CSMI", "IDE_ATA", "LSI", "PendrixBackplanes", "RDX_TapeDrives",
    "SATA_Controllers", "SATA_DiskDrives", "SCSI_Controllers", "SCSI_TapeDrives", "USB_FlashDrives",
    "USB_OpticalDrives", "USB_TapeDrives", "USB_FloppyDrives", "IO_Accelerators"};

std::string config(const std::string& body) { return "<diagConfig>" + body + "</diagConfig>"; }

struct SwitchCase {
    const char* what;
    const char* config;  // null: no diagconfig.xml at all
    // The complete expected set: a key disabled beyond it fails the case just as a missing one
    // does.
    std::set<std::string> disabled;
};

// Cases come in pairs where a rule has a condition: the same entry with load 1 and load 0, or a
// matching name beside one that nearly matches. The damaged file names libstorage.so with load 1,
// so getting the defaults there proves that nothing of it was used.
TEST(StorageSwitches, EachConfigurationGivesItsDisabledSetInAFreshProcess) {
    const std::string defaults = "FibreChannel";
    const std::vector<SwitchCase> cases = {
        {"no configuration file", nullptr, {defaults}},
        {"an empty file", "", {defaults}},
        {"none of the nodes", "<diagConfig><tc name=\"libnicbench.so\" load=\"1\"/></diagConfig>", {defaults}},
        {"another storage component loads", "<diagConfig><tc name=\"libstorage.so\" load=\"1\"/></diagConfig>",
         otherStorageComponent},
        {"its name and load ignore case", "<diagConfig><tc name=\"LIBSTORAGE.SO\" load=\"1\"/></diagConfig>",
         otherStorageComponent},
        {"named in the components' folder", "<diagConfig><tc name=\"Test_Components/LibStorage.so\" load=\"1\"/></diagConfig>",
         otherStorageComponent},
        {"a name that only ends like it", "<diagConfig><tc name=\"test_components/xlibstorage.so\" load=\"1\"/></diagConfig>",
         {defaults}},
        {"another storage component configured but not loaded",
         "<diagConfig><tc name=\"libstorage.so\" load=\"0\"/></diagConfig>", {defaults}},
        {"disabledSubsystem under a name containing diskbench in any case",
         "<diagConfig><tc name=\"LibDiskBench.so\"><disabledSubsystem>MountedDisks</disabledSubsystem>"
         "<disabledSubsystem>Custom Text</disabledSubsystem></tc></diagConfig>",
         {defaults, "MountedDisks", "Custom Text"}},
        {"a key in another letter case switches nothing of that name",
         "<diagConfig><tc name=\"libdiskbench.so\"><disabledSubsystem>mounteddisks</disabledSubsystem></tc>"
         "</diagConfig>",
         {defaults, "mounteddisks"}},
        {"disabledSubsystem of another component", "<diagConfig><tc name=\"libnicbench.so\"><disabledSubsystem>"
                                                   "MountedDisks</disabledSubsystem></tc></diagConfig>",
         {defaults}},
        {"storage_qaci loads", "<diagConfig><tc name=\"storage_qaci.so\" load=\"1\"/></diagConfig>",
         {defaults, "QACI", "LACI"}},
        {"storage_csmi loads", "<diagConfig><tc name=\"storage_csmi.so\" load=\"1\"/></diagConfig>",
         {defaults, "LSI", "CSMI"}},
        {"storage_scsi loads", "<diagConfig><tc name=\"storage_scsi.so\" load=\"1\"/></diagConfig>",
         {defaults, "IDE_ATA", "RDX_TapeDrives", "SATA_Controllers", "SATA_DiskDrives", "SCSI_TapeDrives",
          "USB_FlashDrives", "USB_OpticalDrives", "USB_TapeDrives", "IO_Accelerators"}},
        {"storage_scsi not loaded", "<diagConfig><tc name=\"storage_scsi.so\" load=\"0\"/></diagConfig>", {defaults}},
        {"storage_options loads", "<diagConfig><tc name=\"storage_options.so\" load=\"1\"/></diagConfig>",
         {defaults, "QACI_Enclosures"}},
        {"a damaged file is read as none", "<diagConfig><tc name=\"libstorage.so\" load=\"1\"></diagConfig>",
         {defaults}},
        {"a file that is not XML is read as none", "not a configuration", {defaults}},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A null config cannot become a std::string, so an empty one stands in and the last
        // argument tells it apart from the case of a file that exists but is empty.
        storagetest::inFreshProcess(
            c.config ? c.config : "",
            [&](const std::string&) { EXPECT_EQ(disabledKeys(), c.disabled); },
            c.config != nullptr);
    }
}

// The first query must log the failure and still answer from the defaults; the second must neither
// log nor look at the file.
TEST(StorageSwitches, ADamagedFileSaysSoOnceAndIsNotReadAgain) {
    // The tc element is never closed, so the parser rejects the file.
    storagetest::inFreshProcess("<diagConfig><tc></diagConfig>", [](const std::string& dir) {
        std::string log = testsupport::debugOutputOf([] { EXPECT_TRUE(isSubsystemDisabled("FibreChannel")); });
        EXPECT_NE(log.find("diagconfig.xml not read, defaults apply"), std::string::npos) << log;
        // This valid file would disable QACI if it were read, so the false answer below shows that
        // it was not. The temporary stream closes at the end of the statement, so the file is
        // complete before the next query.
        std::ofstream(dir + "/diagconfig.xml", std::ios::trunc) << config("<tc name=\"libstorage.so\" load=\"1\"/>");
        EXPECT_EQ(testsupport::debugOutputOf([] { EXPECT_FALSE(isSubsystemDisabled("QACI")); }), "");
    });
}

// The same rule for a file that was read without trouble. The new content would both enable
// FibreChannel and disable QACI, so a second read would change both answers checked at the end.
TEST(StorageSwitches, AChangedFileTakesEffectOnlyInTheNextProcess) {
    // An empty diagConfig element matches no rule and leaves the defaults.
    storagetest::inFreshProcess(config(""), [](const std::string& dir) {
        EXPECT_TRUE(isSubsystemDisabled("FibreChannel"));
        std::ofstream(dir + "/diagconfig.xml", std::ios::trunc) << config("<tc name=\"libstorage.so\" load=\"1\"/>");
        EXPECT_TRUE(isSubsystemDisabled("FibreChannel"));
        EXPECT_FALSE(isSubsystemDisabled("QACI"));
    });
}

}  // namespace
