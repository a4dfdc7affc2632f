/*
 * Builds the discovery page and the test list of an ATA hard disk from its IDENTIFY data, its
 * SMART page and the driver's answers. DoID drives the work: it clears the stored facts, reads the
 * drive unless just the catalog is wanted, has addTests fill the self-test times and the test
 * list, and then writes the properties that depend on those times. The identifyfacts functions
 * keep no state and decode the 512-byte buffer that DoID fills and Serialize carries. The
 * atadiskrows tables are templates that are copied and translated for each device.
 */
#include "tc/storage/ata/idedisk.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/satamodel.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/tests/smart/driveselftests.h"
#include "tc/storage/tests/storagetests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/portio.h"

// Incremented before use, so the first disk named from it is number 1.
std::int32_t ideDiskCaptionCounter = 0;

namespace identifyfacts {

// Puts the word together from single bytes, low byte first, so the host's byte order and alignment
// play no part: bytes 166 and 167 holding 00h and 04h give word 83 as 0400h. The index is not
// checked and must be 0 to 255.
uint16_t Word(const uint8_t* identify, int word) {
    return static_cast<uint16_t>(identify[2 * word] | (identify[2 * word + 1] << 8));
}

// The buffer is zeroed and larger than the longest string read here (20 words, 40 bytes), so a NUL
// always ends the text. A caller must stay below 32 words to keep that true. IDENTIFY stores the
// first character of each pair in the high byte, so "OSTR" lies in memory as "SOTR" until the
// swap.
std::string Text(const uint8_t* identify, int first, int words) {
    uint8_t text[64] = {};
    std::memcpy(text, identify + 2 * first, 2 * static_cast<std::size_t>(words));
    SwapBytePairs(text, 2 * static_cast<std::size_t>(words));
    return trimString(std::string(reinterpret_cast<const char*>(text)));
}

// In bytes, the serial number is 20 to 39, the firmware revision 46 to 53 and the model 54 to 93.
std::string Serial(const uint8_t* identify) { return Text(identify, 10, 10); }
std::string Firmware(const uint8_t* identify) { return Text(identify, 23, 4); }
std::string Model(const uint8_t* identify) { return Text(identify, 27, 20); }

// Prints the sector count highest byte first, always as 16 hexadecimal digits, so both widths look
// alike on the page. Words 100 to 103 are bytes 200 to 207; words 60 and 61 are bytes 120 to 123.
// With 5678h in word 60 and 1234h in word 61 the short form is 0x0000000012345678.
std::string AddressableSize(const uint8_t* identify) {
    const uint8_t* b = identify;
    if (Word(identify, 83) & 0x0400)
        return formatString("0x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x", b[207], b[206], b[205], b[204], b[203], b[202],
                            b[201], b[200]);
    return formatString("0x00000000%.2x%.2x%.2x%.2x", b[123], b[122], b[121], b[120]);
}

bool SmartSupported(const uint8_t* identify) { return Word(identify, 82) & 1; }

std::string SmartSupportedText(const uint8_t* identify) {
    return getLocalizedString(SmartSupported(identify) ? "Supported" : "Not Supported");
}

// Word 85 holds the current setting and word 82 the ability, so a drive can read "Supported" and
// "Not Enabled" at once.
std::string SmartEnabledText(const uint8_t* identify) {
    return getLocalizedString(Word(identify, 85) & 1 ? "Enabled" : "Not Enabled");
}

// The low byte of word 88 has one bit for each mode the drive supports, bit 0 for mode 0; the high
// byte marks the mode selected.
bool UltraDmaSupported(const uint8_t* identify) { return Word(identify, 88) & 0xFF; }

namespace {
// The number goes in before the translation, so the lookup is made with the whole text, such as
// "UDMA mode 5".
std::string modeText(int mode) { return getLocalizedString(formatString("UDMA mode %d", mode)); }
}  // namespace

std::string UltraDmaSupportedText(const uint8_t* identify) {
    const unsigned modes = Word(identify, 88) & 0xFF;
    // Must come before the search: with no bit set the loop would run past mode 0 and shift by a
    // negative count.
    if (!modes) return getLocalizedString("Not Supported");
    // Searches down from mode 7 to the highest bit set: for 3Fh bits 7 and 6 are clear, so it
    // stops at mode 5.
    int highest = 7;
    while (!(modes & (1u << highest))) --highest;
    return modeText(highest) + " " + getLocalizedString("and below are supported");
}

std::string UltraDmaSelectedText(const uint8_t* identify) {
    static const char* const speeds[] = {"Speed 16MHZ", "Speed 25MHZ", "Speed 33MHZ",  "Speed 44MHZ",
                                         "Speed 66MHZ", "Speed 100MHZ", "Speed 133MHZ", "Speed 160MHZ"};
    const unsigned selected = Word(identify, 88) >> 8;
    if (!selected) return getLocalizedString("Not Enabled");
    std::string text = getLocalizedString("Enabled") + ", ";
    // The byte must equal a single mode bit to be named. Word 203Fh gives 20h, which is bit 5:
    // "UDMA mode 5, Speed 100MHZ". With two bits set, as in 03h, no mode matches and the text
    // stays "Enabled, ".
    for (int mode = 0; mode < 8; ++mode)
        if (selected == (1u << mode)) text += modeText(mode) + ", " + getLocalizedString(speeds[mode]);
    return text;
}

}  // namespace identifyfacts

