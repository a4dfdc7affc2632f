// The machine's storage tree: controllers at PCI functions, each one SCSI port, and the targets behind
// them (H:C:T:L). Every view of storage (the port and drive devices, their pass-through, the disk
// controls) answers from this one tree. The description is read above the platform layer
// (vm/hardware/machinestorage.h) and installed here; a tree taken from the host is read by the platform
// itself from sysfs (storage/storage_host.cpp).
//
// Mutable state is machine state, seen by the next process: "storage-<key>" holds the extent map of a
// target's written and zeroed blocks, "storage-<key>-blocks" the blocks written, "storage-<key>-media"
// its tray, media generation and saved mode pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A fault the description injects. A command fault matches an operation code and, when `count` is not
// 0, a transfer touching [lba, lba + count); it answers `status` with the sense key, ASC and ASCQ (a
// CHECK CONDITION when status is 2), or moves only `shortBytes` bytes, or hangs until the time-out.
// A control fault makes one control code (or the open, the lock, the reset) fail with `error`; one with a
// `count` makes a diskette's track format fail on the cylinders [lba, lba + count) only.
struct StorageFault {
  enum class Kind { Command, Control, Open, Lock, Reset };
  Kind kind = Kind::Command;
  std::uint8_t opcode = 0;
  std::uint64_t lba = 0;
  std::uint64_t count = 0;
  std::uint8_t status = 2;
  std::uint8_t senseKey = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  // -1: the whole transfer moves.
  std::int64_t shortBytes = -1;
  bool hang = false;
  std::uint32_t control = 0;
  int error = 0;
};

// A medium changer comes only from a host's tree, and is sent nothing. A processor is a backplane's
// enclosure processor (its `backplane`).
enum class StorageTargetType { Disk, Cdrom, Floppy, Tape, Changer, Processor };

// What a tape drive tells the operating system's tape controls and SCSI does not carry: its block
// limits and default block size, partitions, the cartridge's capacity in bytes, the switches of the
// drive-information record and its feature words (FeaturesHigh with its marker bit 80000000h).
struct StorageTape {
  std::uint32_t minimumBlockSize = 1;
  std::uint32_t maximumBlockSize = 0x10000;
  std::uint32_t defaultBlockSize = 512;
  std::uint32_t maximumPartitions = 1;
  std::uint64_t capacity = 1u << 20;
  std::uint8_t density = 0;
  bool compression = false;
  bool ecc = false;
  bool padding = false;
  bool reportSetmarks = false;
  std::uint32_t featuresLow = 0;
  std::uint32_t featuresHigh = 0x80000000u;
  std::uint32_t eotWarningZone = 0;
};
// The largest cartridge a description may give: its records are machine state.
inline constexpr std::uint64_t maxTapeCapacity = 4u << 20;

// A fixed volume on a disk: what Win32_LogicalDisk reports of it.
struct StorageVolume {
  char letter = 'C';
  std::string label;
  std::string fileSystem;
  std::uint64_t size = 0;
  std::uint64_t freeSpace = 0;
  // Where its partition lies on the target's blocks; a FAT volume placed so holds files
  // (storage/volume_files.h), one without a place only answers the inventories.
  std::uint64_t startBlock = 0;
  std::uint64_t blocks = 0;
};

// The ATA drive behind a target (an IDE or SATA disk, an ATAPI drive): its IDENTIFY data, SMART data
// and thresholds, log sectors by address (each a whole number of 512-byte sectors) and its faults. Its
// SMART switch, self-test runs and written logs are machine state ("ata-<key>").
struct StorageAta {
  std::vector<std::uint8_t> identify;
  std::vector<std::uint8_t> smartData;
  std::vector<std::uint8_t> thresholds;
  std::map<std::uint8_t, std::vector<std::uint8_t>> logs;
  // IDENTIFY DEVICE aborted, RETURN STATUS aborted, a self test that never starts, one that ignores
  // the abort, failing log reads and writes, a drive that never answers.
  bool identifyAborted = false;
  bool statusFails = false;
  bool testNeverStarts = false;
  bool ignoresAbort = false;
  bool logReadFails = false;
  bool logWriteFails = false;
  bool hangs = false;
  // A self test fails at this LBA; -1: the tests pass.
  std::int64_t failLba = -1;
  // The execution status (0-15, byte 363's high nibble) every self test ends with; 15: it never ends.
  // -1: as `failLba` says.
  int selfTestOutcome = -1;
  // The remaining-work nibble (0-15) byte 363 shows while a self test runs, whatever is left; -1: the
  // tenths still to run.
  int remainingWork = -1;
};

