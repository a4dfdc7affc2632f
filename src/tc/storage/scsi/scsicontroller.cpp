/*
 * Finds the storage controllers in the PCI summary, keeps them in a registry, classifies them and
 * describes them as XML. IdentifyAllPci walks the summary and constructs a controller for a
 * function it accepts; the constructor calls SetPciAddress to fill in ids, model and caption, and
 * AddController hands the object to the registry. The kind of a controller isn't stored but worked
 * out on each request from the CSMI state, the PCI class bytes and the SATA discovery, so captions
 * can change as these are set. A second registry lists CSMI controllers without owning them, and
 * DeleteAllControllers empties both. Commands for attached devices pass through PassThrough to the
 * controller's driver.
 */
#include "tc/storage/scsi/scsicontroller.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "vm/hardware/pciboards.h"

namespace {

// A function-local static is constructed on first use, so the registry is ready even for a caller
// that runs during static initialisation. Destroying the vector deletes no controller; that is
// left to DeleteAllControllers.
std::vector<ScsiController*>& controllerRegistry() {
    static std::vector<ScsiController*> registry;
    return registry;
}

// The pointers are borrowed, so a controller listed here has to stay alive until
// DeleteAllControllers clears the list.
std::vector<ScsiController*>& csmiRegistry() {
    static std::vector<ScsiController*> registry;
    return registry;
}

// Ignores null and repeated pointers. Uniqueness matters for the owning registry, where a second
// entry would be deleted twice.
void appendOnce(std::vector<ScsiController*>& registry, ScsiController* controller) {
    if (controller && std::find(registry.begin(), registry.end(), controller) == registry.end())
        registry.push_back(controller);
}

// A short source leaves the rest of the block as it was, and a long one is cut: 300 bytes offered
// to the 100-byte raidInfo store the first 100.
void copyIn(std::uint8_t* block, std::size_t size, const std::uint8_t* source, std::size_t length) {
    if (source) std::memcpy(block, source, std::min(length, size));
}

// Target bytes beyond the block's size stay untouched, and the caller isn't told how many were
// written.
void copyOut(const std::uint8_t* block, std::size_t size, std::uint8_t* target, std::size_t length) {
    if (target) std::memcpy(target, block, std::min(length, size));
}

// Four little-endian words (major, minor, build, release) as "%d.%d.%d.%d".
std::string revisionText(const std::uint8_t* words) {
    // The low byte comes first: bytes 02 01 give 0x0102, printed as 258. Four words mean that
    // eight bytes must be readable from the given pointer.
    auto word = [words](int n) { return words[2 * n] | words[2 * n + 1] << 8; };
    return formatString("%d.%d.%d.%d", word(0), word(1), word(2), word(3));
}

// Both offsets count from the start of controllerConfig. The revisions take up bytes 134 to 141
// and 142 to 149, inside the block's 180 bytes.
constexpr std::size_t firmwareRevisionOffset = 134;
constexpr std::size_t biosRevisionOffset = 142;

struct KnownBoard {
    std::uint16_t vendor;
    std::uint16_t device;
    const char* name;
};

// Both ids have to match, since a device id alone is ambiguous: 0x008F occurs under 0x9005 and
// under 0x1000.
constexpr KnownBoard knownBoards[] = {
    {0x9004, 0x8178, "Adaptec 2940UW Wide Ultra"},
    {0x9005, 0x0285, "Adaptec 2120S SCSI RAID U320"},
    {0x9005, 0x0010, "Adaptec 2940U2W Wide Ultra 2"},
    {0x9005, 0x008F, "Adaptec 7892 Ultra 3"},
    {0x9005, 0x00C0, "Adaptec 7889 Wide Ultra 3"},
    {0x9005, 0x00CF, "Adaptec 7889 Wide Ultra 3"},
    {0x9005, 0x0080, "Adaptec 7892A Ultra 3"},
    {0x9005, 0x8017, "Adaptec 29320 ALP-R"},
    {0x1000, 0x0001, "LSI 53C810 Fast/Narrow"},
    {0x1000, 0x0002, "LSI 53C820 Fast-wide"},
    {0x1000, 0x0003, "LSI 53C825 Fast-wide"},
    {0x1000, 0x0004, "LSI 53C815 Fast"},
    {0x1000, 0x0005, "LSI 53C810AP Fast"},
    {0x1000, 0x0006, "LSI 53C860 Ultra Narrow"},
    {0x1000, 0x000A, "LSI 53C1510 PCI RAID Ultra2"},
    {0x1000, 0x000B, "LSI 53C896/7 Dual Ultra-2 Wide"},
    {0x1000, 0x000C, "LSI SYM53C895 Ultra-2 Wide"},
    {0x1000, 0x000D, "LSI 53C885 Ultra Wide SCSI, Ethernet"},
    {0x1000, 0x000F, "LSI 53C875,53C876 Ultra-Wide"},
    {0x1000, 0x0010, "LSI 53C1510 I2O-Ready PCI RAID Ultra2"},
    {0x1000, 0x0012, "LSI 53C895A Ultra-2 Wide"},
    {0x1000, 0x0013, "LSI 53C875A PCI to Ultra"},
    {0x1000, 0x0020, "LSI 53C1010-33 PCI to Dual Channel Ultra3"},
    {0x1000, 0x0021, "LSI 53C1000/1010-66 PCI to Ultra160"},
    {0x1000, 0x0030, "LSI 53C1020/1030 PCI-X to Ultra320"},
    {0x1000, 0x0031, "LSI 53C1030ZC PCI-X"},
    {0x1000, 0x0035, "LSI 53C1035 PCI-X"},
    {0x1000, 0x0040, "LSI 53C1035 PCI-X"},
    {0x1000, 0x008F, "LSI 53C875J Ultra Wide"},
    {0x10DF, 0xF095, "Emulex LP952 Fibre Channel Host Adapter"},
};

// Sixteen hex digits in the order vendor, device, subvendor, subsystem. IdentifyAllPci formats its
// key in the same way, with upper-case digits and leading zeros; a change to either format would
// stop the match.
constexpr const char* neverAController = "103D3220103D3225";

// The array reference fixes the length at four, so a list of another size doesn't compile. The
// order is vendor, device, subvendor, subsystem.
bool isBoard(std::uint32_t vendor, std::uint32_t device, std::uint32_t subVendor, std::uint32_t subsystem,
             const std::uint32_t (&ids)[4]) {
    return vendor == ids[0] && device == ids[1] && subVendor == ids[2] && subsystem == ids[3];
}

// IdentifyAllPci accepts this board whatever its class code, and marks it as not generic.
constexpr std::uint32_t specialRaidBoard[4] = {0x9005, 0x0285, 0x103D, 0x3227};
// IdentifyAllPci recognises an iSCSI adapter by these four ids, whereas IsiSCSIController looks at
// the class bytes.
constexpr std::uint32_t iScsiBoard[4] = {0x1077, 0x4032, 0x1077, 0x0107};

}  // namespace

