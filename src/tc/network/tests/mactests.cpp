/*
 * Checks a network device's MAC address in five ways; a failed check throws a ZunError and a
 * passed one returns true. Each DoRun takes its device from MacTest::Adapter, which throws when
 * there is no network device. The bad-address and range tests hand the address to CheckList, which
 * reads a list file and looks for a matching entry. The duplicate test keeps a registry file and
 * holds a named semaphore from load to save. The FRU test compares the address with the values
 * that MezzanineFru returns for the device's slot.
 */
#include "tc/network/tests/mactests.h"

#include <cctype>
#include <cstdio>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/maclist.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/network/component/networkdevice.h"
#include "vm/mp/tamselcontroller.h"

ZUN_REGISTER_PERSISTENT(DupMACTest);
ZUN_REGISTER_PERSISTENT(MacBadAddrCheckTest);
ZUN_REGISTER_PERSISTENT(MacRangeCheckTest);
ZUN_REGISTER_PERSISTENT(MACaddrVerifyTest);
ZUN_REGISTER_PERSISTENT(FruMACVerifyTest);

namespace {

// Shared by the whole process. While it is null, MezzanineFru asks a TamselController.
std::vector<std::string> (*mezzanineFruSource)(std::uint8_t slot) = nullptr;

std::vector<std::string> MezzanineFru(std::uint8_t slot) {
    if (mezzanineFruSource) return mezzanineFruSource(slot);
    TamselController controller;
    std::vector<std::string> values;
    // An empty result is no error at this point: FruMACVerifyTest finds no match in it and fails
    // with nothing listed after "FRU:".
    controller.GetMezzanineFruData(slot, values);
    return values;
}

// Load and save of the registry are one step for every process of the installation.
constexpr const char* dupMacLockName = "dupmaclist";
// The registry of the installation's addresses: in the write directory, where it is also written.
constexpr const char* dupMacFile = "dupmaclist.xml";

// The bad-address and range tests: one algorithm over two lists.
struct ListCheck {
    const char* file;
    const char* root;
    const char* entry;
    // Number of characters compared: 17 covers a whole address such as AA-BB-CC-DD-EE-FF, 8 only
    // its first three bytes, AA-BB-CC.
    std::size_t length;
    // True where a match is the failure (bad addresses), false where the lack of one is (ranges).
    bool matchFails;
    const char* failure;
    const char* throwing;
};

// Throws unless the address stands to the list as check asks. The states of the list are sorted
// out first, so the comparison below works on a list that was really read.
void CheckList(const std::string& mac, const ListCheck& check) {
    // The site's own list in the write directory, else the one shipped beside the programs.
    std::string path = joinPath(GetWriteDirectory(), check.file);
    MacList list = ReadMacList(path, check.root, check.entry);
    // Only a missing list sends the search on to the shipped one. A site list that is refused,
    // damaged or wrongly rooted is reported, not silently replaced.
    if (list.state == MacList::State::Missing) {
        std::string shipped = joinPath(getExecutableDirectory(), check.file);
        list = ReadMacList(shipped, check.root, check.entry);
        if (list.state != MacList::State::Missing) path = shipped;
    }
    // Neither: the site's place is named.
    if (list.state == MacList::State::Missing) throw ZunError("File not found", path, "");
    if (list.state == MacList::State::Refused) throw ZunError(unusableFileCaption, list.error, "");
    // A damaged list is no list at all, told apart from a missing one; the reader's text names the file.
    if (list.state == MacList::State::Damaged) throw ZunError("Invalid xml format", list.error, "");
    if (list.state == MacList::State::WrongRoot) throw ZunError("Maclist tag not found", "", "");
    // Both sides are normalized, so a list entry "aa:bb:cc" can match the device's
    // "AA-BB-CC-11-22-33".
    std::string device = NormalizeMac(mac);
    // A short address is an error rather than a mere mismatch, which the bad-address test would
    // take for a pass.
    if (device.size() < check.length) throw ZunError("Invalid MAC format", "", "");
    bool matched = false;
    for (const std::string& text : list.entries) {
        std::string entry = NormalizeMac(text);
        // This error names the file, unlike the one for the device's address. Entries after the
        // first match are not examined.
        if (entry.size() < check.length) throw ZunError("Invalid MAC format", path, "");
        debugPrint("mac=%s actulmac=%s\n", entry.c_str(), device.c_str());
        // Compares the first length characters of the device with the whole entry, so a longer
        // entry never matches: with length 8, "AA-BB-CC" matches but "AA-BB-CC-11-22-33" does not.
        if (device.compare(0, check.length, entry) == 0) {
            debugPrint("matched mac=%s actulmac=%s\n", entry.c_str(), device.c_str());
            matched = true;
            break;
        }
    }
    // Bad-address list: matched true equals matchFails true and throws. Range list: matched false
    // equals matchFails false and throws. An empty list therefore passes the first test and fails
    // the second.
    if (matched == check.matchFails) {
        debugPrint("%s", check.throwing);
        throw ZunError(check.failure, "", "");
    }
    debugPrint("Matched is true?\n");
}

// An address the registry did not take is no address registered: the run that added it must not pass.
void SaveRegistry(const XmlObject& registry, const std::string& path) {
    if (!registry.saveToFile(path)) throw ZunError("File not written", path, "");
}

}  // namespace