// A drive backplane's enclosure processor (arrays/scsi_backplane.cpp): its slots, slot n holding the
// drive whose bay is `firstBay` + n on the same port (an operator's hand may pull or insert it since),
// the unusable slots, the chassis alarm page, the chassis serial number, the I2C devices behind its relay
// (by address; bytes past an area read as zeros) and the page faults. LED fields, the serial written, I2C
// writes and the bays' drives are machine state ("backplane-<key>").
struct StorageBackplane {
  std::uint8_t slots = 8;
  std::uint8_t firstBay = 1;
  std::set<std::uint8_t> unusable;
  std::vector<std::uint8_t> alarm;
  std::string serial;
  std::map<std::uint8_t, std::vector<std::uint8_t>> i2c;
  // A page's RECEIVE or SEND (or both) fails with a CHECK CONDITION, moves only `shortBytes` bytes, or
  // never ends.
  struct PageFault {
    std::uint8_t page = 0;
    bool receive = true, send = true;
    enum class Kind { Fails, Short, Hangs } kind = Kind::Fails;
    std::uint32_t shortBytes = 0;
  };
  std::vector<PageFault> faults;
};

struct StorageArrayVolume;
struct StorageLaci;

struct StorageTarget {
  // H:C:T:L; `port` is the controller's SCSI port number (the H).
  std::uint8_t port = 0;
  std::uint8_t bus = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  StorageTargetType type = StorageTargetType::Disk;
  // PHYSICALDRIVE, CDROM or TAPE number; -1 for none. A diskette has its drive letter instead.
  int driveNumber = -1;
  char driveLetter = 0;
  std::uint64_t blocks = 0;
  std::uint32_t blockSize = 512;
  bool removable = false;
  // Initial media state: a medium present, the tray open, the medium write-protected.
  bool mediaPresent = true;
  bool trayOpen = false;
  bool writeProtected = false;
  // Answers of the target: the standard INQUIRY data, VPD pages by code (each a whole page with its
  // header), mode pages by code (page code byte, length byte, parameters), log pages by code (each with
  // its header), the READ TOC (format 0), GET CONFIGURATION, READ DISC and TRACK INFORMATION replies.
  std::vector<std::uint8_t> inquiry;
  std::map<std::uint8_t, std::vector<std::uint8_t>> vpdPages;
  std::map<std::uint8_t, std::vector<std::uint8_t>> modePages;
  std::map<std::uint8_t, std::vector<std::uint8_t>> logPages;
  std::vector<std::uint8_t> toc;
  std::vector<std::uint8_t> configuration;
  std::vector<std::uint8_t> discInformation;
  std::vector<std::uint8_t> trackInformation;
  // The grown defect list READ DEFECT DATA reports: this many descriptors in this list format (0 short
  // block, 3 long block, 4 bytes from index, 5 physical sector), whatever format is asked for.
  std::uint32_t grownDefects = 0;
  std::uint8_t defectFormat = 0;
  // The self-test results value (0-15) a background self test ends with; 15: it never ends.
  std::uint8_t selfTestResult = 0;
  // The media blob (absolute path; empty for none), read by range; blocks past it read as zeros.
  std::string mediaFile;
  std::vector<StorageFault> faults;
  // Host targets: the generic node the requests go to ("/dev/sg0"), or the block node of a disk the
  // kernel keeps with no SCSI identity ("/dev/vda", "/dev/nvme0n1"), whose commands the platform
  // answers from sysfs and reads of the node, as a port driver translates them.
  std::string hostNode;
  bool hostBlock = false;
  // The ATA drive; null for a SCSI device. A host disk reached through the SATA translation has one
  // with no data of its own.
  std::shared_ptr<const StorageAta> ata;
  // A class driver has claimed the unit (SCSI_GET_INQUIRY_DATA's DeviceClaimed).
  bool claimed = true;
  // The system holds the unit (its volumes are mounted, it pages or boots): no destructive test.
  bool inUse = false;
  // A USB unit's own device in the USB tree (its instance id): while that device is off its port the
  // unit is not there.
  std::string usbDevice;
  // Behind a CSMI controller: the phy it is attached at (-1: none) and a SAS drive's address (a SATA
  // drive, one with an ATA drive, gets the one its controller assigns: STP reaches it, SSP through SAT).
  int phy = -1;
  std::uint64_t sasAddress = 0;
  // The transfer the drive negotiated with its controller: a serial drive's SAS link rate code (8 1.5,
  // 9 3.0, 10 6.0 Gbit/s; 0 unknown), a parallel drive's SPI speed (MHz; 0 asynchronous) and width.
  std::uint8_t linkRate = 0;
  std::uint16_t busSpeed = 320;
  std::uint8_t busWidth = 16;
  std::vector<StorageVolume> volumes;
  // An optical drive's analogue audio output: the channels its cable carries to the sound hardware's CD
  // input, and the tone each audio track of its disc carries (amplitude in 8-bit sample steps per
  // channel; a track without one is silence).
  enum class AudioCable : std::uint8_t { None, Left, Right, Both };
  AudioCable audioCable = AudioCable::None;
  struct Tone {
    std::uint8_t track = 0;
    double frequency = 0;
    double left = 0, right = 0;
  };
  std::vector<Tone> tones;
  // Behind a LACI array controller: a member drive (the operating system does not see it; its
  // `failed` or `rebuilding` state, its monitor-and-performance and error-log replies), or the logical
  // volume the operating system sees in its place, whose blocks are its members' (arrays/raid_volume.cpp).
  bool arrayMember = false;
  // The bay an array controller reports the drive in (identify-physical-drive byte 115).
  std::uint8_t bay = 0;
  bool failed = false;
  bool rebuilding = false;
  std::vector<std::uint8_t> monitorPerformance;
  std::vector<std::uint8_t> errorLog;
  // Their readable form, from which the replies are built over the blobs (arrays/raid_volume.cpp):
  // counters at their offsets of the monitor-and-performance data, error-log entries with the
  // controller's service time, and the identify reply's last failure reason.
  struct Counter {
    std::uint16_t offset = 0;
    std::uint8_t width = 0;
    std::uint64_t value = 0;
  };
  std::vector<Counter> counters;
  struct ErrorEntry {
    std::uint8_t kind = 0, opcode = 0, scsiStatus = 0, camStatus = 0, senseKey = 0, asc = 0, ascq = 0, blockByte = 0;
    std::uint32_t block = 0, time = 0;
    std::uint16_t info = 0;
  };
  bool hasErrorEntries = false;
  std::vector<ErrorEntry> errorEntries;
  std::uint32_t serviceTime = 0;
  std::uint8_t failureReason = 0;
  std::shared_ptr<const StorageArrayVolume> arrayVolume;
  // A tape drive's own answers (every tape has them; defaults where the description is silent).
  std::shared_ptr<const StorageTape> tape;
  // A processor's backplane (every processor has one).
  std::shared_ptr<const StorageBackplane> backplane;