// ---- InterfaceDescriptor ----

InterfaceDescriptor::InterfaceDescriptor(std::string namePrefix, std::int32_t n, std::string linkRole,
                                         std::string linkCaption, std::string linkDescription)
    : prefix(std::move(namePrefix)), number(n), role(std::move(linkRole)), caption(std::move(linkCaption)),
      description(std::move(linkDescription)) {}

InterfaceDescriptor::InterfaceDescriptor(std::string namePrefix, std::int32_t n, std::string linkRole)
    : InterfaceDescriptor(std::move(namePrefix), n, std::move(linkRole), "RAID Array",
                          "RAID storage array composed of one or more physical disk drives") {}

XmlObject InterfaceDescriptor::ToXml() const {
    XmlObject element;
    element.setName("interface");
    // The number is printed as unsigned: prefix "sata-ARRAY" with 0 gives "sata-ARRAY0", and -1
    // would give "sata-ARRAY4294967295".
    element.setStringAttribute("name", formatString("%s%u", prefix.c_str(), static_cast<unsigned>(number)));
    element.setStringAttribute("caption", caption);
    element.setStringAttribute("description", description);
    element.setStringAttribute("role", role);
    return element;
}

// SetPciAddress turns to this table only when dvmGetPCIDeviceName finds no name.
std::string GetKnownBoardName(std::uint16_t vendor, std::uint16_t device) {
    for (const KnownBoard& board : knownBoards)
        if (board.vendor == vendor && board.device == device) return board.name;
    return "Unknown";
}

