#include "tc/storage/discovery/setupapidrives.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "debugcapture.h"
#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/wmi.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/idefloppy.h"
#include "tc/storage/removable/idezipdrive.h"
#include "tc/storage/removable/opticaldrivetype.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"

namespace {

using namespace platform;
using devicetreetest::inquiryOf;

// Which handler a record reached, with the number it was given and the record as it stood.
struct Call {
    std::string handler;
    std::int32_t number;
    PseudoIdeDevice record;
};

class RecordingSetupApi : public SetupAPI {
public:
    std::vector<Call> calls;
    std::vector<std::string> handlers() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.handler + " " + c.record.friendlyName);
        return out;
    }
    std::uint32_t OnFloppy(std::int32_t i, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnFloppy", i, r});
        return SetupAPI::OnFloppy(i, r, d, x);
    }
    std::uint32_t OnIDEDisk(std::int32_t n, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnIDEDisk", n, r});
        return SetupAPI::OnIDEDisk(n, r, d, x);
    }
    std::uint32_t OnCDROM(std::int32_t n, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnCDROM", n, r});
        return SetupAPI::OnCDROM(n, r, d, x);
    }
    std::uint32_t OnScsiDisk(std::int32_t i, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnScsiDisk", i, r});
        return SetupAPI::OnScsiDisk(i, r, d, x);
    }
    std::uint32_t OnZipDrive(std::int32_t i, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnZipDrive", i, r});
        return SetupAPI::OnZipDrive(i, r, d, x);
    }
    std::uint32_t OnTape(std::int32_t i, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnTape", i, r});
        return SetupAPI::OnTape(i, r, d, x);
    }
    std::uint32_t OnUsbDisk(std::int32_t i, PseudoIdeDevice& r, TestComponent* d, XmlObject& x) override {
        calls.push_back({"OnUsbDisk", i, r});
        return SetupAPI::OnUsbDisk(i, r, d, x);
    }
};

// A machine of drives made to order: each drive a node of the disk (or optical) class whose interface
// opens a target behind a controller of the given kind.
struct DriveEntry {
    const char* enumerator;
    const char* friendly;
    const char* description;
    const char* kind;     // the controller's kind
    std::uint8_t type;    // INQUIRY peripheral type
    std::uint8_t target;
    bool interface = true;
    bool removable = false;
};

struct DriveMachine {
    testsupport::TempWriteDir write;
    // The machine's own first, so the one made here is not installed over.
    bool installed = (vm::installMachineHardware(), true);
    std::shared_ptr<const MachineStorage> previousStorage = machineStorage();
    std::shared_ptr<MachineStorage> storage = std::make_shared<MachineStorage>();
    std::shared_ptr<DeviceTree> tree = std::make_shared<DeviceTree>();

    explicit DriveMachine(const std::vector<DriveEntry>& drives, const char* classGuid = guidDevclassDiskDrive,
                          const char* interfaceGuid = guidDevinterfaceDisk) {
        DeviceNode root;
        root.instanceId = "HTREE\\ROOT\\0";
        tree->nodes.push_back(root);
        const char* kinds[] = {"ide", "scsi", "sata", "sas", "usb"};
        for (std::uint8_t port = 0; port < 5; ++port) storage->controllers.push_back({kinds[port], 0, 0, 0, port, ""});
        int n = 0;
        for (const DriveEntry& d : drives) {
            StorageTarget t;
            for (const StorageController& c : storage->controllers)
                if (c.kind == d.kind) t.port = c.port;
            t.target = d.target;
            t.driveNumber = n;
            t.type = d.type == 5 ? StorageTargetType::Cdrom : StorageTargetType::Disk;
            t.inquiry = inquiryOf(d.type, "QUUX", "BIGDISK", false);
            t.blocks = 100;
            t.removable = d.removable;
            storage->targets.push_back(t);
            DeviceNode node;
            node.parent = 0;
            node.target = n;
            node.instanceId = std::string(d.enumerator) + "\\DRIVE\\" + std::to_string(n);
            node.classGuid = classGuid;
            node.setMultiText(spdrpHardwareId, {std::string(d.enumerator) + "\\Drive" + std::to_string(n), "GenDisk"});
            node.setText(spdrpEnumeratorName, d.enumerator);
            if (*d.friendly) node.setText(spdrpFriendlyName, d.friendly);
            node.setText(spdrpDeviceDesc, d.description);
            if (d.interface) {
                node.interfaces.push_back(interfaceGuid);
                node.interfacePath = interfacePathOf(node.instanceId, interfaceGuid);
            }
            node.opens = (t.type == StorageTargetType::Cdrom ? std::string("\\\\.\\CDROM") : std::string("\\\\.\\PHYSICALDRIVE")) +
                         std::to_string(t.type == StorageTargetType::Cdrom ? n : n);
            tree->nodes.push_back(node);
            ++n;
        }
        setMachineStorage(storage);
        setDeviceTree(tree);
    }
    ~DriveMachine() {
        setDeviceTree(nullptr);
        setMachineStorage(previousStorage);
    }
};

