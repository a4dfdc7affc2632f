/*
 * Checks that a redundant volume survives damage to one member, by running one sequence against an
 * array controller. DoRun picks drives, builds a temporary volume on them and calls the steps that
 * write a pattern, damage the first member, wait and compare, and each step adds to m_Progress,
 * which report turns into a percentage. The pattern is never stored: writer and verifier both
 * recompute it from the block number. Cancel travels as a private exception and errors as
 * ZunError, so that DoRun can remove the volume in one place for each phase. A note on disk,
 * written once the volume exists and removed after it, lets TakeBackLeftVolume clean up after a
 * run that never reached its own cleanup.
 */
#include "tc/storage/tests/arrays/faulttolerancetest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/tests/access/diskinuse.h"
#include "tc/storage/tests/storagetests.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

// A decimal attribute; `fallback` when it is absent, 0 or not a number.
std::uint32_t decimalOr(const XmlObject& command, const char* name, std::uint32_t fallback) {
  const std::string text = command.getAttribute(name);
  // strtoul stops at the first character that is no digit, so "16x" gives 16, while "x16" gives 0
  // and so the fallback.
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  return value == 0 || value > 0xFFFFFFFFul ? fallback : static_cast<std::uint32_t>(value);
}

BlockDevice& blocksOf(Device& device) {
  auto* blocks = dynamic_cast<BlockDevice*>(&device);
  if (!blocks) throw ZunError("Invalid device", device.GetName() + ": no block access", "");
  return *blocks;
}

// The callers here pass mode 0 to read and 1 to write; `count` is in blocks, so the buffer must
// hold count times the device's block size.
void access(BlockDevice& device, std::int32_t mode, std::uint64_t block, std::uint16_t count, std::uint8_t* buffer) {
  device.AccessDevice(mode, block, count, buffer);
}

// The temporary volume's unit and drive map wait here while it exists: a host killed in that time
// leaves the volume holding its drives, and the next run deletes it before it looks for free drives.
std::string keptVolumeFile(const std::string& controller) {
  return keptStateFile("diskbench.faulttolerance.", controller);
}

// The map as the controller's parameters reply holds it: 16 bytes with the big maps, else 4.
std::vector<std::uint8_t> driveMapOf(LaciDevice& controller, const std::list<ScsiDevice*>& drives) {
  // The flag comes from the controller's last identification, so that must be current:
  // TakeBackLeftVolume later compares these bytes with a reply whose map has the size this flag
  // tells.
  std::vector<std::uint8_t> map(controller.GetIdController()[laci::controllerFlags] & laci::bigMapsInUse ? 16 : 4);
  controller.FillDriveMap(map.data(), map.size(), drives);
  return map;
}

std::string keptVolumeText(std::uint8_t unit, const std::vector<std::uint8_t>& map) {
  return std::to_string(unsigned{unit}) + " " + keptBytesText(map) + "\n";
}