// ---- construction ----

ZUN_REGISTER_PERSISTENT(ScsiController);

ScsiController::ScsiController() : ScsiController("", nullptr, nullptr, 0, 7, 0, nullptr) {}

ScsiController::ScsiController(const std::string& name, ScsiDriver* driver, ScsiDevice* adapter, std::uint8_t bus,
                               std::uint8_t target, std::uint8_t lun, const std::uint8_t* address)
    : ScsiDevice(name, driver, adapter, bus, target, lun, address, true) {}

ScsiController::ScsiController(const std::string& name, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                               const XmlObject& pciSummary)
    : ScsiDevice(name, nullptr, bus, device, function, nullptr, false) {
    // Virtual calls made from here, such as those behind the caption, reach the versions of
    // ScsiController even when a derived class is being constructed.
    SetPciAddress(bus, device, function, pciSummary);
}

// Members are listed by hand, so a new one that isn't added here starts from its default
// initialiser in the copy. Because the copy only borrows the drivers, it mustn't use them after
// the controller that owns them is gone.
ScsiController::ScsiController(const ScsiController& other)
    : ScsiDevice(other), devicePath(other.devicePath), model(other.model), worldWideName(other.worldWideName),
      pciBus(other.pciBus), pciDevice(other.pciDevice), pciFunction(other.pciFunction), pciSlot(other.pciSlot),
      classCode(other.classCode), subClass(other.subClass), pciAddressKnown(other.pciAddressKnown),
      genericBoard(other.genericBoard), vendorId(other.vendorId), deviceId(other.deviceId),
      subVendorId(other.subVendorId), subsystemId(other.subsystemId), channelCount(other.channelCount),
      drivers(other.drivers), ownsDrivers(false), identifier(other.identifier), pciElement(other.pciElement),
      controllerType(other.controllerType), physicalDrives(other.physicalDrives), csmi(other.csmi),
      m_dwControllerFlags(other.m_dwControllerFlags), unusedFlag(other.unusedFlag) {}

// AddDriver keeps the list free of duplicates, which is what lets this loop delete each driver
// exactly once.
ScsiController::~ScsiController() {
    if (ownsDrivers)
        for (ScsiDriver* driver : drivers) delete driver;
    drivers.clear();
}

// The device's driver goes to the base class and not into the drivers list, so the destructor here
// doesn't delete it. The result comes from new and belongs to the caller; it isn't registered and
// has no PCI address yet.
ScsiController* ScsiController::CreateFromDevice(const ScsiDevice& device) {
    return new ScsiController(device.GetName(), device.GetDriver(), device.GetAdapter(), device.GetBusID(),
                              device.GetDevID(), device.GetLun(), device.GetAddress());
}

void ScsiController::Assign(const Persistent& other) { assignSameClass(this, other); }

