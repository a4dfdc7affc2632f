/*
 * Runs RaidScsiTest through its public Run call against drives held in memory, and judges it by
 * the result XML, the accesses each drive logged and the bytes left in its image. A Controller
 * fixture owns a LACI device and its drives, addTest attaches a test to that device, and run turns
 * an attribute string into a command and the answer into an Outcome. The cases cover the entry's
 * flags, the choice of drive, refused ranges, the access pattern, a medium error and cloning.
 */
#include "tc/storage/tests/arrays/raidscsitest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

// One logged call of AccessDevice, with the arguments as they arrived; mode 0 reads from the drive
// and mode 1 writes to it.
struct Access {
  std::int32_t mode;
  std::uint64_t block;
  std::uint16_t count;
};

// A physical drive whose blocks live in memory; an access past its end, or at a block given as bad,
// fails as the drive would.
class MemoryDrive : public ScsiDisk {
 public:
  MemoryDrive(LaciDevice* controller, std::uint8_t bus, std::uint64_t blocks, std::uint32_t blockSize = 512)
      : ScsiDisk("drive" + std::to_string(bus), controller, bus, 0, 0, nullptr, false), blocks(blocks),
        blockSize(blockSize), image(blocks * blockSize) {
    // The i / 512 term makes neighbouring blocks differ. Without it they would all be equal, as
    // 512 * 7 is a multiple of 256. Block n starts with the byte n mod 256, so data restored to a
    // neighbouring block shows up when images are compared.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  }
  std::uint64_t QueryBlockCount() override { return blocks; }
  std::uint32_t GetBlockSize() override { return blockSize; }
  std::int32_t GetMaxBlocksPerAccess() override { return 128; }
  std::uint16_t AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                             std::uint8_t* buffer) override {
    HardErrorCount = SoftErrorCount = 0;
    // Logged before the checks, so a failing access is in the list too and an empty list proves
    // that the drive was not touched.
    accesses.push_back({mode, block, count});
    // The default badBlock, UINT64_MAX, lies beyond every block of these drives and so matches no
    // access that fits. An access of 64 blocks at 256 covers 256 to 319 and fails when badBlock is
    // 300.
    if (block + count > blocks || (badBlock >= block && badBlock < block + count)) {
      ++HardErrorCount;
      throw ZunError("Medium error", "LBA " + std::to_string(block + count > blocks ? block : badBlock), "");
    }
    std::uint8_t* at = image.data() + block * blockSize;
    if (mode == 0) std::copy(at, at + count * blockSize, buffer);
    if (mode == 1) std::copy(buffer, buffer + count * blockSize, at);
    return count;
  }
  std::int32_t GetHardErrorCount() override { return HardErrorCount; }
  std::int32_t GetSoftErrorCount() override { return SoftErrorCount; }

  std::uint64_t blocks;
  std::uint32_t blockSize;
  std::vector<std::uint8_t> image;
  std::vector<Access> accesses;
  std::uint64_t badBlock = UINT64_MAX;
};