  // "p-b-t-l" ("floppy-<letter>" for a diskette), naming the target's state items.
  std::string key() const;
};

// A controller whose miniport answers the management interface (platform/arrays/csmi_layout.h).
struct StorageCsmi {
  std::uint8_t controllerClass = 5;
  std::uint32_t flags = 1;
  std::uint16_t slot = 0xFFFF;
  std::uint8_t phys = 8;
  // The controller's own SAS address; a SATA drive at phy n gets this address plus 1 + n.
  std::uint64_t sasAddress = 0;
  // RAID sets, each the target ids of its members on this controller's port.
  std::vector<std::vector<std::uint8_t>> raidSets;
  // Signatures the miniport also answers the controller functions (1 to 3) to, with the class it then
  // reports.
  std::map<std::string, std::uint8_t> vendorSignatures;
  // Faults: a function answered with this ReturnCode; the miniport control failing with `controlError`;
  // an SSP reply claiming more data than asked.
  std::map<std::uint32_t, std::uint32_t> returnCodes;
  int controlError = 0;
  bool overclaim = false;
};

// An array controller's QACI firmware: what it reports of itself and the faults it carries.
// A device behind an array controller that only its enclosure services reach (an enclosure, an expander,
// an expander board, the controller's own backplane): its kind and handle, INQUIRY data, world wide
// name, buffers by id (diagnostic inquiry D0h, NVRAM parts), drive map, the expanders it lists, and its
// SES-3 pages (configuration, status, element descriptor) by code. Faults: a code that fails (with a
// CHECK CONDITION of this sense), an element count claimed past the status page.
struct StorageSesDevice {
  std::uint16_t kind = 0;
  std::uint16_t handle = 0;
  std::vector<std::uint8_t> inquiry;
  std::uint64_t worldWideName = 0;
  std::map<std::uint16_t, std::vector<std::uint8_t>> buffers;
  // A buffer that lights LEDs: groups of `groupSize` bytes (one light each), taken only while buffer
  // `enabledBy` begins with 01h.
  struct LightBuffer {
    std::uint8_t groupSize = 1;
    std::uint16_t enabledBy = 0;
  };
  std::map<std::uint16_t, LightBuffer> lightBuffers;
  // The drive map as described; without one, the bays of `bays` (handles; none: its own) that hold a
  // drive, from their slot elements.
  bool driveMapDescribed = false;
  std::uint32_t driveMap = 0;
  std::vector<std::uint16_t> bays;
  std::vector<std::uint16_t> expanders;
  std::map<std::uint8_t, std::vector<std::uint8_t>> pages;
  std::map<std::uint8_t, std::uint8_t> failingCodes;  // code -> sense key
  std::map<std::uint8_t, std::uint16_t> claimedCounts;  // element type -> count
};