// The stream carries no field names, so the reading half must take the fields in exactly the order
// and width in which the storing half writes them. Change both together.
void ScsiController::Serialize(ptstream& stream, bool storing, int32_t version) {
    ScsiDevice::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeString(devicePath);
        out.writeString(model);
        out.writeString(worldWideName);
        for (std::uint8_t byte : {pciBus, pciDevice, pciFunction, pciSlot, classCode, subClass}) out.writeByte(byte);
        out.writeByte(pciAddressKnown ? 1 : 0);
        out.writeByte(genericBoard ? 1 : 0);
        for (std::uint32_t id : {vendorId, deviceId, subVendorId, subsystemId, channelCount}) out.writeUInt32(id);
        out.writeObjectPointer(objectReference);
        // A driver the stream cannot keep goes as a null pointer.
        std::vector<const Persistent*> streamed;
        // A cast across the class hierarchy: it yields null for a driver whose class doesn't also
        // derive from Persistent.
        for (const ScsiDriver* driver : drivers) streamed.push_back(dynamic_cast<const Persistent*>(driver));
        out.writeObjectList(streamed);
        out.writeInt32(identifier);
        out.writeObject(pciElement);
        out.writeString(controllerType);
        out.writeByte(csmi ? 1 : 0);
        out.writeUInt32(m_dwControllerFlags);
        // Of the four CSMI blocks only the configuration is streamed; phyInfo, raidInfo and
        // extraData are not.
        for (std::uint8_t byte : controllerConfig) out.writeByte(byte);
        out.writeByte(unusedFlag ? 1 : 0);
        // The count precedes the numbers, so that the reader knows how many follow. It is 64 bits
        // wide, each number 32.
        out.writeUInt64(physicalDrives.size());
        for (std::int32_t drive : physicalDrives) out.writeInt32(drive);
        return;
    }
    iptstream& in = stream.input();
    in.readString(devicePath);
    in.readString(model);
    in.readString(worldWideName);
    for (std::uint8_t* byte : {&pciBus, &pciDevice, &pciFunction, &pciSlot, &classCode, &subClass}) *byte = in.readByte();
    pciAddressKnown = in.readByte() != 0;
    genericBoard = in.readByte() != 0;
    for (std::uint32_t* id : {&vendorId, &deviceId, &subVendorId, &subsystemId, &channelCount}) *id = in.readUInt32();
    in.readBackReference(objectReference);
    // The stream may point these variables elsewhere while it lasts: they live as long as the controller.
    driverRecords.clear();
    // A std::list leaves its elements in place while others are added, so an address the stream
    // holds stays valid; a vector could move them.
    in.readObjectList(driverRecords);
    drivers.clear();
    // Cleared before the first driver is added, so that the destructor deletes none of them even
    // if the exception below ends the reading halfway.
    ownsDrivers = false;
    for (Persistent* object : driverRecords) {
        // Null stands for a driver that couldn't be streamed, and is no sign of damage.
        if (!object) continue;
        auto* driver = dynamic_cast<ScsiDriver*>(object);
        if (!driver) throw std::runtime_error("Stream damaged: a SCSI controller's driver that is not a driver");
        AddDriver(driver);
    }
    identifier = in.readInt32();
    in.readObject(pciElement);
    in.readString(controllerType);
    csmi = in.readByte() != 0;
    m_dwControllerFlags = in.readUInt32();
    for (std::uint8_t& byte : controllerConfig) byte = in.readByte();
    unusedFlag = in.readByte() != 0;
    physicalDrives.clear();
    // The count is read once, in the loop's initialiser, before the first number; counting down to
    // zero also covers an empty list.
    for (std::uint64_t n = readBoundedCount(in, 4); n > 0; --n) physicalDrives.push_back(in.readInt32());
}

