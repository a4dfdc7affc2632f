#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dmidecode.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "testsupport.h"

namespace {

using namespace platform;
using namespace platform::sim;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t stripe = 2;
constexpr std::uint64_t memberBlocks = 12;

// Port 7: members at 0:0, 0:1 and 0:2 (the third one's media starts with a stamp), one volume over
// them at the given level, and the operating system's disk of it.
struct ArrayFixture {
  testsupport::TempWriteDir write;
  std::shared_ptr<MachineStorage> tree = std::make_shared<MachineStorage>();
  std::shared_ptr<StorageArrayVolume> volume = std::make_shared<StorageArrayVolume>();

  explicit ArrayFixture(std::uint8_t level, std::size_t members = 3) {
    volume->port = 7;
    volume->level = level;
    volume->stripeBlocks = stripe;
    StorageLaci laci;
    for (std::size_t i = 0; i < members; ++i) {
      StorageTarget t;
      t.port = 7;
      t.target = static_cast<std::uint8_t>(i);
      t.blocks = memberBlocks;
      t.arrayMember = true;
      t.inquiry = Bytes(36, 0);
      t.inquiry[4] = 31;
      tree->targets.push_back(t);
      volume->members.emplace_back(0, static_cast<std::uint8_t>(i));
    }
    laci.volumes.push_back(volume);
    tree->laci[7] = laci;
    StorageTarget disk;
    disk.port = 7;
    disk.target = 64;
    disk.driveNumber = 9;
    const std::uint64_t n = members;
    disk.blocks = level == 0 ? memberBlocks * n : level == 1 ? memberBlocks * n / 2 : memberBlocks * (n - 1);
    disk.arrayVolume = volume;
    tree->targets.push_back(disk);
    setMachineStorage(tree);
  }
  ~ArrayFixture() { setMachineStorage(nullptr); }
  const StorageTarget& member(std::size_t i) { return tree->targets[i]; }
  const StorageTarget& disk() { return tree->targets.back(); }
  void fail(std::size_t i) {
    tree->targets[i].failed = true;
    setMachineStorage(tree);
  }
  Bytes memberBlock(std::size_t i, std::uint64_t lba) {
    Bytes b(512);
    EXPECT_TRUE(readStoreBlocks(member(i), lba, 1, b.data()));
    return b;
  }
};

Bytes pattern(std::uint64_t blocks, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(static_cast<std::size_t>(blocks * 512));
  for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
  return b;
}

Bytes volumeBlock(const Bytes& data, std::uint64_t lba) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(lba * 512), data.begin() + static_cast<std::ptrdiff_t>(lba * 512 + 512));
}