std::vector<std::string> run(const std::vector<DriveEntry>& drives, RecordingSetupApi& api,
                             const char* classGuid = guidDevclassDiskDrive, const char* interfaceGuid = guidDevinterfaceDisk) {
    DriveMachine machine(drives, classGuid, interfaceGuid);
    XmlObject result("<idResult/>");
    api.Enumerate(classGuid, interfaceGuid, nullptr, result);
    return api.handlers();
}

TEST(SetupApiEnumeration, EachRecordGoesToTheHandlerOfItsFirstMatchingRow) {
    struct Row {
        const char* what;
        DriveEntry drive;
        const char* handler;  // empty: none
    } rows[] = {
        {"1 FDC", {"FDC", "", "Floppy disk drive", "scsi", 0, 0}, "OnFloppy"},
        {"1 USB diskette", {"USBSTOR", "Y-E USB Floppy", "USB Floppy Drive", "usb", 0, 0}, "OnFloppy"},
        {"3 sequential access", {"SCSI", "QUUX Tape", "Tape drive", "scsi", 1, 0}, "OnTape"},
        {"4 USB disk", {"USBSTOR", "QUUX USB Device", "Disk drive", "usb", 0, 0}, "OnUsbDisk"},
        {"4 a removable-disk cartridge falls through", {"USBSTOR", "VK RDX USB Device", "Disk drive", "usb", 0, 0}, ""},
        {"5 optical, not on SATA", {"SCSI", "QUUX CdRom", "CD-ROM Drive", "scsi", 5, 0}, "OnCDROM"},
        {"5 optical on SATA is no IDE drive here", {"SCSI", "QUUX CdRom", "CD-ROM Drive", "sata", 5, 0}, ""},
        {"6 USB optical", {"USBSTOR", "QUUX USB CdRom", "CD-ROM Drive", "usb", 5, 0}, "OnCDROM"},
        {"7 Zip", {"SCSI", "IOMEGA ZIP 100", "Disk drive", "scsi", 0, 0}, "OnZipDrive"},
        {"8 IDE enumerator", {"IDE", "QUUX IDE disk", "Disk drive", "ide", 0, 0}, "OnIDEDisk"},
        {"9 SCSI adapter", {"SCSI", "QUUX SCSI Disk Device", "Disk drive", "scsi", 0, 0}, "OnScsiDisk"},
        {"10 SCSI enumerator on ATA", {"SCSI", "QUUX ATA disk", "Disk drive", "ide", 0, 0}, "OnIDEDisk"},
        {"11 SCSI on another bus", {"SCSI", "QUUX SAS Disk Device", "Disk drive", "sas", 0, 0}, ""},
        {"8 by containment", {"PCIIDE", "QUUX other", "Disk drive", "scsi", 0, 0}, "OnIDEDisk"},
        {"12 none at all", {"HDAUDIO", "QUUX other", "Disk drive", "scsi", 0, 0}, ""},
    };
    for (const Row& row : rows) {
        RecordingSetupApi api;
        // Optical drives are numbered in the optical pass.
        bool optical = std::string(row.handler) == "OnCDROM";
        std::vector<std::string> handlers = run({row.drive}, api, optical ? guidDevclassCdrom : guidDevclassDiskDrive,
                                                optical ? guidDevinterfaceCdrom : guidDevinterfaceDisk);
        std::vector<std::string> expected;
        if (*row.handler) expected.push_back(std::string(row.handler) + " " + (*row.drive.friendly ? row.drive.friendly : row.drive.description));
        EXPECT_EQ(handlers, expected) << row.what;
    }
}

TEST(SetupApiEnumeration, RecordsCarryTheirOwnDevicesStorageData) {
    RecordingSetupApi api;
    // The first disk has no interface: it must not be handed the second one's.
    run({{"SCSI", "QUUX first SCSI Disk Device", "Disk drive", "scsi", 0, 0, false},
         {"SCSI", "QUUX second SCSI Disk Device", "Disk drive", "scsi", 0, 1}},
        api);
    ASSERT_EQ(api.calls.size(), 1u);
    // Without its interface the first has no bus type and lands nowhere; the second keeps its own path.
    EXPECT_EQ(api.calls[0].record.friendlyName, "QUUX second SCSI Disk Device");
    EXPECT_EQ(api.calls[0].record.devicePath, interfacePathOf("SCSI\\DRIVE\\1", guidDevinterfaceDisk));
    const PseudoIdeDevice& r = api.calls[0].record;
    EXPECT_EQ(r.busType, 1u);
    EXPECT_EQ(r.maxTransferLength, "0x20000");
    EXPECT_EQ(r.deviceTypeName, "Direct Access Device");
    EXPECT_EQ(r.vendorId, "QUUX    ");
    EXPECT_EQ(r.productId, "BIGDISK         ");
    EXPECT_EQ(r.productRevision, "1.00");
    EXPECT_EQ(r.instanceId, "SCSI\\DRIVE\\1");
}