// Leaves ownsDrivers as it is: a driver added to a copy or to a restored controller is borrowed
// like the others there. A null or repeated driver is ignored.
void ScsiController::AddDriver(ScsiDriver* driver) {
    if (driver && std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(driver);
}

// ---- classification ----

bool ScsiController::IsSasController() const {
    debugPrint("Hello from ScsiController::IsSasController(): m_dwControllerFlags := %08x\n", m_dwControllerFlags);
    // Either SAS bit will do. Flags of 0x2 satisfy this test and the RAID test as well; 0x1
    // satisfies this one only.
    return (m_dwControllerFlags & (sasHba | sasRaid)) != 0;
}

bool ScsiController::IsRaidController() const {
    debugPrint("Hello from ScsiController::IsRaidController(): m_dwControllerFlags := %08x\n", m_dwControllerFlags);
    // The mask is 0xA, the RAID bits of both families, so 0x8 and 0x2 pass while the plain
    // adapters 0x1 and 0x4 don't.
    return (m_dwControllerFlags & (sataRaid | sasRaid)) != 0;
}

bool ScsiController::IsFibreChannelController() const {
    debugPrint("Hello from ScsiController::IsFibreChannelController(): class code := %02x, subclass := %02x\n",
               classCode, subClass);
    // Both bytes are 0 until SetPciClassCode and SetPciSubClass are called or a stream is read,
    // and until then the answer is false.
    return classCode == 0x0C && subClass == 0x04;
}

bool ScsiController::IsiSCSIController() const {
    debugPrint("Hello from ScsiController::IsiSCSIController(): class code := %02x, subclass := %02x\n", classCode,
               subClass);
    return classCode == 0x02 && subClass == 0x80;
}

ScsiController::Kind ScsiController::GetKind() const {
    // The SAS test has to come first, because a SAS controller reached through CSMI would also
    // pass the next one. With csmi set, flags of 0x1 give Sas and flags of 0 give Sata.
    if (IsSasController()) return Kind::Sas;
    // For a CSMI controller the lookup is skipped. For others it searches the shared g_pciSummary
    // and not the stored pciElement, so the result depends on what the summary holds at the time
    // of the call.
    if (IsCsmi() || SataControllerDiscovery().IsController(g_pciSummary, pciBus, pciDevice, pciFunction))
        return Kind::Sata;
    if (IsFibreChannelController()) return Kind::FibreChannel;
    return Kind::Scsi;
}

// These strings become the "class" attribute of the XML page. They are identifiers and so, unlike
// the captions, aren't translated.
std::string ScsiController::GetControllerClass() const {
    switch (GetKind()) {
    case Kind::Sas: return "sasController";
    case Kind::Sata: return "sataController";
    case Kind::FibreChannel: return "FibreChannel";
    case Kind::Scsi: break;
    }
    return "scsiController";
}

std::string ScsiController::GetCsmiPath() const {
    if (!devicePath.empty()) return devicePath;
    return GetDriver() ? GetDriver()->GetDevicePath() : std::string();
}

// Joins the translated kind and the slot: a SATA controller in slot 3 reads "SATA Controller, Slot
// 3" when nothing is translated. Without a known slot the number is 0.
std::string ScsiController::GetCaptionName() const {
    const char* caption = "SCSI Controller";
    switch (GetKind()) {
    case Kind::Sas: caption = "SAS Controller"; break;
    case Kind::Sata: caption = "SATA Controller"; break;
    case Kind::FibreChannel: caption = "FibreChannel Controller"; break;
    case Kind::Scsi: break;
    }
    return formatString("%s, %s %d", getLocalizedString(caption).c_str(), getLocalizedString("Slot").c_str(),
                        static_cast<int>(pciSlot));
}

// ---- data blocks ----

void ScsiController::SetCsmiPhyInfo(const std::uint8_t* source, std::size_t length) {
    copyIn(phyInfo, sizeof phyInfo, source, length);
}
void ScsiController::GetCsmiPhyInfo(std::uint8_t* target, std::size_t length) const {
    copyOut(phyInfo, sizeof phyInfo, target, length);
}
void ScsiController::SetCsmiRaidInfo(const std::uint8_t* source, std::size_t length) {
    copyIn(raidInfo, sizeof raidInfo, source, length);
}
void ScsiController::GetCsmiRaidInfo(std::uint8_t* target, std::size_t length) const {
    copyOut(raidInfo, sizeof raidInfo, target, length);
}
void ScsiController::SetCsmiExtraData(const std::uint8_t* source, std::size_t length) {
    copyIn(extraData, sizeof extraData, source, length);
}
void ScsiController::GetCsmiExtraData(std::uint8_t* target, std::size_t length) const {
    copyOut(extraData, sizeof extraData, target, length);
}
// ToXml takes the firmware and BIOS revisions from this block, so it has to be filled before the
// page of a CSMI controller is built.
void ScsiController::SetCsmiControllerConfig(const std::uint8_t* source, std::size_t length) {
    copyIn(controllerConfig, sizeof controllerConfig, source, length);
}
void ScsiController::GetCsmiControllerConfig(std::uint8_t* target, std::size_t length) const {
    copyOut(controllerConfig, sizeof controllerConfig, target, length);
}

// ---- commands ----

std::uint8_t ScsiController::SendScsi(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, int) {
    // Throws on every call, so code that sends commands through a ScsiDevice pointer must expect a
    // ZunError if the device can be a controller.
    throw ZunError("SCSI adapter not implemented",
                   GetName() + ": " + getLocalizedString("Device is a SCSI initiator, not a target"), "");
}

// Uses the driver returned by GetDriver, not those in the drivers list, and returns the status of
// that driver unchanged.
std::uint8_t ScsiController::PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                         std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
    if (!GetDriver())
        throw ZunError("SCSI adapter not implemented", GetName() + ": " + getLocalizedString("No Driver Present"), "");
    return GetDriver()->SendToScsi(device, cdb, cdbLength, buffer, bufferLength, direction);
}