// RAID 5 over three members, two-block stripe units: where each volume block lies, by row.
TEST(RaidVolume, Raid5RowsHoldTheirDataInOrderAndTheXorOfItAsParity) {
  ArrayFixture f(5);
  const Bytes data = pattern(f.disk().blocks, 5);
  ASSERT_TRUE(writeStoreBlocks(f.disk(), 0, f.disk().blocks, data.data()));
  struct Row {
    std::size_t firstData, secondData, parity;
  } rows[] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {0, 1, 2}};
  for (std::uint64_t row = 0; row < 4; ++row) {
    for (std::uint64_t block = 0; block < stripe; ++block) {
      const std::uint64_t at = row * stripe + block;  // on each member
      const std::uint64_t first = row * 2 * stripe + block, second = first + stripe;  // volume blocks
      EXPECT_EQ(f.memberBlock(rows[row].firstData, at), volumeBlock(data, first)) << row;
      EXPECT_EQ(f.memberBlock(rows[row].secondData, at), volumeBlock(data, second)) << row;
      Bytes parity = volumeBlock(data, first);
      const Bytes other = volumeBlock(data, second);
      for (std::size_t i = 0; i < parity.size(); ++i) parity[i] ^= other[i];
      EXPECT_EQ(f.memberBlock(rows[row].parity, at), parity) << row;
    }
  }
  Bytes back(data.size());
  ASSERT_TRUE(readStoreBlocks(f.disk(), 0, f.disk().blocks, back.data()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(volumeStatus(*f.tree, *f.volume), 0);
}

// A write through the volume's disk reaches each member too, so all of them are its units; a member
// reached through the controller's port is only itself, and a name that opens nothing has none.
TEST(RaidVolume, AWriteToTheVolumeReachesItsUnitAndEveryMember) {
  ArrayFixture array(5);
  EXPECT_EQ(storageWrittenUnits("\\\\.\\PHYSICALDRIVE9"),
            (std::vector<std::string>{"7-0-64-0", "7-0-0-0", "7-0-1-0", "7-0-2-0"}));
  const StorageAddress second{0, 1, 0};
  EXPECT_EQ(storageWrittenUnits("\\\\.\\SCSI7:", &second), (std::vector<std::string>{"7-0-1-0"}));
  EXPECT_TRUE(storageWrittenUnits("\\\\.\\PHYSICALDRIVE3").empty());
}

TEST(RaidVolume, AFailedMemberLeavesTheSameBytesOrFailsTheVolume) {
  struct Case {
    std::uint8_t level;
    std::size_t members, failed;
    std::uint8_t status;
    bool readable;
  } cases[] = {{5, 3, 0, 3, true}, {5, 3, 2, 3, true}, {1, 2, 1, 3, true}, {1, 4, 0, 3, true}, {0, 3, 1, 1, false}};
  for (const Case& c : cases) {
    ArrayFixture f(c.level, c.members);
    const Bytes data = pattern(f.disk().blocks, c.level);
    ASSERT_TRUE(writeStoreBlocks(f.disk(), 0, f.disk().blocks, data.data()));
    f.fail(c.failed);
    std::vector<std::size_t> failed;
    EXPECT_EQ(volumeStatus(*f.tree, *f.volume, &failed), c.status) << int(c.level);
    EXPECT_EQ(failed, std::vector<std::size_t>{c.failed});
    Bytes back(data.size());
    EXPECT_EQ(readStoreBlocks(f.disk(), 0, f.disk().blocks, back.data()), c.readable) << int(c.level);
    if (!c.readable) continue;
    EXPECT_EQ(back, data) << int(c.level);
    // A write while degraded is read back the same, the failed member's part from the others.
    const Bytes more = pattern(3, 99);
    ASSERT_TRUE(writeStoreBlocks(f.disk(), 1, 3, more.data())) << int(c.level);
    Bytes again(more.size());
    ASSERT_TRUE(readStoreBlocks(f.disk(), 1, 3, again.data()));
    EXPECT_EQ(again, more) << int(c.level);
  }
}

// A volume's members are found again after every install: a tree changed in place and installed again,
// and a new tree in a freed one's place, read their own members, never the ones found before.
TEST(RaidVolume, EachInstallFindsTheMembersAgain) {
  Bytes first;
  {
    ArrayFixture f(5);
    first = pattern(f.disk().blocks, 7);
    ASSERT_TRUE(writeStoreBlocks(f.disk(), 0, f.disk().blocks, first.data()));
    Bytes back(first.size());
    ASSERT_TRUE(readStoreBlocks(f.disk(), 0, f.disk().blocks, back.data()));
    // The same drives at other places in the tree.
    std::swap(f.tree->targets[0], f.tree->targets[2]);
    setMachineStorage(f.tree);
    ASSERT_TRUE(readStoreBlocks(f.disk(), 0, f.disk().blocks, back.data()));
    EXPECT_EQ(back, first);
  }
  // A tree like the last, its volume over the members in the other order.
  ArrayFixture f(5);
  std::reverse(f.volume->members.begin(), f.volume->members.end());
  setMachineStorage(f.tree);
  const Bytes second = pattern(f.disk().blocks, 8);
  ASSERT_TRUE(writeStoreBlocks(f.disk(), 0, f.disk().blocks, second.data()));
  // Row 0: the first unit on the volume's first member, drive 0:2.
  EXPECT_EQ(f.memberBlock(2, 0), volumeBlock(second, 0));
  Bytes back(second.size());
  ASSERT_TRUE(readStoreBlocks(f.disk(), 0, f.disk().blocks, back.data()));
  EXPECT_EQ(back, second);
}

TEST(RaidVolume, TwoFailedRaid5MembersFailTheVolumeAndARangePastItIsRefused) {
  ArrayFixture f(5);
  Bytes block(512);
  EXPECT_FALSE(readStoreBlocks(f.disk(), f.disk().blocks, 1, block.data()));
  EXPECT_FALSE(readStoreBlocks(f.disk(), f.disk().blocks - 1, 2, block.data()));
  f.fail(0);
  f.fail(1);
  EXPECT_EQ(volumeStatus(*f.tree, *f.volume), 1);
  EXPECT_FALSE(readStoreBlocks(f.disk(), 0, 1, block.data()));
}

// A volume range and the member blocks its layout names, as files held together with cmp: RAID 1's
// range is each member's same range, RAID 5's the data units of its rows (parity on the last member,
// then one member earlier each row); a failed member leaves the volume reading the same bytes.
TEST(RaidVolume, ARangeCmpsEqualToTheMemberBlocksOfItsLayoutDegradedToo) {
  if (!dmidecode::installed("cmp")) GTEST_SKIP() << "cmp is needed";
  const struct {
    std::uint8_t level;
    std::size_t members, failed;
    std::uint64_t lba, count;
  } cases[] = {{1, 2, 0, 3, 7}, {1, 2, 1, 0, 12}, {5, 3, 0, 1, 14}, {5, 3, 2, 5, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "RAID " << int(c.level) << ", member " << c.failed << " failed");
    ArrayFixture f(c.level, c.members);
    const Bytes data = pattern(f.disk().blocks, 7 + c.level);
    ASSERT_TRUE(writeStoreBlocks(f.disk(), 0, f.disk().blocks, data.data()));
    // What the layout puts where, read from the members before one fails.
    std::vector<Bytes> expected;
    if (c.level == 1) {
      for (std::size_t m = 0; m < c.members; ++m) {
        Bytes range;
        for (std::uint64_t b = c.lba; b < c.lba + c.count; ++b) {
          const Bytes block = f.memberBlock(m, b);
          range.insert(range.end(), block.begin(), block.end());
        }
        expected.push_back(range);
      }
    } else {
      const std::uint64_t rowBlocks = stripe * (c.members - 1);
      Bytes range;
      for (std::uint64_t b = c.lba; b < c.lba + c.count; ++b) {
        const std::uint64_t row = b / rowBlocks, unit = b % rowBlocks / stripe;
        const std::size_t parity = c.members - 1 - row % c.members;
        const std::size_t member = unit < parity ? unit : unit + 1;
        const Bytes block = f.memberBlock(member, row * stripe + b % stripe);
        range.insert(range.end(), block.begin(), block.end());
      }
      expected.push_back(range);
    }
    for (bool degraded : {false, true}) {
      if (degraded) f.fail(c.failed);
      Bytes ours(c.count * 512);
      ASSERT_TRUE(readStoreBlocks(f.disk(), c.lba, c.count, ours.data())) << degraded;
      dmidecode::writeBytes(f.write.file("volume"), ours);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string layout = f.write.file("layout" + std::to_string(i));
        dmidecode::writeBytes(layout, expected[i]);
        int status = -1;
        const std::string out = dmidecode::runTool({"cmp", f.write.file("volume"), layout}, &status);
        EXPECT_EQ(status, 0) << (degraded ? "degraded, " : "") << "layout " << i << ": " << out;
      }
    }
  }
}