// "<unit> <map in hex>\n" as keptVolumeText writes it; false for anything else.
bool parseKeptVolume(const std::string& text, std::uint8_t& unit, std::vector<std::uint8_t>& map) {
  const std::size_t blank = text.find(' ');
  // The unit has one to three digits. The newline at the end shows that the line was written
  // whole; a note cut short is refused.
  if (blank == std::string::npos || blank == 0 || blank > 3 || text.empty() || text.back() != '\n') return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < blank; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // The blank and the final newline are two different characters, so the length cannot wrap below
  // zero. For "12 03000000\n", 12 characters with the blank at 2, it is 12 - 2 - 2 = 8 digits.
  const std::string_view hex = std::string_view(text).substr(blank + 1, text.size() - blank - 2);
  // Three digits can still exceed a byte, as 300 does. The map must be 4 or 16 bytes, hence 8 or
  // 32 hex digits; `unit` is set only when everything has passed.
  if (value > 0xFF || (hex.size() != 8 && hex.size() != 32) || !parseKeptBytes(hex, map)) return false;
  unit = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace

FaultToleranceTest::FaultToleranceTest() : FaultToleranceTest("FaultToleranceTest", nullptr) {}

FaultToleranceTest::FaultToleranceTest(const std::string& name, LaciDevice* controller)
    : Test(name, controller), m_Controller(controller) {
  caption = tr("Fault Tolerance Test");
  description = tr("Verifies the fault tolerance (RAID) capability of an array controller");
  fieldTest = true;
  // It builds a volume on drives and writes over one of them.
  destructive = true;
}

FaultToleranceTest::FaultToleranceTest(const FaultToleranceTest& other)
    : Test(other), m_Controller(other.m_Controller), m_TotalProgress(other.m_TotalProgress), m_Progress(other.m_Progress) {}

void FaultToleranceTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Reading must follow the order of writing exactly. The counters travel as signed 32-bit values
// and are cast back, which keeps their bits.
void FaultToleranceTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeObjectPointer(m_Controller);
    stream.output().writeInt32(static_cast<std::int32_t>(m_TotalProgress));
    stream.output().writeInt32(static_cast<std::int32_t>(m_Progress));
  } else {
    stream.input().readObjectPointer(m_Controller);
    m_TotalProgress = static_cast<std::uint32_t>(stream.input().readInt32());
    m_Progress = static_cast<std::uint32_t>(stream.input().readInt32());
  }
}

// The controller given at construction wins; otherwise the test's device serves if it is a LACI
// controller. The result can be null, which ToXml and ChangedDevices tolerate and DoRun turns into
// an error.
LaciDevice* FaultToleranceTest::GetController() const {
  return m_Controller ? m_Controller : dynamic_cast<LaciDevice*>(GetDevice());
}

std::string FaultToleranceTest::ToXml() {
  XmlObject entry(Test::ToXml());
  XmlObject level("<parameter name='FaultTolerance' defaultValue='RAID1'/>");
  level.setAttribute("type", "ENUM");
  level.setStringAttribute("caption", tr("Fault Tolerance"));
  level.setStringAttribute("description", tr("Fault Tolerance (RAID) level at which the controller should be tested"));
  XmlObject raid1("<TextItem name='RAID1'/>");
  raid1.setStringAttribute("caption", tr("RAID 1"));
  raid1.setStringAttribute("description", tr("RAID 1 - Mirrored"));
  level.addChild(raid1);
  LaciDevice* controller = GetController();
  // RAID 5 needs three drives, the same number DoRun demands, so it is offered, and made the
  // default, only when that many are unassigned.
  if (controller && controller->GetUnassignedDrives().size() > 2) {
    XmlObject raid5("<TextItem name='RAID5'/>");
    raid5.setStringAttribute("caption", tr("RAID 5"));
    raid5.setStringAttribute("description", tr("RAID 5 - Tessavar"));
    level.addChild(raid5);
    level.setStringAttribute("defaultValue", tr("RAID5"));
  }
  entry.addChild(level);
  XmlObject timeout("<parameter name='Timeout' defaultValue='30'/>");
  timeout.setAttribute("type", "int");
  timeout.setStringAttribute("caption", tr("RAID Recovery Timeout (minutes)"));
  timeout.setStringAttribute("description", tr("Minutes to wait for the RAID test volume to recover before timeout failure"));
  entry.addChild(timeout);
  XmlObject size("<parameter name='VolumeSize' defaultValue='16'/>");
  size.setAttribute("type", "int");
  size.setStringAttribute("caption", tr("Test Volume Size (MB)"));
  size.setStringAttribute("description", tr("A RAID volume of this size, in megabytes, is created for test purposes only, "
                                            "then deleted when the test completes"));
  entry.addChild(size);
  return entry.toString();
}

std::vector<std::uint8_t> FaultToleranceTest::MakePatternBuffer(std::int64_t seed, std::uint32_t blocks,
                                                                std::uint32_t blockSize) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(blocks) * blockSize);
  // Only the low 32 bits count, so a chunk's seed repeats every 2^32 blocks. For -1 the mask gives
  // 0xFFFFFFFF, which the cast turns back into -1.
  cRandomNumber generator(static_cast<std::int32_t>(static_cast<std::uint32_t>(seed & 0xFFFFFFFF)));
  // The high half of each word stays 0.
  for (std::size_t at = 0; at + 8 <= buffer.size(); at += 8) platform::writeLe32(&buffer[at], generator.NextInRange(0xFFFFFFFFu));
  return buffer;
}