TEST(SetupApiEnumeration, ARecordTakesOnlyTheInquiryTextsTheDriveSent) {
    std::vector<std::uint8_t> full = inquiryOf(0, "QUUX", "BIGDISK", false);
    std::vector<std::uint8_t> nulRevision = full;
    std::fill(nulRevision.begin() + 32, nulRevision.end(), 0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> inquiry;
        std::string vendor, product, revision;
    } cases[] = {
        {"whole", full, "QUUX    ", "BIGDISK         ", "1.00"},
        {"header only", std::vector<std::uint8_t>(full.begin(), full.begin() + 8), "", "", ""},
        {"cut inside the product", std::vector<std::uint8_t>(full.begin(), full.begin() + 24), "QUUX    ", "BIGDISK ", ""},
        {"revision of NULs", nulRevision, "QUUX    ", "BIGDISK         ", ""},
    };
    for (const Case& c : cases) {
        DriveMachine machine({{"SCSI", "QUUX SCSI Disk Device", "Disk drive", "scsi", 0, 0}});
        machine.storage->targets[0].inquiry = c.inquiry;
        setMachineStorage(machine.storage);
        RecordingSetupApi api;
        XmlObject result("<idResult/>");
        api.Enumerate(guidDevclassDiskDrive, guidDevinterfaceDisk, nullptr, result);
        ASSERT_EQ(api.calls.size(), 1u) << c.what;
        const PseudoIdeDevice& r = api.calls[0].record;
        EXPECT_EQ(r.vendorId, c.vendor) << c.what;
        EXPECT_EQ(r.productId, c.product) << c.what;
        EXPECT_EQ(r.productRevision, c.revision) << c.what;
    }
}

TEST(SetupApiEnumeration, ADeviceWithoutTheClassInterfaceMakesNoDriveAndTakesNoNumber) {
    // Each a node of the class listed before a drive of the same kind that has its interface.
    struct Row {
        const char* what;
        DriveEntry drive;
        const char* handler;
        bool optical;
    } rows[] = {
        {"IDE disk", {"IDE", "QUUX IDE disk", "Disk drive", "ide", 0, 0}, "OnIDEDisk", false},
        {"SCSI enumerator on ATA", {"SCSI", "QUUX ATA disk", "Disk drive", "ide", 0, 0}, "OnIDEDisk", false},
        {"USB disk", {"USBSTOR", "QUUX USB Device", "Disk drive", "usb", 0, 0}, "OnUsbDisk", false},
        {"Zip", {"SCSI", "IOMEGA ZIP 100", "Disk drive", "scsi", 0, 0}, "OnZipDrive", false},
        {"IDE optical", {"IDE", "QUUX IDE CdRom", "CD-ROM Drive", "ide", 5, 0}, "OnCDROM", true},
    };
    for (const Row& row : rows) {
        DriveEntry ghost = row.drive, real = row.drive;
        ghost.friendly = "QUUX ghost";
        ghost.interface = false;
        real.target = 1;
        RecordingSetupApi api;
        std::vector<std::string> handlers = run({ghost, real}, api, row.optical ? guidDevclassCdrom : guidDevclassDiskDrive,
                                                row.optical ? guidDevinterfaceCdrom : guidDevinterfaceDisk);
        EXPECT_EQ(handlers, std::vector<std::string>{std::string(row.handler) + " " + row.drive.friendly}) << row.what;
        ASSERT_EQ(api.calls.size(), 1u) << row.what;
        EXPECT_FALSE(api.calls[0].record.devicePath.empty()) << row.what;
        // The numbered handlers count from the first drive there is; the others keep the set's index.
        if (std::string(row.handler) == "OnIDEDisk" || row.optical) {
            EXPECT_EQ(api.calls[0].number, 1) << row.what;
        }
    }
}