// ---- registries ----

void ScsiController::AddController(ScsiController* controller) { appendOnce(controllerRegistry(), controller); }

// The function number plays no part, so functions 0 and 1 of one board both lead to the same
// controller. IdentifyAllPci relies on this to count channels. The earliest registered match wins.
ScsiController* ScsiController::FindByPciAddress(std::uint8_t bus, std::uint8_t device) {
    for (ScsiController* controller : controllerRegistry())
        if (controller->pciBus == bus && controller->pciDevice == device) return controller;
    return nullptr;
}

void ScsiController::DeleteAllControllers() {
    // Emptied first, so that no entry is left pointing at a deleted controller.
    csmiRegistry().clear();
    std::vector<ScsiController*> controllers;
    // After the swap the registry is already empty while the destructors run, so a lookup made
    // during deletion cannot meet a half-destroyed controller.
    controllers.swap(controllerRegistry());
    for (ScsiController* controller : controllers) delete controller;
}

const std::vector<ScsiController*>& ScsiController::Controllers() { return controllerRegistry(); }

void ScsiController::AddCsmiController(ScsiController* controller) { appendOnce(csmiRegistry(), controller); }

// Start with null and pass each result back in until null returns. With three entries of which the
// second isn't CSMI, the calls give the first, the third and then null. A previous pointer that
// isn't registered ends the walk at once.
ScsiController* ScsiController::GetNextCsmiController(const ScsiController* previous) {
    const std::vector<ScsiController*>& registry = csmiRegistry();
    auto from = registry.begin();
    if (previous) {
        from = std::find(registry.begin(), registry.end(), previous);
        if (from != registry.end()) ++from;
    }
    for (auto it = from; it != registry.end(); ++it)
        if ((*it)->IsCsmi()) return *it;
    return nullptr;
}

// ---- PCI identification ----

void ScsiController::SetPciAddress(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   const XmlObject& pciSummary) {
    debugPrint("\nHello from ScsiController::SetPciAddress()\n");
    pciBus = bus;
    pciDevice = device;
    pciFunction = function;
    pciAddressKnown = true;
    // Only the first element with this bus, device and function counts. If none matches, the
    // address is still marked as known, but ids, slot and model keep their earlier values.
    for (const XmlObject& element : pciSummary.getChildren()) {
        ata::PciFunctionRecord record = ata::PciFunctionRecord::Read(element);
        if (record.bus != bus || record.device != device || record.function != function) continue;
        pciSlot = static_cast<std::uint8_t>(pciDecimalProperty(element, "slotNumber"));
        vendorId = record.vendorId;
        deviceId = record.deviceId;
        subVendorId = record.subVendorId;
        subsystemId = record.subsystemId;
        std::string name;
        bool found = dvmGetPCIDeviceName(name, static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(deviceId),
                                         static_cast<std::uint16_t>(subVendorId), static_cast<std::uint16_t>(subsystemId));
        debugPrint("dvmGetPCIDeviceName(%s, %04x, %04x, %04x, %04x) returns %d\n", name.c_str(), vendorId, deviceId,
                   subVendorId, subsystemId, found ? 1 : 0);
        // The name from dvmGetPCIDeviceName takes precedence; the built-in table, which ignores
        // the subsystem ids, is the fallback.
        SetModel(found ? name
                       : GetKnownBoardName(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(deviceId)));
        // Kept for ToXml, which shows the remaining PCI properties of the function.
        pciElement = element;
        break;
    }
    // In a constructor call the class bytes and CSMI flags still have their defaults, so this
    // caption is provisional; ToXml works it out again.
    SetCaption(GetCaptionName());
    debugPrint("Bye from ScsiController::SetPciAddress()\n");
}