std::string FaultToleranceTest::CorruptionText(std::uint64_t mismatches, std::uint64_t total) {
  // A total of 0 gives a rate of 0 instead of a division by zero. The rate is rounded: 1 of 327680
  // bytes prints as 0.00%, so the count is what tells whether there was damage.
  const double rate = total ? static_cast<double>(mismatches) * 100.0 / static_cast<double>(total) : 0.0;
  return tr("Mismatched Bytes") + formatString(":%llu ", static_cast<unsigned long long>(mismatches)) + tr("Total Bytes") +
         formatString(":%llu ", static_cast<unsigned long long>(total)) + tr("Error Rate") + formatString(":%.2f%%", rate);
}

void FaultToleranceTest::Sleep(std::uint32_t milliseconds) { platform::sleepMs(milliseconds); }

// Only a change of the percentage is sent: the run reports thousands of steps.
void FaultToleranceTest::report() {
  const std::uint32_t before = GetPercentComplete();
  // The product needs 64 bits, since m_Progress * 100 passes 32 bits from 42,949,673 on. With a
  // total of 236524, the first 3000 units make 1%. No total counts as done.
  const std::uint32_t now = m_TotalProgress ? static_cast<std::uint32_t>(std::uint64_t{m_Progress} * 100 / m_TotalProgress) : 100;
  if (now != before) SetProgress(m_Progress, m_TotalProgress);
}

void FaultToleranceTest::checkCancel() const {
  if (IsCanceled()) throw Canceled{};
}

// Asks the controller itself instead of relying on the drive list, which may date from an earlier
// identification. It identifies again first because the flag decides which of the two maps in the
// reply is read.
void FaultToleranceTest::requireUnassigned(LaciDevice& controller, const std::list<ScsiDevice*>& drives) {
  controller.IdentifyController(controller.IdControllerData());
  const bool big = controller.GetIdController()[laci::controllerFlags] & laci::bigMapsInUse;
  for (unsigned unit = 0; unit < 32; ++unit) {
    std::uint8_t parameters[LogicalVolume::parametersSize] = {};
    try {
      controller.SenseLogicalDriveParameters(parameters, static_cast<std::uint8_t>(unit));
    } catch (const ZunError&) {
      continue;  // no volume at this unit
    }
    const std::uint8_t* map = parameters + (big ? laci::parametersBigDriveMap : laci::parametersDriveMap);
    const unsigned bits = big ? 128 : 32;
    for (ScsiDevice* drive : drives) {
      const unsigned bit = controller.GetDriveBit(drive->GetBusID(), drive->GetDevID());
      // Bit 10, for example, is bit 2 of map[1]. The bound comes first, so a drive whose bit lies
      // outside the map is not looked up past its end.
      if (bit < bits && (map[bit / 8] >> (bit % 8) & 1))
        throw ZunError("Drive in use", drive->GetName() + formatString(": %s %02xh", tr("member of logical volume").c_str(), unit), "");
    }
  }
}