TEST(SetupApiEnumeration, DisksAndOpticalDrivesAreNumberedInAddressOrder) {
    RecordingSetupApi api;
    // Two legacy IDE disks found target 1 first; a SATA model (port + 2 x target) at port 2 target 0.
    run({{"IDE", "QUUX slave", "Disk drive", "ide", 0, 1},
         {"IDE", "QUUX master", "Disk drive", "ide", 0, 0},
         {"IDE", "ST3500AS", "Disk drive", "sata", 0, 0}},
        api);
    ASSERT_EQ(api.calls.size(), 3u);
    // Keys: slave 2, master 1, SATA 2 + 0 = 2 (kept in enumeration order after the slave).
    EXPECT_EQ(api.handlers(), (std::vector<std::string>{"OnIDEDisk QUUX master", "OnIDEDisk QUUX slave",
                                                         "OnIDEDisk ST3500AS"}));
    EXPECT_EQ(api.calls[0].number, 1);
    EXPECT_EQ(api.calls[1].number, 2);
    EXPECT_EQ(api.plans[0].name, "ideDisk1");
    EXPECT_EQ(api.plans[2].name, "sataDisk3");

    RecordingSetupApi optical;
    std::int32_t before = g_opticalDriveCount, usbBefore = g_usbOpticalDriveCount;
    run({{"USBSTOR", "QUUX USB CdRom", "CD-ROM Drive", "usb", 5, 0}, {"SCSI", "QUUX CdRom", "CD-ROM Drive", "scsi", 5, 0}},
        optical, guidDevclassCdrom, guidDevinterfaceCdrom);
    ASSERT_EQ(optical.calls.size(), 2u);
    // Both keys are 3 (another port, target 0): enumeration order stands.
    EXPECT_EQ(optical.calls[0].number, usbBefore + 1);
    EXPECT_EQ(optical.calls[1].number, 1);
    EXPECT_EQ(g_opticalDriveCount, before + 1);
    EXPECT_EQ(g_usbOpticalDriveCount, usbBefore + 1);
    EXPECT_EQ(optical.plans[0].name, "usbCdrom" + std::to_string(usbBefore + 1));
    EXPECT_EQ(optical.plans[1].name, "cdrom1");
    EXPECT_EQ(optical.plans[1].maxTransferBlocks, 64u);
}

TEST(SetupApiEnumeration, EdgeCases) {
    {
        // An empty class: the first read fails in both sets and the pass answers 0.
        DriveMachine machine({});
        SetupAPI api;
        XmlObject result("<idResult/>");
        std::string log = testsupport::debugOutputOf([&] { EXPECT_EQ(api.Enumerate(guidDevclassDiskDrive, guidDevinterfaceDisk, nullptr, result), 0); });
        EXPECT_NE(log.find("SetupAPI::Enumerate by interface - hardware ID failed\n"), std::string::npos);
    }
    {
        // A set that does not open.
        DriveMachine machine({});
        machine.tree->failingSets.push_back(guidDevinterfaceDisk);
        SetupAPI api;
        XmlObject result("<idResult/>");
        std::string log = testsupport::debugOutputOf([&] { EXPECT_EQ(api.Enumerate(guidDevclassDiskDrive, guidDevinterfaceDisk, nullptr, result), -1); });
        EXPECT_NE(log.find("GetClassDeviceSet2 failed with error: "), std::string::npos);
    }
    {
        // A disk without a friendly name is named by its description.
        RecordingSetupApi api;
        run({{"SCSI", "", "Plain disk", "scsi", 0, 0}}, api);
        ASSERT_EQ(api.calls.size(), 1u);
        EXPECT_EQ(api.calls[0].record.friendlyName, "Plain disk");
    }
    // A USB flash drive switched off is neither created nor queued; a SATA disk switched off is not made
    // while an IDE disk in the same pass is.
    storagetest::inFreshProcess(
        "<diagConfig><tc name=\"libdiskbench.so\"><disabledSubsystem>USB_FlashDrives</disabledSubsystem>"
        "<disabledSubsystem>SATA_DiskDrives</disabledSubsystem></tc></diagConfig>",
        [](const std::string&) {
            RecordingSetupApi api;
            run({{"USBSTOR", "QUUX USB Device", "Disk drive", "usb", 0, 0},
                 {"IDE", "ST3500AS", "Disk drive", "sata", 0, 0},
                 {"IDE", "QUUX IDE disk", "Disk drive", "ide", 0, 0}},
                api);
            EXPECT_EQ(api.handlers(), (std::vector<std::string>{"OnIDEDisk QUUX IDE disk", "OnIDEDisk ST3500AS"}));
            ASSERT_EQ(api.plans.size(), 1u);
            EXPECT_EQ(api.plans[0].name, "ideDisk1");
        });
    EXPECT_STREQ(DeviceTypeName(20), "Unknown Device");
    EXPECT_STREQ(DeviceTypeName(5), "CDROM Device");
}

