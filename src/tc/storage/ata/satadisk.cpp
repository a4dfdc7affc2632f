#include "tc/storage/ata/satadisk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/scsi/scsidevice.h"

std::uint32_t sataDrivePathCounter = 1;
std::uint32_t csmiSataDriveCounter = 0;

namespace {

constexpr std::size_t modelOffset = 36;
constexpr std::size_t modelSize = 40;
constexpr std::size_t firmwareOffset = 76;
constexpr std::size_t firmwareSize = 8;
constexpr std::size_t capacityOffset = 4;

// A text field up to its first NUL, never past its width.
std::string fieldText(const std::uint8_t* field, std::size_t width) {
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, width));
}

template <std::size_t N>
void keep(std::uint8_t (&member)[N], const std::uint8_t* bytes, std::size_t length, bool clear) {
    if (clear) std::memset(member, 0, N);
    if (bytes) std::memcpy(member, bytes, std::min(length, N));
}

template <std::size_t N>
void streamCounted(ptstream& stream, bool storing, std::uint8_t (&member)[N]) {
    if (storing) {
        stream.output().writeUInt64(N);
        for (std::uint8_t byte : member) stream.output().writeByte(byte);
        return;
    }
    // This class never writes another count: a damaged stream is refused whole, not read into half.
    const std::uint64_t count = stream.input().readUInt64();
    if (count != N)
        throw std::runtime_error(formatString("a %zu-byte array stored with %llu bytes", N,
                                              static_cast<unsigned long long>(count)));
    for (std::uint8_t& byte : member) byte = stream.input().readByte();
}

template <std::size_t N>
void streamPlain(ptstream& stream, bool storing, std::uint8_t (&member)[N]) {
    for (std::uint8_t& byte : member)
        if (storing)
            stream.output().writeByte(byte);
        else
            byte = stream.input().readByte();
}

// The record's set capacity in megabytes as the page shows it.
std::string raidCapacityText(std::uint32_t megabytes) {
    float value = static_cast<float>(megabytes);
    std::string unit = "Mbytes";
    if (value >= 1000.0f) {
        value /= 1000.0f;
        unit = "Gbytes";
    }
    if (value == 0.0f) return getLocalizedString("Media Not Installed");
    return formatString("%0.2f ", static_cast<double>(value)) + getLocalizedString(unit);
}

// A self-test time in minutes; 0 when the drive cannot be asked.
std::uint32_t selfTestTime(const std::string& path, const char* kind, const char* shortName,
                           int (*query)(const std::string&)) {
    debugPrint("Hello from SataDisk::DoID::DoesIDEhddSupport%sOfflineSelfTest\n", kind);
    std::uint32_t minutes = 0;
    try {
        minutes = static_cast<std::uint32_t>(query(path));
    } catch (...) {
        minutes = 0;
    }
    debugPrint("%s time is %d minutes\n", shortName, static_cast<int>(minutes));
    return minutes;
}

void selfTestLine(bool catalogOnly, const char* owner, const char* classWord, const char* name) {
    debugPrint("%s::DoID-catalogRequested := %s, adding %s(storagexml::%s)\n", owner, catalogOnly ? "true" : "false",
               classWord, name);
}

}  // namespace

SataDisk::SataDisk() = default;

SataDisk::SataDisk(const std::string& name) : IdeDisk(name, true), classWord(name) {}

SataDisk::SataDisk(const SataDisk& other)
    : IdeDisk(other), reserved(other.reserved), conveyanceTime(other.conveyanceTime), extendedTime(other.extendedTime),
      hasRaidDriveRecord(other.hasRaidDriveRecord), hasPhyEntity(other.hasPhyEntity), csmiSataDisk(other.csmiSataDisk),
      classWord(other.classWord) {
    std::memcpy(sataIdentify, other.sataIdentify, sizeof sataIdentify);
    std::memcpy(raidDriveRecord, other.raidDriveRecord, sizeof raidDriveRecord);
    std::memcpy(phyEntity, other.phyEntity, sizeof phyEntity);
}

