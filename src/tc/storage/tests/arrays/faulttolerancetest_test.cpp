// The fault tolerance test on the default machine's LACI controller and its three unassigned drives:
// the temporary volume passes at RAID 1 and RAID 5 and is gone afterwards, with background activity
// running again; the firmware's faults fail it with their errors; a drive that joined a volume or came
// into use since identification is refused before anything is written; a cancel cleans up, and the
// next identification or run takes back the volume a killed host left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "tc/storage/tests/arrays/faulttolerancetest.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace vm::detail {
void resetHardwareSummaryLibraryForTests(const std::string& fileName);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FaultTolerancePattern, EachWordIsTheSeedsNextValueAndTheSameSeedGivesTheSameBytes) {
  const Bytes a = FaultToleranceTest::MakePatternBuffer(64, 2, 512);
  ASSERT_EQ(a.size(), 1024u);
  EXPECT_EQ(FaultToleranceTest::MakePatternBuffer(64, 2, 512), a);
  EXPECT_NE(FaultToleranceTest::MakePatternBuffer(128, 2, 512), a);
  cRandomNumber generator(64);
  for (std::size_t at = 0; at < a.size(); at += 8) {
    const std::uint32_t low = generator.NextInRange(0xFFFFFFFFu);
    ASSERT_EQ(platform::readLe32(&a[at]), low) << at;
    ASSERT_EQ(platform::readLe32(&a[at + 4]), 0u) << at;
  }
}

TEST(FaultTolerancePattern, TheCorruptionTextGivesTheCountsAndTheRate) {
  const struct {
    std::uint64_t mismatches, total;
    const char* text;
  } cases[] = {
      {32768, 327680, "Mismatched Bytes:32768 Total Bytes:327680 Error Rate:10.00%"},
      {1, 327680, "Mismatched Bytes:1 Total Bytes:327680 Error Rate:0.00%"},
      // Past 32 bits the counts stay whole.
      {5000000000ull, 10000000000ull, "Mismatched Bytes:5000000000 Total Bytes:10000000000 Error Rate:50.00%"},
  };
  for (const auto& c : cases) EXPECT_EQ(FaultToleranceTest::CorruptionText(c.mismatches, c.total), c.text);
}

// The default machine's LACI controller identified as the storage component finds it, on a copy of the
// machine's storage that a case may change.
struct LaciMachine {
  storagetest::BuiltDefaultMachine machine;
  std::shared_ptr<platform::MachineStorage> tree =
      std::make_shared<platform::MachineStorage>(*platform::machineStorage());
  std::vector<std::unique_ptr<Device>> devices;
  LaciDevice* controller = nullptr;

  void install() { platform::setMachineStorage(tree); }
  platform::StorageLaci& laci() { return tree->laci.at(7); }
  platform::StorageTarget& drive(std::uint8_t bus, std::uint8_t target) {
    for (platform::StorageTarget& t : tree->targets)
      if (t.port == 7 && t.arrayMember && t.bus == bus && t.target == target) return t;
    throw std::runtime_error("no drive");
  }
  void identify() {
    install();
    platform::setEnvironmentVariable("OSTRELUTILSDIR", OSTREL_BIN_DIR);
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
    LaciDevice::IdentifyPhysical(
        [this](Device* device) {
          devices.emplace_back(device);
          if (auto* laci = dynamic_cast<LaciDevice*>(device); laci && !controller) controller = laci;
          return true;
        },
        nullptr);
    ASSERT_NE(controller, nullptr);
  }
  // The controller found afresh, as the next job's identification finds it.
  void reidentify() {
    while (!devices.empty()) devices.pop_back();
    controller = nullptr;
    identify();
  }
  ~LaciMachine() {
    while (!devices.empty()) devices.pop_back();
  }
  std::uint8_t unitsNow() {
    controller->IdentifyController(controller->IdControllerData());
    return controller->GetIdController()[laci::configLogicalDrive];
  }
  std::string recoveryState() {
    std::string content;
    platform::readMachineState(machine.write.path, "laci-recovery", content);
    return content;
  }
  Bytes blocksOf(ScsiDevice* drive, std::uint64_t from, std::uint16_t count) {
    auto* blocks = dynamic_cast<BlockDevice*>(drive);
    EXPECT_NE(blocks, nullptr);
    Bytes data(static_cast<std::size_t>(count) * 512);
    std::int32_t mode = 0;
    if (blocks) blocks->AccessDevice(mode, from, count, data.data());
    return data;
  }
};