std::string NormalizeMac(const std::string& text) {
    std::string out = text;
    // The cast to unsigned char keeps toupper defined for characters with a negative char value.
    for (char& c : out) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool SameMacAddress(const std::string& firmware, const std::string& fru) {
    std::vector<std::string> a, b;
    splitString(firmware, a, "-");
    splitString(fru, b, ":");
    // The separators differ on purpose, so a FRU value written with "-" stays one part and cannot
    // equal a six-part address.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing numbers instead of text makes case and leading zeros irrelevant: "0F" and "f"
        // are both 15.
        unsigned fw = static_cast<unsigned>(parselong(a[i], 16)) & 0xFF;
        unsigned fr = static_cast<unsigned>(parselong(b[i], 16)) & 0xFF;
        debugPrint("fwMacAdd = %x, fruMacAddr = %x\n", fw, fr);
        if (fw != fr) return false;
    }
    return true;
}

void SetMezzanineFruSource(std::vector<std::string> (*source)(std::uint8_t slot)) { mezzanineFruSource = source; }

// The caption and description arguments are lookup keys for the localized texts, not the texts
// shown.
MacTest::MacTest(const std::string& testName, NetworkDevice* owner, const char* captionKey, const char* descriptionKey)
    : Test(testName, owner) {
    caption = getLocalizedString(captionKey);
    description = getLocalizedString(descriptionKey);
    quick = true;
    complete = true;
}

const NetworkDevice& MacTest::Adapter() const {
    // The cast gives null for an absent device as well as for one of another kind, and both end in
    // the same error.
    const auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    return *adapter;
}

DupMACTest::DupMACTest(NetworkDevice* owner)
    : MacTest("dupMacTest", owner, "Duplicate MAC address test",
              "Verifies the same MAC address is not programmed in multiple system") {}
void DupMACTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Passes when the registry lists the address once or not at all, adding it in the second case. Two
// entries with the same address are the failure.
bool DupMACTest::DoRun(XmlObject&) {
    const std::string& mac = Adapter().macAddress;
    // An address that is not 17 characters long is neither looked up nor registered, and the lock
    // is not taken.
    if (mac.size() != 17) return true;
    // Two processes registering at once would each save what they loaded and lose the other's entry.
    WindowsNamedSemaphore lock(dupMacLockName, 60, true);
    const std::string path = joinPath(GetWriteDirectory(), dupMacFile);
    XmlObject document;
    // An unusable registry is refused before anything is written over it; an empty one is started anew.
    if (!loadNamedList(path, document, "Invalid xml format", false, true)) {
        XmlObject root;
        root.setName("DUPMACAddressList");
        // The first registration writes a complete new document whose single entry has index 1.
        XmlObject entry;
        entry.setName("MACAddress");
        entry.setStringAttribute("Index", "1");
        entry.setStringAttribute("MAC", mac);
        root.addChild(entry);
        SaveRegistry(root, path);
        return true;
    }
    if (document.getName() != "DUPMACAddressList") throw ZunError("Invalid xml format", "", "");
    int equal = 0, entries = 0;
    for (const XmlObject& child : document.getChildren()) {
        if (child.getName() != "MACAddress") continue;
        ++entries;
        // One equal entry is taken as an earlier registration of this address; the second one
        // throws before anything is saved. The text is compared as it stands, without
        // NormalizeMac.
        if (child.getAttribute("MAC") == mac && ++equal == 2) throw ZunError("Duplicate mac address found", "", "");
    }
    if (equal == 0) {
        XmlObject entry;
        entry.setName("MACAddress");
        // With one MACAddress entry present the new index is 2. Children of other names are not
        // counted.
        entry.setStringAttribute("Index", std::to_string(entries + 1));
        entry.setStringAttribute("MAC", mac);
        document.addChild(entry);
        SaveRegistry(document, path);
    }
    return true;
}