bool FaultToleranceTest::TakeBackLeftVolume(LaciDevice& controller) {
  const std::string kept = keptVolumeFile(controller.GetName());
  std::string text;
  if (!readKeptState(kept, text)) return false;
  std::uint8_t unit = 0;
  std::vector<std::uint8_t> map;
  if (!parseKeptVolume(text, unit, map)) {
    // A note that cannot be parsed names no volume to delete, so it is dropped instead of being
    // met again by the next run.
    platform::removeFile(kept);
    return false;
  }
  // That run may have ended with background activity paused, which holds every rebuild back.
  try {
    // Done before the volume is looked up, so activity resumes even when the volume is already
    // gone. A failure is only logged and does not stop the take-back.
    controller.ResumeBackgroundActivity();
  } catch (const ZunError& error) {
    debugPrint("FaultToleranceTest: %s\n", error.text.c_str());
  }
  controller.IdentifyController(controller.IdControllerData());
  const bool big = controller.GetIdController()[laci::controllerFlags] & laci::bigMapsInUse;
  std::uint8_t parameters[LogicalVolume::parametersSize] = {};
  bool live = true;
  try {
    controller.SenseLogicalDriveParameters(parameters, unit);
  } catch (const ZunError&) {
    live = false;  // gone already
  }
  // Only the run's own volume: one made at its unit since, over other drives, is someone else's.
  const std::uint8_t* now = parameters + (big ? laci::parametersBigDriveMap : laci::parametersDriveMap);
  // The sizes are compared first: a note made with the other map size cannot match, and std::equal
  // reads as many bytes of the reply as the kept map has.
  const bool ours = live && map.size() == (big ? 16u : 4u) && std::equal(map.begin(), map.end(), now);
  if (ours) {
    debugPrint("FaultToleranceTest: deleting the test volume %02xh a killed run left\n", unit);
    // An all-zero configuration written to the unit removes its volume. No LogicalVolume object
    // exists for it here, so DeleteVolume cannot be used.
    std::uint8_t empty[512] = {};
    controller.SetConfiguration(empty, unit);
  }
  // Comes after the deletion: if SetConfiguration throws, the note stays and the next call tries
  // again.
  platform::removeFile(kept);
  return ours;
}

std::vector<Device*> FaultToleranceTest::ChangedDevices() {
  // The level is known only to DoRun, so all unassigned drives are listed, even those the run then
  // leaves alone.
  std::vector<Device*> changed{GetDevice()};
  if (LaciDevice* controller = GetController())
    for (ScsiDevice* drive : controller->GetUnassignedDrives()) changed.push_back(drive);
  return changed;
}