// Meant for an empty registry: a plain SCSI function that is already registered would be counted
// as a further channel on a second run. The order of the tests matters, since an earlier rule
// settles a function before a later one sees it.
void ScsiController::IdentifyAllPci() {
    debugPrint("\nHello from ScsiController::IdentifyAllPci()\n");
    int iScsiCount = 0;
    int scsiCount = 0;
    const XmlObject& summary = g_pciSummary;
    for (const XmlObject& element : summary.getChildren()) {
        ata::PciFunctionRecord f = ata::PciFunctionRecord::Read(element);
        const std::uint32_t classValue = pciHexProperty(element, "classCode");
        const std::uint32_t subClassValue = pciHexProperty(element, "subClassCode");
        const std::uint32_t progInterface = pciHexProperty(element, "progInterface");
        const std::string key = formatString("%04X%04X%04X%04X", f.vendorId, f.deviceId, f.subVendorId, f.subsystemId);
        // Comes before the other rules, so this board is passed over even if its class code is
        // that of a SCSI adapter.
        if (key.find(neverAController) != std::string::npos) continue;
        const bool special = isBoard(f.vendorId, f.deviceId, f.subVendorId, f.subsystemId, specialRaidBoard);
        const bool fibreChannel = classValue == 0x0C && subClassValue == 0x04;
        const bool iScsi = isBoard(f.vendorId, f.deviceId, f.subVendorId, f.subsystemId, iScsiBoard);
        const bool scsiAdapter = classValue == 0x01 && subClassValue == 0x00 && progInterface == 0x00;
        // Admits a function by its class bytes (01/00 with interface 00, or 0C/04) or by the ids
        // of the two listed boards.
        if (!scsiAdapter && !special && !fibreChannel && !iScsi) continue;
        const auto bus = static_cast<std::uint8_t>(f.bus);
        const auto device = static_cast<std::uint8_t>(f.device);
        ScsiController* existing = FindByPciAddress(bus, device);
        // A further function of a known board is another channel and no new controller. As the
        // count starts at 1, a two-function board ends with one controller and two channels. Fibre
        // Channel and iSCSI functions don't take part in this.
        if (existing && !fibreChannel && !iScsi) {
            existing->AddChannel();
            continue;
        }
        debugPrint("\nScsiController::IdentifyAllPci about to call AtaController-IsIdeRaidController()\n");
        // IDE RAID functions, like the SATA ones below, are left out even though they passed the
        // admission test above.
        if (IdeRaidControllerDiscovery().IsController(summary, f.bus, f.device, f.function)) continue;
        debugPrint("ScsiController::IdentifyAllPci about to call AtaController-IsSATAController()\n");
        if (SataControllerDiscovery().IsController(summary, f.bus, f.device, f.function)) {
            debugPrint("IdentifyAllPci doing continue because is SATA cntlr\n");
            continue;
        }
        // Fibre Channel functions end here without a controller. They were let through the
        // admission test but never add a channel to an existing one.
        if (fibreChannel) continue;
        std::string name;
        if (iScsi) {
            name = formatString("iSCSI%d", iScsiCount++);
        } else {
            // The switch stops the plain and special SCSI boards only; an iSCSI adapter has
            // already taken the other branch. A disabled board uses up no number.
            if (isSubsystemDisabled("SCSI_Controllers")) continue;
            name = formatString("SCSIPCI%d", scsiCount++);
        }
        // A ZunError costs only this one function and the walk goes on. The counter has already
        // moved by then, so the names can have a gap, such as SCSIPCI0 followed by SCSIPCI2.
        try {
            auto* controller = new ScsiController(name, bus, device, static_cast<std::uint8_t>(f.function), summary);
            controller->SetGenericBoard(!special);
            // From here on the registry owns the object, and later functions of the same board
            // find it through FindByPciAddress.
            AddController(controller);
            controller->SetPciClassCode(static_cast<std::uint8_t>(classValue));
            controller->SetPciSubClass(static_cast<std::uint8_t>(subClassValue));
        } catch (const ZunError&) {
        }
    }
    debugPrint("Bye from ScsiController::IdentifyAllPci()\n\n");
}