MacBadAddrCheckTest::MacBadAddrCheckTest(NetworkDevice* owner)
    : MacTest("MACBadAddrTest", owner, "Check for bad MAC addresses",
              "This test ensures that the current MAC Address is not a bad address") {}
void MacBadAddrCheckTest::Assign(const Persistent& other) { assignSameClass(this, other); }
bool MacBadAddrCheckTest::DoRun(XmlObject&) {
    // Compares whole addresses; finding one in the list is the failure.
    CheckList(Adapter().macAddress, {"mallist.xml", "mallist", "mal", 17, true, "Bad MAC Address found", "I am throwing\n"});
    return true;
}

MacRangeCheckTest::MacRangeCheckTest(NetworkDevice* owner)
    : MacTest("MACRangeTest", owner, "MAC Range check test", "Verifies MAC addresses are in the VK assigned range") {}
void MacRangeCheckTest::Assign(const Persistent& other) { assignSameClass(this, other); }
bool MacRangeCheckTest::DoRun(XmlObject&) {
    // Compares the first three bytes; finding none in the list is the failure.
    CheckList(Adapter().macAddress, {"macrange.xml", "maclist", "mac", 8, false, "Did not match range", "I am thorwing\n"});
    return true;
}

MACaddrVerifyTest::MACaddrVerifyTest(NetworkDevice* owner)
    : MacTest("MACaddrVerifyTest", owner, "MAC Address Verification Test",
              "This test verifies that the NIC MAC address in the NIC EEPROM has been programmed.  The test will "
              "verify that the MAC address value is not all zeros or ones.") {
    fieldTest = true;
}
void MACaddrVerifyTest::Assign(const Persistent& other) { assignSameClass(this, other); }
bool MACaddrVerifyTest::DoRun(XmlObject&) {
    const std::string& mac = Adapter().macAddress;
    // Six parts are read at offsets 0, 3, 6, 9, 12 and 15, and the length check keeps them inside
    // the string.
    if (mac.size() != 17) throw ZunError("Invalid MAC address", "", "");
    unsigned values[6];
    for (int i = 0; i < 6; ++i) {
        values[i] = 0;
        // Reading stops at the separator, and a part that is not hexadecimal counts as 0.
        if (std::sscanf(mac.c_str() + 3 * i, "%x", &values[i]) != 1) values[i] = 0;
    }
    // A first byte from 1 to 254 already rules out all zeros and all ones. For 0 or 255 one
    // differing byte is enough: FF-00-00-00-00-00 passes, FF-FF-FF-FF-FF-FF does not.
    if (values[0] >= 1 && values[0] <= 254) return true;
    for (int i = 1; i < 6; ++i)
        if (values[i] != values[0]) return true;
    throw ZunError("Invalid MAC address", "", "");
}

FruMACVerifyTest::FruMACVerifyTest(NetworkDevice* owner)
    : MacTest("FruMACVerifyTest", owner, "FRU MAC Address Verification Test",
              "This test verifies whether the NIC MAC address in the FRU EEPROM matches with what Firmware reported.") {}
void FruMACVerifyTest::Assign(const Persistent& other) { assignSameClass(this, other); }
bool FruMACVerifyTest::DoRun(XmlObject&) {
    const NetworkDevice& adapter = Adapter();
    const std::string& firmware = adapter.macAddress;
    std::int32_t slot = parselong(adapter.slot, 10);
    // The slot is kept as text on the device; only the low 8 bits of its number go to the lookup.
    std::vector<std::string> values = MezzanineFru(static_cast<std::uint8_t>(slot & 0xFF));
    // Collects each value that did not match, so the error can show both sides; one match drops it
    // and passes.
    std::string detail = "MAC Address reported by Firmware: " + firmware + ", MAC Address reported by FRU:";
    for (const std::string& value : values) {
        if (SameMacAddress(firmware, value)) {
            debugPrint("MAC address reported by firmware is same as FRU\n");
            return true;
        }
        detail += " " + value;
    }
    throw ZunError("The MAC address reported by firmware did not match with the MAC address programmed in the FRU. ",
                   detail, "");
}