// Units are decimal. The value is rounded to single precision before the unit is chosen, so
// 999999999 bytes becomes 1000.0 megabytes and is shown as "1.00 Gbytes".
std::string ideCapacityText(uint64_t bytes) {
    float value = static_cast<float>(bytes) / 1000000.0f;
    std::string unit = "Mbytes";
    if (value >= 1000.0f) {
        value /= 1000.0f;
        unit = "Gbytes";
    }
    // The space after the number belongs to the format, so the unit can be translated as a word of
    // its own.
    return formatString("%0.2f ", static_cast<double>(value)) + getLocalizedString(unit);
}

std::string sataConnectorText(uint8_t port, uint8_t target) {
    static const char* const ordinals[] = {"0th connector", "1st connector", "2nd connector",
                                           "3rd connector", "4th connector", "5th connector",
                                           "6th connector", "7th connector", "8th connector"};
    // Both parts are unsigned, so n cannot fall below 0 and just the upper end needs a check. Port
    // 2, target 1 is the 4th connector; port 5, target 2 gives 9, one past the table.
    const int n = port + 2 * target;
    return getLocalizedString(n <= 8 ? ordinals[n] : "connector is unknown") + " " +
           getLocalizedString("on embedded SATA controller");
}

using namespace identifyfacts;

