/*
 * Finds tape, diskette, disk and optical drives through the Windows setup API, classifies each one
 * and, when a component is given, turns it into a device whose discovery result is appended to the
 * XML. The entry function runs three ATA controller strategies and then the drive passes, one per
 * device class. A pass reads a record for each device of its class and either hands it straight to
 * a handler or queues it by bus position, so that IDE disks and optical drives are numbered in
 * position order after the scan. Handlers describe a drive as a plan, record the plan and then
 * build the device from it. The two device sets of the running pass are shared members, open only
 * while that pass runs, and the drive counters are globals that carry on from one pass to the
 * next.
 */
#include "tc/storage/discovery/setupapidrives.h"

#include <algorithm>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/deviceregistry.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/ata/satamodel.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/discoveryvalues.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/idefloppy.h"
#include "tc/storage/removable/idezipdrive.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/removable/usbdevices.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/wmiclass.h"

// Process-wide counters that nothing here resets, so a second enumeration goes on from the last
// number. The USB counters are raised before a drive is named, which makes the first one number 1.
std::int32_t g_opticalDriveCount = 0;
std::int32_t g_usbOpticalDriveCount = 0;
std::int32_t g_usbFloppyCount = 0;
std::int32_t g_usbOpticalDiskCount = 0;
std::int32_t g_usbFlashDriveCount = 0;
std::int32_t g_usbDriveCount = 0;