TEST(RaidVolume, ARebuildingMemberIsInProgressUntilItsTimeHasRun) {
  for (std::uint32_t seconds : {0u, 3600u}) {
    ArrayFixture f(1, 2);
    f.tree->laci[7].rebuildSeconds = seconds;
    f.tree->targets[1].rebuilding = true;
    setMachineStorage(f.tree);
    EXPECT_EQ(volumeStatus(*f.tree, *f.volume), seconds ? 5 : 0) << seconds;
  }
}

// The LACI firmware over the same tree: a request of the channel's layout, answered in place.
struct Request {
  Bytes bytes;
  Request(std::uint8_t code, std::uint32_t length, std::uint8_t unit = 0, std::uint32_t block = 0, std::uint16_t count = 1)
      : bytes(laci::commandSize + length, 0) {
    bytes[laci::commandCode] = code;
    bytes[laci::commandUnit] = unit;
    writeLe16(&bytes[laci::commandBlockCount], count);
    writeLe32(&bytes[laci::commandBlockNumber], block);
  }
  std::uint8_t send(const MachineStorage& tree) {
    int error = 0;
    EXPECT_EQ(simulateLaci(tree, 7, tree.laci.at(7), laci::commandControl, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size()), 0, error),
              0u);
    EXPECT_EQ(error, 0);
    return bytes[laci::commandStatus];
  }
  std::uint8_t* data() { return &bytes[laci::commandData]; }
};

