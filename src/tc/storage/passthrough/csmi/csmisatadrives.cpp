/*
 * Turns the stored RAID information of each registered CSMI controller into SATA disk objects. For
 * a controller with RAID configured, one request per set index fetches the drive entries, and each
 * entry becomes a disk that goes to the caller's device set and then into the result element. Phys
 * are dealt out across all sets of one controller, while the drive number counts on for the whole
 * process.
 */
#include "tc/storage/passthrough/csmi/csmisatadrives.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/csmi_layout.h"
#include "tc/storage/ata/satadisk.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/scsi/scsicontroller.h"

namespace {

constexpr std::size_t headSize = csmi::raidConfigHeadSize;
constexpr std::size_t driveSize = csmi::raidDriveSize;
constexpr std::size_t attachedType = offsetof(csmi::PhyEntity, attached);
constexpr std::uint32_t maxPhys = 32;

// Copies the bytes because a position inside a reply need not be aligned for a 32-bit read; the
// value is taken in host byte order.
std::uint32_t readU32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

const std::uint8_t* phyAt(const std::uint8_t* phyInfo, std::uint32_t n) {
    return phyInfo + offsetof(csmi::PhyInfo, phy) + n * csmi::phyEntitySize;
}

// A controller's phys handed out in table order to its drives, skipping those with nothing attached.
class PhyDealer {
public:
    // The first byte is the phy count, cut to 32 entries, so 200 gives 32. The bytes are not
    // copied and must outlive the dealer.
    explicit PhyDealer(const std::uint8_t* phyInfo)
        : phyInfo(phyInfo), count(std::min<std::uint32_t>(phyInfo[0], maxPhys)) {}
    // The index moves past each phy it returns, so a phy goes to one drive at most. With only phys
    // 0, 2, 3 and 5 attached, the fifth call returns null.
    const std::uint8_t* next() {
        while (index < count && phyAt(phyInfo, index)[attachedType] == csmi::noDeviceAttached) ++index;
        return index < count ? phyAt(phyInfo, index++) : nullptr;
    }

private:
    const std::uint8_t* phyInfo;
    std::uint32_t count;
    std::uint32_t index = 0;
};

void addDrive(const AddToDeviceSet& deviceSet, XmlObject& resultElement, ScsiController& controller,
              const std::uint8_t* reply, const std::uint8_t* entry, PhyDealer& phys) {
    std::uint8_t record[raidDriveRecordSize] = {};
    // Stops before the reserved bytes, which stay zero in the record whatever the reply holds
    // there.
    std::memcpy(record, reply, offsetof(csmi::RaidConfigHead, reserved));
    std::memcpy(record + headSize, entry, driveSize);
    // Counted before the allocation, so a drive that gets no disk or is refused still uses up its
    // number.
    ++csmiSataDriveCounter;
    const std::string path = formatString("/dev/sda%u", csmiSataDriveCounter);
    const auto* model = reinterpret_cast<const char*>(entry);
    // The model field may fill its whole width without a terminator, hence the bounded length.
    const bool ata = std::string(model, strnlen(model, sizeof(csmi::RaidDrive::model))).find("ATA") != std::string::npos;
    SataDisk* disk = new (std::nothrow) SataDisk(ata ? "sataDisk" : "sasDisk");
    if (!disk) return;
    disk->SetDrivePath(path);
    disk->SetCsmiSataDisk(true);
    disk->SetCsmiSasRaidDrvConfig(record, sizeof record);
    disk->SetHasCsmiSasRaidDrvConfig(true);
    disk->SetBlockSize(512);
    disk->SetMaxBlocksPerAccess(250);
    disk->SetController(&controller);
    // Drive and phy are paired by order alone; nothing in the entry is compared. Once the phys run
    // out, the disk is given no phy entity.
    if (const std::uint8_t* phy = phys.next()) {
        disk->SetCsmiPhyEntity(phy, csmi::phyEntitySize);
        disk->SetHasCsmiPhyEntity(true);
    }
    // A set that refuses the disk has deleted it.
    if (!deviceSet(disk)) return;
    resultElement.addChild(XmlObject(disk->Discover(false)));
}

// The drives of every RAID set; the reply's counts are taken only as far as the request buffer holds.
void addRaidSets(const AddToDeviceSet& deviceSet, XmlObject& resultElement, CsmiSasInterface& csmiSas,
                 ScsiController& controller, ScsiDriver* driver, const std::uint8_t* raidInfo,
                 const std::uint8_t* phyInfo) {
    const std::uint32_t sets = std::min(readU32(raidInfo + offsetof(csmi::RaidInfo, numRaidSets)), csmiRaidSetLimit);
    // A drive count is one byte: a larger maximum cannot be used, and must not wrap the size.
    const std::uint32_t perSet = std::min<std::uint32_t>(readU32(raidInfo + offsetof(csmi::RaidInfo, maxDrivesPerSet)), 255);
    std::vector<std::uint8_t> buffer;
    try {
        // Holds one entry more than the maximum: with 2 drives per set, `room` is 3, so a claimed
        // count of 255 still reads 3 entries.
        buffer.resize(perSet * driveSize + headSize + driveSize);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Without a driver no request can be sent.
    if (!driver) return;
    PhyDealer phys(phyInfo);
    const std::size_t room = (buffer.size() - headSize) / driveSize;
    // Runs one index past the set count, so 2 sets give requests 0, 1 and 2; a nonzero result
    // skips just that index.
    for (std::uint32_t set = 0; set <= sets; ++set) {
        // Wipes the previous set's reply before the new set index goes into the first four bytes.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), &set, sizeof set);
        if (csmiSas.GetRaidConfig(*driver, buffer.data(), static_cast<std::uint32_t>(buffer.size())) != 0) continue;
        const std::size_t drives = buffer[offsetof(csmi::RaidConfigHead, driveCount)];
        debugPrint(" Raid Sata controller found (CSMI) with %d drives attached\n", static_cast<int>(drives));
        for (std::size_t k = 0; k < std::min(drives, room); ++k)
            addDrive(deviceSet, resultElement, controller, buffer.data(), buffer.data() + headSize + k * driveSize, phys);
    }
}

}  // namespace

std::uint8_t IdentifyCsmiSataDrives(const AddToDeviceSet& deviceSet, XmlObject& resultElement) {
    std::uint8_t status = 0;
    bool found = false;
    CsmiSasInterface csmiSas;
    debugPrint("In Identify SATA (CSMI)\n");
    for (ScsiController* controller = ScsiController::GetNextCsmiController(nullptr); controller;
         controller = ScsiController::GetNextCsmiController(controller)) {
        found = true;
        ScsiDriver* driver = controller->GetDriver();
        debugPrint(" Raid Sata controller found (CSMI)..Driver %x..\n",
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(driver)));
        std::uint8_t raidInfo[ScsiController::raidInfoSize] = {}, phyInfo[ScsiController::phyInfoSize] = {};
        controller->GetCsmiRaidInfo(raidInfo, sizeof raidInfo);
        controller->GetCsmiPhyInfo(phyInfo, sizeof phyInfo);
        if (!controller->IsRaidMember()) {
            debugPrint("\nRAID is not configured(CSMI)\n");
            // No later controller sets this back to 0, so the result stays 1 even when others
            // yield disks.
            status = 1;
            continue;
        }
        debugPrint(" Raid Sata controller found (CSMI) with %d sets %d drives\n",
                   static_cast<int>(readU32(raidInfo + offsetof(csmi::RaidInfo, numRaidSets))),
                   static_cast<int>(readU32(raidInfo + offsetof(csmi::RaidInfo, maxDrivesPerSet))));
        addRaidSets(deviceSet, resultElement, csmiSas, *controller, driver, raidInfo, phyInfo);
    }
    if (!found) status = 1;
    debugPrint(" Bye from Identify SATA (CSMI)\n");
    debugPrint("\nStatus=%d\n", status);
    return status;
}