namespace {

// Property ids as the storage query wants them in its first four bytes: the adapter descriptor
// gives bus type and transfer limits, the device descriptor gives type and identity strings.
constexpr std::uint32_t storageAdapterProperty = 1;
constexpr std::uint32_t storageDeviceProperty = 0;

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string numbered(const std::string& text, std::int32_t n) { return formatString("%s%d", text.c_str(), n); }
std::string spaced(const std::string& text, std::int32_t n) { return formatString("%s %d", text.c_str(), n); }

// The position and SCSI handlers pass null and are judged by friendly name alone, while OnIDEDisk
// passes the identify data as well.
bool isSataDrive(const std::string& model, const std::uint8_t* identify) {
    return IsKnownDriveModel(model.c_str(), identify);
}

// One storage query: the descriptor's bytes, or false.
bool queryProperty(platform::Device& device, std::uint32_t property, std::vector<std::uint8_t>& answer,
                   std::uint32_t& returned) {
    // Property id, query type and padded parameter byte make 12 bytes; the query type stays zero,
    // which asks for the descriptor itself and not just whether it exists.
    std::uint8_t query[12] = {};
    platform::writeLe32(query, property);
    // A fixed, zeroed 512 bytes keeps the callers' reads at fixed descriptor offsets inside the
    // buffer even when the answer is short. They still test the returned count before believing a
    // field.
    answer.assign(512, 0);
    returned = 0;
    return storageio::storageControl(device, storage::ioctlStorageQueryProperty, query, sizeof query, answer.data(),
                                     static_cast<std::uint32_t>(answer.size()), &returned);
}

// One drive pass. The class GUID selects the devices to be counted through, the interface GUID
// finds the path by which each of them is opened.
struct Pass {
    const char* classGuid;
    const char* interfaceGuid;
    const char* before;
    const char* after;
    const char* disabledBy;  // null: always
};

// The passes run in this order. USB and SCSI disks belong to the disk class too, so switching off
// IDE_ATA drops them along with the IDE disks, before the USB_FlashDrives switch is ever looked
// at.
const Pass passes[] = {
    {platform::guidDevclassTapeDrive, platform::guidDevinterfaceTape, "\n       Identifying Tape Drives\n",
     "Finished Identifying Tape Drives\n", nullptr},
    {platform::guidDevclassFloppyDisk, platform::guidDevinterfaceFloppy, "\n       Identifying Diskette Drives\n",
     "Finished Identifying Diskette Drives\n", "Floppy_Legacy"},
    {platform::guidDevclassDiskDrive, platform::guidDevinterfaceDisk, "\n       Identifying IDE Hard Drives\n",
     "Finished Identifying IDE Hard Drives\n", "IDE_ATA"},
    {platform::guidDevclassCdrom, platform::guidDevinterfaceCdrom, "\n       Identifying Optical Drives\n",
     "Finished Identifying Optical Drives\n", "IDE_ATA"},
};

// The diskette fallback runs where the system is the preinstallation environment.
bool underWindowsPe() {
    // A machine description that throws counts as an ordinary system, so the diskette fallback is
    // skipped and the pass ends normally.
    try {
        return vm::MachineDescription::current().hasRegistryKey(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe");
    } catch (const std::exception&) {
        return false;
    }
}

bool sameGuid(const std::string& a, const char* b) { return compareStringsNoCase(a, b, std::string::npos) == 0; }

}  // namespace

// Names for the SCSI peripheral device types. The table has 16 entries and anything above 15
// shares the last: 5 gives "CDROM Device", 31 gives "Unknown Device".
const char* DeviceTypeName(std::uint32_t type) {
    static const char* const names[16] = {"Direct Access Device", "Tape Device", "Printer Device", "Processor Device",
                                          "WORM Device", "CDROM Device", "Scanner Device", "Optical Disk",
                                          "Media Changer", "Comm. Device", "ASCIT8", "ASCIT8", "Array Device",
                                          "Enclosure Device", "RBC Device", "Unknown Device"};
    return names[std::min<std::uint32_t>(type, 15)];
}

void PseudoIdeDevice::Dump() const {
    debugPrint("\n=== PseudoIdeDevice::Dump ===\n");
    debugPrint("Device Type :(0x%X)\n", deviceType);
    debugPrint("Hardware ID : %s\n", hardwareId.c_str());
    debugPrint("DeviceName  : %s\n", deviceName.c_str());
    debugPrint("FriendlyName: %s\n", friendlyName.c_str());
    debugPrint("Description : %s\n", description.c_str());
    debugPrint("Vendor ID   : %s\n", vendorId.c_str());
    debugPrint("Product ID  : %s\n", productId.c_str());
    debugPrint("Product Rev : %s\n", productRevision.c_str());
    debugPrint("Serial Num  : %s\n", serialNumber.c_str());
}

// Stable, so positions that compare equal stay in enumeration order and drives sharing a key keep
// the same numbers from run to run as long as the system lists them alike.
void SortDevicePositions(std::vector<DevicePosition>& positions) { std::stable_sort(positions.begin(), positions.end()); }

// Converts the adapter's byte limit to whole blocks, rounding down: 131072 bytes are 256 blocks of
// 512 or 64 blocks of 2048. A limit smaller than one block also comes out as 0 and is then treated
// as no limit.
std::uint32_t TransferBlocks(const PseudoIdeDevice& record, std::uint32_t blockSize) {
    // An adapter that states no limit leaves the device's own (0).
    long bytes = ParseNumber(record.maxTransferLength);
    if (bytes <= 0 || blockSize == 0) return 0;
    return static_cast<std::uint32_t>(static_cast<unsigned long>(bytes) / blockSize);
}

// The controller strategies run first, each under its own switch. The drive enumeration follows
// whatever those switches say, because it tests the switches again for each pass.
void IdentifyAtaAndSetupApiDevices(XmlObject& result, TestComponent* devices) {
    struct Strategy {
        const char* key;
        AtaControllerDiscovery* discovery;
        const char* before;
        const char* after;
    };
    SataControllerDiscovery sata;
    IdeRaidControllerDiscovery raid;
    IdeLegacyControllerDiscovery legacy;
    const Strategy strategies[] = {
        {"SATA_Controllers", &sata, "\n       Identifying SATA Controllers\n", "Finished Identifying SATA Controllers\n"},
        {"ATA_Raid", &raid, "\n       Identifying ATA Raid Controllers\n", "Finished Identifying ATA Raid Controllers\n"},
        {"IDE_ATA", &legacy, "\n       Identifying IDE Legacy Controllers\n",
         "Finished Identifying IDE Legacy Controllers\n"},
    };
    for (const Strategy& s : strategies) {
        if (isSubsystemDisabled(s.key)) continue;
        debugPrint("%s", s.before);
        s.discovery->DiscoverAll(result);
        debugPrint("%s", s.after);
    }
    SetupAPI setupApi;
    setupApi.IdentifyDrives(devices, result);
}

// The result of a pass is not looked at: one whose device sets cannot be opened returns -1 and the
// next pass still runs. The return value is therefore 1 in all cases.
std::int32_t SetupAPI::IdentifyDrives(TestComponent* devices, XmlObject& result) {
    vm::installMachineHardware();
    for (const Pass& pass : passes) {
        if (pass.disabledBy && isSubsystemDisabled(pass.disabledBy)) continue;
        debugPrint("%s", pass.before);
        Enumerate(pass.classGuid, pass.interfaceGuid, devices, result);
        debugPrint("%s", pass.after);
    }
    return 1;
}

// Reads one text property of the index-th device of a set. Returns 1 when it was read or the
// device simply has no such property, and 0 when there is no such device or the read failed;
// readRecord relies on the 0 to notice the end of the set.
std::int32_t SetupAPI::GetDeviceRegistryProperty(platform::DeviceInfoSet* set, std::int32_t index, std::uint32_t code,
                                                 std::string& field) {
    platform::DeviceInfoData data;
    if (!platform::setupDiEnumDeviceInfo(set, static_cast<std::uint32_t>(index), data)) {
        int error = platform::setupLastError();
        // Running past the last device is how an enumeration normally ends, so that error is not
        // reported.
        if (error != platform::setupErrorNoMoreItems) debugPrint("SetupDiEnumDeviceInfo failed with error: %d\n", error);
        return 0;
    }
    std::uint32_t type = 0, required = 0;
    int error = 0;
    // With no buffer this call only asks for the size; the second call below fetches the data.
    bool read = readDeviceRegistryProperty(set, data, code, &type, nullptr, 0, &required, &error);
    if (read && (error == 0 || error == platform::setupErrorInsufficientBuffer)) {
        std::vector<std::uint8_t> buffer(required + 1, 0);
        read = readDeviceRegistryProperty(set, data, code, &type, buffer.data(), required + 1, &required, &error);
        if (read) {
            // The text stops at the first NUL. A hardware id is a list of NUL-ended strings, so
            // this keeps its first entry. The spare zero byte ends a value that came without a
            // terminator.
            field = std::string(reinterpret_cast<const char*>(buffer.data()));
            return 1;
        }
    }
    // Windows answers "invalid data" for a property the device does not have. That is a success
    // with an empty field, so a drive without a friendly name does not end the enumeration.
    if (error == platform::setupErrorInvalidData) {
        field.clear();
        return 1;
    }
    debugPrint("SetupDiGetDeviceInterfaceDetail failed with error: %d\n", error);
    return 0;
}

// Overwrites the descriptor's identity strings with those of the standard INQUIRY answer: vendor
// at byte 8, product at 16, revision at 32. The serial number is not part of that data and stays
// as the descriptor gave it.
void SetupAPI::ApplyInquiryData(PseudoIdeDevice& record, const std::uint8_t* inquiry, std::uint32_t length) {
    // Only what the drive sent counts, each field as a text up to its first NUL: a short answer leaves
    // the descriptor's values of the fields it did not reach.
    auto take = [&](std::string& field, std::uint32_t from, std::uint32_t size) {
        // A field that starts at or beyond the end of the answer is left alone: with 32 bytes
        // received the revision keeps its earlier value.
        if (length <= from) return;
        const char* start = reinterpret_cast<const char*>(inquiry + from);
        // The size is cut to what arrived: with 20 bytes received the product takes min(16, 4) = 4
        // characters. Padding blanks are kept, and a field whose first byte is NUL becomes empty.
        field.assign(start, strnlen(start, std::min(size, length - from)));
    };
    take(record.vendorId, 8, 8);
    take(record.productId, 16, 16);
    take(record.productRevision, 32, 4);
}

// Finds the device's interface path, opens it and fills in the storage fields. 0 makes Enumerate
// stop its pass; 1 means go on, even when the device has no interface or could not be opened, so a
// caller must test devicePath before using the record as a drive.
std::int32_t SetupAPI::GetDeviceProperty(platform::DeviceInfoSet* interfaceSet, std::int32_t index,
                                         const std::string& interfaceGuid, PseudoIdeDevice& record) {
    // The interface is the one of the class set's device at this index, never merely the interface set's
    // index-th: a device without an interface would hand the next one's path to this one.
    platform::DeviceInfoData device;
    platform::DeviceInterfaceData iface;
    if (!platform::setupDiEnumDeviceInfo(classSet_, static_cast<std::uint32_t>(index), device)) {
        debugPrint("SetupDiEnumDeviceInterfaces failed with error: %d\n", platform::setupLastError());
        return 0;
    }
    // Passing the device limits the search to its own interfaces, and index 0 takes the first of
    // them.
    if (!platform::setupDiEnumDeviceInterfaces(interfaceSet, &device, interfaceGuid, 0, iface)) {
        int error = platform::setupLastError();
        if (error == platform::setupErrorNoMoreItems)
            debugPrint("No more interfaces\n");
        else
            debugPrint("SetupDiEnumDeviceInterfaces failed with error: %d\n", error);
        // The device is still classified, with empty storage fields.
        return 1;
    }
    std::uint32_t required = 0;
    // The size query is expected to fail with "insufficient buffer" while still reporting the
    // size; any other error means there is no path to fetch.
    if (!platform::setupDiGetDeviceInterfaceDetail(interfaceSet, iface, nullptr, 0, &required, nullptr) &&
        platform::setupLastError() != platform::setupErrorInsufficientBuffer) {
        debugPrint("SetupDiGetDeviceInterfaceDetail failed with error: %d\n", platform::setupLastError());
        return 0;
    }
    // One zero byte more than the reported size, so the path is terminated even if it fills that
    // size completely.
    std::vector<char> path(required + 1, 0);
    if (!platform::setupDiGetDeviceInterfaceDetail(interfaceSet, iface, path.data(), required, &required, nullptr)) {
        debugPrint("Error in SetupDiGetDeviceInterfaceDetail failed with error: %d\n", platform::setupLastError());
        return 0;
    }
    record.devicePath = path.data();

    auto handle = storageio::openStoragePath(record.devicePath);
    // The path is already in the record, so the device is still classified by its names, with the
    // storage fields at their initial values.
    if (!handle) {
        debugPrint("CreateFile failed with error: %d\n", storageio::lastStorageError());
        return 1;
    }
    std::vector<std::uint8_t> answer;
    std::uint32_t returned = 0;
    // The bus type is byte 24 of the adapter descriptor, hence at least 25 bytes. The device
    // descriptor is asked for only after this one has been answered.
    if (!queryProperty(*handle, storageAdapterProperty, answer, returned) || returned < 25) {
        debugPrint("IOCTL failed with error code%d.\n\n", storageio::lastStorageError());
    } else {
        record.busType = answer[24];
        record.maxTransferLength = formatString("0x%x", platform::readLe32(&answer[8]));
        record.maxPhysicalPages = formatString("0x%x", platform::readLe32(&answer[12]));
        record.alignmentMask = formatString("0x%x", platform::readLe32(&answer[16]));
        // The last of the four string offsets occupies bytes 24 to 27, so a shorter answer cannot
        // be read for strings.
        if (!queryProperty(*handle, storageDeviceProperty, answer, returned) || returned < 28) {
            debugPrint("IOCTL failed with error code%d.\n\n", storageio::lastStorageError());
        } else {
            // Clamped to the last entry of the type name table, so that number and name agree.
            record.deviceType = std::min<std::uint32_t>(answer[8], 15);
            record.deviceTypeName = DeviceTypeName(record.deviceType);
            record.removable = answer[10] ? "Yes" : "No";
            std::string* fields[] = {&record.vendorId, &record.productId, &record.productRevision, &record.serialNumber};
            for (int i = 0; i < 4; ++i) {
                fields[i]->clear();
                // Offsets stand at 12, 16, 20 and 24 for vendor, product, revision and serial
                // number. Zero means the device has no such string and leaves the field empty; the
                // copy also ends at the last returned byte, so a missing terminator or a wild
                // offset reads nothing outside the answer.
                std::uint32_t offset = platform::readLe32(&answer[12 + 4 * static_cast<std::size_t>(i)]);
                for (std::uint32_t at = offset; offset && at < returned && answer[at]; ++at)
                    fields[i]->push_back(static_cast<char>(answer[at]));
            }
        }
    }
    // The standard INQUIRY through the pass-through, laid out as the request wants it.
    std::uint8_t buffer[608] = {};
    // The 56-byte pass-through header in its 64-bit layout. Sense data goes to offset 60 (24
    // bytes, up to 83) and the answer to offset 92 (192 bytes, up to 283), which is where the
    // output size of 284 comes from. Changing one of these lengths or offsets means changing the
    // others with it.
    platform::writeLe16(buffer, 56);
    buffer[4] = 1;
    buffer[6] = 6;
    buffer[7] = 24;
    buffer[8] = storage::dataIn;
    platform::writeLe32(buffer + 12, 192);
    platform::writeLe32(buffer + 16, 2);
    platform::writeLe32(buffer + 24, 92);
    platform::writeLe32(buffer + 32, 60);
    // INQUIRY with an allocation length of 0xC0 = 192, the same as the transfer length set in the
    // header.
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0xC0, 0};
    std::memcpy(buffer + 36, cdb, sizeof cdb);
    // One buffer serves as input and output. Byte 2 is the SCSI status, zero for good, and the
    // length at byte 12 comes back as the number of bytes transferred; it is capped at 192 so the
    // parse stays inside the data area. On failure the descriptor's strings remain.
    if (storageio::storageControl(*handle, storage::ioctlScsiPassThrough, buffer, 56, buffer, 284) && buffer[2] == 0)
        ApplyInquiryData(record, buffer + 92, std::min<std::uint32_t>(platform::readLe32(buffer + 12), 192));
    return 1;
}

