/*
 * Answers whether a storage subsystem is switched off, from a set of keys filled once per process.
 * The first query loads the configuration and applies the rules to it; later queries only look in
 * the set. Rules only add keys, so their order does not matter and overlapping rules do no harm.
 * With no usable configuration, "FibreChannel" is the one key disabled.
 */
#include "tc/storage/component/storageswitches.h"

#include <cctype>
#include <exception>
#include <set>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"

namespace {

std::set<std::string> disabledSet;
bool switchesLoaded = false;

bool selects(const XmlObject& config, const char* path) { return config.selectNode(path) != nullptr; }

// A loaded `tc` entry of the other storage component: its library in the components' folder or by its
// bare name, letter case ignored.
bool otherStorageComponentLoads(const XmlObject& config) {
    for (const XmlObject* node : config.selectNodes("tc[@load='1']")) {
        std::string name = node->getAttribute("name");
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The whole name is compared, so "test_components/xlibstorage.so" does not count.
        if (name == "test_components/libstorage.so" || name == "libstorage.so") return true;
    }
    return false;
}

void insertAll(std::initializer_list<const char*> keys) {
    for (const char* key : keys) disabledSet.insert(key);
}

void applyRules(const XmlObject& config) {
    // The entry's load attribute is not consulted here, and the text goes in as written:
    // "mounteddisks" does not disable "MountedDisks".
    for (const XmlObject* node : config.selectNodes("tc[@#name='diskbench']/disabledSubsystem"))
        disabledSet.insert(node->getText());
    // Another storage component covers these subsystems: they are not looked for twice.
    if (otherStorageComponentLoads(config))
        insertAll({"LACI", "QACI", "QACI_Enclosures", "CSMI", "IDE_ATA", "LSI", "PendrixBackplanes", "RDX_TapeDrives",
                   "SATA_Controllers", "SATA_DiskDrives", "SCSI_Controllers", "SCSI_TapeDrives", "USB_FlashDrives",
                   "USB_OpticalDrives", "USB_TapeDrives", "USB_FloppyDrives", "IO_Accelerators"});
    else
        disabledSet.insert("FibreChannel");
    if (selects(config, "tc[@#name='storage_qaci' @load='1']")) insertAll({"QACI", "LACI"});
    if (selects(config, "tc[@#name='storage_csmi' @load='1']")) insertAll({"LSI", "CSMI"});
    if (selects(config, "tc[@#name='storage_scsi' @load='1']"))
        insertAll({"IDE_ATA", "RDX_TapeDrives", "SATA_Controllers", "SATA_DiskDrives", "SCSI_TapeDrives",
                   "USB_FlashDrives", "USB_OpticalDrives", "USB_TapeDrives", "IO_Accelerators"});
    if (selects(config, "tc[@#name='storage_options' @load='1']")) disabledSet.insert("QACI_Enclosures");
}

void loadSwitches() {
    // Set before reading, so a file that is rejected is not parsed again, or logged again, on the
    // next query.
    switchesLoaded = true;
    XmlObject config;
    try {
        config.loadFromFile("diagconfig.xml");
    } catch (const std::exception& error) {
        // A configuration the parser rejects counts as none: the defaults, not every subsystem on.
        debugPrint("isSubsystemDisabled: diagconfig.xml not read, defaults apply: %s\n", error.what());
        // Drops anything kept from a partly parsed file, so the rules see an empty document.
        config = XmlObject();
    }
    applyRules(config);
}

}  // namespace

bool isSubsystemDisabled(const std::string& key) {
    if (!switchesLoaded) loadSwitches();
    return disabledSet.count(key) != 0;
}
