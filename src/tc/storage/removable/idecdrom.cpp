/*
 * Identifies an optical drive, works out its type and medium, and offers the tests that suit it.
 * DoID is the centre: it reads the IDENTIFY block, fills model and firmware, writes the properties
 * to the XML element and then adds tests according to what it found. The identify block, model and
 * firmware are shared state, so the DMA properties and the label test depend on the identification
 * before them. Type and medium come from the drive's GET CONFIGURATION answer instead, and
 * driveType must have been set before DoID for the type to be shown. In catalog mode the
 * identification is skipped and tests that depend on it are listed anyway.
 */
#include "tc/storage/removable/idecdrom.h"

#include <cstdlib>
#include <cstring>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/removable/opticalcommands.h"
#include "tc/storage/removable/opticaldrivetype.h"
#include "tc/storage/tests/access/cdromaccesstest.h"
#include "tc/storage/tests/optical/cdaudiocable.h"
#include "tc/storage/tests/optical/opticaltests.h"
#include "tc/storage/tests/storagetests.h"
#include "vm/hardware/dvm.h"

namespace {

using removabledrive::addWithXml;
using removabledrive::makeTest;

const StorageTestRow ledRow{"CdLedTest", "CdLedTest", "", ""};
const StorageTestRow intRow{"CdIntTest", "CdIntTest", "", ""};
const StorageTestRow turRow{"CdromTURTest", "testUnitReadyTest", "", ""};
const StorageTestRow wrcRow{"CdWRCTest", "cdWriteReadCompareTest", "", ""};
const StorageTestRow trayRow{"TrayTest", "trayTest", "", ""};
const StorageTestRow removeRow{"CDRemoveVerificationTest", "cdRemoveTest", "", ""};
const StorageTestRow noMediaRow{"CdNoMediaTest", "cdNoMediaPresentTest", "", ""};
const StorageTestRow audioCableRow{"CdAudioCableTest", "", "", ""};
const StorageTestRow labelRow{"InklumeMediaTest", "InklumeMediaTest", "", ""};
// These rows are not passed to makeTest: DoID builds the tests itself, because order and mode go
// to the CdromAccessTest constructor.
const StorageTestRow accessRows[] = {
    {"CdromAccessTest", "SeqReadTest", "Sequential Read Test",
     "Read each block in the requested range in sequential order", "SEQUENTIAL", "READ"},
    {"CdromAccessTest", "RandReadTest", "Random Read Test", "Read random blocks from the requested range", "RANDOM",
     "READ"},
};

constexpr std::uint64_t cappedCountKey = 1039361;  // the count of a last address of FDC00h
constexpr std::uint64_t cappedCount = 975000;

std::uint16_t word(const std::uint8_t* identify, int n) { return identifyfacts::Word(identify, n); }

// The table has three entries, so bit must be 0 to 2; the callers pass constants.
const char* multiwordMode(unsigned bit) {
    static const char* const modes[] = {"Multiword DMA mode 0", "Multiword DMA mode 1", "Multiword DMA mode 2"};
    return modes[bit];
}

}  // namespace

// The low byte is a mask of supported modes and the highest one names the range. For 0x0407 the
// low byte is 7, which gives mode 2 "and below are supported"; 2 or 3 gives mode 1. Anything above
// 7 is shown as "Unknown".
std::string multiwordDmaSupportedText(std::uint16_t word63) {
    const unsigned v = word63 & 0xFF;
    if (v == 0) return getLocalizedString("Not Supported");
    const char* mode = v == 1 ? multiwordMode(0) : v <= 3 ? multiwordMode(1) : v <= 7 ? multiwordMode(2) : "Unknown";
    return getLocalizedString(mode) + " " + getLocalizedString("and below are supported");
}

// Unlike the supported modes, the selected mode must be exactly one bit. 0x0407 has 4 in the high
// byte and gives mode 2, while a high byte of 6, with two modes set, gives "Unknown".
std::string multiwordDmaSelectedText(std::uint16_t word63) {
    const unsigned s = word63 >> 8;
    if (s == 0) return getLocalizedString("Multiword DMA is not enabled");
    const char* mode = s == 1 ? multiwordMode(0) : s == 2 ? multiwordMode(1) : s == 4 ? multiwordMode(2) : "Unknown";
    return getLocalizedString("Enabled") + ", " + getLocalizedString(mode);
}

void IdeCdrom::Assign(const Persistent& other) { assignSameClass(this, other); }