// Fills the registry texts of one device and returns -1, or the number of the field that neither
// set could give. Past the last device that is normally field 0, the hardware id. With report off,
// failures are skipped silently; this is for reading again a device that was already accepted.
int SetupAPI::readRecord(std::int32_t index, PseudoIdeDevice& record, bool report) {
    struct Field {
        std::uint32_t code;
        std::string PseudoIdeDevice::*field;
        const char* classFailed;
        const char* bothFailed;
    };
    const Field fields[] = {
        {platform::spdrpHardwareId, &PseudoIdeDevice::hardwareId, "SetupAPI::Enumerate by class - get hardware ID failed\n",
         "SetupAPI::Enumerate by interface - hardware ID failed\n"},
        {platform::spdrpEnumeratorName, &PseudoIdeDevice::deviceName,
         "SetupAPI::Enumerate by class - get device name failed\n", "SetupAPI::Enumerate by interface - device name failed\n"},
        {platform::spdrpFriendlyName, &PseudoIdeDevice::friendlyName,
         "SetupAPI::Enumerate by class - get friendly name failed\n",
         "SetupAPI::Enumerate by interface - friendly name failed\n"},
        {platform::spdrpDeviceDesc, &PseudoIdeDevice::description, "SetupAPI::Enumerate by class - get description failed\n",
         "SetupAPI::Enumerate by interface - description failed\n"},
    };
    for (int i = 0; i < 4; ++i) {
        const Field& f = fields[i];
        if (GetDeviceRegistryProperty(classSet_, index, f.code, record.*f.field)) continue;
        // The second reading takes what it can get and neither prints nor falls back to the
        // interface set.
        if (!report) continue;
        debugPrint("%s", f.classFailed);
        if (GetDeviceRegistryProperty(interfaceSet_, index, f.code, record.*f.field)) continue;
        debugPrint("%s", f.bothFailed);
        return i;
    }
    // The instance id is what ties this record to its WMI object later. If it cannot be read it
    // stays empty, and the WMI lookup then matches nothing.
    platform::DeviceInfoData data;
    char id[2048] = {};
    if (platform::setupDiEnumDeviceInfo(classSet_, static_cast<std::uint32_t>(index), data) &&
        platform::cmGetDeviceId(data.devInst, id, sizeof id) == platform::crSuccess)
        record.instanceId = id;
    // Later tests for SATA, ZIP and RAID names look at the friendly name, so a device that has
    // only a description is judged by that.
    if (record.friendlyName.empty()) record.friendlyName = record.description;
    return -1;
}

