/*
 * Decides from two XML board tables which PCI functions are storage controllers of a given kind.
 * The ids of a function become a key, IdentifyBoard asks for that key in allboards.xml and then
 * pciboards.xml, and FindBoardEntry judges the entries of one table. Discover runs this over the
 * global PCI summary and appends an element for each hit, while IsControllerAt asks it of one bus,
 * device and function. The loaded tables are shared by the whole process, each behind its own
 * mutex.
 */
#include "tc/storage/ata/atacontrollerdiscovery.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "tc/storage/ata/atacontroller.h"
#include "tc/storage/discovery/discoverystate.h"
#include "vm/hardware/pciboards.h"
#include "vm/hardware/sysconf.h"

namespace {

// The format sets the radix, so the text "10" gives 16 with %x and 10 with %u. Empty text and text
// without a leading number both give 0, which a caller cannot tell from a real 0.
std::uint32_t scanProperty(const XmlObject& function, const std::string& name, const char* format) {
    std::string text = getPropertyValue(function, name);
    unsigned value = 0;
    if (std::sscanf(text.c_str(), format, &value) != 1) return 0;
    return value;
}

// A process-wide table: read through the board-table loader until its root is right, then kept.
struct ProcessTable {
    std::mutex mutex;
    bool loaded = false;
    XmlObject document;
};

ProcessTable& processTable(bool allBoards) {
    static ProcessTable all;
    static ProcessTable pci;
    return allBoards ? all : pci;
}

XmlObject processDocument(bool allBoards) {
    ProcessTable& table = processTable(allBoards);
    std::lock_guard<std::mutex> guard(table.mutex);
    if (!table.loaded) {
        table.document = allBoards ? LoadAllBoardsXml() : LoadPciBoardsXml();
        table.loaded = table.document.getName() == "SSBoardList";
    }
    // The copy is made while the lock is still held, so callers search their own document without
    // the mutex.
    return table.document;
}

const char* tableFileName(bool allBoards) { return allBoards ? "allboards.xml" : "pciboards.xml"; }

// The result points into the parent's children and is good only while the parent lives unchanged.
const XmlObject* firstChild(const XmlObject& parent, const char* name) {
    for (const XmlObject& child : parent.getChildren())
        if (child.getName() == name) return &child;
    return nullptr;
}

}  // namespace

std::uint32_t pciHexProperty(const XmlObject& function, const std::string& name) {
    return scanProperty(function, name, "%x");
}

std::uint32_t pciDecimalProperty(const XmlObject& function, const std::string& name) {
    return scanProperty(function, name, "%u");
}

ata::PciFunctionRecord ata::PciFunctionRecord::Read(const XmlObject& function) {
    ata::PciFunctionRecord record;
    record.vendorId = pciHexProperty(function, "vendorID");
    record.deviceId = pciHexProperty(function, "deviceID");
    record.subVendorId = pciHexProperty(function, "subVendorID");
    record.subsystemId = pciHexProperty(function, "subsystemID");
    record.bus = pciDecimalProperty(function, "bus");
    record.device = pciDecimalProperty(function, "device");
    record.function = pciDecimalProperty(function, "function");
    return record;
}

// With ids 1AB0, 0C01, 1AB1 and 0042 the key is 1AB00C011AB10042; if either subsystem id is 0 it
// is 1AB00C01. Such a function therefore meets vendor and device entries even for kinds without
// the fallback.
std::string BoardKey(std::uint32_t vendor, std::uint32_t device, std::uint32_t subsystemVendor,
                     std::uint32_t subsystem) {
    if (subsystemVendor != 0 && subsystem != 0)
        return formatString("%04X%04X%04X%04X", vendor, device, subsystemVendor, subsystem);
    return formatString("%04X%04X", vendor, device);
}

// The flag counts only while the working table is empty: a table already set is returned for
// either value.
XmlObject AtaControllerDiscovery::GetBoardTable(bool allBoards) {
    if (workingTable.isEmpty()) workingTable = processDocument(allBoards);
    return workingTable;
}

bool AtaControllerDiscovery::FindBoardEntry(const std::string& key, const std::string& kindCaption, bool allBoards) {
    XmlObject table = GetBoardTable(allBoards);
    // Emptying the working table makes the next lookup load the table for its own flag; left in
    // place, it would answer for both files. A table given to SetBoardTable therefore serves a
    // single lookup.
    workingTable.clear();
    const XmlObject* section = firstChild(table, "PCI");
    if (!section) return false;
    for (const XmlObject& entry : section->getChildren()) {
        if (entry.getName() != "dev" || entry.compareAttribute("id", key) != 0) continue;
        const XmlObject* type = firstChild(entry, "type");
        if (!type || type->getText() != kindCaption) continue;
        const XmlObject* ignored = firstChild(entry, "ignoreSystemId");
        if (!ignored) return true;
        // A damaged entry must not end the discovery: it is passed over like a board of another kind.
        std::uint32_t machine = 0;
        try {
            machine = parseulong(ignored->getText(), 16);
        } catch (const std::invalid_argument&) {
            debugPrint("%s: entry %s skipped, ignoreSystemId \"%s\" is not a hexadecimal number\n",
                       tableFileName(allBoards), key.c_str(), ignored->getText().c_str());
            continue;
        }
        // The first entry of the right kind with a readable number settles this table. With 1A2B
        // on machine 1A2Bh the answer is false, and later entries with the same id are not
        // reached.
        return machine != dvmGetMachineId();
    }
    return false;
}