// Members are destroyed in reverse order, so the drives go before the device they were added to.
// Each drive sits behind its own unique_ptr, which keeps the references returned by add valid when
// the vector grows.
struct Controller {
  lacitest::LaciPort port;
  std::unique_ptr<LaciDevice> device =
      std::make_unique<LaciDevice>(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  std::vector<std::unique_ptr<MemoryDrive>> drives;
  MemoryDrive& add(std::uint8_t bus, std::uint64_t blocks) {
    drives.push_back(std::make_unique<MemoryDrive>(device.get(), bus, blocks));
    device->AddPhysicalDrive(drives.back().get());
    return *drives.back();
  }
};

struct Outcome : storagetest::RunOutcome {
  std::string output;
};

// Attributes are pasted into the command as they stand, so values need their own quotes. With
// retries at 0 the logged accesses are those of one attempt. Caption and text stay empty when the
// result has no error element.
Outcome run(RaidScsiTest* test, const std::string& attributes = "") {
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  XmlObject result(test->Run(command));
  Outcome r;
  r.state = result.getAttribute("currentState");
  if (const XmlObject* error = result.selectNode("error")) {
    r.caption = error->getAttribute("caption");
    r.text = error->getText();
  }
  if (const XmlObject* output = result.selectNode("output")) r.output = output->getText();
  return r;
}

RaidScsiTest* addTest(Controller& c, std::uint8_t bus = RaidScsiTest::anyBus) {
  auto* test = new RaidScsiTest("RaidScsiTest", c.device.get(), bus);
  c.device->AddTest(test);
  return test;
}

TEST(RaidScsiTest, ItsEntryIsADestructiveControllerTestNamingItsBus) {
  Controller c;
  const struct {
    std::uint8_t bus;
    const char* caption;
  } cases[] = {{RaidScsiTest::anyBus, "SCSI RWRC Test"}, {1, "SCSI RWRC Test - Bus 1"}};
  for (const auto& k : cases) {
    RaidScsiTest* test = addTest(c, k.bus);
    XmlObject entry(test->ToXml());
    EXPECT_EQ(entry.getAttribute("caption"), k.caption);
    EXPECT_EQ(entry.getAttribute("description"), "Exercises the SCSI subsystem of a RAID controller");
    EXPECT_EQ(entry.getAttribute("destructive"), "1");
    // Comparing against "1" accepts both a flag written as something else and one left out of the
    // entry.
    for (const char* flag : {"quick", "complete", "fieldTest"}) EXPECT_NE(entry.getAttribute(flag), "1") << flag;
  }
}

TEST(RaidScsiTest, TheDefaultRunRewritesRandomBlocksOfTheFirstDriveAndLeavesThemAsTheyWere) {
  Controller c;
  // The first drive added is on the higher bus, which shows that list order decides and not the
  // bus number.
  MemoryDrive& first = c.add(2, 4096);
  MemoryDrive& second = c.add(1, 4096);
  const std::vector<std::uint8_t> before = first.image;
  RaidScsiTest* test = addTest(c);
  // The command gives neither order nor mode, so the constructor's RANDOM and RWRC apply. 640
  // blocks at the default 64 per access make ten steps.
  const Outcome r = run(test, "blockCount='640'");
  EXPECT_EQ(r.state, "passed") << r.caption << r.text;
  EXPECT_EQ(test->GetChosenDrive(), &first);
  EXPECT_TRUE(second.accesses.empty());
  EXPECT_EQ(first.image, before);
  // Ten steps of save, write, read back and restore, each inside blocks 0 to 4096 - 64.
  ASSERT_EQ(first.accesses.size(), 40u);
  std::size_t writes = 0;
  for (const Access& a : first.accesses) {
    EXPECT_GT(a.count, 0);
    EXPECT_LE(a.block + a.count, 4096u - 64u);
    // Each step writes twice, once the test data and once the saved data, so ten steps give 20
    // writes among the 40 accesses.
    writes += a.mode == 1;
  }
  EXPECT_EQ(writes, 20u);
  EXPECT_EQ(test->BlockSize, 512u);
  EXPECT_EQ(test->EndBlock, 4096u - 64u);
}

TEST(RaidScsiTest, ABusTakesItsFirstDriveAndAChosenDriveStays) {
  Controller c;
  c.add(0, 1024);
  MemoryDrive& onBus1 = c.add(1, 1024);
  // The drive on bus 0 comes first in the list and must be passed over for the one on bus 1.
  RaidScsiTest* test = addTest(c, 1);
  EXPECT_EQ(run(test, "AccessMode='READ' blockCount='64'").state, "passed");
  EXPECT_EQ(test->GetChosenDrive(), &onBus1);
  // The list changes; the drive chosen stays.
  c.add(1, 1024);
  EXPECT_EQ(run(test, "AccessMode='READ' blockCount='64'").state, "passed");
  EXPECT_EQ(test->GetChosenDrive(), &onBus1);

  // A bus without a drive and a controller without drives end alike, as chooseDrive leaves the
  // pointer null in both.
  Controller none;
  none.add(0, 1024);
  const Outcome missing = run(addTest(none, 3));
  EXPECT_EQ(missing.state, "failed");
  EXPECT_EQ(missing.caption, "Disk Drive Not Found");
  Controller empty;
  EXPECT_EQ(run(addTest(empty)).caption, "Disk Drive Not Found");
}

TEST(RaidScsiTest, ARangeTheDriveCannotHoldIsRefusedBeforeAnyAccess) {
  // The two rows past 32 bits use 4294968296, which is 2^32 + 1000, and 4294967396, which is 2^32
  // + 100. Cut to 32 bits they would become 1000 and 100, both valid on this drive, and the run
  // would start on the wrong blocks.
  const struct {
    const char* what;
    std::uint64_t blocks;
    const char* attributes;
    const char* text;
    // Rows name a caption only where the refusal comes from the parameter's range and not from
    // prepareRange.
    const char* caption = "Invalid parameter list";
  } cases[] = {
      {"a drive under 64 blocks", 63, "", "fewer than 64"},
      // The parameter's own range refuses it first.
      {"no blocks per access", 4096, "BlocksPerAccess='0'", "You entered 0", "Parameter outside acceptable range"},
      {"more per access than the drive takes", 4096, "BlocksPerAccess='129'", "BlocksPerAccess(129)"},
      {"an end past the drive", 4096, "EndBlock='5000'", "EndBlock(5000)"},
      {"a start past the end", 4096, "StartBlock='3000' EndBlock='2000'", "StartBlock(3000)"},
      // A sign the number's reader would drop is refused with the parameter's name.
      {"a negative start", 4096, "StartBlock='-1'", "Parameter StartBlock: You entered -1", "Parameter outside acceptable range"},
      {"a sequential count past the drive", 4096, "AccessOrder='SEQUENTIAL' StartBlock='4000' blockCount='200'",
       "BlockCount(200)"},
      {"an empty range", 4096, "StartBlock='100' EndBlock='100'", "BlockCount(0)"},
      {"an empty range with a count", 4096, "StartBlock='100' EndBlock='100' blockCount='640'",
       "StartBlock(100) was not less than EndBlock(100)"},
      {"an empty butterfly range", 4096, "AccessOrder='BUTTERFLY' StartBlock='100' EndBlock='100' blockCount='640'",
       "StartBlock(100) was not less than EndBlock(100)"},
      // Past 32 bits the number is kept whole, not wrapped onto blocks of the drive.
      {"an end past 32 bits", 4096, "EndBlock='4294968296'", "EndBlock(4294968296)"},
      {"a start past 32 bits", 4096, "StartBlock='4294967396' EndBlock='1000'", "StartBlock(4294967396)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A new controller and drive for each row keep one row's log and chosen drive out of the next.
    Controller c;
    MemoryDrive& drive = c.add(0, k.blocks);
    const Outcome r = run(addTest(c), k.attributes);
    EXPECT_EQ(r.state, "failed");
    EXPECT_EQ(r.caption, k.caption);
    EXPECT_NE(r.text.find(k.text), std::string::npos) << r.text;
    EXPECT_TRUE(drive.accesses.empty());
  }
}

TEST(RaidScsiTest, TheCommandSetsTheRangeAndAMediumErrorFailsNamingItsBlock) {
  Controller c;
  MemoryDrive& drive = c.add(0, 4096);
  RaidScsiTest* test = addTest(c);
  const Outcome sequential =
      run(test, "AccessOrder='SEQUENTIAL' AccessMode='READ' StartBlock='128' EndBlock='1152' BlocksPerAccess='128'");
  EXPECT_EQ(sequential.state, "passed") << sequential.text;
  // EndBlock without a count: the count is the range.
  EXPECT_EQ(test->BlockCount, 1024u);
  // 1024 blocks at 128 per access are eight reads, starting at 128, 256 and so on up to 1024.
  ASSERT_EQ(drive.accesses.size(), 8u);
  EXPECT_EQ(drive.accesses.front().block, 128u);
  EXPECT_EQ(drive.accesses.back().block, 128u + 7 * 128u);
  EXPECT_NE(sequential.output.find("Block: 128-1152 (1024) @ 128"), std::string::npos) << sequential.output;

  drive.accesses.clear();
  // The next run is back at 64 blocks per access, so its fifth step, blocks 256 to 319, meets
  // block 300. The save read fails there before anything is written, and the four steps before it
  // have restored their blocks, so the image must be unchanged.
  drive.badBlock = 300;
  const std::vector<std::uint8_t> before = drive.image;
  const Outcome failed = run(test, "AccessOrder='SEQUENTIAL' AccessMode='RWRC' StartBlock='0' blockCount='640'");
  EXPECT_EQ(failed.state, "failed");
  EXPECT_NE(failed.text.find("LBA 300"), std::string::npos) << failed.caption << failed.text;
  EXPECT_EQ(drive.image, before);
}

TEST(RaidScsiTest, TheChosenDriveComesBackWithTheTestsState) {
  Controller c;
  MemoryDrive& drive = c.add(1, 1024);
  RaidScsiTest* test = addTest(c, 1);
  // A run must come first, since it is what chooses the drive the copy is checked for.
  ASSERT_EQ(run(test, "AccessMode='READ' blockCount='64'").state, "passed");
  // Clone returns a new object, which the unique_ptr owns; the copy points at the same drive and
  // controller as the original.
  std::unique_ptr<RaidScsiTest> copy(static_cast<RaidScsiTest*>(test->Clone()));
  EXPECT_EQ(copy->GetChosenDrive(), &drive);
  EXPECT_EQ(copy->GetController(), c.device.get());
  EXPECT_EQ(copy->GetCaption(), "SCSI RWRC Test - Bus 1");
}

}  // namespace