// Runs one pass: scan the class set, serve or queue each device, then make the queued drives in
// position order. Returns the index at which the scan stopped, or -1 when a device set could not
// be opened.
std::int32_t SetupAPI::Enumerate(const std::string& classGuid, const std::string& interfaceGuid, TestComponent* devices,
                                 XmlObject& result) {
    classSet_ = platform::setupDiGetClassDevs(classGuid, platform::digcfPresent);
    if (!classSet_) {
        debugPrint("GetClassDeviceSet1 failed with error: %d\n", platform::setupLastError());
        return -1;
    }
    interfaceSet_ = platform::setupDiGetClassDevs(interfaceGuid, platform::digcfPresent | platform::digcfDeviceInterface);
    if (!interfaceSet_) {
        debugPrint("GetClassDeviceSet2 failed with error: %d\n", platform::setupLastError());
        // This early return does not reach the cleanup at the end, so the class set is released
        // here.
        platform::setupDiDestroyDeviceInfoList(classSet_);
        classSet_ = nullptr;
        return -1;
    }
    classGuid_ = classGuid;
    bool disketteClass = sameGuid(classGuid, platform::guidDevclassFloppyDisk);
    bool diskPass = sameGuid(classGuid, platform::guidDevclassDiskDrive);
    std::vector<DevicePosition> positions;
    std::int32_t index = 0;
    for (;; ++index) {
        PseudoIdeDevice record;
        int failed = readRecord(index, record, true);
        // Normally the end of the set. Drives queued so far are still made below.
        if (failed >= 0) {
            // A failure on the very first hardware id means the class set offers no diskette drive
            // at all. In the preinstallation environment WMI is then asked for them instead.
            if (failed == 0 && disketteClass && index == 0 && underWindowsPe())
                GetFloppyInfoWMI(index, record, devices, result);
            break;
        }
        // Diskette drives are served before GetDeviceProperty, so no interface is looked up and no
        // drive is opened for them.
        if (record.deviceName == "FDC" || (record.deviceName == "USBSTOR" && contains(record.description, "Floppy"))) {
            if (record.deviceName == "USBSTOR") LookUpUsbFloppyVendor(record);
            OnFloppy(index, record, devices, result);
            continue;
        }
        // Ends the whole scan, not just this device; the queue is still worked off.
        if (!GetDeviceProperty(interfaceSet_, index, interfaceGuid, record)) {
            debugPrint("SetupAPI::Enumerate - GetDeviceProperty InterfaceGuid failed\n");
            break;
        }
        record.Dump();
        // A device of the class that exposes no interface of it has no path to open: no drive is made of
        // it, nor does it take a number from the drives that follow.
        if (record.devicePath.empty()) {
            debugPrint("SetupAPI::Enumerate - no device interface, skipped\n");
            continue;
        }
        DevicePosition position;
        const bool usb = record.deviceName == "USBSTOR";
        // The first matching branch takes the device, so the order matters: a USB disk with ZIP in
        // its name is a USB disk. An "VK RDX USB" unit is turned away from the USB branch, and
        // since USBSTOR contains neither IDE nor SCSI, no drive is made of it here unless its name
        // contains ZIP.
        if (record.deviceType == 1) {
            OnTape(index, record, devices, result);
        } else if (usb && record.deviceType == 0 && record.friendlyName.compare(0, 10, "VK RDX USB") != 0) {
            // The switch is tested inside the branch, so a disabled USB disk ends here and is not
            // offered to the branches below.
            if (!isSubsystemDisabled("USB_FlashDrives")) OnUsbDisk(index, record, devices, result);
        } else if ((!usb && record.deviceType == 5 && record.busType != 11) ||
                   (usb && record.deviceType == 5 && record.busType == 7)) {
            // Non-USB optical drives on bus type 11 do not come this way. If their enumerator name
            // contains IDE, the IDE branch below queues them; if it contains SCSI, they end at the
            // unknown bus message.
            OnCdromPosition(index, record, position, positions);
        } else if (contains(record.friendlyName, "ZIP")) {
            OnZipDrive(index, record, devices, result);
        } else if (contains(record.deviceName, "IDE")) {
            OnIdeDiskPosition(index, record, position, positions);
        } else if (contains(record.deviceName, "SCSI") && record.busType == 1) {
            OnScsiDisk(index, record, devices, result);
        } else if (contains(record.deviceName, "SCSI") && (record.busType == 2 || record.busType == 3)) {
            OnIdeDiskPosition(index, record, position, positions);
        } else if (contains(record.deviceName, "SCSI")) {
            debugPrint("UNKNOWN BUS (disk drive detect)\n");
        }
    }
    if (!positions.empty()) {
        debugPrint("Adding IDE drives to dev list based on hdd position retrieved from GetScsiAddrInfo() (using "
                   "IOCTL_SCSI_GET_ADDRESS)\n");
        SortDevicePositions(positions);
        // Numbers are given after sorting, so number 1 goes to the first position and not to the
        // device Windows listed first.
        std::int32_t diskNumber = 1, opticalNumber = 1;
        for (const DevicePosition& p : positions) {
            PseudoIdeDevice record;
            // The queue holds only index and key, so the record is read afresh from the same two
            // sets. They must therefore stay open until this loop is done.
            readRecord(p.deviceIndex, record, false);
            GetDeviceProperty(interfaceSet_, p.deviceIndex, interfaceGuid, record);
            record.Dump();
            if (diskPass) {
                // The number is used up even if the handler declines the disk: with SATA disks
                // switched off, an IDE disk in second place is still ideDisk2.
                OnIDEDisk(diskNumber++, record, devices, result);
            } else if (record.deviceName == "USBSTOR") {
                // USB optical drives take their number from the global counter, the others from
                // this pass, so the two kinds are numbered independently.
                OnCDROM(++g_usbOpticalDriveCount, record, devices, result);
            } else {
                OnCDROM(opticalNumber++, record, devices, result);
                ++g_opticalDriveCount;
            }
        }
    }
    platform::setupDiDestroyDeviceInfoList(classSet_);
    platform::setupDiDestroyDeviceInfoList(interfaceSet_);
    classSet_ = interfaceSet_ = nullptr;
    return index;
}