void SataDisk::Assign(const Persistent& other) { assignSameClass(this, other); }

void SataDisk::Assign(const PersistentByProxy& other) {
    if (auto* source = dynamic_cast<const SataDisk*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void SataDisk::Serialize(ptstream& stream, bool storing, int32_t version) {
    IdeDisk::Serialize(stream, storing, version);
    streamCounted(stream, storing, sataIdentify);
    if (storing) {
        optstream& out = stream.output();
        out.writeInt32(reserved);
        out.writeInt32(static_cast<int32_t>(conveyanceTime));
        out.writeInt32(static_cast<int32_t>(extendedTime));
    } else {
        iptstream& in = stream.input();
        reserved = static_cast<std::int32_t>(in.readUInt32());
        conveyanceTime = in.readUInt32();
        extendedTime = in.readUInt32();
    }
    streamPlain(stream, storing, raidDriveRecord);
    streamPlain(stream, storing, phyEntity);
    if (storing) {
        optstream& out = stream.output();
        out.writeString(classWord);
        out.writeBool(hasRaidDriveRecord);
        out.writeBool(csmiSataDisk);
        out.writeBool(hasPhyEntity);
    } else {
        iptstream& in = stream.input();
        classWord = in.readString();
        hasRaidDriveRecord = in.readBool();
        csmiSataDisk = in.readBool();
        hasPhyEntity = in.readBool();
    }
    streamCounted(stream, storing, commandFis);
    streamCounted(stream, storing, statusFis);
    streamCounted(stream, storing, scrData);
}

void SataDisk::saveAndEnableDmaState() {
    debugPrint("Saving DMAState\n");
    ataio::saveDmaState(*this);
    debugPrint("Enabling DMAState\n");
    ataio::enableDmaState(*this);
}

void SataDisk::Initialize() {
    IdeDevice::Initialize();
    try {
        saveAndEnableDmaState();
    } catch (...) {
        debugPrint("No device found\n");
    }
}

void SataDisk::Uninitialize() {
    try {
        debugPrint("Restoring DMAState\n");
        ataio::restoreDmaState(*this);
    } catch (...) {
        debugPrint("No device found..Exit\n");
    }
    IdeDevice::Uninitialize();
}

bool SataDisk::IsAtaModel() const {
    return fieldText(raidDriveRecord + modelOffset, modelSize).find("ATA") != std::string::npos;
}

std::string SataDisk::DriveTypeString() const { return IsAtaModel() ? "sataDisk" : "sasDisk"; }

void SataDisk::SetCommandFISData(const std::uint8_t* bytes, std::size_t length) { keep(commandFis, bytes, length, true); }
void SataDisk::SetStatusFIS(const std::uint8_t* bytes, std::size_t length) { keep(statusFis, bytes, length, true); }
void SataDisk::SetSCRData(const std::uint8_t* bytes, std::size_t length) { keep(scrData, bytes, length, true); }
void SataDisk::SetCsmiSasRaidDrvConfig(const std::uint8_t* bytes, std::size_t length) {
    keep(raidDriveRecord, bytes, length, false);
}
void SataDisk::SetCsmiPhyEntity(const std::uint8_t* bytes, std::size_t length) { keep(phyEntity, bytes, length, false); }

// The paths are placeholders the storage seam never opens: a disk behind the controller has no drive
// path of its own here.
void SataDisk::choosePath() {
    while (sataDrivePathCounter < 26) {
        const std::uint32_t n = sataDrivePathCounter++;
        const std::string path = formatString("/dev/sda%u", n);
        Uninitialize();
        SetDrivePath(path);
        IdeDevice::Initialize();
        try {
            saveAndEnableDmaState();
            ++sataDrivePathCounter;
            debugPrint("Using drive path %s.....\n", path.c_str());
            return;
        } catch (...) {
            ++sataDrivePathCounter;
        }
    }
}

void SataDisk::identifyFromRecord(XmlObject& element) {
    debugPrint(" DoID this is a CSMI SATA Disk \n");
    const std::string model = trimString(fieldText(raidDriveRecord + modelOffset, modelSize));
    debugPrint("Model Number: (%s)\n", model.c_str());
    addProperty(element, "Model", getLocalizedString("Model"), model, 3);
    const std::string firmware = trimString(fieldText(raidDriveRecord + firmwareOffset, firmwareSize));
    debugPrint("firmware rev: (%s)\n", firmware.c_str());
    addProperty(element, "Firmware", getLocalizedString("Firmware"), firmware, 3);
    const std::string kind =
        getLocalizedString(GetName().find("sataDisk") != std::string::npos ? "SATA Hard Disk" : "SAS Hard Drive");
    ++sataDiskCaptionCounter;
    // A disk read back from a state file has no controller, so no slot to name.
    const std::string caption =
        controller ? formatString("%s %d, %s %d", kind.c_str(), sataDiskCaptionCounter,
                                  getLocalizedString("Controller Slot").c_str(), controller->GetPciSlot())
                   : formatString("%s %d", kind.c_str(), sataDiskCaptionCounter);
    SetCaption(caption);
    element.setStringAttribute("caption", caption);
    std::uint32_t megabytes = 0;
    std::memcpy(&megabytes, raidDriveRecord + capacityOffset, sizeof megabytes);
    addProperty(element, "capacity", getLocalizedString("Capacity"), raidCapacityText(megabytes), 2);
    element.setStringAttribute("description", model);
    SetDescription(model);
}

void SataDisk::identifyFromDrive(XmlObject& element) {
    if (ataio::IdeSmartIdentify(GetDrivePath(), sataIdentify)) {
        const std::string model = identifyfacts::Model(sataIdentify), serial = identifyfacts::Serial(sataIdentify),
                          firmware = identifyfacts::Firmware(sataIdentify);
        debugPrint("Model Number: (%s)\n", model.c_str());
        addProperty(element, "Model", getLocalizedString("Model"), model, 3);
        debugPrint("Serial Number: (%s)\n", serial.c_str());
        addProperty(element, "SerialNumber", getLocalizedString("Serial Number"), serial, 3);
        debugPrint("firmware rev: (%s)\n", firmware.c_str());
        addProperty(element, "Firmware", getLocalizedString("Firmware"), firmware, 3);
        addProperty(element, "DCO_size", getLocalizedString("Device Configuration Overlay"),
                    identifyfacts::AddressableSize(sataIdentify), 3);
    } else {
        std::memset(sataIdentify, 0, sizeof sataIdentify);
        debugPrint("DoReadIdentifyBuffer returned error\n");
    }
    const std::string caption =
        formatString("%s %d", getLocalizedString("SATA Hard Disk").c_str(), ++sataDiskCaptionCounter);
    SetCaption(caption);
    element.setStringAttribute("caption", caption);
    addProperty(element, "capacity", getLocalizedString("Capacity"), ideCapacityText(ReadCapacity() * GetBlockSize()),
                2);
}

void SataDisk::addTests(bool catalogOnly) {
    using namespace atadiskrows;
    // A disk in use (every drive path the storage seam does not open) offers no test that writes to it.
    const bool writes = catalogOnly || !IsDriveInUse();
    for (std::size_t n = 1; n < std::size(accessRows); ++n)
        if (writes || accessRows[n].mode != "RWRC") addTest(*this, accessRows[n]);
    addTest(*this, dmaRow);
    if (catalogOnly || ataio::IdeSupportsUltraDma(GetDrivePath())) addTest(*this, udmaRow);
    if (!catalogOnly) {
        conveyanceTime = selfTestTime(GetDrivePath(), "Conveyance", "COST", ataio::IdeConveyanceSelfTestTime);
        extendedTime = selfTestTime(GetDrivePath(), "Extended", "EOST", ataio::IdeExtendedSelfTestTime);
    }
    const bool extended = catalogOnly || extendedTime != 0;
    if (extended) {
        debugPrint(catalogOnly ? "Hello from SataDisk::DoID::catalogRequested::AddTest( new IdeSmartErrTest)\n"
                               : "Hello from SataDisk::DoID::AddTest( new IdeSmartErrTest)\n");
        addTest(*this, smartErrRow);
    }
    const struct {
        const StorageTestRow& row;
        const char* owner;
        const char* classWord;
        bool offered;
        const char* skipped;
    } selfTests[] = {
        {smartEnabledRow, "SataDisk", "SmartEnabledTest", extended, "SataDisk::DoID-catalogRequested := false, EOSTTime := 0\n"},
        {shortRow, "SataDisk", "ShortSelfTest", extended, "SataDisk::DoID-catalogRequested := false, EOSTTime := 0\n"},
        {conveyanceRow, "IdeDisk", "ideCOSTTest", catalogOnly || conveyanceTime != 0,
         "IdeDisk::DoID-catalogRequested := false, COSTTime := 0\n"},
        {extendedRow, "SataDisk", "ShortSelfTest", extended, "SataDisk::DoID-catalogRequested := false, EOSTTime := 0\n"},
    };
    for (const auto& test : selfTests) {
        if (!test.offered) {
            debugPrint("%s", test.skipped);
            continue;
        }
        selfTestLine(catalogOnly, test.owner, test.classWord, test.row.name.c_str());
        addTest(*this, test.row);
    }
    XmlObject unused;
    AddDrsTests(unused, catalogOnly);
    if (writes && ataio::canFormatDrive(GetDrivePath())) addTest(*this, formatRow);
}

void SataDisk::DoID(XmlObject& element, bool catalogOnly) {
    debugPrint("\nHello from SataDisk::DoID()\n");
    choosePath();
    debugPrint("DoID of SataDisk with catalogRequested=%d\n", catalogOnly ? 1 : 0);
    conveyanceTime = 0;
    extendedTime = 0;
    std::memset(sataIdentify, 0, sizeof sataIdentify);
    element.setStringAttribute("class", GetDeviceClass());
    element.setStringAttribute("category", getLocalizedString("Storage") + "|" + getLocalizedString("Hard Drive(s)"));
    if (catalogOnly)
        element.setStringAttribute("caption", getLocalizedString("SATA Hard Disk"));
    else if (IsCsmiSataDisk())
        identifyFromRecord(element);
    else
        identifyFromDrive(element);
    const char* emberlin = std::getenv("EMBERLIN");
    debugPrint("Adding access test %s %s\n", GetDeviceClass().c_str(), emberlin ? emberlin : "");
    addTests(catalogOnly);
    for (Test* test : GetTests()) element.addChild(XmlObject(test->ToXml()));
    if (catalogOnly) return;
    const std::string eost =
        extendedTime != 0 ? getLocalizedString("expected test time in minutes:") + formatString(" %u", extendedTime)
                          : getLocalizedString("Not Supported");
    debugPrint("SataDisk::DoID-Adding EOSTInfo property (%s)\n", eost.c_str());
    addProperty(element, "EOSTinfo", getLocalizedString("Extended Offline SelfTest"), eost, 0);
    if (IsCsmiSataDisk()) return;
    using namespace identifyfacts;
    addProperty(element, "udmasuprtd", getLocalizedString("UDMA Feature"), UltraDmaSupportedText(sataIdentify), 0);
    if (UltraDmaSupported(sataIdentify))
        addProperty(element, "udmaenable", getLocalizedString("Current UDMA Setting"), UltraDmaSelectedText(sataIdentify),
                    0);
    addProperty(element, "smartsuprtd", getLocalizedString("S.M.A.R.T. Feature"), SmartSupportedText(sataIdentify), 0);
    if (SmartSupported(sataIdentify))
        addProperty(element, "smartenable", getLocalizedString("Current S.M.A.R.T. Setting"),
                    SmartEnabledText(sataIdentify), 0);
    const std::string connector = getLocalizedString("connector is unknown");
    addProperty(element, "hddposition", getLocalizedString("Connector"), connector, 0);
    const std::string description = Model(sataIdentify) + " at " + connector;
    element.setStringAttribute("description", description);
    SetDescription(description);
}

ZUN_REGISTER_PERSISTENT(SataDisk);