struct StorageQaci {
  std::uint32_t boardId = 0;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string firmware;  // the identify reply's four characters
  std::string serial;
  std::uint64_t worldWideName = 0;
  std::uint8_t drivesPerBus = 16;
  // A passive controller of a redundant pair.
  bool inactive = false;
  // Faults: every request to the controller ends with this command status (and, for 1, a CHECK
  // CONDITION with this sense key, ASC and ASCQ; for 4, these offense bytes).
  std::uint16_t commandStatus = 0;
  std::uint8_t senseKey = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::uint8_t offenseSize = 0;
  std::uint8_t offenseNumber = 0;
  // The LUN reports claim this many bytes (0: the list's own).
  std::uint32_t claimedListLength = 0;
  // The NVRAM areas behind the controller's I2C pass-through, by device address; bytes past an area's
  // contents read as zeros.
  std::map<std::uint8_t, std::vector<std::uint8_t>> i2cAreas;
  // The SAS expander's world wide name (vendor command 42h, DAh).
  std::uint64_t expanderWorldWideName = 0;
  // Identify-controller fields of the manufacturing view: cache memory in MB (installed, total), the
  // storage box count, the recovery ROM's inactive image revision (four characters) and active image.
  std::uint16_t installedMemory = 0;
  std::uint16_t totalMemory = 0;
  // The cache configuration (C1h): the usable cache in MB, the batteries, and the charged and
  // failed-to-recharge masks.
  std::uint16_t usableCache = 0;
  std::uint16_t batteries = 0;
  std::uint16_t charged = 0;
  std::uint16_t failedCharge = 0;
  std::uint8_t storageBoxCount = 0;
  std::string recoveryRomRevision;
  std::uint8_t recoveryRomImage = 0;
  // Replies of the 42h chip-version commands (CPLD D5h, diagnostics ROM D7h, silicon DCh) and of the
  // battery PICs (D6h) by location; shorter replies end in zeros.
  std::vector<std::uint8_t> cpldVersion;
  std::vector<std::uint8_t> diagRomVersion;
  std::vector<std::uint8_t> siliconRevisions;
  // The PCI Express lanes D8h answers; not described: D8h is refused.
  bool hasLanes = false;
  std::uint32_t lanes = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> pics;
  // Faults of single commands: a 42h subcode, or an I2C address, ends with this status (and sense).
  struct CommandFault {
    std::uint16_t status = 0;
    std::uint8_t senseKey = 0, asc = 0, ascq = 0;
  };
  std::map<std::uint8_t, CommandFault> vendorFaults;
  std::map<std::uint8_t, CommandFault> i2cFaults;
  // The pause (98h) or resume (99h) of background activity ending so.
  std::map<std::uint8_t, CommandFault> pauseFaults;
  // Its drives and volumes, in the LACI firmware's form: the LACI commands about them in 26h/27h CDBs
  // are answered as that firmware answers them (null: none described).
  std::shared_ptr<const StorageLaci> array;
  // What the enclosure services reach, in the order the description gives it.
  std::vector<StorageSesDevice> sesDevices;
  // Firmware diagnostics by test and subtest: the result's bytes (zeros past them) with its result code
  // in byte 1, ready `seconds` after the start. A start may switch the LEDs at `leds` (a name; empty:
  // none) to `ledState`, whatever the result reports.
  struct Diagnostic {
    std::uint8_t test = 0;
    std::uint16_t subtest = 0;
    std::uint32_t seconds = 0;
    std::uint8_t result = 0;
    std::vector<std::uint8_t> bytes;
    std::string leds;
    std::uint8_t ledState = 0;
  };
  std::vector<Diagnostic> diagnostics;
  // The expander's silicon revisions (42h E1h) and the PIC line interrupt condition (42h E3h).
  std::vector<std::uint8_t> expanderSilicon;
  std::vector<std::uint8_t> picLineCondition;
  // The JBOD's 48-byte version block (42h DFh; none: refused; 16 bytes: its expanders' names follow)
  // and its storage-box regions (42h DEh, the region in byte 9), each read as its bytes over zeros.
  std::vector<std::uint8_t> jbodVersions;
  std::map<std::uint8_t, std::vector<std::uint8_t>> storageBoxRegions;
};