TEST(LaciFirmware, TheVolumeAndItsDrivesByMapPosition) {
  ArrayFixture f(5);
  f.tree->laci[7].drivesPerBus = 7;
  f.tree->targets[2].bus = 1;  // position 7
  f.tree->targets[2].target = 0;
  f.volume->members[2] = {1, 0};
  f.tree->laci[7].chips = 2;
  setMachineStorage(f.tree);
  Request id(laci::identifyController, laci::identifyControllerSize);
  ASSERT_EQ(id.send(*f.tree), 0);
  EXPECT_EQ(id.data()[laci::configLogicalDrive], 1);
  EXPECT_EQ(readLe32(id.data() + laci::drivePresentBitMap), 0x83u);
  EXPECT_EQ(id.data()[laci::scsiChipCount], 2);
  Request parameters(laci::senseLogicalDriveParameters, 512);
  ASSERT_EQ(parameters.send(*f.tree), 0);
  EXPECT_EQ(parameters.data()[laci::parametersFaultTolerance], 3);
  EXPECT_EQ(readLe32(parameters.data() + laci::parametersDriveMap), 0x83u);
  EXPECT_EQ(readLe16(parameters.data() + laci::parametersVolumeDrives), 3u);
  Request logical(laci::identifyLogicalDrive, 512);
  ASSERT_EQ(logical.send(*f.tree), 0);
  EXPECT_EQ(readLe32(logical.data() + laci::volumeBlockCount), f.disk().blocks);
  // Bus 1, target 0 is position 7, in every address form.
  Request physical(laci::identifyPhysicalDrive, laci::physicalDriveSize, 0, 7);
  ASSERT_EQ(physical.send(*f.tree), 0);
  EXPECT_EQ(physical.data()[laci::physicalBus], 1);
  EXPECT_EQ(physical.data()[laci::physicalTarget], 0);
  Request absent(laci::identifyPhysicalDrive, laci::physicalDriveSize, 0, 5);
  EXPECT_NE(absent.send(*f.tree), 0);
  Request noUnit(laci::identifyLogicalDrive, 512, 1);
  EXPECT_NE(noUnit.send(*f.tree), 0);
  // A failed member: the status and its map position in both maps.
  f.fail(2);
  Request status(laci::senseLogicalDriveStatus, laci::logicalDriveStatusSize);
  ASSERT_EQ(status.send(*f.tree), 0);
  EXPECT_EQ(status.data()[laci::statusCode], 3);
  EXPECT_EQ(readLe32(status.data() + laci::statusFailedMap), 0x80u);
  EXPECT_EQ(status.data()[laci::statusBigFailedMap], 0x80);
}

// The identify reply carries what each drive negotiated: its SPI speed and width, phy 0's link rate.
TEST(LaciFirmware, TheIdentifyReplyCarriesTheDrivesNegotiatedTransfer) {
  const struct {
    std::uint16_t busSpeed;
    std::uint8_t busWidth, linkRate;
    bool failed;
    std::uint8_t driveFlags, speedFlags;
  } cases[] = {{320, 16, 10, false, 0x05, 0x08}, {160, 16, 9, false, 0x05, 0x01}, {40, 8, 8, false, 0x81, 0},
               {20, 16, 0, false, 0x45, 0},      {10, 8, 0, true, 0x08, 0},        {0, 8, 0, false, 0x01, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.busSpeed << " MHz, " << int(c.busWidth) << " bits");
    ArrayFixture f(1, 2);
    f.tree->targets[1].busSpeed = c.busSpeed;
    f.tree->targets[1].busWidth = c.busWidth;
    f.tree->targets[1].linkRate = c.linkRate;
    f.tree->targets[1].failed = c.failed;
    setMachineStorage(f.tree);
    Request physical(laci::identifyPhysicalDrive, laci::physicalDriveSize, 0, 1);
    ASSERT_EQ(physical.send(*f.tree), 0);
    EXPECT_EQ(physical.data()[laci::physicalDriveFlags], c.driveFlags);
    EXPECT_EQ(physical.data()[laci::physicalSpeedFlags], c.speedFlags);
    EXPECT_EQ(physical.data()[laci::physicalLinkRate], c.linkRate);
  }
}

TEST(LaciFirmware, BlocksGoThroughTheVolumeAndAShortBufferIsRefused) {
  ArrayFixture f(5);
  Request write(laci::writeBlocks, 2 * 512, 0, 3, 2);
  std::memset(write.data(), 0x5A, 1024);
  ASSERT_EQ(write.send(*f.tree), 0);
  Request read(laci::readBlocks, 2 * 512, 0, 3, 2);
  ASSERT_EQ(read.send(*f.tree), 0);
  EXPECT_EQ(Bytes(read.data(), read.data() + 1024), Bytes(1024, 0x5A));
  Request tooShort(laci::readBlocks, 512, 0, 3, 2);
  EXPECT_NE(tooShort.send(*f.tree), 0);
}

// The blink page: every drive dark before any blink was asked for, then as the last request left it.
TEST(LaciFirmware, TheBlinkPageReadsDarkUntilABlinkIsKept) {
  ArrayFixture f(5);
  Request dark(laci::senseBlinkLeds, laci::blinkRequestSize);
  std::memset(dark.data(), 0xEE, laci::blinkRequestSize);
  ASSERT_EQ(dark.send(*f.tree), 0);
  EXPECT_EQ(Bytes(dark.data(), dark.data() + laci::blinkRequestSize), Bytes(laci::blinkRequestSize, 0));
  Request set(laci::blinkDriveLeds, laci::blinkRequestSize);
  set.data()[0] = 0x40;
  set.data()[8 + 2] = 1;
  ASSERT_EQ(set.send(*f.tree), 0);
  Request sensed(laci::senseBlinkLeds, laci::blinkRequestSize);
  ASSERT_EQ(sensed.send(*f.tree), 0);
  EXPECT_EQ(Bytes(sensed.data(), sensed.data() + laci::blinkRequestSize),
            Bytes(set.data(), set.data() + laci::blinkRequestSize));
}

