/*
 * Both tests pass by returning true and fail by throwing a ZunError whose caption and detail
 * become the outcome. The FRU test takes port count, names and slot from the adapter object and
 * looks for a matching FRU value port by port. The duplication test takes from its adapter just
 * the name: it loads the saved result, turns it into records with that adapter in front, logs them
 * and holds the front record against itself and the others. The order of the records thus carries
 * meaning from the reader to the check.
 */
#include "tc/storage/tests/identity/fibrewwntests.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/fibre/tolmakfibreadapter.h"
#include "vm/mp/tamselcontroller.h"

ZUN_REGISTER_PERSISTENT(FruWWIDVerifyTest);
ZUN_REGISTER_PERSISTENT(WorldWideNameDuplicationCheckTest);

namespace {

constexpr const char* configurationFile = "act_cfg.xml";
constexpr const char* duplicateCaption = "Device contains duplicate WWNs";

// The translated format with the arguments, or the English one where the translation takes others: a
// damaged string table must not turn the test's failure into an internal error.
template <typename... Args>
std::string localizedDetail(const char* format, const Args&... args) {
    // The English text is both the lookup key and the fallback. A translation asking for %4% where
    // three arguments are given throws, and the same arguments then go into the English format.
    // Its placeholders must fit the arguments, because an exception thrown inside the handler
    // leaves this function.
    try {
        return (boost::format(getLocalizedString(format)) % ... % args).str();
    } catch (const boost::io::format_error&) {
        return (boost::format(format) % ... % args).str();
    }
}

}  // namespace

FibreWwnTest::FibreWwnTest(const std::string& testName, TolmakFibreAdapter* adapter, const char* captionKey,
                           const char* descriptionKey)
    : Test(testName, adapter) {
    caption = getLocalizedString(captionKey);
    description = getLocalizedString(descriptionKey);
    quick = true;
    complete = true;
}

// Lets callers use a reference without a null check: a device that is not this kind of adapter
// ends the run as a named failure, with the test's name as detail.
const TolmakFibreAdapter& FibreWwnTest::Adapter() const {
    const auto* adapter = GetDeviceAs<TolmakFibreAdapter>();
    if (!adapter) throw ZunError("No Fibre Channel adapter", name, "");
    return *adapter;
}

FruWWIDVerifyTest::FruWWIDVerifyTest(TolmakFibreAdapter* adapter)
    : FibreWwnTest("FruWWIDVerifyTest", adapter, "FRU WWID Verification Test",
                   "This test compares the WWPN programmed in the FRU EEPROM with the WWPN reported by Firmware.") {}

void FruWWIDVerifyTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::vector<std::string> FruWWIDVerifyTest::FruValues(std::uint8_t slot) const {
    TamselController controller;
    std::vector<std::string> values;
    controller.GetMezzanineFruData(slot, values);
    return values;
}

bool FruWWIDVerifyTest::CompareWWIDs(const std::string& firmware, const std::string& fru) {
    std::vector<std::string> a, b;
    splitString(firmware, a, " ");
    splitString(fru, b, ":");
    // The counts are compared before a token is parsed, so "50 0x" against "50:zz:01" is simply
    // false, two tokens against three. Two texts without tokens are equal, as the loop has nothing
    // to refuse.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing numbers makes "1" equal "01" and "AB" equal "ab". The mask keeps the last two
        // hexadecimal digits: "150" is 0x150 and becomes 0x50. Text that is no number makes the
        // parse throw.
        const unsigned fw = static_cast<unsigned>(parselong(a[i], 16)) & 0xFF;
        const unsigned fr = static_cast<unsigned>(parselong(b[i], 16)) & 0xFF;
        if (fw != fr) {
            debugPrint("FruWWIDVerifyTest: firmware byte %x, FRU byte %x\n", fw, fr);
            return false;
        }
    }
    return true;
}

bool FruWWIDVerifyTest::DoRun(XmlObject&) {
    const TolmakFibreAdapter& adapter = Adapter();
    const unsigned ports = adapter.GetNumberOfPorts() & 0xFF;
    const std::vector<std::string> values = FruValues(adapter.GetSlot());
    const std::list<std::string>& wwns = adapter.GetPortWwnList();
    auto wwn = wwns.begin();
    std::string detail;
    // Starting from false makes an adapter with zero ports fail: the loop is skipped and the throw
    // at the end is reached with an empty detail.
    bool matched = false;
    for (unsigned i = 0; i < ports; ++i, ++wwn) {
        // A port whose name the identification could not read has nothing to hold to the FRU.
        if (wwn == wwns.end())
            throw ZunError("No WWID reported by Firmware", formatString("Port %u of %u", i + 1, ports), "");
        // Started anew for each port, so the failure names just the port that found no match,
        // followed by the FRU values tried for it.
        detail = "WWID reported by Firmware: " + *wwn + ", WWID reported by FRU:";
        matched = false;
        for (const std::string& value : values) {
            if (CompareWWIDs(*wwn, value)) {
                debugPrint("FruWWIDVerifyTest: port %u WWID %s matches the FRU\n", i, wwn->c_str());
                matched = true;
                break;
            }
            detail += " " + value;
        }
        // Stops at the first port without a match. Going on would let a later port overwrite both
        // the flag and the detail, and a match there would hide this failure.
        if (!matched) break;
    }
    if (matched) return true;
    throw ZunError("The WWID reported by firmware did not match with the WWID programmed in the FRU. ", detail, "");
}

