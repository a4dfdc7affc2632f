/*
 * Builds the storage catalog from a table of rows, each with a factory function that makes one
 * prototype device. Catalog() passes the table to buildCatalog, which makes a prototype per row,
 * asks it to describe itself, adds the description to one XML document and destroys the prototype
 * before the next row. The factories differ mainly in the constructor arguments a class needs and
 * in where the caption comes from. Row order in the table is element order in the document.
 */
#include "tc/storage/component/storagecatalog.h"

#include <memory>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/component/device.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/backplanes/backplane.h"
#include "tc/storage/backplanes/picbackplane.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/fibre/tolmakfibreadapter.h"
#include "tc/storage/removable/rdxtapedevice.h"
#include "tc/storage/removable/removabledrive.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/scsi/scsicdrom.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tapes/scsitape.h"

namespace {

// Name and caption are template arguments, so each instantiation is a function without parameters
// whose address fits CatalogRow::make. The SCSI, SATA and SAS prototypes are all ScsiDisk objects
// that differ here only in these two texts.
template <const char* name, const char* caption>
Device* diskPrototype() {
    auto* disk = new ScsiDisk(name, nullptr, 0, 0, 0, nullptr, true);
    disk->SetCaption(getLocalizedString(caption));
    return disk;
}

// Named arrays because a string literal cannot be a template argument; they need static storage,
// which namespace scope gives them.
constexpr char scsiDiskName[] = "scsiDisk", sataDiskName[] = "sataDisk", sasDiskName[] = "sasDisk";
constexpr char scsiDiskCaption[] = "SCSI Hard Drive", sataDiskCaption[] = "SATA Hard Disk",
               sasDiskCaption[] = "SAS Hard Drive";

Device* makeIdeDiskPrototype() {
    auto* disk = new IdeDisk("ideDisk", false);
    disk->SetCaption(getLocalizedString("IDE Hard Disk"));
    return disk;
}

Device* makeQaciPrototype() {
    auto* controller = new QaciDevice("QACI");
    controller->SetCaption(getLocalizedString("QACI controller"));
    return controller;
}

Device* makeLogicalVolumePrototype() { return new LogicalVolume("logicalVolume", nullptr, 0, nullptr, true); }

// A tape prototype, captioned as a tape with neither adapter nor number reads.
template <const char* name>
Device* tapePrototype() {
    // The caption is asked of the tape itself after construction, unlike the disks, whose caption
    // is passed in.
    auto* tape = new ScsiTape(name, nullptr, 0, 0, 0, nullptr);
    tape->SetCaption(tape->GetCaptionName());
    return tape;
}

constexpr char scsiTapeName[] = "scsiTape", sasTapeName[] = "sasTape";

// No adapter: nothing is read.
Device* makeBackplanePrototype() {
    auto* backplane = new Backplane("backPlane", nullptr, 0, 0, 0, nullptr);
    backplane->SetCaption(backplane->GetCaptionName());
    return backplane;
}

// Only its test list: no controller is reached.
Device* makeQaciBackPlanePrototype() {
    auto* backplane = new QaciBackPlane("qaciBackPlane", nullptr, 0, 0, 0, nullptr);
    backplane->SetCaption(getLocalizedString("SCSI Backplane Processor"));
    return backplane;
}

// Only its test list: no PIC is reached.
Device* makePicBackplanePrototype() { return new PIC_Backplane("picBackplane"); }

Device* makeUsbCdromPrototype() { return new ScsiCdrom("usbCdrom", ""); }

Device* makeCdromPrototype() {
    // The drive is made elsewhere, and its caption is replaced here before the catalog describes
    // it.
    Device* drive = removabledrive::cdromPrototype();
    drive->SetCaption(getLocalizedString("Optical Drive"));
    return drive;
}

// A prototype made from its name alone, with its translated caption.
template <class DeviceClass, const char* name, const char* caption>
Device* captionedPrototype() {
    // Works only for classes derived from Device that can be constructed from a name alone; others
    // need a factory of their own.
    auto* device = new DeviceClass(name);
    device->SetCaption(getLocalizedString(caption));
    return device;
}

// The names and captions for captionedPrototype, one pair for each class it is used with.
constexpr char usbFloppyName[] = "usbFloppy", usbTapeName[] = "usbTape", rdxTapeName[] = "rdxTape",
               fibreChannelName[] = "FibreChannel";
constexpr char disketteCaption[] = "Diskette Drive", usbTapeCaption[] = "USB Tape Drive",
               rdxTapeCaption[] = "RDX Tape Drive", fibreChannelCaption[] = "Fibre Channel Controller";


}  // namespace