namespace {

// The classic four IDE places: port 0 gives 1 or 2, another port 3 or 4, by target. Port 0 target
// 1 is 2; port 5 target 0 is 3, because ports above 0 are not told apart.
std::int32_t legacyPositionKey(std::uint8_t port, std::uint8_t target) {
    if (port == 0) return target == 0 ? 1 : 2;
    return target == 0 ? 3 : 4;
}

}  // namespace

std::int32_t SetupAPI::OnIdeDiskPosition(std::int32_t index, PseudoIdeDevice& record, DevicePosition& position,
                                         std::vector<DevicePosition>& positions) {
    std::uint8_t port = 0, pathId = 0, target = 0;
    // A drive that does not tell its address is treated as port 0, target 0, so it is still queued
    // and made.
    if (storageio::GetScsiAddrInfo(record.devicePath, &port, &pathId, &target, nullptr) != 0) port = pathId = target = 0;
    position.deviceIndex = index;
    // SATA disks keep their ports apart: port 3 target 0 gives 3, port 0 target 1 gives 2. Both
    // scales feed one list, so a SATA disk on port 1 and a legacy disk on port 0 target 0 both get
    // key 1.
    position.positionKey = isSataDrive(record.friendlyName, nullptr) ? port + 2 * target : legacyPositionKey(port, target);
    positions.push_back(position);
    return position.positionKey;
}