// A damaged line of the controller's state fails the command with an error that names the item and the
// line, not a bare conversion's.
TEST(LaciFirmware, ADamagedStateLineIsNamed) {
  const struct {
    const char* item;
    const char* key;
    const char* value;
    std::uint8_t code;
    std::uint32_t length;
  } cases[] = {{"laci-blink", "blink-7", "zzzz", laci::senseBlinkLeds, laci::blinkRequestSize},
               {"laci-recovery", "stale-7-0-1-0", "12:zz", laci::readBlocks, 512}};
  for (const auto& c : cases) {
    ArrayFixture f(1, 2);
    ASSERT_TRUE(platform::sim::KeyedStateItem(c.item).write({{c.key, c.value}}));
    Request request(c.code, c.length);
    const std::string line = std::string("\"") + c.key + " " + c.value + "\"";
    try {
      request.send(*f.tree);
      ADD_FAILURE() << c.item << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("machine state ") + c.item + ": the line " + line),
                std::string::npos)
          << error.what();
    }
  }
}

// A set-configuration record: its level code, block count, stripe and the 4-byte map of positions.
Request configuration(std::uint8_t unit, std::uint16_t code, std::uint64_t blocks, std::uint32_t map,
                      std::uint16_t stripeBlocks = stripe) {
  Request r(laci::setConfiguration, 512, unit);
  std::uint8_t* d = r.data();
  writeLe32(d, 0xD1A9D1A9u);
  writeLe16(d + laci::parametersFaultTolerance, code);
  writeLe32(d + laci::parametersBlockCount, static_cast<std::uint32_t>(blocks));
  writeLe32(d + laci::parametersBlockCount + 4, static_cast<std::uint32_t>(blocks >> 32));
  writeLe16(d + laci::parametersBlockSize, 512);
  writeLe32(d + laci::parametersDriveMap, map);
  writeLe16(d + laci::parametersDistributionFactor, stripeBlocks);
  return r;
}

// Three more drives at 0:3 to 0:5 beside the RAID 5 volume's 0:0 to 0:2; 0:5 failed.
TEST(LaciFirmware, ASetConfigurationMakesAVolumeOnFreeDrivesAndZerosDeleteIt) {
  ArrayFixture f(5);
  for (std::uint8_t t = 3; t < 6; ++t) {
    StorageTarget drive = f.member(0);
    drive.target = t;
    drive.failed = t == 5;
    f.tree->targets.insert(f.tree->targets.end() - 1, drive);
  }
  setMachineStorage(f.tree);
  const struct {
    const char* what;
    std::uint8_t unit;
    std::uint16_t code;
    std::uint64_t blocks;
    std::uint32_t map;
  } refusals[] = {
      {"a live unit", 0, 2, 8, 0x18},         {"a drive of the live volume", 1, 2, 8, 0x09},
      {"an absent drive", 1, 2, 8, 0x48},     {"a failed drive", 1, 2, 8, 0x30},
      {"past the members", 1, 2, 14, 0x18},   {"RAID 5 on two drives", 1, 3, 8, 0x18},
      {"a level with no layout", 1, 1, 8, 0x18}, {"no blocks", 1, 2, 0, 0x18},
  };
  for (const auto& r : refusals) {
    Request refused = configuration(r.unit, r.code, r.blocks, r.map);
    EXPECT_EQ(refused.send(*f.tree), 1) << r.what;
  }
  Request damaged = configuration(1, 2, 8, 0x18);
  damaged.data()[0] = 0;
  EXPECT_EQ(damaged.send(*f.tree), 1);
  Request shortRecord(laci::setConfiguration, 100, 1);
  EXPECT_EQ(shortRecord.send(*f.tree), 4);
  // RAID 1 over 0:3 and 0:4 as unit 1: counted, identified, and its blocks are both drives'.
  Request mirror = configuration(1, 2, 12, 0x18);
  ASSERT_EQ(mirror.send(*f.tree), 0);
  Request id(laci::identifyController, laci::identifyControllerSize);
  ASSERT_EQ(id.send(*f.tree), 0);
  EXPECT_EQ(id.data()[laci::configLogicalDrive], 2);
  Request logical(laci::identifyLogicalDrive, 512, 1);
  ASSERT_EQ(logical.send(*f.tree), 0);
  EXPECT_EQ(readLe32(logical.data() + laci::volumeBlockCount), 12u);
  Request parameters(laci::senseLogicalDriveParameters, 512, 1);
  ASSERT_EQ(parameters.send(*f.tree), 0);
  EXPECT_EQ(readLe32(parameters.data() + laci::parametersDriveMap), 0x18u);
  EXPECT_EQ(readLe16(parameters.data() + laci::parametersVolumeDrives), 2u);
  Request write(laci::writeBlocks, 2 * 512, 1, 10, 2);
  const Bytes data = pattern(2, 3);
  std::memcpy(write.data(), data.data(), data.size());
  ASSERT_EQ(write.send(*f.tree), 0);
  for (std::size_t drive : {3, 4}) {
    EXPECT_EQ(f.memberBlock(drive, 10), Bytes(data.begin(), data.begin() + 512)) << drive;
    EXPECT_EQ(f.memberBlock(drive, 11), Bytes(data.begin() + 512, data.end())) << drive;
  }
  // Its drives are now a live volume's; a second record for them is refused.
  Request again = configuration(2, 0, 8, 0x08);
  EXPECT_EQ(again.send(*f.tree), 1);
  // Zeros delete it (a unit without a volume cannot be deleted), and the drives are free again.
  Request remove(laci::setConfiguration, 512, 1);
  ASSERT_EQ(remove.send(*f.tree), 0);
  Request removeAgain(laci::setConfiguration, 512, 1);
  EXPECT_EQ(removeAgain.send(*f.tree), 2);
  Request gone(laci::identifyLogicalDrive, 512, 1);
  EXPECT_EQ(gone.send(*f.tree), 2);
  Request stripes = configuration(1, 0, 8, 0x18);
  EXPECT_EQ(stripes.send(*f.tree), 0);
  // The described volume goes the same way; its unit then has none.
  Request described(laci::setConfiguration, 512, 0);
  ASSERT_EQ(described.send(*f.tree), 0);
  Request none(laci::senseLogicalDriveStatus, laci::logicalDriveStatusSize, 0);
  EXPECT_EQ(none.send(*f.tree), 2);
}