// A logical volume of an array controller: its unit, RAID level (0, 1 or 5), stripe size in blocks,
// where it starts on each member and how many of each member's blocks it takes (volumes of one array
// lie one after the other), and its members (bus and target behind the controller, in layout order).
struct StorageArrayVolume {
  std::uint8_t port = 0;
  std::uint8_t unit = 0;
  std::uint8_t level = 0;
  std::uint32_t stripeBlocks = 128;
  std::uint64_t memberOffset = 0;
  std::uint64_t memberBlocks = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> members;
};

// A LACI array controller's firmware (arrays/laci_controller.cpp); its identity (board, firmware, serial)
// is its `array` part's.
struct StorageLaci {
  std::uint8_t chips = 1;
  std::uint8_t drivesPerBus = 7;
  std::uint8_t slot = 0;
  std::uint16_t usableCache = 0;
  std::uint16_t totalMemory = 0;
  std::uint16_t installedMemory = 0;
  std::uint16_t batteries = 0;
  std::uint16_t charged = 0;
  std::uint16_t failedCharge = 0;
  std::string backplaneModel, backplaneModelLong, backplaneRevision;
  // A rebuilding member's rebuild takes this long on the platform clock from the first command.
  std::uint32_t rebuildSeconds = 600;
  // Faults: a stale member's rebuild fails; members written through the pass-through stay as written.
  bool rebuildFails = false;
  bool directWritesUnnoticed = false;
  // The volumes, in unit order; each is also a target of the tree (the disk the system sees).
  std::vector<std::shared_ptr<const StorageArrayVolume>> volumes;
  // Faults: a command answered with this completion status, or never answered (`hang`).
  std::map<std::uint8_t, std::uint8_t> commandStatus;
  std::set<std::uint8_t> hangs;
};

struct StorageController {
  // "sas", "sata", "scsi", "raid" ...
  std::string kind;
  std::uint8_t pciBus = 0;
  std::uint8_t pciDevice = 0;
  std::uint8_t pciFunction = 0;
  std::uint8_t port = 0;
  std::string description;
};

