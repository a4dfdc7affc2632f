/*
 * Runs the shared access engine once against a single physical drive behind an array controller.
 * DoRun picks the drive, resets the numeric settings, lets takeCommand lay the run command's
 * values over them, has prepareRange fill the gaps and refuse a bad range, and then passes the
 * object itself to AccessEngine. That order matters, because prepareRange reads a zero as "not
 * given" and the engine starts from the checked values. The drive pointer outlives a run and goes
 * along with copies and streams.
 */
#include "tc/storage/tests/arrays/raidscsitest.h"

#include <cstdlib>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/access/accessengine.h"

namespace {

const char* const testCaption = "SCSI RWRC Test";
const char* const testDescription = "Exercises the SCSI subsystem of a RAID controller";

// Leading blanks, a sign and the leading digits (0 when there are none): a block number as 64 bits,
// so that one past 32 bits is not wrapped onto another range; a count per access as 32 bits.
std::int64_t decimal64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
std::int32_t decimal(const std::string& text) { return static_cast<std::int32_t>(decimal64(text)); }

[[noreturn]] void invalid(const std::string& text) { throw ZunError("Invalid parameter list", text, ""); }

std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

RaidScsiTest::RaidScsiTest(const std::string& name, LaciDevice* controller, std::uint8_t busId)
    : AccessTest(name, controller, "RANDOM", "RWRC", testCaption, testDescription, 0),
      Controller(controller), BusId(busId) {
  // anyBus (255) adds nothing, while bus 1 gives "SCSI RWRC Test - Bus 1". The braces widen the
  // byte to the int that %d expects.
  if (BusId != anyBus) caption += formatString(" - Bus %d", int{BusId});
  fieldTest = quick = complete = false;
  destructive = true;
  TargetDevice = nullptr;
}

RaidScsiTest::RaidScsiTest(const RaidScsiTest& other)
    : AccessTest(other), Controller(other.Controller), BusId(other.BusId), ChosenDrive(other.ChosenDrive) {}

void RaidScsiTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Reading must take the fields in the order they were written: the base class part, the
// controller, the bus byte, the drive.
void RaidScsiTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  AccessTest::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBackReference(Controller);
    out.writeByte(BusId);
    out.writeBackReference(ChosenDrive);
    return;
  }
  iptstream& in = stream.input();
  in.readBackReference(Controller);
  BusId = in.readByte();
  in.readBackReference(ChosenDrive);
}

BlockDevice* RaidScsiTest::GetDiskBlockDevice() const { return ChosenDrive; }

// A drive chosen once stays chosen, even when the controller's list changes.
void RaidScsiTest::chooseDrive() {
  if (ChosenDrive || !Controller) return;
  for (ScsiDevice* drive : Controller->GetPhysicalDrives()) {
    // An entry that is not a ScsiDisk gives null and is skipped, like a disk on another bus, so
    // the first match in list order wins. Without a match ChosenDrive stays null and DoRun throws.
    auto* disk = dynamic_cast<ScsiDisk*>(drive);
    if (!disk || (BusId != anyBus && disk->GetBusID() != BusId)) continue;
    ChosenDrive = disk;
    return;
  }
}

void RaidScsiTest::takeCommand(XmlObject& command) {
  // An empty value leaves the field as DoRun set it, so the defaults survive whatever the command
  // does not give.
  auto given = [&](const char* name, std::string& value) {
    value = command.getAttribute(name);
    return !value.empty();
  };
  std::string value;
  if (given("AccessOrder", value)) AccessOrderText = value;
  if (given("StartBlock", value)) StartBlock = static_cast<std::uint64_t>(decimal64(value));
  if (given("EndBlock", value)) EndBlock = static_cast<std::uint64_t>(decimal64(value));
  if (given("blockCount", value)) BlockCount = static_cast<std::uint64_t>(decimal64(value));
  if (given("BlocksPerAccess", value)) BlocksPerAccess = static_cast<std::uint32_t>(decimal(value));
  if (given("AccessMode", value)) AccessModeText = value;
}