TEST(SetupApiHandlers, NamesCaptionsAndPathsOfTheDevicesMade) {
    {
        RecordingSetupApi api;
        run({{"FDC", "", "Floppy disk drive", "scsi", 0, 0}, {"FDC", "", "Floppy disk drive", "scsi", 0, 1}}, api,
            guidDevclassFloppyDisk, guidDevinterfaceFloppy);
        ASSERT_EQ(api.plans.size(), 2u);
        EXPECT_EQ(api.plans[0].name, "Diskette1");
        EXPECT_EQ(api.plans[0].caption, "Diskette Drive 1");
        EXPECT_EQ(api.plans[0].path, "\\\\.\\a:");
        EXPECT_EQ(api.plans[1].caption, "Diskette Drive 2");
        EXPECT_EQ(api.plans[1].path, "\\\\.\\b:");
    }
    {
        // Two USB disks of one model each get their own path; the removable one is a drive key.
        std::int32_t keys = g_usbFlashDriveCount, drives = g_usbDriveCount;
        RecordingSetupApi api;
        run({{"USBSTOR", "QUUX USB Device", "Disk drive", "usb", 0, 0, true, true},
             {"USBSTOR", "QUUX USB Device", "Disk drive", "usb", 0, 1, true, false},
             {"SCSI", "IOMEGA ZIP 100", "Disk drive", "scsi", 0, 0}},
            api);
        ASSERT_EQ(api.plans.size(), 3u);
        EXPECT_EQ(api.plans[0].path, "\\\\.\\PHYSICALDRIVE0");
        EXPECT_EQ(api.plans[0].caption, "USB Drive Key " + std::to_string(keys + 1));
        EXPECT_EQ(api.plans[0].name, "usbDisk1");
        EXPECT_EQ(api.plans[1].path, "\\\\.\\PHYSICALDRIVE1");
        EXPECT_EQ(api.plans[1].caption, "USB Drive " + std::to_string(drives + 1));
        EXPECT_EQ(api.plans[0].maxTransferBlocks, 256u);
        EXPECT_EQ(api.plans[2].caption, "IDE Zip Drive3");
        EXPECT_EQ(api.plans[2].path, "\\\\.\\PHYSICALDRIVE2");
    }
    {
        // A USB disk WMI knows nothing of: no path, and a caption of a blank and its index + 1.
        DriveMachine machine({{"USBSTOR", "QUUX USB Device", "Disk drive", "usb", 0, 0}});
        machine.tree->nodes[1].target = -1;
        RecordingSetupApi api;
        XmlObject result("<idResult/>");
        api.Enumerate(guidDevclassDiskDrive, guidDevinterfaceDisk, nullptr, result);
        ASSERT_EQ(api.plans.size(), 1u);
        EXPECT_EQ(api.plans[0].path, "");
        EXPECT_EQ(api.plans[0].caption, " 1");
    }
    PseudoIdeDevice record;
    for (auto [text, blocks] : std::vector<std::pair<const char*, std::uint32_t>>{{"0x20000", 256}, {"", 0}, {"junk", 0}, {"4096", 8}}) {
        record.maxTransferLength = text;
        EXPECT_EQ(TransferBlocks(record, 512), blocks) << text;
    }
}

}  // namespace

namespace {

// The storage component as the one whose devices are named, for one test.
struct CurrentComponent {
    StorageTestComponent component;
    TestComponent* previous = currentTestComponent;
    CurrentComponent() { currentTestComponent = &component; }
    ~CurrentComponent() { currentTestComponent = previous; }
};

// The element of the named device among the result's children.
const XmlObject* elementOf(const XmlObject& result, const std::string& name) {
    for (const XmlObject* device : result.findChildren("device"))
        if (device->getAttribute("name") == name) return device;
    return nullptr;
}

}  // namespace