// Up to four lookups run and the first true ends them: the full key in both tables, then the short
// key in both. A false moves on to the next lookup whether the entry was absent or excluded for
// this machine.
bool AtaControllerDiscovery::IdentifyBoard(std::uint32_t vendor, std::uint32_t device, std::uint32_t subsystemVendor,
                                           std::uint32_t subsystem, const std::string& kindCaption,
                                           bool allowVendorDeviceMatch) {
    const char* caption = kindCaption.c_str();
    std::string key = BoardKey(vendor, device, subsystemVendor, subsystem);
    if (FindBoardEntry(key, kindCaption, true)) {
        debugPrint("%s identified via allboards.xml PCI info : %04X %04X %04X %04X\n", caption, vendor, device,
                   subsystemVendor, subsystem);
        return true;
    }
    bool found = FindBoardEntry(key, kindCaption, false);
    debugPrint("%s identified via pciboards.xml PCI info : %04X %04X %04X %04X\n", caption, vendor, device,
               subsystemVendor, subsystem);
    if (found || !allowVendorDeviceMatch) return found;
    key = formatString("%04X%04X", vendor, device);
    if (FindBoardEntry(key, kindCaption, true)) {
        debugPrint("%s identified via allboards.xml PCI info : %04X %04X\n", caption, vendor, device);
        return true;
    }
    found = FindBoardEntry(key, kindCaption, false);
    debugPrint("%s identified via pciboards.xml PCI info : %04X %04X\n", caption, vendor, device);
    return found;
}

bool AtaControllerDiscovery::IsControllerAt(const XmlObject& pciSummary, std::uint32_t bus, std::uint32_t device,
                                            std::uint32_t function, const std::string& kindCaption,
                                            bool allowVendorDeviceMatch) {
    debugPrint("Checking if this is %s \n", kindCaption.c_str());
    bool answer = false;
    for (const XmlObject& element : pciSummary.getChildren()) {
        ata::PciFunctionRecord record = ata::PciFunctionRecord::Read(element);
        if (record.bus != bus || record.device != device || record.function != function) continue;
        answer = IdentifyBoard(record.vendorId, record.deviceId, record.subVendorId, record.subsystemId, kindCaption,
                               allowVendorDeviceMatch);
        debugPrint("***HIT*** nVendorID=%4x, nProductID=%4x, nSubVendorID=%4x, nSubSystemID=%4x, fIsSATAController=%d\n",
                   record.vendorId, record.deviceId, record.subVendorId, record.subsystemId, answer ? 1 : 0);
        debugPrint("***HIT*** nBusNo=%d, nDeviceNo=%d, nPciBusNo=%d, nPciDeviceNo=%d\n", static_cast<int>(bus),
                   static_cast<int>(device), static_cast<int>(record.bus), static_cast<int>(record.device));
        // An element at the same position that was not identified leaves the search running; the
        // first identified one ends it.
        if (answer) break;
    }
    return answer;
}

void AtaControllerDiscovery::Discover(XmlObject& element, const std::string& kindCaption, const std::string& typeName,
                                      bool allowVendorDeviceMatch) {
    debugPrint("Looking for %s\n", kindCaption.c_str());
    // The loop works on a copy, so its references do not depend on the global summary staying
    // unchanged.
    const XmlObject summary = g_pciSummary;
    for (const XmlObject& function : summary.getChildren()) {
        ata::PciFunctionRecord record = ata::PciFunctionRecord::Read(function);
        if (!IdentifyBoard(record.vendorId, record.deviceId, record.subVendorId, record.subsystemId, kindCaption,
                           allowVendorDeviceMatch))
            continue;
        AtaController controller(record, typeName);
        XmlObject discovered(controller.Discover(false));
        for (const XmlObject& property : function.getChildren()) discovered.addChild(property);
        element.addChild(std::move(discovered));
    }
}

namespace storage::detail {
// Each table is cleared under its own lock, so a lookup in another thread sees it either whole or
// forgotten. Working tables held by discovery objects are not touched.
void resetBoardTablesForTests() {
    for (bool allBoards : {true, false}) {
        ProcessTable& table = processTable(allBoards);
        std::lock_guard<std::mutex> guard(table.mutex);
        table.loaded = false;
        table.document.clear();
    }
}
}  // namespace storage::detail