// The run fields the engine needs come from the drive; every access must land on it.
void RaidScsiTest::prepareRange() {
  BlockDevice* blocks = GetDiskBlockDevice();
  RunStartTime = CurrentSeconds();
  BlockSize = blocks->GetBlockSize();
  DeviceBlocks = blocks->QueryBlockCount();
  LastTestableBlock = DeviceBlocks;
  SkipFactor = 0;
  RetryBudget = 0;
  VerifyDataMode = SelectiveActive = 0;
  SelectiveSize = 0;
  if (BlockSize == 0) invalid("BlockSize(0) of " + ChosenDrive->GetName());
  // Guards the subtraction for EndBlock below: with 63 blocks, 63 - 64 would wrap to a huge
  // unsigned number.
  if (DeviceBlocks < defaultBlocksPerAccess)
    invalid("The drive has " + number(DeviceBlocks) + " blocks, fewer than " + number(defaultBlocksPerAccess));
  if (BlocksPerAccess == 0) invalid("BlocksPerAccess(0) was less than 1");
  // A drive reporting zero or less counts as taking one block, which keeps a negative value from
  // becoming a huge limit in the cast. The 0xFFFF cap is the largest count a 16-bit field holds.
  const auto maximum = static_cast<std::uint64_t>(std::max(blocks->GetMaxBlocksPerAccess(), 1));
  if (BlocksPerAccess > std::min<std::uint64_t>(maximum, 0xFFFF))
    invalid("BlocksPerAccess(" + number(BlocksPerAccess) + ") > " + number(std::min<std::uint64_t>(maximum, 0xFFFF)));
  // A drive of 4096 blocks gets EndBlock 4032 here, and with StartBlock 0 the count below becomes
  // 4032 too.
  if (EndBlock == 0) EndBlock = DeviceBlocks - defaultBlocksPerAccess;
  // Has to precede the derived count, since EndBlock - StartBlock would wrap for a start beyond
  // the end.
  if (StartBlock > EndBlock)
    invalid("StartBlock(" + number(StartBlock) + ") was greater than EndBlock(" + number(EndBlock) + ")");
  if (BlockCount == 0) BlockCount = EndBlock - StartBlock;
  if (BlockCount == 0) invalid("BlockCount(0) was less than 1");
  // From here on StartBlock <= EndBlock <= DeviceBlocks holds, so DeviceBlocks - StartBlock in the
  // sequential check cannot wrap. Start 4000 on 4096 blocks leaves 96, and a count of 200 is
  // refused.
  if (EndBlock > DeviceBlocks)
    invalid("EndBlock(" + number(EndBlock) + ") > LastTestableBlock(" + number(DeviceBlocks) + ")");
  // Random and butterfly accesses keep inside the range: an empty one would pass without any.
  if ((AccessOrderText == "RANDOM" || AccessOrderText == "BUTTERFLY") && StartBlock == EndBlock)
    invalid("StartBlock(" + number(StartBlock) + ") was not less than EndBlock(" + number(EndBlock) + ")");
  // A sequential pass runs from the start over the count.
  if (AccessOrderText == "SEQUENTIAL" && BlockCount > DeviceBlocks - StartBlock)
    invalid("StartBlock(" + number(StartBlock) + ") + BlockCount(" + number(BlockCount) + ") > LastTestableBlock(" +
            number(DeviceBlocks) + ")");
}

// Choosing here as well makes the reported device the one a later DoRun writes, because
// chooseDrive keeps its first choice. With no matching drive the test's own device is reported.
std::vector<Device*> RaidScsiTest::ChangedDevices() {
  chooseDrive();
  return {ChosenDrive ? static_cast<Device*>(ChosenDrive) : GetDevice()};
}

bool RaidScsiTest::DoRun(XmlObject& command) {
  chooseDrive();
  if (!ChosenDrive) throw ZunError("Disk Drive Not Found", "", "");
  TargetDevice = ChosenDrive;
  // Cleared on each run so that an earlier command's range does not carry over. Order and mode are
  // not cleared; they change only when the command gives them or when they are empty.
  StartBlock = EndBlock = BlockCount = 0;
  BlocksPerAccess = defaultBlocksPerAccess;
  HardErrorLimit = SoftErrorLimit = 0;
  if (AccessModeText.empty()) AccessModeText = "READ";
  if (AccessOrderText.empty()) AccessOrderText = "SEQUENTIAL";
  takeCommand(command);
  prepareRange();
  AccessEngine<RaidScsiTest>::WriteHeader(*this);
  HardErrors = SoftErrors = 0;
  AccessEngine<RaidScsiTest>::RunOrder(*this, AccessOrderText);
  auto tr = [](const char* text) { return getLocalizedString(text); };
  output << tr("Hard Errors") << ": " << HardErrors << " (" << tr("Max") << ' ' << HardErrorLimit << ")\n";
  output << tr("Soft Errors") << ": " << SoftErrors << " (" << tr("Max") << ' ' << SoftErrorLimit << ")\n";
  // Only a cancel gives false; a missing drive or a refused range leaves by exception instead.
  return !IsCanceled();
}

ZUN_REGISTER_PERSISTENT(RaidScsiTest);