TEST(SetupApiHandlers, OpticalDisketteAndZipDrivesAreMadeIdentifiedAndListed) {
    storageiotest::AtaIoFixture fixture;
    // A DVD-ROM drive's profile list (10h), for the drive-type file to name.
    fixture.dvd().configuration = {0, 0, 0, 12, 0, 0, 0, 0x10, 0, 0, 0x03, 4, 0, 0x10, 1, 0};
    fixture.install();
    testsupport::TempDir dir;
    storageiotest::InDirectory here(dir.path);
    CurrentComponent current;
    StorageTestComponent& component = current.component;
    XmlObject result("<idResult/>");
    SetupAPI api;
    PseudoIdeDevice optical;
    optical.deviceName = "IDE";
    optical.friendlyName = "OSTREL DVD-ROM DV-28S";
    optical.productRevision = "1.B0";
    optical.devicePath = storageiotest::cdromPath;
    optical.maxTransferLength = "0x20000";

    // A damaged drive-type file is logged; the drive is kept, its type empty.
    std::ofstream(opticalDefinitionFile) << "Recorder 16\n";
    std::string log = testsupport::debugOutputOf([&] { EXPECT_EQ(api.OnCDROM(1, optical, &component, result), 1u); });
    EXPECT_NE(log.find("error Parsing optical drive definition file"), std::string::npos) << log;
    auto* first = dynamic_cast<IdeCdrom*>(component.FindDevice("cdrom0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetOpticalDriveType(), "");
    EXPECT_EQ(first->GetModel(), optical.friendlyName);
    EXPECT_EQ(first->GetFirmware(), "1.B0");
    EXPECT_EQ(first->GetDrivePath(), storageiotest::cdromPath);
    EXPECT_EQ(first->GetMaxBlocksPerAccess(), 64);
    ASSERT_NE(elementOf(result, "cdrom0"), nullptr);
    EXPECT_EQ(elementOf(result, "cdrom0")->getAttribute("caption"), "Optical Drive 1");

    // A sound file names the next drive; a USB one is a USB optical drive.
    std::ofstream(opticalDefinitionFile) << "DVD Reader=0x10\n";
    optical.deviceName = "USBSTOR";
    optical.maxTransferLength = "";
    api.OnCDROM(1, optical, &component, result);
    auto* usb = dynamic_cast<IdeCdrom*>(component.FindDevice("usbCdrom0"));
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->GetOpticalDriveType(), "DVD Reader");
    EXPECT_EQ(usb->GetCaption(), "USB Optical Drive 1");
    // No stated limit: the drive keeps its own.
    EXPECT_EQ(usb->GetMaxBlocksPerAccess(), 250);

    PseudoIdeDevice floppy;
    floppy.deviceName = "FDC";
    api.OnFloppy(0, floppy, &component, result);
    auto* diskette = dynamic_cast<IdeFloppy*>(component.FindDevice("Diskette0"));
    ASSERT_NE(diskette, nullptr);
    EXPECT_EQ(diskette->GetCaption(), "Diskette Drive 1");
    EXPECT_EQ(diskette->GetDrivePath(), "\\\\.\\a:");
    EXPECT_EQ(elementOf(result, "Diskette0")->getAttribute("class"), "Diskette");

    // A USB diskette drive: its identification gives the caption of its number.
    floppy.deviceName = "USBSTOR";
    floppy.friendlyName = "QUUX USB Floppy";
    floppy.usbFloppyVendor = "QUUX";
    api.OnFloppy(0, floppy, &component, result);
    auto* usbFloppy = dynamic_cast<USBFloppy*>(component.FindDevice("usbFloppy0"));
    ASSERT_NE(usbFloppy, nullptr);
    const std::string usbCaption = "USB Diskette " + std::to_string(g_usbFloppyCount);
    EXPECT_EQ(usbFloppy->GetCaption(), usbCaption);
    EXPECT_EQ(usbFloppy->GetVendor(), "QUUX");
    EXPECT_EQ(elementOf(result, "usbFloppy0")->getAttribute("caption"), usbCaption);

    // A Zip drive WMI knows nothing of: made without a path.
    PseudoIdeDevice zip;
    zip.deviceName = "SCSI";
    zip.friendlyName = "IOMEGA ZIP 100";
    api.OnZipDrive(0, zip, &component, result);
    auto* zipDrive = dynamic_cast<IdeZipDrive*>(component.FindDevice("IdeZipDrive0"));
    ASSERT_NE(zipDrive, nullptr);
    EXPECT_EQ(zipDrive->GetCaption(), "IDE Zip Drive1");
    EXPECT_EQ(zipDrive->GetDrivePath(), "");
    EXPECT_EQ(result.findChildren("device").size(), 5u);
}

namespace {

// The USB key's bridge passes ATA commands to its flash controller: its identity is the controller's, it
// selects no DMA mode and keeps a readable DRS log, and offers no test that needs Ultra DMA or self tests.
TEST(SetupApiOnTheDefaultMachine, TheUsbKeyAnswersAsTheAtaDeviceItsBridgeReaches) {
    storagetest::BuiltDefaultMachine machine;
    RecordingSetupApi api;
    CurrentComponent current;
    XmlObject result("<idResult/>");
    testsupport::debugOutputOf([&] { api.IdentifyDrives(&current.component, result); });
    const XmlObject* element = elementOf(result, "usbDisk0");
    ASSERT_NE(element, nullptr);
    std::map<std::string, std::string> properties;
    for (const XmlObject* p : element->findChildren("property")) properties[p->getAttribute("name")] = p->getAttribute("value");
    EXPECT_EQ(properties["Model"], "KORVANE KVFLASH8G");
    EXPECT_EQ(properties["SerialNumber"], "KVF8G0000051");
    Device* key = current.component.FindDevice("usbDisk0");
    ASSERT_NE(key, nullptr);
    current.component.SetCallback([](const char*) -> char* { return nullptr; });
    for (const char* absent : {"udmaTest", "idesmarterrtest", "ideSOST", "ideEOST", "ideDRS", "IDETemperatureTest"})
        EXPECT_EQ(key->FindTest(absent), nullptr) << absent;
    for (const char* name : {"dmaTest", "CheckDRSLogTest"}) {
        ::Test* test = key->FindTest(name);
        ASSERT_NE(test, nullptr) << name;
        const XmlObject run = storagetest::runTestWith(*test);
        EXPECT_EQ(run.getAttribute("currentState"), "passed") << name << ": " << storagetest::firstErrorOf(run, "usbDisk0");
    }
}

TEST(SetupApiOnTheDefaultMachine, TheDisketteTheUsbKeyAndTheVirtualDvdAreFoundAndTheRestFallsThrough) {
    {
        storagetest::BuiltDefaultMachine machine;
        std::int32_t keys = g_usbFlashDriveCount, usbOptical = g_usbOpticalDriveCount;
        RecordingSetupApi api;
        CurrentComponent current;
        StorageTestComponent& component = current.component;
        XmlObject result("<idResult/>");
        std::string log = testsupport::debugOutputOf([&] { api.IdentifyDrives(&component, result); });
        // Both tape drives reach the tape handler, which makes nothing: the port walk makes the SAS one,
        // WMI's tape walk the USB one.
        EXPECT_EQ(api.handlers(), (std::vector<std::string>{"OnTape KORVANE KVLT6-SAS SCSI Sequential Device",
                                                             "OnTape KORVANE KVDAT160 USB USB Device",
                                                             "OnFloppy Floppy disk drive",
                                                             "OnUsbDisk KORVANE KVFLASH8G USB Device",
                                                             "OnIDEDisk VK500SATA6",
                                                             "OnCDROM DW-16A DVD-RW",
                                                             "OnCDROM KORVANE Virtual DVD-ROM USB Device"}));
        ASSERT_EQ(api.plans.size(), 5u);
        EXPECT_EQ(api.plans[0].name, "Diskette1");
        EXPECT_EQ(api.plans[0].path, "\\\\.\\a:");
        // Its index in the disk class is 5: the device set's unique-name rule makes it usbDisk0.
        EXPECT_EQ(api.plans[1].name, "usbDisk6");
        EXPECT_EQ(api.plans[1].caption, "USB Drive Key " + std::to_string(keys + 1));
        EXPECT_EQ(api.plans[1].path, "\\\\.\\PHYSICALDRIVE5");
        // Made, identified and listed under the names of the device set.
        ASSERT_NE(elementOf(result, "Diskette0"), nullptr);
        EXPECT_EQ(elementOf(result, "Diskette0")->getAttribute("caption"), "Diskette Drive 1");
        ASSERT_NE(elementOf(result, "usbDisk0"), nullptr);
        EXPECT_EQ(elementOf(result, "usbDisk0")->getAttribute("caption"), "USB Drive Key " + std::to_string(keys + 1));
        // The board's SATA disk on the legacy IDE channel (port 1, target 0): the first of the ordered disks.
        EXPECT_EQ(api.plans[2].name, "sataDisk1");
        EXPECT_EQ(api.plans[2].caption, "SATA Hard Disk 1");
        const XmlObject* board = elementOf(result, "sataDisk0");
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->getAttribute("class"), "sataDisk");
        EXPECT_EQ(board->getAttribute("description"), "VK500SATA6 at 1st connector on embedded SATA controller");
        // The management processor's DVD-ROM drive: no disc, and no identify data through USB.
        const XmlObject* dvd = elementOf(result, "usbCdrom0");
        ASSERT_NE(dvd, nullptr);
        EXPECT_EQ(dvd->getAttribute("caption"), "USB Optical Drive " + std::to_string(usbOptical + 1));
        EXPECT_EQ(dvd->getAttribute("category"), "Storage|CD-ROM Drive(s)");
        std::map<std::string, std::string> properties;
        for (const XmlObject* p : dvd->findChildren("property")) properties[p->getAttribute("name")] = p->getAttribute("value");
        EXPECT_EQ(properties["capacity"], "Media Not Installed");
        EXPECT_EQ(properties["Model"], "KORVANE Virtual DVD-ROM USB Device");
        // Nothing identifies it: both DMA features unknown, no current settings.
        EXPECT_EQ(properties["dmasuprtd"], "Unknown");
        EXPECT_EQ(properties["udmasuprtd"], "Unknown");
        EXPECT_EQ(properties.count("dmaenable") + properties.count("udmaenable"), 0u);
        // The diskette drive: its fixed capacity, and access tests that ask for a diskette.
        const XmlObject* diskette = elementOf(result, "Diskette0");
        ASSERT_EQ(diskette->findChildren("property").size(), 1u);
        EXPECT_EQ(diskette->findChildren("property")[0]->getAttribute("value"), "1.44 Mbytes");
        int access = 0;
        for (const XmlObject* test : diskette->findChildren("test"))
            if (test->getAttribute("name").find("Read") != std::string::npos ||
                test->getAttribute("name").find("Rwrc") != std::string::npos) {
                EXPECT_EQ(test->getAttribute("requiresMedia"), "1") << test->getAttribute("name");
                ++access;
            }
        EXPECT_EQ(access, 6);
        // The DVD writer on the legacy IDE channel, with the tests its disc and the board's sound allow.
        EXPECT_EQ(api.plans[3].name, "cdrom1");
        EXPECT_EQ(api.plans[3].path.find("ide#cdromdw-16a_dvd-rw"), 4u) << api.plans[3].path;
        EXPECT_EQ(component.GetDevices().size(), 5u);
        // The SAS controller's disks and the SATA DVD drive are left to the later steps.
        EXPECT_NE(log.find("UNKNOWN BUS (disk drive detect)\n"), std::string::npos);
        EXPECT_NE(log.find("Finished Identifying Optical Drives\n"), std::string::npos);
    }
}

}  // namespace