// Drives that held other data before a redundant volume was made on them: the volume reads the same
// with any one member failed, as it does after a rebuild of that member.
TEST(LaciFirmware, ANewVolumeOverUsedDrivesLosesNoMember) {
  const struct {
    const char* what;
    std::uint16_t code;
    std::uint64_t blocks;
    std::uint32_t map;
    std::size_t drives;
  } cases[] = {{"RAID 1", 2, 12, 0x18, 2}, {"RAID 5", 3, 24, 0x38, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayFixture f(5);
    for (std::uint8_t t = 3; t < 3 + c.drives; ++t) {
      StorageTarget drive = f.member(0);
      drive.target = t;
      f.tree->targets.insert(f.tree->targets.end() - 1, drive);
    }
    setMachineStorage(f.tree);
    for (std::size_t i = 3; i < 3 + c.drives; ++i) {
      const Bytes old = pattern(memberBlocks, static_cast<unsigned>(i));
      ASSERT_TRUE(writeStoreBlocks(f.member(i), 0, memberBlocks, old.data()));
    }
    Request make = configuration(1, c.code, c.blocks, c.map);
    ASSERT_EQ(make.send(*f.tree), 0);
    auto volumeNow = [&] {
      for (const StorageTarget& disk : arrayVolumeDisks(*f.tree, 7, f.tree->laci.at(7)))
        if (disk.arrayVolume->unit == 1) {
          Bytes b(static_cast<std::size_t>(c.blocks * 512));
          EXPECT_TRUE(readVolumeBlocks(disk, 0, c.blocks, b.data()));
          return b;
        }
      ADD_FAILURE() << "no unit 1";
      return Bytes();
    };
    const Bytes whole = volumeNow();
    for (std::size_t i = 3; i < 3 + c.drives; ++i) {
      f.fail(i);
      EXPECT_TRUE(volumeNow() == whole) << "member " << i << " failed";
      f.tree->targets[i].failed = false;
      setMachineStorage(f.tree);
    }
  }
}

TEST(LaciFirmware, FaultsAnswerTheirStatusOrNeverAndAHostTreeTakesNothing) {
  ArrayFixture f(1, 2);
  f.tree->laci[7].commandStatus[laci::identifyController] = 9;
  f.tree->laci[7].hangs.insert(laci::senseSubsystemInfo);
  setMachineStorage(f.tree);
  Request id(laci::identifyController, laci::identifyControllerSize);
  EXPECT_EQ(id.send(*f.tree), 9);
  Request hanging(laci::senseSubsystemInfo, laci::subsystemInfoSize);
  int error = 0;
  simulateLaci(*f.tree, 7, f.tree->laci.at(7), laci::commandControl, hanging.bytes.data(),
               static_cast<std::uint32_t>(hanging.bytes.size()), 0, error);
  EXPECT_EQ(error, storage::errorSemTimeout);
  MachineStorage host;
  host.host = true;
  Bytes request(64, 0);
  std::uint32_t returned = 0;
  EXPECT_EQ(simulateMiniport(host, 7, request.data(), 64, request.data(), 64, &returned), storage::errorInvalidFunction);
}

}  // namespace

