// The storage tree's simulated and host targets, behind the one request decoder (storage_endpoint.cpp):
// a request arrives here as a CDB with its direction, data and sense spans and time-out, or as one of
// the disk controls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/device.h"
#include "platform/removable/tape.h"
#include "platform/storage/machine_storage.h"

namespace platform::sim {

struct ScsiRequest {
  std::uint8_t cdb[16] = {};
  std::uint8_t cdbLength = 0;
  // storage::dataIn, dataOut or dataUnspecified.
  std::uint8_t direction = 0;
  std::uint8_t* data = nullptr;
  std::uint32_t dataLength = 0;
  std::uint32_t timeoutSeconds = 0;
};

struct ScsiReply {
  // A system error code when the request never completed (a hang's time-out, a refused command).
  int error = 0;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense;
  std::uint32_t transferred = 0;
};

// The write directory as currentWriteDirectory resolves it, kept by the calling thread while
// OSTRELWRITEDIR stays unset or the same absolute directory: each command of a disk asks for it.
// While a SettingsScope (platform/os/env.h) lives on the thread the setting is looked at once: the
// several looks of one request (its medium, its blocks, a volume's members) take that answer.
const std::string& commandWriteDirectory();

// Which target, with which medium, a process's kept state of a disk belongs to (its state items are
// named by StorageTarget::key): compared on each command without building the name.
class KeptTargetName {
 public:
  bool names(const StorageTarget& t) const {
    return kept_ && t.type == type_ && t.port == port_ && t.bus == bus_ && t.target == target_ && t.lun == lun_ &&
           t.driveLetter == letter_ && t.mediaFile == mediaFile_;
  }
  void keep(const StorageTarget& t) {
    kept_ = true;
    type_ = t.type;
    port_ = t.port;
    bus_ = t.bus;
    target_ = t.target;
    lun_ = t.lun;
    letter_ = t.driveLetter;
    mediaFile_ = t.mediaFile;
  }