// The entries' order is one strict weak order, and the enumeration's sort follows it: by position,
// excluded entries after all the others, equal entries as they were found.
TEST(DrivePositionOrder, PairsAndTheSortAgree) {
    auto entry = [](std::int32_t index, std::int32_t position, std::uint8_t excluded) {
        DevicePosition p;
        p.deviceIndex = index;
        p.positionKey = position;
        p.flag = excluded;
        return p;
    };
    struct Pair {
        const char* what;
        DevicePosition a, b;
        bool aFirst, bFirst;
    } pairs[] = {
        {"lower position first", entry(0, 1, 0), entry(1, 2, 0), true, false},
        {"equal positions", entry(0, 3, 0), entry(1, 3, 0), false, false},
        {"negative positions compare signed", entry(0, -1, 0), entry(1, 0, 0), true, false},
        {"an excluded entry after a later position", entry(0, 1, 1), entry(1, 9, 0), false, true},
        {"two excluded entries by position", entry(0, 4, 1), entry(1, 2, 1), false, true},
        {"any non-zero flag excludes", entry(0, 1, 0x80), entry(1, 2, 0), false, true},
    };
    for (const Pair& c : pairs) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a < c.b, c.aFirst);
        EXPECT_EQ(c.b < c.a, c.bFirst);
        EXPECT_FALSE(c.a < c.a);
    }
    struct Sorted {
        const char* what;
        std::vector<DevicePosition> entries;
        std::vector<std::int32_t> order;  // device indexes after the sort
    } lists[] = {
        {"by position, ties as found", {entry(0, 2, 0), entry(1, 1, 0), entry(2, 2, 0), entry(3, 1, 0)}, {1, 3, 0, 2}},
        // Once an entry compared with nothing, the old order made every entry its equal, and the sort's result
        // depended on where it stood.
        {"excluded in the middle", {entry(0, 3, 0), entry(1, 1, 1), entry(2, 2, 0), entry(3, 1, 0)}, {3, 2, 0, 1}},
        {"excluded first", {entry(0, 0, 1), entry(1, 5, 0), entry(2, 4, 0)}, {2, 1, 0}},
        {"all excluded", {entry(0, 2, 1), entry(1, 1, 1), entry(2, 2, 1)}, {1, 0, 2}},
        {"none", {}, {}},
    };
    for (Sorted& c : lists) {
        SCOPED_TRACE(c.what);
        SortDevicePositions(c.entries);
        std::vector<std::int32_t> order;
        for (const DevicePosition& p : c.entries) order.push_back(p.deviceIndex);
        EXPECT_EQ(order, c.order);
    }
}