// Works like OnIdeDiskPosition but uses the legacy places for each drive, SATA or not.
std::int32_t SetupAPI::OnCdromPosition(std::int32_t index, PseudoIdeDevice& record, DevicePosition& position,
                                       std::vector<DevicePosition>& positions) {
    std::uint8_t port = 0, pathId = 0, target = 0;
    if (storageio::GetScsiAddrInfo(record.devicePath, &port, &pathId, &target, nullptr) != 0) port = pathId = target = 0;
    position.deviceIndex = index;
    position.positionKey = legacyPositionKey(port, target);
    positions.push_back(position);
    return position.positionKey;
}

namespace {

// A block device of the record: its description, path, block size and transfer limit.
SetupApiDevicePlan blockPlan(const char* deviceClass, const PseudoIdeDevice& record, std::uint32_t blockSize,
                             const std::string& path) {
    // Name and caption are left to the handler. The path is a parameter because USB and Zip drives
    // are opened by their WMI device id, the others by the interface path in the record.
    SetupApiDevicePlan plan;
    plan.deviceClass = deviceClass;
    plan.description = record.friendlyName;
    plan.path = path;
    plan.blockSize = blockSize;
    plan.maxTransferBlocks = TransferBlocks(record, blockSize);
    return plan;
}

// The plan's caption, description, path, block size and transfer limit on its drive; an adapter that
// states no limit leaves the drive's own.
template <class Drive>
Drive* planned(Drive* drive, const SetupApiDevicePlan& plan) {
    drive->SetCaption(plan.caption);
    drive->SetDescription(plan.description);
    drive->SetDrivePath(plan.path);
    drive->SetBlockSize(plan.blockSize);
    if (plan.maxTransferBlocks) drive->SetMaxBlocksPerAccess(static_cast<std::int32_t>(plan.maxTransferBlocks));
    // Handed back in its own type, so OnCDROM can go on with setters that only an optical drive
    // has.
    return drive;
}

// The common ending: the device joins the component's set, runs its discovery and its element joins the
// result.
void addDiscovered(Device* device, TestComponent* devices, XmlObject& result, bool catalogOnly) {
    // A refused device is not discovered, and its pointer is not used again here.
    if (!devices->AddDevice(device)) return;
    result.addChild(XmlObject(device->Discover(catalogOnly)));
}

}  // namespace

// Handlers call this before they test for a component, so without one the plans are still recorded
// and can be read back. The copy into lastPlan has to come before the move.
void SetupAPI::deviceMade(SetupApiDevicePlan plan, const PseudoIdeDevice&) {
    lastPlan = plan;
    plans.push_back(std::move(plan));
}

std::uint32_t SetupAPI::OnFloppy(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices,
                                 XmlObject& result) {
    SetupApiDevicePlan plan;
    if (record.deviceName == "USBSTOR") {
        // Counted first, so the first USB diskette drive is usbFloppy1 whatever its index in the
        // device set.
        ++g_usbFloppyCount;
        plan.deviceClass = "USBFloppy";
        plan.name = numbered("usbFloppy", g_usbFloppyCount);
        plan.caption = spaced("Diskette Drive", g_usbFloppyCount);
        plan.description = record.friendlyName;
        record.Dump();
        deviceMade(plan, record);
        if (!devices) return 1;
        auto* drive = new USBFloppy(plan.name);
        drive->SetCaption(plan.caption);
        drive->SetDescription(plan.description);
        drive->SetFloppyNumber(static_cast<std::uint32_t>(g_usbFloppyCount));
        drive->SetModel(record.friendlyName);
        drive->SetVendor(record.usbFloppyVendor);
        // Identified without being opened: no Initialize or Uninitialize.
        addDiscovered(drive, devices, result, true);
        return 1;
    }
    plan.deviceClass = "IdeFloppy";
    plan.name = numbered("Diskette", index + 1);
    plan.caption = spaced("Diskette Drive", index + 1);
    plan.description = "HighDensity 1.44";
    // The drive letter follows from the index: 0 opens \\.\a: and 1 opens \\.\b:. Name and caption
    // use index + 1.
    plan.path = std::string("\\\\.\\") + static_cast<char>('a' + index) + ":";
    plan.blockSize = 512;
    deviceMade(plan, record);
    if (devices) addDiscovered(planned(new IdeFloppy(plan.name), plan), devices, result, false);
    return 1;
}

bool SetupAPI::GetIdentifyData(std::int32_t, PseudoIdeDevice& record, std::uint8_t* buffer) {
    // The identify data of the record's drive path, as a disk of that path reads it.
    ataio::IdeSmartIdentify(record.devicePath, buffer);
    return true;
}

namespace {

// The disk of a plan in the component's set, identified, its element appended to the result.
void addIdeDisk(const SetupApiDevicePlan& plan, TestComponent* devices, XmlObject& result) {
    // Without a component the handler has recorded its plan and nothing is built.
    if (!devices) return;
    // The plan's class text selects the C++ type, so the spelling here must match what the
    // handlers pass to blockPlan.
    IdeDisk* disk = std::string(plan.deviceClass) == "UsbIdeDisk" ? new UsbIdeDisk(plan.name, true)
                                                                  : new IdeDisk(plan.name, true);
    planned(disk, plan);
    // USB plans set no class word, which leaves the one the disk was constructed with.
    if (!plan.classWord.empty()) disk->SetDeviceClassWord(plan.classWord);
    addDiscovered(disk, devices, result, false);
}

}  // namespace