 private:
  bool kept_ = false;
  StorageTargetType type_ = StorageTargetType::Disk;
  std::uint8_t port_ = 0, bus_ = 0, target_ = 0, lun_ = 0;
  char letter_ = 0;
  std::string mediaFile_;
};

// The fault of that kind (and control code) the target carries, or null.
const StorageFault* findControlFault(const StorageTarget& target, StorageFault::Kind kind, std::uint32_t control = 0);

// The media blob with the blocks written and zeroed laid over it (storage-<key> and storage-<key>-blocks
// in the machine state, storage/block_store.cpp): false when the overlay is damaged, the blob cannot be
// read or a write finds no room, and then nothing is moved.
bool readStoreBlocks(const StorageTarget& target, std::uint64_t lba, std::uint64_t count, std::uint8_t* out);
bool writeStoreBlocks(const StorageTarget& target, std::uint64_t lba, std::uint64_t count, const std::uint8_t* in);
// Whether the calling thread's last failed write found no room in the store (the file system full, or
// the process's file-size limit), and how many bytes the store could still grow by. Such a write also
// leaves the platform's own words for storageErrorText(errorDiskFull) (platform/files/error_text.h).
bool storeWantedRoom(std::uint64_t& bytesFree);
// The room, in megabytes, that the stores leave free on the write directory's file system (a write that
// would take it fails as one without room); default 4 GiB, or a tenth of a smaller file system.
inline constexpr const char* storeReserveSetting = "OSTRELSTORERESERVE";
// The ranges of the disk, [first, end) in blocks, that may read other than zeros: its blob's and the
// blocks its store holds, in no order and maybe overlapping; false for a damaged disk.
bool storeNonZeroRanges(const StorageTarget& target, std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);
// A format: the range becomes one zero extent.
bool zeroStoreBlocks(const StorageTarget& target, std::uint64_t lba, std::uint64_t count);
// Closes the media, overlays and media states this process keeps open (a new tree is being installed).
void forgetBlockStores();
void forgetMediaStates();

// A fixed-format CHECK CONDITION, and an answer moved into the data-in buffer (at most the allocation
// length and the buffer), as the target answers them.
ScsiReply senseReply(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
ScsiReply dataInReply(const ScsiRequest& request, const std::vector<std::uint8_t>& answer, std::uint32_t allocation);
// A removable target's medium as it is now (storage-<key>-media): in the drive, in its mouth (the tray
// open, a tape unloaded), write-protected.
struct HeldMedium {
  bool present = false;
  bool ejected = false;
  bool writeProtected = false;
};
HeldMedium heldMedium(const StorageTarget& target);
// Loads the medium in the drive's mouth (reported once as a new medium) or unloads it to there; false
// for a load with no medium.
bool loadMedium(const StorageTarget& target, bool load);
// An operator's change of the medium, under the machine-state lock.
bool changeMedium(const StorageTarget& target, MediumChange change);

// A tape's sequential-access commands and its own answers to the primary ones (removable/scsi_tape.cpp);
// nothing for the commands it leaves to the target's page answers (INQUIRY, MODE and LOG pages).
std::optional<ScsiReply> tapeCommand(const StorageTarget& target, const ScsiRequest& request);
// A backplane processor's RECEIVE and SEND of its pages (arrays/scsi_backplane.cpp); nothing for the other
// commands (the target's own answers).
std::optional<ScsiReply> backplaneCommand(const MachineStorage& tree, const StorageTarget& processor,
                                          const ScsiRequest& request);
// Whether a processor's slot holds a drive: as an operator's hand left its bay, else as described.
bool backplaneBayHoldsDrive(const MachineStorage& tree, const StorageTarget& processor, std::uint8_t slot);
// An operator's hand: a drive pulled from or inserted into a slot's bay; false for no such slot or when
// it cannot be stored.
bool setBackplaneBayDrive(const StorageTarget& processor, std::uint8_t slot, bool present);
// A described disk whose bay a processor on its port covers, pulled by an operator's hand.
bool backplaneBayPulled(const MachineStorage& tree, const StorageTarget& disk);
// The processor's slots a hand filled whose bay has no disk of its own in the description.
std::vector<std::uint8_t> backplaneSlotsFilledByHand(const MachineStorage& tree, const StorageTarget& processor);
// A tape put in starts at the beginning of its records.
void rewindTapeState(const StorageTarget& target);
// The tape controls of the tree's tape drive that a name opens ("\\.\TAPE1"), or null.
std::shared_ptr<TapeControls> storageTapeDrive(const std::string& name);
// The target a storage name opens, or null (a port, a name the tree does not know).
const StorageTarget* findStorageTarget(const MachineStorage& tree, const std::string& name);

// The letters the system gives the tree's drives: diskettes and fixed volumes as described, each optical
// drive (`volume` null) the first one from D: that none of those has, in tree order.
struct LogicalDrive {
  char letter = 0;
  const StorageTarget* target = nullptr;
  const StorageVolume* volume = nullptr;
};
std::vector<LogicalDrive> logicalDrives(const MachineStorage& tree);

// The tracks of the drive's TOC (format 0 reply): number, control nibble, start address; the lead-out
// (AAh) last when the TOC has one.
struct TocEntry {
  std::uint8_t track = 0;
  std::uint8_t control = 0;
  std::uint32_t start = 0;
};
std::vector<TocEntry> tocEntries(const StorageTarget& target);
// An optical drive's audio play (PLAY AUDIO on the scaled clock, PAUSE and RESUME, STOP), kept as machine state:
// false for a drive without a medium ready. What it sends out: the tone of the audio track under its
// head on each channel of its cable (zero amplitude when silent, paused, stopped or played out).
bool startCdPlay(const StorageTarget& target, std::uint32_t lba, std::uint32_t blocks);
void pauseCdPlay(const StorageTarget& target);
void resumeCdPlay(const StorageTarget& target);
void stopCdPlay(const StorageTarget& target);
struct CdOutput {
  double frequency = 0;
  double left = 0, right = 0;
};
// The drive's play as it stands, read once, and what it sends out at a moment of the scaled clock.
class CdPlayback {
 public:
  explicit CdPlayback(const StorageTarget& target);
  CdOutput at(std::uint64_t scaledMs) const;

 private:
  const StorageTarget& target_;
  std::vector<TocEntry> entries_;
  std::uint64_t startMs_ = 0, pausedMs_ = 0;
  std::uint32_t lba_ = 0, blocks_ = 0;
};

// A simulated target's answer to one command (storage/scsi_target.cpp).
ScsiReply simulateScsi(const MachineStorage& tree, const StorageTarget& target, const ScsiRequest& request);
// A simulated target's disk and media controls: returns the system error code, fills `out`.
int simulateControl(const StorageTarget& target, std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize,
                    std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned);
// Positioned whole-block access through the file interface.
int simulateTransfer(const StorageTarget& target, bool write, std::uint64_t offset, std::uint8_t* data,
                     std::uint32_t size, std::uint32_t* done);

// Answers every target shares (storage/scsi_target.cpp): CHECK CONDITION with fixed-format sense, the
// sense's information field set to a failing block (when it fits), ILLEGAL REQUEST for a field of the
// CDB, and data in as far as the allocation length and the buffer take it.
ScsiReply checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
void setInformation(ScsiReply& reply, std::uint64_t lba);
ScsiReply illegalField();
ScsiReply dataReply(const ScsiRequest& r, const std::vector<std::uint8_t>& answer, std::uint32_t allocation);
// The blocks a READ, WRITE or VERIFY (10 or 16) names; zeros for any other command.
struct Transfer {
  std::uint64_t lba = 0;
  std::uint64_t count = 0;
};
Transfer transferOf(const ScsiRequest& r);

// A host target (storage/storage_host.cpp): only commands that read are sent.
ScsiReply hostScsi(const StorageTarget& target, const ScsiRequest& request);
// Whether a command may reach a host device.
// Each type of device has its own list: a disk's or optical drive's READ moves no medium, a tape's would,
// and a medium changer is sent nothing.
bool hostCommandAllowed(StorageTargetType type, const std::uint8_t* cdb, std::uint8_t cdbLength,
                        std::uint8_t direction);

struct AtaTaskFile;
// The ATA drive's controls (SMART, IDE pass-through, the miniport's SMART logs) of a target that has
// one (storage/ata_controls.cpp).
bool isAtaControl(std::uint32_t code);
int ataControl(const MachineStorage& tree, const StorageTarget& target, std::uint32_t code, const std::uint8_t* in,
               std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned);
// One ATA command: `data` holds `length` bytes for the command's sectors (written to the drive when
// `dataOut`). The task file is rewritten with the drive's outputs; returns a system error code when the
// command never completed (a hang, a refused host command, a damaged drive state).
int ataCommand(const MachineStorage& tree, const StorageTarget& target, AtaTaskFile& taskFile, std::uint8_t* data,
               std::uint32_t length, bool dataOut, std::uint32_t& moved);

// A SATA disk's translation of the SCSI commands its ATA drive answers (ATA PASS-THROUGH, the ATA
// Information VPD page); nothing for the rest.
std::optional<ScsiReply> satCommand(const MachineStorage& tree, const StorageTarget& target, const ScsiRequest& request);

// A port's miniport request (arrays/csmi_controller.cpp): a controller with the management interface
// answers it; any other control fails with 1. Returns the system error code.
// With `data`, the request's data lie there, not in `out` (which is `in` and holds the rest of the
// request as laid out around them): only a LACI pass-through is answered so (laciDataApart).
int simulateMiniport(const MachineStorage& tree, int port, const std::uint8_t* in, std::uint32_t inSize,
                     std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned, std::uint8_t* data = nullptr);
// Whether the `fixedSize` bytes of a miniport request, its data apart at `dataAt`, are a LACI
// pass-through that simulateMiniport answers with its data where they lie.
bool laciDataApart(const std::uint8_t* fixed, std::uint32_t fixedSize, std::uint32_t dataAt);
// A QACI request to an array controller (arrays/qaci_controller.cpp), the whole miniport request of `size`
// bytes answered in place: the error record and the data. Returns the miniport's return code.
// What a request changes (I2C writes, sense reporting, the pause of background activity) is kept in the
// machine-state item "qaci-<port>", so the next process sees it.
std::uint32_t simulateQaci(const MachineStorage& tree, int port, const StorageQaci& controller, std::uint8_t* request,
                           std::uint32_t size);
// An enclosure services request of a QACI controller (26h/27h, 42h at byte 6, 80h at byte 8) to the
// devices behind it (arrays/ses_enclosure.cpp); `data` holds `length` bytes both ways. A refused request
// answers a CHECK CONDITION. Control and buffer writes are kept in "ses-<port>-<handle>".
struct SesAnswer {
  bool checkCondition = false;
  std::uint8_t senseKey = 0, asc = 0;
  std::uint32_t moved = 0;  // the reply's bytes in the buffer; the rest is residual
};
SesAnswer simulateSes(int port, const StorageQaci& controller, const std::uint8_t* cdb, std::uint8_t* data,
                      std::uint32_t length);
// A device's SES-3 status page as the control writes left it.
std::vector<std::uint8_t> sesStatusPage(int port, const StorageSesDevice& device);
// A LACI request to an array controller (arrays/laci_controller.cpp), the whole miniport request of `size`
// bytes answered in place; `control` 1 a LACI command, 2 a pass-through to a device behind it. Returns
// the miniport's return code, or sets `error` to a system error code (a request that never ends). With
// `data` the request's data lie there, `request` holding the rest of its layout around them.
std::uint32_t simulateLaci(const MachineStorage& tree, std::uint8_t port, const StorageLaci& controller,
                           std::uint32_t control, std::uint8_t* request, std::uint32_t size, std::uint32_t timeout,
                           int& error, std::uint8_t* data = nullptr);
// The LACI commands about an array controller's volumes and drives (identify controller's maps and
// counts, 10h, 12h, 15h, 16h, 17h, 20h, 30h, 50h, A0h, A6h) as the LACI firmware answers them, for the
// QACI firmware's 26h/27h CDBs: the completion status, -1 for another command. A block transfer moves as
// many of the volume's blocks as `length` holds.
int laciArrayCommand(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array, std::uint8_t code,
                     std::uint8_t unit, std::uint32_t block, std::uint8_t* data, std::uint32_t length);
// A logical volume's blocks (arrays/raid_volume.cpp): its members' as its level lays them out. False when
// a member cannot be read or written, the range is past the volume or too many members are down.
// A member drive's monitor-and-performance (A0h) and error-log (A6h) replies: its blob, then its
// readable counters and entries over it; `length` bytes, zeros past what the drive has.
void memberMonitorPerformance(const StorageTarget& member, std::uint8_t* data, std::uint32_t length);
void memberErrorLog(const StorageTarget& member, std::uint8_t* data, std::uint32_t length);
bool readVolumeBlocks(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count, std::uint8_t* out);
bool writeVolumeBlocks(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count, const std::uint8_t* in);
bool zeroVolumeBlocks(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count);
// Whether a LACI controller's identify and parameter replies use the 16-byte drive maps.
inline bool laciBigMaps(const StorageLaci& array) {
  return array.drivesPerBus > 7 || array.chips * array.drivesPerBus > 32;
}
// An array controller's volumes as they stand, in unit order, each as the disk its commands reach: the
// described ones a set-configuration (51h) has not deleted and the ones it made (machine-state item
// "laci-volumes"), so that the next process sees them.
std::vector<StorageTarget> arrayVolumeDisks(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array);
// The set-configuration command for a unit (arrays/raid_volume.cpp): a valid record makes the unit's volume
// over the drives of its map (in map order, from its data offset), 512 zero bytes delete it. Refused (1)
// for a live unit, a drive that is absent, failed, of a live volume or too small for its share, a level
// or map the engine cannot lay out; 2 for deleting a unit with no volume, 4 for a record shorter than 512
// bytes; 0 when done.
std::uint8_t configureArrayVolume(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array,
                                  std::uint8_t unit, const std::uint8_t* record, std::uint32_t length);
// A LACI controller's recovery of members written behind its back (arrays/raid_volume.cpp): a media write
// through the pass-through to a member of a redundant volume is noted (not with `directWritesUnnoticed`);
// the reset (40h) and the resume after it (13h) make such members stale; 98h pauses and 99h resumes the
// background activity their rebuild runs in (a paused rebuild waits, "READY FOR RECOVERY"); settling,
// before each command, ends a rebuild that has run `rebuildSeconds`: the member made again from the
// others, or, with `rebuildFails`, its volumes failed.
void laciDirectWrite(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array, const StorageTarget& drive);
std::uint8_t laciBackgroundCommand(const MachineStorage& tree, std::uint8_t port, std::uint8_t code);
void settleLaciRecoveries(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array);
// The volume's status code (0 OK, 1 failed, 3 interim recovery, 4 ready for recovery, 5 recovery in
// progress); `failed` gets
// the indexes of its failed members.
std::uint8_t volumeStatus(const MachineStorage& tree, const StorageArrayVolume& volume,
                          std::vector<std::size_t>* failed = nullptr);
// A port's SCSI_GET_INQUIRY_DATA answer (storage/scsi_port.cpp), for simulated and host trees alike.
int portInquiryData(const MachineStorage& tree, int port, std::uint8_t* out, std::uint32_t outSize,
                    std::uint32_t* returned);

// The names of the tree's nodes for QueryDosDevice, each with its target ("PhysicalDrive1",
// "\\Device\\Harddisk1\\DR1").
std::vector<std::pair<std::string, std::string>> storageNodeNames();

// Opens a node of the tree by its name; null with error 2 for any other name.
std::unique_ptr<Device> openStorageNode(const std::string& name, int& error);

}  // namespace platform::sim