// Looks at the volume and its members' media right after the pattern is written.
class PeekingTest : public FaultToleranceTest {
 public:
  using FaultToleranceTest::FaultToleranceTest;
  LaciMachine* machine = nullptr;
  bool raid5 = false, cancelInPattern = false, cancelInWait = false;
  std::uint64_t chunks = 0, wrongChunks = 0, rows = 0, rowsNotZero = 0;

 protected:
  void WriteTestPattern(LogicalVolume& volume) override {
    if (cancelInPattern) Cancel();
    FaultToleranceTest::WriteTestPattern(volume);
    for (std::uint64_t s = 0; s + chunkBlocks <= volume.GetBlockCount(); s += chunkBlocks) {
      Bytes read(chunkBlocks * 512);
      std::int32_t mode = 0;
      std::uint64_t at = s;
      std::uint16_t count = chunkBlocks;
      volume.AccessDevice(mode, at, count, read.data());
      ++chunks;
      wrongChunks += read != MakePatternBuffer(static_cast<std::int64_t>(s), chunkBlocks, 512);
    }
    if (!raid5) return;
    // Every block row of the members, from their media: data and parity XOR to zero.
    std::list<ScsiDevice*> members = machine->controller->GetUnassignedDrives();
    members.resize(3);
    const std::uint64_t memberBlocks = volume.GetBlockCount() / 2;
    for (std::uint64_t b = 0; b < memberBlocks; b += chunkBlocks) {
      Bytes sum(chunkBlocks * 512, 0);
      for (ScsiDevice* member : members) {
        const Bytes part = machine->blocksOf(member, b, chunkBlocks);
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] ^= part[i];
      }
      for (std::size_t row = 0; row < chunkBlocks; ++row, ++rows)
        rowsNotZero += std::any_of(sum.begin() + row * 512, sum.begin() + row * 512 + 512, [](std::uint8_t x) { return x; });
    }
  }
  void Sleep(std::uint32_t milliseconds) override {
    if (cancelInWait) Cancel();
    FaultToleranceTest::Sleep(milliseconds);
  }
};

TEST(FaultToleranceOnTheController, RunsOnAFastClock) { storagetest::runOnFastClock("FaultToleranceChild.DISABLED_Runs"); }