bool FaultToleranceTest::DoRun(XmlObject& command) {
  LaciDevice* controller = GetController();
  if (!controller) throw ZunError("Controller is not supported", GetName(), "");
  // Must precede requireUnassigned, which would otherwise find the drives in the volume left
  // behind and refuse them.
  TakeBackLeftVolume(*controller);
  std::list<ScsiDevice*> drives = controller->GetUnassignedDrives();
  // In the controller's order (its map's), whatever order a restored device set lists them in: the
  // first drive is then the volume's first member.
  drives.sort([controller](ScsiDevice* a, ScsiDevice* b) {
    return controller->GetDriveBit(a->GetBusID(), a->GetDevID()) < controller->GetDriveBit(b->GetBusID(), b->GetDevID());
  });
  // The comparison is exact: a missing attribute or "raid5" in lower case means RAID 1.
  const std::uint8_t level = command.getAttribute("FaultTolerance") == "RAID5" ? 5 : 1;
  const std::uint32_t minutes = decimalOr(command, "timeout", 30);
  const std::uint32_t size = decimalOr(command, "VolumeSize", 16);
  const std::uint64_t blocks = std::uint64_t{size} * 1000000 / 512;
  // Each block counts once when written and five times when verified, hence the 6. The default 16
  // MB make 31250 blocks and 6 * 31250 + 49024 = 236524. This is an estimate from the requested
  // size; the volume's own block count may differ.
  m_TotalProgress = static_cast<std::uint32_t>(std::min<std::uint64_t>(6 * blocks + 49024, 0xFFFFFFFFu));
  m_Progress = 0;
  const std::size_t needed = level == 5 ? 3 : 2;
  if (drives.size() < needed)
    throw ZunError("Not enough unassigned drives",
                   formatString("RAID %u: %zu %s, %zu %s", unsigned{level}, needed, tr("needed").c_str(), drives.size(),
                                tr("unassigned").c_str()),
                   "");
  // Keeps the drives with the lowest map bits; the others are neither checked nor touched.
  drives.resize(needed);
  // Every drive is held by the run and found free now, before anything is written.
  for (ScsiDevice* drive : drives) refuseDiskInUse(drive);
  requireUnassigned(*controller, drives);
  output << tr("Fault Tolerance Test") << '\n';
  debugPrint("FaultToleranceTest: Creating test volume\n");
  std::unique_ptr<LogicalVolume> volume(controller->ConfigureVolume(level, size, drives));
  const std::string kept = keptVolumeFile(controller->GetName());
  // Written as soon as the unit number is known, before the long steps. Failing to write it does
  // not fail the run, which still deletes its volume itself.
  if (!kept.empty() && !keepState(kept, keptVolumeText(volume->GetVolumeNumber(), driveMapOf(*controller, drives))))
    debugPrint("FaultToleranceTest: the test volume could not be kept in %s\n", kept.c_str());
  // The volume goes before its note, so that a deletion that throws leaves the note for the next
  // run.
  auto remove = [&] {
    controller->DeleteVolume(volume.get());
    if (!kept.empty()) platform::removeFile(kept);
  };
  m_Progress += 3000;
  report();

  // A failure or cancel before the wait resumes background activity, paused or not yet.
  auto undo = [&] {
    debugPrint("FaultToleranceTest: Resuming background activity\n");
    try {
      controller->ResumeBackgroundActivity();
    } catch (const ZunError& error) {
      debugPrint("FaultToleranceTest: %s\n", error.text.c_str());
    }
    remove();
  };
  try {
    checkCancel();
    WriteTestPattern(*volume);
    debugPrint("FaultToleranceTest: Pausing background activity\n");
    // Paused before the garbage is written, so that no rebuild works on the member while it is
    // being damaged. Only this one member is hit, which leaves the redundancy enough to restore
    // it.
    controller->PauseBackgroundActivity();
    WriteGarbage(*drives.front(), garbageWrites);
    debugPrint("FaultToleranceTest: Resetting the array controller\n");
    controller->ResetController();
    // The pause outlives the reset: the rebuild runs only once background activity is resumed.
    controller->ResumeBackgroundActivity();
  } catch (const Canceled&) {
    undo();
    return false;
  } catch (const ZunError&) {
    undo();
    throw;
  }
  // Background activity runs again from here on, so the handlers only need to remove the volume.
  try {
    WaitForRecovery(*volume, minutes);
    m_Progress += 10000;
    report();
    VerifyTestPattern(*volume, 5);
  } catch (const Canceled&) {
    remove();
    return false;
  } catch (const ZunError&) {
    remove();
    throw;
  }
  remove();
  m_Progress += 3000;
  report();
  return true;
}

void FaultToleranceTest::WriteTestPattern(LogicalVolume& volume) {
  debugPrint("FaultToleranceTest: Writing test pattern to logical volume %s\n", volume.GetCaption().c_str());
  const std::uint64_t n = volume.GetBlockCount();
  const std::uint32_t size = volume.GetBlockSize();
  // Only whole chunks are written: with 100 blocks the loop covers 0 to 63 and stops, as 64 + 63
  // is not below 100. Adding on the left also avoids a wrap when the volume has fewer than 64
  // blocks. VerifyTestPattern must use the same steps and seeds.
  for (std::uint64_t s = 0; s + chunkBlocks - 1 < n; s += chunkBlocks) {
    checkCancel();
    std::vector<std::uint8_t> buffer = MakePatternBuffer(static_cast<std::int64_t>(s), chunkBlocks, size);
    debugPrint("  writing block %llu   Progress=%d/%d\r", static_cast<unsigned long long>(s), static_cast<int>(m_Progress),
               static_cast<int>(m_TotalProgress));
    access(volume, 1, s, chunkBlocks, buffer.data());
    m_Progress += chunkBlocks;
    report();
  }
  debugPrint("\n");
}