// An object of another class is ignored without an error. The cast selects the Persistent overload
// above, which does the copying.
void IdeCdrom::Assign(const PersistentByProxy& other) {
    if (auto* source = dynamic_cast<const IdeCdrom*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

// The order is the stream format: base part, identify block, model. Drive type and firmware are
// not stored, so loading clears them rather than keep values of the object's former drive. The
// empty firmware also makes a later DoID fill model and firmware again.
void IdeCdrom::Serialize(ptstream& stream, bool storing, int32_t version) {
    IdeBlockDevice::Serialize(stream, storing, version);
    removabledrive::serializeIdentify(stream, storing, identify);
    if (storing) {
        stream.output().writeString(model);
    } else {
        model = stream.input().readString();
        driveType.clear();
        firmware.clear();
    }
}

void IdeCdrom::Uninitialize() {
    // A failed unmount is only logged, so the base class is still uninitialized.
    if (!ataio::unmountDrive(*this)) debugPrint("Error unmounting cdrom\n");
    IdeBlockDevice::Uninitialize();
}

bool IdeCdrom::IsUnitReady() {
    debugPrint("Calling UnitReady %s\n", GetDeviceClass().c_str());
    // Cleared first, so that a drive which turns out not to be ready does not keep the block count
    // of an earlier disc.
    SetBlockCount(0);
    if (!ataio::isMediaPresent(GetDrivePath())) return false;
    if (!IdeBlockDevice::IsUnitReady()) return false;
    // Must follow the base call, after which the capacity is looked at. Only this exact count is
    // replaced; 1039360 or 1039362 blocks would stay as they are.
    if (ReadCapacity() == cappedCountKey) SetBlockCount(cappedCount);
    return true;
}

std::uint16_t IdeCdrom::GetMediaType() { return opticalMediaType(GetDrivePath()); }

std::uint16_t opticalMediaType(const std::string& path) {
    std::uint16_t result = IdeCdrom::noMedium;
    storageio::CloseCDROMTray(path);
    std::uint8_t summary[6] = {};
    if (!storageio::IdeCdromTestUnitReady(path, 3, summary)) {
        // Bytes 1 and 2 form one word, high byte first: 3Ah and 01h give 3A01h, which is in the
        // list below and returns noMedium. A failure with a word outside the list does not end the
        // call; the drive is still asked for its profile.
        const unsigned sense = summary[1] * 256u + summary[2];
        debugPrint("GetMediaType TUR failed, SenseWord = %4x\n", sense);
        for (unsigned none : {0x3A00u, 0xAA00u, 0x3A01u, 0x3A02u, 0x0401u, 0x0000u})
            if (sense == none) return result;
    }
    std::uint8_t buffer[4096] = {};
    if (!storageio::GetConfiguration(path, buffer, sizeof buffer, 1, 0)) return 8;
    // The current profile is in bytes 6 and 7 of the header, high byte first, so 00h 0Ah gives 10.
    // A zero profile gets the same 8 as a failed request.
    result = static_cast<std::uint16_t>(buffer[6] * 256 + buffer[7]);
    return result ? result : 8;
}

bool IdeCdrom::IsCdRwCapable() {
    std::uint8_t buffer[4096] = {};
    if (!storageio::GetConfiguration(GetDrivePath(), buffer, sizeof buffer, 0, 0)) return false;
    // The first feature descriptor starts at byte 8. Only feature code 0, the profile list, has
    // the layout the loop below expects.
    if (buffer[8] != 0 || buffer[9] != 0) return false;
    // Byte 11 is the length of the list in bytes, four to a profile. A length of 8 gives two
    // profiles, whose low number bytes are at 13 and 17.
    const int n = buffer[11] / 4;
    for (int i = 0; i < n; ++i)
        if (buffer[13 + 4 * i] == 0x0A) return true;
    return false;
}

// Leaves a type behind on its normal paths: "CDROM" if the drive gives no configuration, "DVD-ROM"
// if the answer does not start with the profile list, otherwise a name found from the profiles.
void IdeCdrom::UpdateOpticalDriveType() {
    debugPrint("In UpdateOpticalDriveType() \n");
    static constexpr std::size_t length = 10000;
    std::uint8_t buffer[length] = {};
    if (!storageio::GetConfiguration(GetDrivePath(), buffer, length, 0, 0)) {
        debugPrint("GetConfiguration failed \n");
        driveType = "CDROM";
        return;
    }
    debugPrint("GetConfiguration status is good \n");
    if (buffer[8] != 0 || buffer[9] != 0) {
        debugPrint("in Feature code is not zero \n");
        driveType = "DVD-ROM";
        return;
    }
    debugPrint("Featurecode is zero \n");
    // At most 63 descriptors: the walk stays well inside the buffer.
    const int n = buffer[11] / 4;
    OpticalProfiles profiles;
    std::uint8_t highest = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t p = buffer[13 + 4 * i];
        profiles.push_back(p);
        debugPrint("%x ", p);
        // The highest profile is used below as an index into opticalProfileNames, hence the limit
        // of 23h. Higher numbers still go into profiles and take part in the table lookup. With no
        // usable profile it stays 0 and the first name is taken.
        if (p != 0xFF && p > highest && p <= 0x23) highest = p;
    }
    debugPrint("\n");
    OpticalDriveDefinitionTable table;
    // A name from the definition table wins over the one for the highest profile, as it is matched
    // against the whole set of profiles.
    const std::string name = table.FindDriveType(profiles);
    debugPrint("name = %s, size of the name is =%d\n", name.c_str(), static_cast<int>(name.size()));
    if (!name.empty()) {
        driveType = name;
        return;
    }
    driveType = opticalProfileNames[highest];
    debugPrint("in name.size() is not greater than 0, strDriveType:%s highestProfile:0x%X\n", driveType.c_str(),
               highest);
}

bool IdeCdrom::readIdentify(int number) {
    // The block is cleared so that words from an earlier identification are not taken for this
    // drive's when the requests fail.
    std::memset(identify, 0, sizeof identify);
    const std::string& path = GetDrivePath();
    // Requests by path come first, since they surely address this drive. The chain stops at the
    // first success, so the later requests are sent only after the earlier ones failed.
    if (ataio::IdeIdentifyPassThrough(path, identify) || ataio::IdeIdentifyPacketPassThrough(path, identify) ||
        ataio::IdeSmartIdentify(path, identify))
        return true;
    // The number counts only the drives that are not on USB, so its path may be another drive: that drive's
    // data would be shown as this one's. It is asked unless the two addresses say they differ.
    std::uint8_t own[4] = {}, numbered[4] = {};
    if (storageio::GetScsiAddrInfo(path, &own[0], &own[1], &own[2], &own[3]) == 0 &&
        storageio::GetScsiAddrInfo(formatString("\\\\.\\CDROM%d", number), &numbered[0], &numbered[1], &numbered[2],
                                   &numbered[3]) == 0 &&
        std::memcmp(own, numbered, sizeof own) != 0) {
        debugPrint("CDROM%d is another drive: its IDENTIFY data are not asked for\n", number);
        return false;
    }
    return ataio::CdromIdentifyPassThrough(number, identify) || ataio::CdromIdentifyPacketPassThrough(number, identify) ||
           ataio::CdromSmartIdentify(number, identify);
}

void IdeCdrom::addDmaProperties(XmlObject& element, bool identified) {
    const std::uint16_t w63 = word(identify, 63), w88 = word(identify, 88);
    addProperty(element, "dmasuprtd", getLocalizedString("DMA Feature"),
                identified ? multiwordDmaSupportedText(w63) : getLocalizedString("Unknown"), 3);
    // The current setting is shown only if the low byte names a supported mode. With 0x0007 it
    // appears and says that multiword DMA is not enabled; with 0x0000 only the feature line is
    // written.
    if (identified && (w63 & 0xFF))
        addProperty(element, "dmaenable", getLocalizedString("Current DMA Setting"), multiwordDmaSelectedText(w63), 3);
    addProperty(element, "udmasuprtd", getLocalizedString("UDMA Feature"),
                identified ? identifyfacts::UltraDmaSupportedText(identify) : getLocalizedString("Unknown"), 3);
    if (identified && (w88 & 0xFF))
        addProperty(element, "udmaenable", getLocalizedString("Current UDMA Setting"),
                    identifyfacts::UltraDmaSelectedText(identify), 3);
}

void IdeCdrom::DoID(XmlObject& element, bool catalogOnly) {
    const int number = g_opticalDriveCount & 0xFF;
    element.setStringAttribute("class", GetDeviceClass());
    element.setStringAttribute("category", getLocalizedString("Storage") + "|" + getLocalizedString("CD-ROM Drive(s)"));
    bool identified = false;
    if (!catalogOnly) {
        // Only while no run holds the drive: a live tray test's open tray is its own.
        DeviceHold hold;
        // If the units cannot be taken, the tray is left alone and identification goes on. The
        // hold is declared in this block, so it lasts until the properties have been written.
        if (TakeDeviceUnits(hold, {this})) optical::CloseLeftTray(GetDrivePath());
        cdaudio::RestoreLeftMixer();
        identified = readIdentify(number);
        debugPrint(identified ? "Got the IDENTIFY Data Structure okay\n"
                              : "Failed to get IDENTIFY Data Structure with all OPs and Handles!!!!\n");
        // Values already set are kept, but if either is empty both are filled again.
        if (model.empty() || firmware.empty()) {
            if (identified) {
                firmware = removabledrive::identifyText(identify, 23, 4);
                debugPrint("firmware rev: (%s)\n", firmware.c_str());
                // The model is taken from the description, not from the identify block. This has
                // to happen before SetDescription below adds the connector, or the model would end
                // in text such as " at Primary/Master".
                model = GetDescription();
            } else {
                debugPrint("All IDENTIFY calls returned error, not able to get FIRMWARE or MODEL!\n");
                model = "Optical Drive";
                firmware = "Unknown";
            }
        }
        addProperty(element, "Type", getLocalizedString("Type"), driveType, 0);
        addProperty(element, "Model", getLocalizedString("Model"), model, 3);
        addProperty(element, "Firmware", getLocalizedString("Firmware"), firmware, 3);
        const std::uint64_t blocks = ReadCapacity();
        addProperty(element, "capacity", getLocalizedString("Capacity"),
                    removabledrive::capacityText(blocks * GetBlockSize()), 2);
        std::uint8_t port = 0, target = 0;
        // Runs only when the address can be read. Port 0 is shown as Primary and any other as
        // Secondary, and the target likewise as Master or Slave: port 1 with target 0 gives
        // "Secondary/Master".
        if (storageio::GetScsiAddrInfo(GetDrivePath(), &port, nullptr, &target, nullptr) == 0) {
            const std::string position = getLocalizedString(port == 0 ? "Primary" : "Secondary") + "/" +
                                         getLocalizedString(target == 0 ? "Master" : "Slave");
            addProperty(element, "oddposition", getLocalizedString("Connector"), position, 0);
            const std::string description = model + " at " + position;
            element.setStringAttribute("description", description);
            SetDescription(description);
        }
        addDmaProperties(element, identified);
    }
    addWithXml(*this, makeTest(ledRow, *this), element);
    // The LED test above is added in any case; this one needs a drive that answered IDENTIFY, or
    // catalog mode.
    if (catalogOnly || identified) addWithXml(*this, makeTest(intRow, *this), element);
    // A drive with a file system gets no more tests than those above: access, tray, media, audio
    // and label tests all come after this return.
    if (ataio::hasFileSystem(GetDrivePath())) {
        debugPrint("Has filesystem, dev=%s\n", GetDrivePath().c_str());
        return;
    }
    const char* emberlin = std::getenv("EMBERLIN");
    debugPrint("Adding access test %s %s\n", GetDeviceClass().c_str(), emberlin ? emberlin : "(unset)");
    std::vector<Test*> access;
    for (const StorageTestRow& row : accessRows)
        access.push_back(new CdromAccessTest(row.name, this, row.order, row.mode, getLocalizedString(row.caption),
                                             getLocalizedString(row.description)));
    for (Test* test : access) {
        test->SetRequiresMedia(true);
        addWithXml(*this, test, element);
    }
    addWithXml(*this, makeTest(turRow, *this), element);
    // In catalog mode the condition is already met, so the drive is not asked for its profiles.
    // Otherwise it must list CD-RW and the factory check must hold as well.
    if (catalogOnly || (IsCdRwCapable() && dvmIsFactory())) addWithXml(*this, makeTest(wrcRow, *this), element);
    addWithXml(*this, makeTest(trayRow, *this), element);
    addWithXml(*this, makeTest(removeRow, *this), element);
    // The pointer is tested because the flag is set through it. This test is the opposite of the
    // access tests: it must be able to run without a disc.
    if (Test* noMedia = makeTest(noMediaRow, *this)) {
        noMedia->SetRequiresMedia(false);
        addWithXml(*this, noMedia, element);
    }
    AddAudioAndLabelTests(element, catalogOnly);
    // Fetched again because a pointer from getenv may no longer be valid once the environment has
    // been changed.
    emberlin = std::getenv("EMBERLIN");
    debugPrint("Done adding tests for %s %s\n", GetDeviceClass().c_str(), emberlin ? emberlin : "(unset)");
}

void IdeCdrom::AddAudioAndLabelTests(XmlObject& element, bool catalogOnly) {
    // The sound mixer is asked for even in catalog mode, so a machine without one does not list
    // the cable test.
    if (ataio::hasSoundMixer()) addWithXml(*this, makeTest(audioCableRow, *this), element);
    // The lookup uses model, so DoID has to fill it before calling this.
    if (catalogOnly || ataio::findInklumeDrive(model) != 0) addWithXml(*this, makeTest(labelRow, *this), element);
}

ZUN_REGISTER_PERSISTENT(IdeCdrom);