// Makes a SATA or an IDE disk, whose names and switches differ. Returns 0 only for a SATA disk
// while SATA_DiskDrives is off.
std::uint32_t SetupAPI::OnIDEDisk(std::int32_t number, PseudoIdeDevice& record, TestComponent* devices,
                                  XmlObject& result) {
    std::uint8_t identify[512] = {};
    // Read before the disk is classified, because a model name alone may not settle whether it is
    // SATA.
    bool read = GetIdentifyData(number, record, identify);
    SetupApiDevicePlan plan = blockPlan("IdeDisk", record, 512, record.devicePath);
    if (isSataDrive(record.friendlyName, read ? identify : nullptr)) {
        if (isSubsystemDisabled("SATA_DiskDrives")) return 0;
        debugPrint("is sataDisk\n");
        plan.name = numbered("sataDisk", number);
        plan.caption = spaced(getLocalizedString("SATA Hard Disk"), number);
        plan.classWord = "sataDisk";
    } else {
        debugPrint("is ideDisk\n");
        plan.name = numbered("ideDisk", number);
        plan.caption = spaced(getLocalizedString("IDE Hard Disk"), number);
        plan.classWord = "ideDisk";
    }
    std::string wmiId;
    // The WMI id goes only to the debug output; the disk itself is opened by the interface path
    // already in its plan.
    GetDeviceIdFromWMI(record, wmiId, nullptr);
    debugPrint("!!!!!!!!!!!!!!!!Hello from OnIDEDisk, Device Path=(%s)\n", wmiId.c_str());
    deviceMade(plan, record);
    addIdeDisk(plan, devices, result);
    return 1;
}

std::uint32_t SetupAPI::OnCDROM(std::int32_t number, PseudoIdeDevice& record, TestComponent* devices,
                                XmlObject& result) {
    // Optical media have 2048-byte blocks, so the adapter's byte limit gives a quarter of the
    // blocks a disk would get.
    SetupApiDevicePlan plan = blockPlan("IdeCdrom", record, 2048, record.devicePath);
    if (record.deviceName == "USBSTOR") {
        debugPrint("SetupAPI::OnCDROM - USBCDROM%d Detected with %s\n", g_usbOpticalDriveCount, record.deviceName.c_str());
        plan.name = numbered("usbCdrom", number);
        plan.caption = spaced(getLocalizedString("USB Optical Drive"), number);
    } else {
        debugPrint("SetupAPI::OnCDROM - CDROM%d Detected with %s\n", g_opticalDriveCount, record.deviceName.c_str());
        plan.name = numbered("cdrom", number);
        plan.caption = spaced(getLocalizedString("Optical Drive"), number);
    }
    record.Dump();
    deviceMade(plan, record);
    if (!devices) return 1;
    auto* drive = planned(new IdeCdrom(plan.name), plan);
    drive->SetModel(record.friendlyName);
    drive->SetFirmware(record.productRevision);
    try {
        drive->UpdateOpticalDriveType();
    } catch (const ZunError& error) {
        // A damaged definition file or a drive that cannot be asked leaves the type unknown, not the
        // identification ended.
        debugPrint("SetupAPI::OnCDROM - no drive type for %s: %s %s\n", plan.name.c_str(), error.caption.c_str(),
                   error.text.c_str());
        drive->SetOpticalDriveType("");
    }
    addDiscovered(drive, devices, result, false);
    return 1;
}

// Serves disks that a SCSI-type driver presents on bus type 1. Only those whose names mark them as
// SATA or as members of the two IDE RAID families become drives.
std::uint32_t SetupAPI::OnScsiDisk(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices,
                                   XmlObject& result) {
    std::string caption;
    if (isSataDrive(record.friendlyName, nullptr)) {
        if (isSubsystemDisabled("SATA_DiskDrives")) return 0;
        caption = "SATA Hard Disk";
    } else if (contains(record.friendlyName, "IDERAID") || contains(record.friendlyName, "MegaIDE")) {
        caption = "IDE Hard Disk";
    } else {
        // An ordinary SCSI disk counts as handled, but no drive is made of it here.
        return 1;
    }
    SetupApiDevicePlan plan = blockPlan("IdeDisk", record, 512, record.devicePath);
    // These disks are not queued by position, so their number is the enumeration index plus one:
    // index 2 is disk3.
    plan.name = numbered("disk", index + 1);
    plan.caption = spaced(getLocalizedString(caption), index + 1);
    plan.classWord = "ideDisk";
    deviceMade(plan, record);
    addIdeDisk(plan, devices, result);
    return 1;
}

std::uint32_t SetupAPI::OnZipDrive(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices,
                                   XmlObject& result) {
    debugPrint("Hello from OnZipDrive,  ZIP DRIVE DETECTED.\n");
    std::string path;
    // The path stays empty when no WMI object has this record's instance id.
    GetDeviceIdFromWMI(record, path, nullptr);
    SetupApiDevicePlan plan = blockPlan("IdeZipDrive", record, 512, path);
    plan.name = numbered("IdeZipDrive", index + 1);
    plan.caption = numbered("IDE Zip Drive", index + 1);
    deviceMade(plan, record);
    if (!devices) return 1;
    addDiscovered(planned(new IdeZipDrive(plan.name), plan), devices, result, false);
    return 1;
}

// Makes no device. Accepting the record still matters, since a tape whose enumerator name contains
// IDE would otherwise be queued as a disk.
std::uint32_t SetupAPI::OnTape(std::int32_t, PseudoIdeDevice&, TestComponent*, XmlObject&) { return 1; }

std::uint32_t SetupAPI::OnUsbDisk(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices,
                                  XmlObject& result) {
    std::string kind, path;
    GetDeviceIdFromWMI(record, path, &kind);
    SetupApiDevicePlan plan = blockPlan("UsbIdeDisk", record, 512, path);
    // The kind can be a free description text from WMI, so its length is limited before it is used
    // as a caption.
    kind = kind.substr(0, 255);
    // A kind that matches none of the tests below is numbered by its enumeration index.
    std::int32_t n = index + 1;
    // "USB Drive Key" contains "USB Drive", so the longer text must be tested first. The kinds
    // count separately while the name follows the index: a second key at index 2 is named usbDisk3
    // and captioned with number 2.
    if (contains(kind, "USB Optical Drive"))
        n = ++g_usbOpticalDiskCount;
    else if (contains(kind, "USB Drive Key"))
        n = ++g_usbFlashDriveCount;
    else if (contains(kind, "USB Drive"))
        n = ++g_usbDriveCount;
    plan.name = numbered("usbDisk", index + 1);
    plan.caption = spaced(getLocalizedString(kind), n);
    deviceMade(plan, record);
    addIdeDisk(plan, devices, result);
    return 1;
}