namespace atadiskrows {

// The disk's test rows in list order; the rows between them are the self-test times' and the DRS.
const StorageTestRow ledRow{"IdeHddLedBlinkTest", "ideledblinkTest", "Hard Drive LED Blink Test",
                             "Checks device LED Activity indicator."};
// The last word of a row is the mode that addTests compares with "RWRC" to leave out the tests
// that write. A new row that writes must carry that word, or it would be offered on a disk in use.
const StorageTestRow accessRows[7] = {
    {"AccessTest", "RgnRWRCTest", "Region RWRC Test",
     "Perform Save-Write-Read-Compare-Restore test to regions of the hard drive", "REGION", "RWRC"},
    {"AccessTest", "SeqReadTest", "Sequential Read Test", "Read each block in the requested range in sequential order",
     "SEQUENTIAL", "READ"},
    {"AccessTest", "RandReadTest", "Random Read Test", "Read random blocks from the requested range", "RANDOM", "READ"},
    {"AccessTest", "BflyReadTest", "Butterfly Read Test",
     "Read each block in the requested range, alternating between high and low block addresses", "BUTTERFLY", "READ"},
    {"AccessTest", "SeqRwrcTest", "Sequential Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test sequentially on the requested blocks of media", "SEQUENTIAL",
     "RWRC"},
    {"AccessTest", "RandRwrcTest", "Random Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test on random block addresses in the requested range", "RANDOM",
     "RWRC"},
    {"AccessTest", "BflyRwrcTest", "Butterfly Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test, alternating between high and low blocks", "BUTTERFLY", "RWRC"},
};
const StorageTestRow performanceRow{
    "PerformanceTest", "PerformanceTest", "System Access Performance Test",
    "Determines the data transfer rate, the sequential seek time, and the random seek time based on transfer size, "
    "seek count, and data transferred."};
const StorageTestRow dmaRow{"DMA_Test", "dmaTest", "Hard Drive DMA Test", "Checks Hard Drive DMA Mode is correct"};
const StorageTestRow temperatureRow{"IDETemperatureTest", "IDETemperatureTest", "", ""};
const StorageTestRow udmaRow{"UDMATest", "udmaTest", "Hard Drive UDMA Test", "Checks Hard Drive UDMA Mode is correct"};
const StorageTestRow smartErrRow{"IdeSmartErrTest", "idesmarterrtest", "IDE SMART Status Check",
                                  "Checks the SMART status of hard drives"};
const StorageTestRow smartEnabledRow{"SmartEnabledTest", "ideSMARTEnabled", "Ensure SMART turned on",
                                      "Ensure drive S.M.A.R.T. predictive failure mode is enabled"};
const StorageTestRow shortRow{
    "ShortSelfTest", "ideSOST", "Hard Drive Short Offline SelfTest",
    "Executes the SMART (Self-Monitoring, Analysis, and Reporting Technique) drive self-test routine. This test runs "
    "only on IDE and SCSI drives that support off-line data collection or self-test."};
const StorageTestRow conveyanceRow{
    "ideCOSTTest", "ideCOST", "Hard Drive Conveyance Offline SelfTest",
    "This self-test routine is intended to identify damage incurred during transporting of the device"};
const StorageTestRow extendedRow{
    "SelfTest", "ideEOST", "Hard Drive Extended Offline SelfTest",
    "For hard disk drives that support SMART technology, this test runs the drive's SMART extended self-test."};
const StorageTestRow drsRow{"DRSTest", "ideDRS", "Hard Drive DRS Test/Selftest", "Hard Drive DRS Test/Selftest"};
const StorageTestRow checkDrsRow{"CheckDRSLogTest", "CheckDRSLogTest", "Check DRS Log Test", "Check DRS Log Test"};
const StorageTestRow formatRow{"IdeFormatTest", "IdeFormatTest", "HDD Format Test",
                                "Clears sectors to zeroes at start and end of Hard Drive"};

// Works on a copy, so the shared row keeps its untranslated texts and each call translates them
// afresh.
void addTest(Device& device, const StorageTestRow& row) {
    StorageTestRow testRow = row;
    testRow.caption = getLocalizedString(row.caption);
    testRow.description = getLocalizedString(row.description);
    device.AddTest(createStorageTest(testRow, &device));
}

// The test's own caption and description stand when the row gives none.
void addOwnCaptionTest(Device& device, const StorageTestRow& row) {
    StorageTestRow testRow = row;
    testRow.caption.clear();
    testRow.description.clear();
    device.AddTest(createStorageTest(testRow, &device));
}

}  // namespace atadiskrows

namespace {

using namespace atadiskrows;

// The tests search the debug output for such a line word for word, so a change of the format
// breaks them.
void addingLine(bool catalogOnly, const char* classWord, const char* name) {
    debugPrint("IdeDisk::DoID-catalogRequested := %s, adding %s(storagexml::%s)\n", catalogOnly ? "true" : "false",
               classWord, name);
}

}  // namespace

void IdeDisk::Assign(const Persistent& other) { assignSameClass(this, other); }