// A handler that excludes an entry: the enumeration numbers it after the others.
TEST(DrivePositionOrder, TheEnumerationNumbersExcludedDisksLast) {
    struct Excluding : RecordingSetupApi {
        std::int32_t OnIdeDiskPosition(std::int32_t index, PseudoIdeDevice& record, DevicePosition& position,
                                       std::vector<DevicePosition>& positions) override {
            std::int32_t key = SetupAPI::OnIdeDiskPosition(index, record, position, positions);
            if (record.friendlyName == "QUUX master") positions.back().flag = 1;
            return key;
        }
    } api;
    run({{"IDE", "QUUX slave", "Disk drive", "ide", 0, 1},
         {"IDE", "QUUX master", "Disk drive", "ide", 0, 0},
         {"IDE", "ST3500AS", "Disk drive", "sata", 0, 0}},
        api);
    EXPECT_EQ(api.handlers(), (std::vector<std::string>{"OnIDEDisk QUUX slave", "OnIDEDisk ST3500AS",
                                                         "OnIDEDisk QUUX master"}));
}

TEST(PseudoIdeDeviceRecord, ANewRecordDumpsEveryLabelEmpty) {
    PseudoIdeDevice record;
    std::string log = testsupport::debugOutputOf([&] { record.Dump(); });
    EXPECT_EQ(log,
              "\n=== PseudoIdeDevice::Dump ===\nDevice Type :(0x0)\nHardware ID : \nDeviceName  : \nFriendlyName: \n"
              "Description : \nVendor ID   : \nProduct ID  : \nProduct Rev : \nSerial Num  : \n");
    record.deviceType = 0x1F;
    record.vendorId = "QUUX";
    PseudoIdeDevice copy = record;
    log = testsupport::debugOutputOf([&] { copy.Dump(); });
    EXPECT_NE(log.find("Device Type :(0x1F)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Vendor ID   : QUUX\n"), std::string::npos) << log;
}