TEST(FaultToleranceChild, DISABLED_Runs) {
  ASSERT_LT(platform::timeScale(), 1.0);
  const struct {
    const char* what;
    const char* attributes;
    bool unnoticed, fails, cancelInPattern, cancelInWait;
    const char* state;
    const char* caption;
    const char* text;  // the start of the error's text
  } cases[] = {
      {"RAID 1", "VolumeSize='1'", false, false, false, false, "passed", "", ""},
      {"RAID 5", "FaultTolerance='RAID5' VolumeSize='1'", false, false, false, false, "passed", "", ""},
      {"lower case is RAID 1", "FaultTolerance='raid5' VolumeSize='1'", false, false, false, false, "passed", "", ""},
      {"direct writes unnoticed", "VolumeSize='1'", true, false, false, false, "failed", "RAID Data Corrupted",
       "Mismatched Bytes:"},
      {"a rebuild that fails", "FaultTolerance='RAID5' VolumeSize='1'", false, true, false, false, "failed",
       "RAID Recovery Failure", "Volume Status: Failed"},
      {"canceled while the pattern is written", "VolumeSize='1'", false, false, true, false, "canceled", "", ""},
      {"canceled while it waits", "VolumeSize='1'", false, false, false, true, "canceled", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaciMachine m;
    m.laci().directWritesUnnoticed = c.unnoticed;
    m.laci().rebuildFails = c.fails;
    m.identify();
    if (!m.controller) continue;
    const std::uint8_t units = m.unitsNow();
    PeekingTest test("FaultToleranceTest", m.controller);
    test.machine = &m;
    test.raid5 = std::string(c.attributes).find("'RAID5'") != std::string::npos;
    test.cancelInPattern = c.cancelInPattern;
    test.cancelInWait = c.cancelInWait;
    const storagetest::RunOutcome o = storagetest::runOnce(test, std::string("<runTest retries='0' ") + c.attributes + "/>");
    EXPECT_EQ(o.state, c.state) << o.caption << ": " << o.text;
    EXPECT_EQ(o.caption, c.caption);
    EXPECT_EQ(o.text.substr(0, std::string(c.text).size()), c.text) << o.text;
    if (std::string(c.caption) == "RAID Data Corrupted") {
      EXPECT_NE(o.text.find(" Total Bytes:524288 "), std::string::npos) << o.text;
    }
    // The volume is gone and background activity runs again, whatever the outcome.
    EXPECT_EQ(m.unitsNow(), units);
    EXPECT_EQ(m.recoveryState().find("paused-7 1"), std::string::npos) << m.recoveryState();
    if (c.cancelInPattern) continue;
    // 1 MB: 1024 blocks, 16 chunks, each its start's pattern once written.
    EXPECT_EQ(test.chunks, 16u);
    EXPECT_EQ(test.wrongChunks, 0u);
    if (test.raid5) {
      EXPECT_EQ(test.rows, 512u);
      EXPECT_EQ(test.rowsNotZero, 0u);
    }
  }
  // A second run's drives hold what the first one wrote, there the garbage its wait did not see rebuilt:
  // the RAID 5 volume made over them recovers all the same.
  LaciMachine m;
  m.laci().rebuildSeconds = 3600;
  m.identify();
  if (!m.controller) return;
  for (const char* attributes : {"VolumeSize='1' Timeout='1'", "FaultTolerance='RAID5' VolumeSize='1' Timeout='1'"}) {
    SCOPED_TRACE(std::string("then ") + attributes);
    PeekingTest test("FaultToleranceTest", m.controller);
    test.machine = &m;
    test.raid5 = std::string(attributes).find("'RAID5'") != std::string::npos;
    const storagetest::RunOutcome o = storagetest::runOnce(test, std::string("<runTest retries='0' ") + attributes + "/>");
    EXPECT_EQ(o.state, "passed") << o.caption << ": " << o.text;
  }
}

TEST(FaultToleranceOnTheController, AMemberOfWholeMultiplesOf2To32BlocksIsDamagedAndRebuilt) {
  storagetest::runOnFastClock("FaultToleranceChild.DISABLED_LargeMembers");
}

// The damaged member's count taken as 32 bits is 0 for these drives: they were refused as having no
// blocks, though any 32-bit block lies on them. Each garbage write is a unit of progress: the member
// takes its 2000 random writes and its first 1024 blocks, as the default machine's does.
TEST(FaultToleranceChild, DISABLED_LargeMembers) {
  ASSERT_LT(platform::timeScale(), 1.0);
  std::uint32_t progress = 0;
  for (const std::uint64_t blocks : {0ull, 0x100000000ull, 0x200000000ull, 0x100000064ull}) {
    SCOPED_TRACE(blocks);
    LaciMachine m;
    if (blocks) m.drive(1, 1).blocks = blocks;
    m.identify();
    if (!m.controller) continue;
    FaultToleranceTest test("FaultToleranceTest", m.controller);
    const storagetest::RunOutcome o = storagetest::runOnce(test, "<runTest retries='0' VolumeSize='1'/>");
    EXPECT_EQ(o.state, "passed") << o.caption << ": " << o.text;
    if (!blocks) progress = test.GetProgress();
    EXPECT_EQ(test.GetProgress(), progress);
  }
}

// Ends the run where a killed host would: past what the run catches, so its volume stays.
class KilledTest : public FaultToleranceTest {
 public:
  using FaultToleranceTest::FaultToleranceTest;
  struct Killed {};
  bool inWait = false;

 protected:
  void WriteTestPattern(LogicalVolume& volume) override {
    FaultToleranceTest::WriteTestPattern(volume);
    if (inWait) return;
    GetController()->PauseBackgroundActivity();
    throw Killed{};
  }
  void Sleep(std::uint32_t milliseconds) override {
    if (inWait) throw Killed{};
    FaultToleranceTest::Sleep(milliseconds);
  }
};

TEST(FaultToleranceOnTheController, TheVolumeOfAKilledHostIsTakenBackByTheNextRun) {
  storagetest::runOnFastClock("FaultToleranceChild.DISABLED_AfterAKilledHost");
}

// The temporary volume a killed host left held its drives: every later run failed with Drive in use.
// The next run deletes it and resumes background activity first; a volume made at its unit since, over
// other drives, is not the run's and stays.
TEST(FaultToleranceChild, DISABLED_AfterAKilledHost) {
  ASSERT_LT(platform::timeScale(), 1.0);
  const struct {
    const char* what;
    bool inWait, replaced, reidentified;
    const char* state;
    const char* caption;
    bool held = false;
  } cases[] = {
      {"killed with background activity paused", false, false, false, "passed", ""},
      {"killed while it waits for the rebuild", true, false, false, "passed", ""},
      {"its unit holds another volume now", false, true, false, "failed", "Drive in use"},
      // The identification takes the volume back: its drives are unassigned again, so the test is
      // offered and finds them free.
      {"killed with background activity paused, then identified again", false, false, true, "passed", ""},
      {"killed while it waits for the rebuild, then identified again", true, false, true, "passed", ""},
      {"its unit holds another volume now, then identified again", false, true, true, "failed",
       "Not enough unassigned drives"},
      // A run that holds the controller is alive: its volume stays through an identification beside it.
      {"identified again while a run holds the controller", false, false, true, "passed", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaciMachine m;
    m.identify();
    if (!m.controller) continue;
    const std::uint8_t units = m.unitsNow();
    KilledTest killed("FaultToleranceTest", m.controller);
    killed.inWait = c.inWait;
    XmlObject command("<runTest retries='0' VolumeSize='1'/>");
    const auto notes = [&m] {
      std::size_t count = 0;
      for (const auto& entry : std::filesystem::directory_iterator(m.machine.write.path))
        count += entry.path().filename().string().rfind("diskbench.faulttolerance.", 0) == 0;
      return count;
    };
    EXPECT_THROW(killed.DoRun(command), KilledTest::Killed);
    ASSERT_EQ(m.unitsNow(), units + 1);
    EXPECT_EQ(notes(), 1u);
    std::unique_ptr<LogicalVolume> other;
    if (c.replaced) {
      std::uint8_t empty[512] = {};
      m.controller->SetConfiguration(empty, units);
      std::list<ScsiDevice*> drives = m.controller->GetUnassignedDrives();
      drives.pop_front();
      other.reset(m.controller->ConfigureVolume(1, 1, drives));
      ASSERT_EQ(other->GetVolumeNumber(), units);
    }
    const std::size_t unassigned = m.controller->GetUnassignedDrives().size();
    if (c.held) {
      DeviceHold hold;
      ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(hold, m.controller));
      m.reidentify();
      EXPECT_EQ(m.unitsNow(), units + 1);
      EXPECT_EQ(notes(), 1u);
    }
    if (c.reidentified) {
      other.reset();
      m.reidentify();
      EXPECT_EQ(m.unitsNow(), c.replaced ? units + 1 : units);
      EXPECT_EQ(m.controller->GetUnassignedDrives().size(), c.replaced ? unassigned - 2 : unassigned);
      EXPECT_EQ(m.recoveryState().find("paused-7 1"), std::string::npos) << m.recoveryState();
      EXPECT_EQ(notes(), 0u);
    }
    FaultToleranceTest next("FaultToleranceTest", m.controller);
    const storagetest::RunOutcome o = storagetest::runOnce(next, "<runTest retries='0' VolumeSize='1'/>");
    EXPECT_EQ(o.state, c.state) << o.caption << ": " << o.text;
    EXPECT_EQ(o.caption, c.caption) << o.text;
    EXPECT_EQ(m.unitsNow(), c.replaced ? units + 1 : units);
    EXPECT_EQ(m.recoveryState().find("paused-7 1"), std::string::npos) << m.recoveryState();
    // The note of the volume goes with it.
    EXPECT_EQ(notes(), 0u);
    if (other) m.controller->DeleteVolume(other.get());
    if (c.replaced && c.reidentified) {
      std::uint8_t empty[512] = {};
      m.controller->SetConfiguration(empty, units);
    }
  }
}

TEST(FaultToleranceOnTheController, RefusalsComeBeforeAnyWrite) { storagetest::runOnFastClock("FaultToleranceChild.DISABLED_Refusals"); }

// Drives that changed since identification: refused, their blocks as they were.
TEST(FaultToleranceChild, DISABLED_Refusals) {
  ASSERT_LT(platform::timeScale(), 1.0);
  const struct {
    const char* what;
    const char* attributes;
    int change;  // 0 a volume on the first two drives, 1 the first drive held by the system, 2 the third gone
    const char* caption;
  } cases[] = {
      {"a drive joined a volume", "", 0, "Drive in use"},
      {"a drive came into use", "", 1, "Device in use"},
      {"two drives for RAID 5", "FaultTolerance='RAID5'", 2, "Not enough unassigned drives"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaciMachine m;
    if (c.change == 2)
      m.tree->targets.erase(std::find_if(m.tree->targets.begin(), m.tree->targets.end(), [](const platform::StorageTarget& t) {
        return t.port == 7 && t.arrayMember && t.bus == 1 && t.target == 3;
      }));
    m.identify();
    if (!m.controller) continue;
    std::list<ScsiDevice*> drives = m.controller->GetUnassignedDrives();
    ASSERT_EQ(drives.size(), c.change == 2 ? 2u : 3u);
    FaultToleranceTest test("FaultToleranceTest", m.controller);
    // The catalog offers RAID 5 only with three drives.
    XmlObject entry(test.ToXml());
    const XmlObject* level = entry.selectNode("parameter", "@name='FaultTolerance'");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getAttribute("defaultValue"), c.change == 2 ? "RAID1" : "RAID5");
    EXPECT_EQ(level->findChildren("TextItem").size(), c.change == 2 ? 1u : 2u);
    std::unique_ptr<LogicalVolume> other;
    if (c.change == 0) {
      std::list<ScsiDevice*> pair(drives.begin(), std::next(drives.begin(), 2));
      other.reset(m.controller->ConfigureVolume(1, 1, pair));
    }
    if (c.change == 1) {
      m.drive(1, 1).inUse = true;
      m.install();
    }
    std::vector<Bytes> before;
    for (ScsiDevice* drive : drives) before.push_back(m.blocksOf(drive, 0, 1024));
    const storagetest::RunOutcome o = storagetest::runOnce(test, std::string("<runTest retries='0' ") + c.attributes + "/>");
    EXPECT_EQ(o.state, "failed");
    EXPECT_EQ(o.caption, c.caption) << o.text;
    std::size_t i = 0;
    for (ScsiDevice* drive : drives) EXPECT_EQ(m.blocksOf(drive, 0, 1024), before[i++]) << drive->GetName();
    // The default size: 31,250 blocks, six passes' worth and the fixed steps.
    if (c.change == 2) {
      EXPECT_EQ(test.GetTotalProgress(), 236524u);
    }
    if (other) m.controller->DeleteVolume(other.get());
  }
}

}  // namespace