struct MachineStorage {
  // Host: the tree is this host's, every request that is not on the read allow-list is refused.
  bool host = false;
  std::string sysfs = "/sys";
  std::string dev = "/dev";
  std::vector<StorageController> controllers;
  // The driver a controller's WMI object names, by PCI bus << 8 | device << 3 | function.
  std::map<std::uint16_t, std::string> controllerDrivers;
  std::vector<StorageTarget> targets;
  // The controllers that answer the management interface, by port.
  std::map<std::uint8_t, StorageCsmi> csmi;
  // The array controllers' QACI firmware, by port (their miniports answer "ZIVIDUZ").
  std::map<std::uint8_t, StorageQaci> qaci;
  // The LACI array controllers' firmware, by port (their miniports answer "ZAVOREZ").
  std::map<std::uint8_t, StorageLaci> laci;
  // Fault: the ports whose SCSI_GET_INQUIRY_DATA has its last record point past the answer.
  std::set<std::uint8_t> damagedChains;
  // The parts of the description left out because they are damaged, each naming its file and place.
  std::vector<std::string> descriptionErrors;
};

// The bus type a drive's descriptors report (STORAGE_BUS_TYPE: 1 SCSI, 2 ATAPI, 3 ATA, 7 USB, 8 RAID,
// 10 SAS, 11 SATA), by its controller's kind; 0 when no controller holds it.
std::uint8_t storageBusType(const MachineStorage& tree, const StorageTarget& target);
inline constexpr std::uint8_t storageBusUsb = 7;
// Whether the unit is attached: not a USB unit whose device has left its port (the device console's
// disable, the operator's unplug, a port reporting no device, the same of a hub above it) or is not in
// the USB tree at all.
bool storageTargetAttached(const StorageTarget& target);
// The largest transfer an adapter takes, in bytes.
inline constexpr std::uint32_t storageMaxTransferLength = 0x20000;

// Installs the tree (null: the machine has no storage). A host tree is read from its sysfs directory
// here. Thread-safe.
void setMachineStorage(std::shared_ptr<const MachineStorage> storage);
std::shared_ptr<const MachineStorage> machineStorage();
// Counts the installs so far (the same tree installed again, changed in place, counts too): a device
// kept open across requests is opened again once it moved.
std::uint64_t machineStorageInstalls();

// The host's tree under `sysfs` (class/scsi_generic/sg*/device, H:C:T:L from its link), nodes under
// `dev`; disks and optical drives numbered in H:C:T:L order.
MachineStorage readHostStorage(const std::string& sysfs, const std::string& dev);

// Whether the block layer has a device of that name ("sda"): on a host tree its sysfs block directory,
// on a simulated one the disks in H:C:T:L order named sda, sdb, ... sdz, sdaa ...
bool blockDevicePresent(const std::string& name);

// A target's address behind its port.
struct StorageAddress {
  std::uint8_t bus = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
};

// Whether the system holds the device a storage name opens ("\\.\PHYSICALDRIVE1", "\\.\SCSI1:"),
// so that nothing may be written to it: true for every device of a host tree (read-only), any name the
// tree does not know, a target marked in use, and a port when any target behind it is. With `at`, a port
// name asks for the one target at that address behind it (unknown there: in use).
bool storageInUse(const std::string& name, const StorageAddress* at = nullptr);

// The one key of the unit a storage name opens (with `at`, the target at that address behind a port),
// the same whichever of its names is used; empty when the name opens no single unit.
std::string storageUnitKey(const std::string& name, const StorageAddress* at = nullptr);
// Every unit a write through that name reaches: its own key and, for an array controller's logical
// volume, each member's; empty when the name opens no single unit.
std::vector<std::string> storageWrittenUnits(const std::string& name, const StorageAddress* at = nullptr);

// An operator's hand on a simulated drive's medium (ostrelmedia): a medium put in (a tape is loaded,
// a diskette seated), taken out, its write-protect tab set or cleared. Made under the machine-state
// lock as the drive itself keeps its medium; refused (false, `error` says why) for a host's device, a
// name the tree does not know and a drive without removable media.
enum class MediumChange { Insert, Remove, Protect, Unprotect };
bool changeStorageMedium(const std::string& name, MediumChange change, std::string& error);

// Whether a storage name opens a device of this host (a host tree's node): it is only ever read, and
// nothing is started on it.
bool storageHostSourced(const std::string& name);

}  // namespace platform