// The test's name, "WWN_DuplicationCheckTest", is not its class name. GetClassName and the
// registration use the class name, so the two must not be swapped.
WorldWideNameDuplicationCheckTest::WorldWideNameDuplicationCheckTest(TolmakFibreAdapter* adapter)
    : FibreWwnTest("WWN_DuplicationCheckTest", adapter, "WWN Duplication Check Test",
                   "This test verifies that the ports on a Fibre Channel device have unique WWNs.") {}

void WorldWideNameDuplicationCheckTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Fails in two ways: a false return, as for an absent file, gives the bare caption, while a
// damaged file is reported by the loader itself with its path and the reason.
void WorldWideNameDuplicationCheckTest::LoadConfiguration(XmlObject& document) {
    // The survey's saved result, under the rule of files named from outside: an unusable or damaged one
    // is named for what it is.
    if (!loadNamedList(joinPath(getWriteDirectory(), configurationFile), document, "Error loading input file"))
        throw ZunError("Error loading input file", "", "");
}

std::vector<FibreChannelDeviceRecord> WorldWideNameDuplicationCheckTest::ReadFibreChannelDevices() const {
    XmlObject document;
    // Loaded before the adapter is asked for, so an unusable file is reported ahead of a missing
    // adapter.
    LoadConfiguration(document);
    return ReadFibreChannelDevices(document, Adapter().GetName());
}

std::vector<FibreChannelDeviceRecord> WorldWideNameDuplicationCheckTest::ReadFibreChannelDevices(
    const XmlObject& document, const std::string& adapterName) {
    std::vector<FibreChannelDeviceRecord> records;
    for (const XmlObject* device : document.selectNodes("category[@name='storage']/device[@class='FibreChannel']")) {
        FibreChannelDeviceRecord record;
        record.name = device->getAttribute("name");
        record.description = device->getAttribute("description");
        record.serialNumber = device->getAttribute("SerialNumber");
        const std::string slot = getPropertyValue(*device, "slotNumber");
        // A device placed in no slot cannot be told apart from the others.
        if (!boost::conversion::try_lexical_convert(slot, record.slot))
            throw ZunError("Invalid slot number", record.name + ": \"" + slot + "\"", "");
        // Adds two entries per port even where a property is absent and reads as empty, so port p
        // keeps positions 2p and 2p+1.
        for (const XmlObject* port : device->selectNodes("structure[@type='PortInfo']")) {
            record.wwns.push_back(getPropertyValue(*port, "NPortWWN"));
            record.wwns.push_back(getPropertyValue(*port, "PortWWN"));
        }
        // The check takes the front record as the one to examine. Where no device has the
        // adapter's name, the first in document order stays in front.
        if (record.name == adapterName)
            records.insert(records.begin(), std::move(record));
        else
            records.push_back(std::move(record));
    }
    return records;
}

void WorldWideNameDuplicationCheckTest::CheckRecords(const std::vector<FibreChannelDeviceRecord>& records) {
    if (records.empty()) throw ZunError("No Fibre Channel device found", configurationFile, "");
    const FibreChannelDeviceRecord& checked = records.front();
    for (std::size_t i = 0; i < checked.wwns.size(); ++i) {
        const std::string& wwn = checked.wwns[i];
        // Without this, two ports that reported no name would count as duplicates. Testing one
        // side is enough, since a name with text never equals an empty one.
        if (wwn.empty()) continue;
        // Starting after i compares each pair once and never a name with itself. With the names
        // n1, a1, n2, a1 the duplicate is found at i = 1, j = 3.
        for (std::size_t j = i + 1; j < checked.wwns.size(); ++j)
            if (boost::iequals(wwn, checked.wwns[j]))
                throw ZunError(duplicateCaption, localizedDetail("in PCI slot %1% contains one or more duplicate WWIDs.", checked.slot), "");
        for (std::size_t k = 1; k < records.size(); ++k) {
            const FibreChannelDeviceRecord& other = records[k];
            bool shared = false;
            for (const std::string& candidate : other.wwns) shared = shared || boost::iequals(wwn, candidate);
            if (!shared) continue;
            // A record of the same slot is treated as part of the checked device, so the failure
            // names one slot. A different slot gives the system-wide failure with both slots.
            if (other.slot == checked.slot)
                throw ZunError(duplicateCaption, localizedDetail("in PCI slot %1% contains one or more duplicate WWIDs.", checked.slot), "");
            throw ZunError("Duplicate WWN found in system",
                           localizedDetail("in PCI slot %1% and %2% in PCI slot %3% are using one or more identical WWIDs.",
                                           checked.slot, other.description, other.slot),
                           "");
        }
    }
}

void WorldWideNameDuplicationCheckTest::DumpDevices(const std::vector<FibreChannelDeviceRecord>& records) {
    for (const FibreChannelDeviceRecord& record : records) {
        debugPrint("FC device %s (%s), slot %d, serial number %s\n", record.name.c_str(), record.description.c_str(),
                   record.slot, record.serialNumber.c_str());
        for (const std::string& wwn : record.wwns) debugPrint("  WWN %s\n", wwn.c_str());
    }
}

bool WorldWideNameDuplicationCheckTest::DoRun(XmlObject&) {
    const std::vector<FibreChannelDeviceRecord> records = ReadFibreChannelDevices();
    // Logged before the check, which throws on a duplicate; the names would otherwise be missing
    // from the log just when they are needed.
    DumpDevices(records);
    CheckRecords(records);
    return true;
}