// A source that is not an IdeDisk is ignored and this disk stays as it was. The cast to Persistent
// selects the overload above.
void IdeDisk::Assign(const PersistentByProxy& other) {
    if (auto* source = dynamic_cast<const IdeDisk*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void UsbIdeDisk::Assign(const Persistent& other) { assignSameClass(this, other); }

// Narrower than the base: a plain IdeDisk is ignored here, while IdeDisk accepts a UsbIdeDisk
// because it derives from it.
void UsbIdeDisk::Assign(const PersistentByProxy& other) {
    if (auto* source = dynamic_cast<const UsbIdeDisk*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

// The two halves must list the same fields in the same order and widths, since nothing in the
// stream names a field; one moved or dropped on one side shifts all that is read after it. The
// version is passed to the base and not consulted for the fields here.
void IdeDisk::Serialize(ptstream& stream, bool storing, int32_t version) {
    IdeBlockDevice::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeUInt64(identifySize);
        for (uint8_t byte : identify) out.writeByte(byte);
        out.writeInt32(unusedWord);
        // The casts keep the 32 bits, so unsigned times come back unchanged through readUInt32.
        // The drive index takes the opposite way: -1 is read as FFFFFFFFh and cast back to -1.
        out.writeInt32(static_cast<int32_t>(conveyanceSelfTestTime));
        out.writeInt32(static_cast<int32_t>(extendedSelfTestTime));
        out.writeByte(unusedByte);
        out.writeString(deviceClass);
        out.writeInt32(physicalDriveIndex);
        return;
    }
    iptstream& in = stream.input();
    // This class never writes another count: a damaged stream is refused whole, not read into half.
    const uint64_t count = in.readUInt64();
    // Thrown before identify and the fields after it are touched, though the base class has read
    // its own part by then.
    if (count != identifySize)
        throw std::runtime_error(formatString("identify data of %llu bytes", static_cast<unsigned long long>(count)));
    for (uint8_t& byte : identify) byte = in.readByte();
    unusedWord = static_cast<int32_t>(in.readUInt32());
    conveyanceSelfTestTime = in.readUInt32();
    extendedSelfTestTime = in.readUInt32();
    unusedByte = in.readByte();
    deviceClass = in.readString();
    physicalDriveIndex = static_cast<int32_t>(in.readUInt32());
}

// The state is saved before it is enabled; the other way round, Uninitialize would restore the
// enabled state and the drive's own setting would be lost.
void IdeDisk::Initialize() {
    IdeBlockDevice::Initialize();
    debugPrint("++++++++Saving DMAState\n");
    ataio::saveDmaState(*this);
    debugPrint("++++++++Enabling DMAState\n");
    ataio::enableDmaState(*this);
}

// Undoes Initialize in reverse, so the DMA state is restored before the base class is
// uninitialized.
void IdeDisk::Uninitialize() {
    debugPrint("++++++++Restoring DMAState\n");
    ataio::restoreDmaState(*this);
    IdeBlockDevice::Uninitialize();
}

uint16_t IdeDisk::GetTemperature() {
    uint16_t result = 0xFFFF;
    debugPrint("Hello from IdeDisk::GetTemperature( )\n");
    uint8_t page[512] = {};
    if (!ataio::IdeSmartReadData(GetDrivePath(), page)) return result;
    // The attribute table starts at byte 2 and has 30 entries of 12 bytes, so the last one ends at
    // byte 361, inside the page. There is no early exit: when two entries carry the id, the later
    // one gives the result.
    for (int entry = 0; entry < 30; ++entry) {
        const uint8_t* attribute = page + 2 + 12 * entry;
        if (attribute[0] != 0xC2) continue;
        // The raw value of an entry starts at its byte 5. Raw bytes 28h and 00h give 40 degrees.
        result = static_cast<uint16_t>(attribute[5] | (attribute[6] << 8));
        debugPrint("Temperature of drive is %d celsius\n\n", result);
    }
    return result;
}

// Reads extendedSelfTestTime, so addTests must have set it before the call. The log check is added
// whatever that time is.
void IdeDisk::AddDrsTests(XmlObject&, bool catalogOnly) {
    if (catalogOnly || extendedSelfTestTime != 0) addTest(*this, drsRow);
    addTest(*this, checkDrsRow);
}

bool IdeDisk::IsDriveInUse() { return ataio::isDriveInUse(GetDrivePath()); }

// Adds the rows in the order the page lists them. On a real drive it also sets both self-test
// times, which AddDrsTests and the later part of DoID read.
void IdeDisk::addTests(bool catalogOnly, bool inUse) {
    // A disk in use (the system disk, a host disk) offers no test that writes to it.
    const bool writes = catalogOnly || !inUse;
    addTest(*this, ledRow);
    // For a disk in use this leaves the three reads out of the seven rows.
    for (const StorageTestRow& row : accessRows)
        if (writes || row.mode != "RWRC") addTest(*this, row);
    addTest(*this, performanceRow);
    addTest(*this, dmaRow);
    if (catalogOnly) {
        addOwnCaptionTest(*this, temperatureRow);
    } else {
        // A failed read gives FFFFh, whose low byte is FFh, so one comparison covers it. 0 counts
        // as no reading too.
        const uint8_t low = GetTemperature() & 0xFF;
        if (low != 0 && low != 0xFF) addOwnCaptionTest(*this, temperatureRow);
    }
    // The catalog run stops at the first operand and does not ask the drive.
    if (catalogOnly || ataio::IdeSupportsUltraDma(GetDrivePath())) addTest(*this, udmaRow);
    if (!catalogOnly) {
        // A failure is recorded as 0, which from here on means the self test is not offered. The
        // two times have separate try blocks, so a drive that fails the first query is still asked
        // for the second.
        try {
            extendedSelfTestTime = static_cast<uint32_t>(ataio::IdeExtendedSelfTestTime(GetDrivePath()));
            debugPrint("EOST time is %d minutes\n", static_cast<int>(extendedSelfTestTime));
        } catch (const std::exception&) {
            extendedSelfTestTime = 0;
        }
        try {
            conveyanceSelfTestTime = static_cast<uint32_t>(ataio::IdeConveyanceSelfTestTime(GetDrivePath()));
            debugPrint("COST time is %d minutes\n", static_cast<int>(conveyanceSelfTestTime));
        } catch (const std::exception&) {
            conveyanceSelfTestTime = 0;
        }
    }
    // Taken after the queries above. The extended time also decides the SMART status, SMART
    // enabled and short self-test rows, not just its own.
    const bool extended = catalogOnly || extendedSelfTestTime != 0;
    const bool conveyance = catalogOnly || conveyanceSelfTestTime != 0;
    if (extended) {
        addingLine(catalogOnly, "IdeSmartErrTest", "idesmarterrtest");
        addTest(*this, smartErrRow);
    }
    for (const StorageTestRow* row : {&smartEnabledRow, &shortRow}) {
        if (extended) {
            addingLine(catalogOnly, row->className.c_str(), row->name.c_str());
            addTest(*this, *row);
        } else {
            debugPrint("IdeDisk::DoID-catalogRequested := false, EOSTTime := 0\n");
        }
    }
    if (conveyance) {
        addingLine(catalogOnly, "ideCOSTTest", "ideCOST");
        addTest(*this, conveyanceRow);
    } else {
        debugPrint("IdeDisk::DoID-catalogRequested := false, COSTTime := 0\n");
    }
    if (extended) {
        addingLine(catalogOnly, "ShortSelfTest", "ideEOST");
        addTest(*this, extendedRow);
    }
    // AddDrsTests is virtual and takes an element that the version here does not use, so an empty
    // one fills the place.
    XmlObject unused;
    AddDrsTests(unused, catalogOnly);
    // A disk in use never reaches the format query. For the others, the catalog run included,
    // canFormatDrive has the last word.
    if (writes && ataio::canFormatDrive(GetDrivePath())) addTest(*this, formatRow);
}

void IdeDisk::addConnector(XmlObject& element, bool sata, const std::string& model) {
    uint8_t port = 0, path = 0, target = 0;
    // Without a SCSI address there is no connector to name: no property is added and the
    // description stays as it was.
    if (storageio::GetScsiAddrInfo(GetDrivePath(), &port, &path, &target, nullptr) != 0) return;
    std::string connector;
    if (sata) {
        connector = sataConnectorText(port, target);
    } else {
        const bool fortyPin = IoportInByte(1100) & 1;
        addProperty(element, "eightypincable", getLocalizedString("Cable type"),
                    getLocalizedString(fortyPin ? "40 pin" : "80 pin"), 0);
        // Any port but 0 is "Secondary" and any target but 0 is "Slave", so port 2, target 1 reads
        // "Secondary/Slave".
        connector = getLocalizedString(port != 0 ? "Secondary" : "Primary") + "/" +
                    getLocalizedString(target != 0 ? "Slave" : "Master");
        if (port > 10) {
            debugPrint("\ndevpath=%s\n", GetDrivePath().substr(0, 79).c_str());
            if (GetDrivePath().find("hda") != std::string::npos) {
                connector = getLocalizedString("Primary") + "/" + getLocalizedString("Master");
                debugPrint("\n hda \n");
                debugPrint("%s", connector.c_str());
            } else if (GetDrivePath().find("hdb") != std::string::npos) {
                connector = getLocalizedString("Secondary") + "/" + getLocalizedString("Master");
                debugPrint("\n hdb \n");
                debugPrint("%s", connector.c_str());
            }
        }
    }
    addProperty(element, "hddposition", getLocalizedString("Connector"), connector, 0);
    // Goes into both the element and the device, replacing the description the device had. The
    // model is empty when IDENTIFY failed, and the text then starts with " at ".
    const std::string description = model + " at " + connector;
    element.setStringAttribute("description", description);
    SetDescription(description);
}

// In catalog mode the element gets class, category, caption and tests but no property. Otherwise
// the order matters: IDENTIFY data decides the kind of disk, the capacity decides whether tests
// are made, and making them sets the times shown near the end.
void IdeDisk::DoID(XmlObject& element, bool catalogOnly) {
    debugPrint("\nHello from IdeDisk::DoID()\n");
    // Cleared first, so a repeated identification that fails does not show facts left from the one
    // before.
    extendedSelfTestTime = 0;
    conveyanceSelfTestTime = 0;
    std::memset(identify, 0, sizeof identify);
    element.setStringAttribute("class", GetDeviceClass());
    element.setStringAttribute("category", getLocalizedString("Storage") + "|" + getLocalizedString("Hard Drive(s)"));
    float capacity = 0;
    bool sata = false;
    std::string model;
    if (catalogOnly) {
        element.setStringAttribute("caption", GetCaption());
    } else {
        // Before the drive is read: the page and the tests offered are of the drive's own SMART setting.
        // Only while no run holds the drive: a live self test's SMART is its own.
        DeviceHold hold;
        if (TakeDeviceUnits(hold, {this})) {
            SelfTest putBack("", this, "", "");
            selftest::putBackSmartLeftEnabled(putBack);
        }
        // A drive that refuses IDENTIFY loses the identity, temperature and size properties; its
        // path, capacity and tests still follow.
        if (ataio::IdeSmartIdentify(GetDrivePath(), identify)) {
            model = Model(identify);
            const std::string serial = Serial(identify), firmware = Firmware(identify);
            debugPrint("Model Number: ( %s )\n", model.c_str());
            addProperty(element, "Model", getLocalizedString("Model"), model, 3);
            debugPrint("Serial Number: ( %s )\n", serial.c_str());
            addProperty(element, "SerialNumber", getLocalizedString("Serial Number"), serial, 3);
            debugPrint("firmware rev: ( %s )\n", firmware.c_str());
            addProperty(element, "Firmware", getLocalizedString("Firmware"), firmware, 3);
            if (dvmIsFactory())
                addProperty(element, "ModelFirmware", getLocalizedString("Model/Firmware"), model + "/" + firmware, 3);
            // The same limits as in addTests, so the page and the temperature test go by the same
            // rule: 0 and FFh mean no reading.
            const uint8_t t = GetTemperature() & 0xFF;
            std::string temperature = "Not available";
            if (t != 0 && t != 0xFF) {
                temperature = formatString("%d %s", t, "Degrees Celsius");
                debugPrint("Drive temperature is available\n");
                debugPrint("%s\n", temperature.c_str());
            }
            addProperty(element, "temperature", getLocalizedString("Temperature"), temperature, 0);
            addProperty(element, "DCO_size", getLocalizedString("Device Configuration Overlay"),
                        AddressableSize(identify), 3);
        }
        addProperty(element, "DevicePath", getLocalizedString("Device Path"), GetDrivePath(), 3);
        // The default of -1 means no physical drive is known, and no child is added.
        if (physicalDriveIndex >= 0) {
            XmlObject child;
            child.setName("interface");
            child.setStringAttribute("name", "Physical" + std::to_string(physicalDriveIndex));
            child.setStringAttribute("caption", "Physical Drive");
            child.setStringAttribute("description", "Single Physical Disk Drive");
            child.setStringAttribute("role", "child");
            element.addChild(std::move(child));
        }
        // Decided from the IDENTIFY data, so it must follow the read above. A buffer still all
        // zero counts as not serial ATA.
        sata = IsKnownDriveModel(nullptr, identify);
        // Built before the caption is checked, so the counter moves on even for a disk that keeps
        // its own caption, and the numbers shown can have gaps.
        const std::string captionText =
            sata ? formatString("%s %d", getLocalizedString("SATA Hard Disk").c_str(), ++sataDiskCaptionCounter)
                 : formatString("%s %d", getLocalizedString("IDE Hard Disk").c_str(), ++ideDiskCaptionCounter);
        if (GetCaption().empty()) SetCaption(captionText);
        element.setStringAttribute("caption", GetCaption());
        const uint64_t bytes = ReadCapacity() * GetBlockSize();
        // Serves below as the test for an empty drive. Even 512 bytes gives 0.000512 and not 0,
        // while a block size of 0 gives 0 and the disk gets no tests.
        capacity = static_cast<float>(bytes) / 1000000.0f;
        addProperty(element, "capacity", getLocalizedString("Capacity"), ideCapacityText(bytes), 2);
    }
    // getenv returns null for a variable that is not set, and null must not reach %s, hence the
    // empty text in the next line.
    const char* emberlin = std::getenv("EMBERLIN");
    debugPrint("Adding access test %s %s\n", emberlin ? emberlin : "", GetDeviceClass().c_str());
    // The in-use query is skipped for a catalog prototype, which stands for no drive.
    if (catalogOnly || capacity != 0) addTests(catalogOnly, !catalogOnly && IsDriveInUse());
    for (Test* test : GetTests()) element.addChild(XmlObject(test->ToXml()));
    if (catalogOnly) return;
    // Must come after addTests. When that was skipped for a capacity of 0 the time is still 0 and
    // reads "Not Supported".
    const std::string eost =
        extendedSelfTestTime != 0
            ? getLocalizedString("expected test time in minutes:") + formatString(" %u", extendedSelfTestTime)
            : getLocalizedString("Not Supported");
    addProperty(element, "EOSTinfo", getLocalizedString("Extended Offline SelfTest"), eost, 0);
    debugPrint("IdeDisk::DoID-Adding EOSTInfo property (%s)\n", eost.c_str());
    addProperty(element, "udmasuprtd", getLocalizedString("UDMA Feature"), UltraDmaSupportedText(identify), 0);
    // The current setting is shown just for a drive that has the feature, here and for SMART
    // below.
    if (UltraDmaSupported(identify))
        addProperty(element, "udmaenable", getLocalizedString("Current UDMA Setting"), UltraDmaSelectedText(identify), 0);
    addProperty(element, "smartsuprtd", getLocalizedString("S.M.A.R.T. Feature"), SmartSupportedText(identify), 0);
    if (SmartSupported(identify))
        addProperty(element, "smartenable", getLocalizedString("Current S.M.A.R.T. Setting"),
                    SmartEnabledText(identify), 0);
    addConnector(element, sata, model);
}

// Registration lets a stream recreate each class by its name. UsbIdeDisk adds no fields to the
// stream but needs its own entry to come back as itself.
ZUN_REGISTER_PERSISTENT(IdeDisk);
ZUN_REGISTER_PERSISTENT(UsbIdeDisk);