namespace {

// A member's A0h and A6h replies: the blob, the readable counters over it, the entries as an 18-byte
// log with the service time after them; a drive with neither has an empty log of its own.
TEST(MemberData, CountersAndErrorEntriesOverTheBlobs) {
  platform::StorageTarget t;
  t.monitorPerformance = Bytes(300, 0x11);
  t.counters.push_back({laci::mnpReferenceTime, 4, 1728000});
  t.counters.push_back({laci::mnpAbortedCommandFailures, 2, 3});
  t.counters.push_back({250, 8, 1});  // past the reply: not written
  Bytes mnp(laci::monitorPerformanceSize, 0xEE);
  platform::sim::memberMonitorPerformance(t, mnp.data(), static_cast<std::uint32_t>(mnp.size()));
  EXPECT_EQ(platform::readLe32(mnp.data() + laci::mnpReferenceTime), 1728000u);
  EXPECT_EQ(platform::readLe16(mnp.data() + laci::mnpAbortedCommandFailures), 3);
  EXPECT_EQ(mnp[0], 0x11);
  EXPECT_EQ(mnp[255], 0x11);

  Bytes log(laci::errorLogSize, 0xEE);
  platform::StorageTarget clean;
  platform::sim::memberErrorLog(clean, log.data(), static_cast<std::uint32_t>(log.size()));
  EXPECT_EQ(Bytes(log.begin(), log.begin() + 12), (Bytes{18, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[12], 0);

  t.hasErrorEntries = true;
  t.serviceTime = 0x01020304;
  platform::StorageTarget::ErrorEntry e;
  e.kind = 2;
  e.opcode = 0x2A;
  e.scsiStatus = 2;
  e.senseKey = 0x0B;
  e.asc = 0x47;
  e.ascq = 0x01;
  e.block = 73728;
  e.time = 1651200;
  t.errorEntries = {e, e};
  platform::sim::memberErrorLog(t, log.data(), static_cast<std::uint32_t>(log.size()));
  EXPECT_EQ(Bytes(log.begin(), log.begin() + 8), (Bytes{18, 100, 0, 2, 2, 0, 0, 0}));
  EXPECT_EQ(Bytes(log.begin() + 8, log.begin() + 26),
            (Bytes{2, 0x2A, 2, 0, 0x0B, 0x01, 0x47, 0, 0x00, 0x20, 0x01, 0, 0x00, 0x32, 0x19, 0, 0, 0}));
  EXPECT_EQ(platform::readLe32(log.data() + 8 + 2 * 18), 0x01020304u);
  // A described blob stands when no entries are given.
  platform::StorageTarget blob;
  blob.errorLog = {20, 50, 0, 7};
  platform::sim::memberErrorLog(blob, log.data(), static_cast<std::uint32_t>(log.size()));
  EXPECT_EQ(Bytes(log.begin(), log.begin() + 5), (Bytes{20, 50, 0, 7, 0}));
}

}  // namespace

namespace {

// WRITE(10) of one block to a member drive through the pass-through (91h), behind the volume's back.
void writeBehindTheVolume(const MachineStorage& tree, std::uint8_t target, std::uint32_t lba, const Bytes& block) {
  Bytes r(laci::scsiSize + 512, 0);
  r[laci::scsiBus] = 0;
  r[laci::scsiTarget] = target;
  r[laci::scsiCdbLength] = 10;
  const std::uint8_t cdb[10] = {0x2A, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                                static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, 1, 0};
  std::memcpy(&r[laci::scsiCdb], cdb, sizeof cdb);
  std::memcpy(&r[laci::scsiData], block.data(), 512);
  int error = 0;
  ASSERT_EQ(simulateLaci(tree, 7, tree.laci.at(7), laci::passThroughControl, r.data(), static_cast<std::uint32_t>(r.size()),
                         0, error),
            0u);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(r[laci::scsiStatus], 0);
}

std::uint8_t statusNow(const MachineStorage& tree) {
  Request status(laci::senseLogicalDriveStatus, laci::logicalDriveStatusSize);
  EXPECT_EQ(status.send(tree), 0);
  return status.data()[laci::statusCode];
}

}  // namespace

// A member written through the pass-through is stale only after the reset and the resume after it; it
// waits for its rebuild while background activity is paused (the pause outlasting the reset) and its
// blocks come from the others meanwhile; resumed, it is rebuilt on the platform clock from the others.
TEST(LaciFirmware, AMemberWrittenBehindTheVolumesBackIsStaleAfterAResetAndRebuiltOnceResumed) {
  const struct {
    const char* what;
    std::uint8_t level;
    std::size_t members;
    std::uint32_t rebuildSeconds;
    bool unnoticed, fails;
    std::uint8_t afterReset, afterResume, pausedAgain;
  } cases[] = {
      {"RAID 1", 1, 2, 0, false, false, 4, 0, 0},
      {"RAID 5", 5, 3, 0, false, false, 4, 0, 0},
      {"a rebuild that takes an hour", 1, 2, 3600, false, false, 4, 5, 4},
      {"a rebuild that fails", 5, 3, 0, false, true, 4, 1, 1},
      {"direct writes unnoticed", 1, 2, 0, true, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayFixture f(c.level, c.members);
    f.tree->laci[7].rebuildSeconds = c.rebuildSeconds;
    f.tree->laci[7].directWritesUnnoticed = c.unnoticed;
    f.tree->laci[7].rebuildFails = c.fails;
    setMachineStorage(f.tree);
    const Bytes data = pattern(f.disk().blocks, 3);
    ASSERT_TRUE(writeVolumeBlocks(f.disk(), 0, f.disk().blocks, data.data()));
    const Bytes before = f.memberBlock(0, 0);
    const Bytes garbage(512, 0xEE);
    writeBehindTheVolume(*f.tree, 0, 0, garbage);
    Bytes first(512);
    // Until the reset the controller reads what the drive holds.
    ASSERT_TRUE(readVolumeBlocks(f.disk(), 0, 1, first.data()));
    EXPECT_EQ(first, garbage);
    for (std::uint8_t code : {laci::pauseBackgroundActivity, laci::resetController, laci::resumeAfterReset}) {
      Request r(code, 256);
      ASSERT_EQ(r.send(*f.tree), 0) << int{code};
    }
    EXPECT_EQ(statusNow(*f.tree), c.afterReset);
    ASSERT_TRUE(readVolumeBlocks(f.disk(), 0, 1, first.data()));
    EXPECT_EQ(first, c.unnoticed ? garbage : Bytes(data.begin(), data.begin() + 512));
    Request resume(laci::resumeBackgroundActivity, 256);
    ASSERT_EQ(resume.send(*f.tree), 0);
    EXPECT_EQ(statusNow(*f.tree), c.afterResume);
    // Rebuilt, the member holds again what the volume wrote there.
    EXPECT_EQ(f.memberBlock(0, 0), c.afterResume == 0 && !c.unnoticed ? before : garbage);
    // A later pause stops only a rebuild still under way; a member done with is not stale again.
    Request pause(laci::pauseBackgroundActivity, 256);
    ASSERT_EQ(pause.send(*f.tree), 0);
    EXPECT_EQ(statusNow(*f.tree), c.pausedAgain);
  }
}

// A rebuild makes again only what may differ: a large member written in two places holds those places
// after its rebuild, not a copy of every block of its pair.
TEST(LaciFirmware, ARebuildWritesOnlyWhatTheMembersHold) {
  ArrayFixture f(1, 2);
  constexpr std::uint64_t large = 1u << 20;
  f.tree->targets[0].blocks = f.tree->targets[1].blocks = f.tree->targets[2].blocks = large;
  f.tree->laci[7].rebuildSeconds = 0;
  setMachineStorage(f.tree);
  const Bytes data = pattern(8, 5);
  ASSERT_TRUE(writeVolumeBlocks(f.disk(), 0, 8, data.data()));
  const Bytes garbage(512, 0xEE);
  writeBehindTheVolume(*f.tree, 0, 0, garbage);
  writeBehindTheVolume(*f.tree, 0, 1000000, garbage);
  for (std::uint8_t code : {laci::resetController, laci::resumeAfterReset}) {
    Request r(code, 256);
    ASSERT_EQ(r.send(*f.tree), 0) << int{code};
  }
  EXPECT_EQ(statusNow(*f.tree), 0);
  EXPECT_EQ(f.memberBlock(0, 0), volumeBlock(data, 0));
  EXPECT_EQ(f.memberBlock(0, 1000000), Bytes(512, 0));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
  ASSERT_TRUE(storeNonZeroRanges(f.member(0), held));
  std::uint64_t blocks = 0;
  for (auto [from, to] : held) blocks += to - from;
  EXPECT_LT(blocks, large / 16);
}