// Finds the WMI device id and, if asked, the kind of drive. Disks are searched first and optical
// drives only if no disk object is this record's. Without a match the id is empty and kind is left
// as the caller set it.
void SetupAPI::GetDeviceIdFromWMI(const PseudoIdeDevice& record, std::string& deviceId, std::string* kind) {
    deviceId.clear();
    // The record's own object, by its instance id: two drives of one model are two objects.
    auto ours = [&](WmiClass& wmi) {
        std::string pnp;
        // An empty instance id matches nothing; otherwise it would match an object whose own id
        // reads as empty.
        return !record.instanceId.empty() && wmi.GetProperty("PNPDeviceID", pnp) == 0 &&
               compareStringsNoCase(pnp, record.instanceId, std::string::npos) == 0;
    };
    bool found = false;
    {
        WmiClass wmi("\\\\.\\root\\cimv2");
        wmi.ExecQuery("select * from Win32_DiskDrive");
        while (wmi.Next()) {
            if (!ours(wmi)) continue;
            // Set as soon as the object is recognised, even if its DeviceID then cannot be read,
            // so a known disk is never looked for among the optical drives.
            found = true;
            std::string interfaceType;
            if (kind && wmi.GetProperty("InterfaceType", interfaceType) == 0) {
                if (interfaceType == "USB") {
                    std::uint16_t capabilities[16] = {};
                    *kind = "USB Drive";
                    // The capability list ends at the first zero. Value 7 is WMI's "supports
                    // removable media", which is what separates a drive key from a USB hard disk.
                    if (wmi.GetPropertyArray("Capabilities", capabilities, 16) == 0)
                        for (int i = 0; i < 16 && capabilities[i]; ++i)
                            if (capabilities[i] == 7) *kind = "USB Drive Key";
                } else {
                    std::string description;
                    wmi.GetProperty("Description", description);
                    *kind = description;
                }
            }
            std::string id;
            if (wmi.GetProperty("DeviceID", id) == 0) {
                deviceId = id;
                break;
            }
        }
    }
    if (found) return;
    WmiClass wmi("\\\\.\\root\\cimv2");
    wmi.ExecQuery("select * from Win32_CDROMDrive");
    while (wmi.Next()) {
        if (!ours(wmi)) continue;
        std::string id;
        if (wmi.GetProperty("DeviceID", id) != 0) continue;
        deviceId = id;
        // Optical objects have no interface type to ask for here, so USB is recognised from the
        // enumerator name inside the device id.
        if (kind) *kind = contains(id, "USBSTOR") ? "USB Optical Drive" : "Optical Drive";
        break;
    }
}

// Takes the vendor from the first USB diskette object WMI returns. The record is left unchanged if
// the query, the id or either marker is missing.
void SetupAPI::LookUpUsbFloppyVendor(PseudoIdeDevice& record) {
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (wmi.ExecQuery("select * from Win32_FloppyDrive where DeviceID like \"%USBSTOR%\"") != 0 || !wmi.Next()) return;
    std::string id;
    if (wmi.GetProperty("DeviceID", id) != 0) return;
    std::size_t vendor = id.find("VEN_");
    std::size_t product = vendor == std::string::npos ? std::string::npos : id.find("&PROD", vendor);
    // The text between the markers, past the four characters of VEN_: "VEN_ABC&PROD_X" gives
    // "ABC".
    if (product != std::string::npos) record.usbFloppyVendor = id.substr(vendor + 4, product - vendor - 4);
}

// Stands in for the setup API scan and feeds OnFloppy directly. A single record is reused for the
// objects in turn, so the fields OnFloppy reads have to be set again for each kind.
void SetupAPI::GetFloppyInfoWMI(std::int32_t index, PseudoIdeDevice& record, TestComponent* devices, XmlObject& result) {
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (wmi.ExecQuery("select * from Win32_PnPEntity where deviceId like \"%FLOPPY%\"") != 0) return;
    debugPrint("GetFloppyInfoWMI Exec Query returned S_OK\n");
    while (wmi.Next()) {
        if (wmi.GetProperty("DeviceID", record.hardwareId) != 0) continue;
        // The query matches FLOPPY anywhere in the id; the prefix decides who owns the drive, and
        // ids with neither prefix are passed over.
        if (record.hardwareId.compare(0, 3, "FDC") == 0) {
            debugPrint("GetFloppyInfoWMI FDC Found\n");
            record.deviceName = "FDC";
            // Only controller-attached drives advance the index, so they get the letters a, b and
            // so on without gaps; USB drives are numbered by their own counter.
            OnFloppy(index++, record, devices, result);
        } else if (record.hardwareId.compare(0, 7, "USBSTOR") == 0) {
            debugPrint("GetFloppyInfoWMI USBSTOR Found\n");
            record.deviceName = "USBSTOR";
            // The description serves when there is no friendly name. With neither, no drive is
            // made, so the name of the previous object is not used for this one.
            if (wmi.GetProperty("FriendlyName", record.friendlyName) == 0 ||
                wmi.GetProperty("Description", record.friendlyName) == 0)
                OnFloppy(index, record, devices, result);
        }
    }
}