// The table is built on the first call and lives until the process ends, so callers may keep the
// reference. The three "scsiDisk" rows share a log name although their prototypes are named
// differently; the log caption tells their lines apart, as in "Catalog of scsiDisk-SATA Hard
// Disk". A row's waiting step is looked at only while its factory is null, so the steps of rows
// that have a factory are not reported.
const std::vector<CatalogRow>& storageCatalogRows() {
    static const std::vector<CatalogRow> rows = {
        {"FibreChannel", nullptr, WaitingStep{},
         &captionedPrototype<TolmakFibreAdapter, fibreChannelName, fibreChannelCaption>, nullptr},
        {"QACI", nullptr, std::nullopt, &makeQaciPrototype, nullptr},
        {"qaciBackPlane", nullptr, std::nullopt, &makeQaciBackPlanePrototype, nullptr},
        {"scsiDisk", "SCSI Hard Drive", WaitingStep::CatalogScsiDisk, &diskPrototype<scsiDiskName, scsiDiskCaption>,
         nullptr},
        {"scsiDisk", "SATA Hard Disk", WaitingStep::CatalogScsiDisk, &diskPrototype<sataDiskName, sataDiskCaption>,
         nullptr},
        {"scsiDisk", "SAS Hard Drive", WaitingStep::CatalogScsiDisk, &diskPrototype<sasDiskName, sasDiskCaption>,
         nullptr},
        {"scsiTape", nullptr, std::nullopt, &tapePrototype<scsiTapeName>, nullptr},
        {"sasTape", nullptr, std::nullopt, &tapePrototype<sasTapeName>, nullptr},
        {"backPlane", nullptr, std::nullopt, &makeBackplanePrototype, "SCSI_Backplanes"},
        {"logicalVolume", nullptr, std::nullopt, &makeLogicalVolumePrototype, nullptr},
        {"cdrom", nullptr, std::nullopt, &makeCdromPrototype, nullptr},
        {"usbCdrom", nullptr, std::nullopt, &makeUsbCdromPrototype, nullptr},
        {"ideDisk", nullptr, std::nullopt, makeIdeDiskPrototype, nullptr},
        {"Diskette", "Diskette Drive", std::nullopt, &removabledrive::floppyPrototype, nullptr},
        {"Diskette", "IDE Zip Drive", std::nullopt, &removabledrive::zipPrototype, nullptr},
        {"usbFloppy", nullptr, std::nullopt, &captionedPrototype<USBFloppy, usbFloppyName, disketteCaption>, nullptr},
        {"usbTape", nullptr, std::nullopt, &captionedPrototype<UsbTape, usbTapeName, usbTapeCaption>, nullptr},
        {"rdxTape", nullptr, std::nullopt, &captionedPrototype<RdxTapeDevice, rdxTapeName, rdxTapeCaption>, nullptr},
        {"picBackplane", nullptr, std::nullopt, &makePicBackplanePrototype, "PendrixBackplanes"},
    };
    return rows;
}

// Takes the rows as a parameter, so it can run on a table other than the built-in one. If every
// row is skipped, the result is still a "catResult" element, without children.
std::string buildCatalog(const std::vector<CatalogRow>& rows) {
    XmlObject catalog;
    catalog.setName("catResult");
    for (const CatalogRow& row : rows) {
        // Tested first, so a row that is switched off leaves no log line and reports no waiting
        // step. The first query in a process also reads the configuration file.
        if (row.unlessDisabled && isSubsystemDisabled(row.unlessDisabled)) continue;
        // Must come before the call below, which would otherwise go through a null function
        // pointer.
        if (!row.make) {
            if (row.waiting) reportWaitingStep(*row.waiting);
            continue;
        }
        // A null caption must not reach a %s, so rows without one use the shorter format.
        if (row.logCaption)
            debugPrint("Catalog of %s-%s\n", row.logName, row.logCaption);
        else
            debugPrint("Catalog of %s\n", row.logName);
        // The factory hands over ownership; the prototype is deleted at the end of this pass, also
        // when describing it throws.
        std::unique_ptr<Device> prototype(row.make());
        // The description becomes an element of its own while the prototype still exists.
        catalog.addChild(XmlObject(prototype->Discover(true)));
    }
    return catalog.toString();
}

std::string StorageTestComponent::Catalog() { return buildCatalog(storageCatalogRows()); }