void FaultToleranceTest::WriteGarbage(ScsiDevice& drive, std::uint32_t count) {
  debugPrint("FaultToleranceTest: Writing garbage to physical drive %s\n", drive.GetCaption().c_str());
  BlockDevice& blocks = blocksOf(drive);
  const std::uint64_t blockCount = blocks.GetBlockCount();
  if (blockCount == 0) throw ZunError("Invalid device", drive.GetName() + ": no blocks", "");
  // The random positions take the count as 32 bits (a drive of 2^32 blocks: any 32-bit block); the
  // drive's own count bounds the first blocks.
  const auto n = static_cast<std::uint32_t>(blockCount);
  // One block of time-seeded content serves for every write, while the positions come from a fixed
  // seed and repeat from run to run on drives of the same size.
  std::vector<std::uint8_t> garbage = MakePatternBuffer(-1, 1, blocks.GetBlockSize());
  cRandomNumber positions(static_cast<std::int32_t>(garbageSeed));
  auto writeAt = [&](std::uint64_t block) {
    checkCancel();
    debugPrint("  writing block %llu\r", static_cast<unsigned long long>(block));
    access(blocks, 1, block, 1, garbage.data());
    report();
    ++m_Progress;
  };
  // A block may be drawn more than once; progress counts writes, so the two loops add 2000 + 1024
  // = 3024 on a drive of at least 1024 blocks. With 2^32 + 100 blocks, n is 100 and the draws use
  // the limit 99.
  for (std::uint32_t i = 0; i < count; ++i) writeAt(positions.NextInRange(n - 1));
  for (std::uint32_t block = 0; block < sequentialGarbage && block < blockCount; ++block) writeAt(block);
  debugPrint("\n");
}

void FaultToleranceTest::WaitForRecovery(LogicalVolume& volume, std::uint32_t minutes) {
  debugPrint("FaultToleranceTest: Waiting for recovery on test volume\n");
  const std::uint64_t start = platform::scaledCountMs();
  // The default 30 minutes are 1,800,000 ms on the platform's scaled clock, about 360 polls.
  // Running out of time throws nothing: the method returns and the pattern comparison decides the
  // result.
  while (platform::scaledCountMs() - start < std::uint64_t{minutes} * 60000) {
    checkCancel();
    const std::uint8_t code = volume.GetStatus();
    const std::string text = volume.GetStatusText();
    debugPrint("  status: %s\n", text.c_str());
    if (code == 0) return;
    // Codes 3 to 5 mean keep polling; any other code except 0 ends the run at once, with the
    // status text in the error.
    if (code < 3 || code > 5) throw ZunError("RAID Recovery Failure", tr("Volume Status") + ": " + text, "");
    // Goes through the virtual Sleep, where a derived test can cancel; the check at the top of the
    // loop then sees it.
    Sleep(pollMs);
  }
}

void FaultToleranceTest::VerifyTestPattern(LogicalVolume& volume, std::uint32_t weight) {
  debugPrint("FaultToleranceTest: Reading test pattern from logical volume %s\n", volume.GetCaption().c_str());
  const std::uint64_t n = volume.GetBlockCount();
  const std::uint32_t size = volume.GetBlockSize();
  std::vector<std::uint8_t> read(static_cast<std::size_t>(chunkBlocks) * size);
  std::uint64_t total = 0, mismatches = 0;
  for (std::uint64_t s = 0; s + chunkBlocks - 1 < n; s += chunkBlocks) {
    checkCancel();
    const std::vector<std::uint8_t> expected = MakePatternBuffer(static_cast<std::int64_t>(s), chunkBlocks, size);
    debugPrint("  reading block %08llxh\r", static_cast<unsigned long long>(s));
    access(volume, 0, s, chunkBlocks, read.data());
    m_Progress += chunkBlocks * weight;
    report();
    // Each differing byte adds 1. Counting goes on to the last chunk before anything is thrown, so
    // the error gives totals for all that was compared: 16 chunks of 64 blocks of 512 bytes make
    // 524288.
    for (std::size_t i = 0; i < read.size(); ++i) mismatches += read[i] != expected[i];
    total += read.size();
  }
  debugPrint("\n");
  if (mismatches > 0) throw ZunError("RAID Data Corrupted", CorruptionText(mismatches, total), "");
}

ZUN_REGISTER_PERSISTENT(FaultToleranceTest);