void ScsiController::DoDeviceCatalog(XmlObject& element) {
    for (ScsiController* controller : controllerRegistry()) controller->DoChildrenDeviceCatalog(element);
}

// ---- page ----

void ScsiController::ToXml(XmlObject& element, bool) {
    debugPrint("\nHello from ScsiController::ToXml(), ControllerType=(%s), Model=(%s)\n", controllerType.c_str(),
               model.c_str());
    // An emulated controller gets no attributes or properties at all: the element stays as the
    // caller passed it.
    if (IsEmulation()) {
        debugPrint("!!!!! exiting ScsiController::ToXml(), because is Emulation\n");
        return;
    }
    element.setStringAttribute("class", GetControllerClass());
    // Refreshed here because the class bytes, the CSMI state and the flags may have been set after
    // the caption was last stored.
    SetCaption(GetCaptionName());
    debugPrint("Caption Name: %s\n", GetCaption().c_str());
    element.setStringAttribute("caption", GetCaptionName());
    element.setStringAttribute("description", model);
    addProperty(element, "Model", getLocalizedString("Model"), model);
    // For CSMI the first byte of phyInfo replaces the count that AddChannel built up, and the new
    // value stays in the object after the page is done.
    if (IsCsmi()) channelCount = phyInfo[0];
    if (channelCount != 0)
        addUIntProperty(element, "NumChannels",
                        getLocalizedString(IsCsmi() ? "Number of SAS Channels reported by controller"
                                                    : "Number of SCSI Channels reported by controller"),
                        channelCount);
    if (IsCsmi()) {
        addProperty(element, "Firmware", getLocalizedString("Firmware Revision"),
                    revisionText(controllerConfig + firmwareRevisionOffset));
        addProperty(element, "Bios", getLocalizedString("BIOS Firmware Version"),
                    revisionText(controllerConfig + biosRevisionOffset));
        for (std::size_t k = 0; k < raidArrays.size(); ++k)
            element.addChild(InterfaceDescriptor("sata-ARRAY", static_cast<std::int32_t>(k), "parent").ToXml());
    }
    if (pciAddressKnown) {
        // The subsystem id forms the upper half and the subvendor id the lower: subsystem 0x0107
        // with subvendor 0x1077 gives "01071077h".
        addProperty(element, "BoardId", getLocalizedString("Board ID"),
                    formatString("%08Xh", subsystemId * 0x10000u + subVendorId));
        addByteProperty(element, "bus", getLocalizedString("PCI Bus"), pciBus);
        addByteProperty(element, "device", getLocalizedString("PCI Device Number"), pciDevice);
        addByteProperty(element, "function", getLocalizedString("PCI Function Number"), pciFunction);
        addByteProperty(element, "PciSlot", getLocalizedString("PCI Slot Number"), pciSlot);
        // The same slot number as above, under a second property name.
        addByteProperty(element, "Slot", getLocalizedString("Slot"), pciSlot);
        if (!pciElement.isEmpty()) {
            for (auto it = pciElement.childBegin(); it != pciElement.childEnd(); ++it) {
                const std::string name = it->getAttribute("name");
                // These four are already on the page from the controller's own fields, so copying
                // them would show them twice.
                if (name == "bus" || name == "device" || name == "function" || name == "slotNumber") continue;
                // Set on the stored pciElement itself, before the child is added to the page.
                // Building the page again merely sets the same value once more.
                it->setAttribute("techDetail", "1");
                element.addChild(*it);
            }
        }
    }
    if (!worldWideName.empty()) addProperty(element, "WWName", getLocalizedString("World Wide Name"), worldWideName);
    // Adds one link per number in the order of AddPhysicalDrive, which doesn't filter repeats;
    // number 3 becomes "Physical3".
    for (std::int32_t drive : physicalDrives)
        element.addChild(
            InterfaceDescriptor("Physical", drive, "parent", "Physical Drive", "Disk Drive Controller").ToXml());
    debugPrint("Bye from ScsiController ToXml()\n");
}
