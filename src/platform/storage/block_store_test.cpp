#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "dmidecode.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "scsipassthrough.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads blocks through the drive's file interface into a file, and the same range of the blob with
// dd (zeros past it from /dev/zero), and compares the two with cmp.
void expectSameAsBlob(storagetest::StorageFixture& f, platform::Device& drive, std::uint64_t lba, std::uint32_t count,
                      const std::string& tag) {
  Bytes ours(count * 512);
  std::uint32_t done = 0;
  ASSERT_EQ(drive.read(lba * 512, ours.data(), static_cast<std::uint32_t>(ours.size()), &done), 0) << tag;
  ASSERT_EQ(done, ours.size()) << tag;
  dmidecode::writeBytes(f.blobs.file("ours"), ours);
  std::string expected = f.blobs.file("expected");
  std::vector<std::string> dd = {"dd", "if=" + f.disk().mediaFile, "of=" + expected, "bs=512",
                                 "skip=" + std::to_string(lba), "count=" + std::to_string(count), "status=none"};
  int status = -1;
  dmidecode::runTool(dd, &status);
  ASSERT_EQ(status, 0);
  // Past the blob the disk reads as zeros.
  std::int64_t have = platform::regularFileSize(expected);
  if (have < static_cast<std::int64_t>(ours.size()))
    dmidecode::runTool({"dd", "if=/dev/zero", "of=" + expected, "bs=1", "seek=" + std::to_string(have),
                        "count=" + std::to_string(ours.size() - have), "conv=notrunc", "status=none"},
                       &status);
  std::string out = dmidecode::runTool({"cmp", f.blobs.file("ours"), expected}, &status);
  EXPECT_EQ(status, 0) << tag << ": " << out;
}

TEST(BlockStore, ReadsTheBlobByRangeAndZerosPastIt) {
  if (!dmidecode::installed("dd") || !dmidecode::installed("cmp")) GTEST_SKIP() << "dd and cmp are needed";
  storagetest::StorageFixture fixture;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(drive);
  expectSameAsBlob(fixture, *drive, 0, 2, "blob start");
  expectSameAsBlob(fixture, *drive, 6, 2, "blob end");
  expectSameAsBlob(fixture, *drive, 7, 4, "across the end");
  expectSameAsBlob(fixture, *drive, 20, 3, "past it");
  expectSameAsBlob(fixture, *drive, 63, 1, "last block");
  // At the capacity nothing more moves; half blocks are refused.
  Bytes block(512);
  std::uint32_t done = 7;
  EXPECT_EQ(drive->read(64 * 512, block.data(), 512, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(drive->read(63 * 512, block.data(), 1024, &done), 0);
  EXPECT_EQ(done, 512u);
  EXPECT_EQ(drive->read(100, block.data(), 512, &done), storage::errorInvalidParameter);
  EXPECT_EQ(drive->read(0, block.data(), 100, &done), storage::errorInvalidParameter);
}

// A medium cut short while its disk is in use (the description's file truncated under the reads) fails
// the reads of what it no longer holds, the run naming the file; the process lives on, and blocks
// written since read back.
TEST(BlockStore, AMediumCutShortInUseFailsItsReadsNamingTheFile) {
  storagetest::StorageFixture fixture;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(drive);
  Bytes block(512);
  std::uint32_t done = 0;
  ASSERT_EQ(drive->read(0, block.data(), 512, &done), 0);
  ASSERT_EQ(block[0], 1);
  ASSERT_EQ(::truncate(fixture.disk().mediaFile.c_str(), 0), 0);
  platform::sim::takeStateRefusals();
  EXPECT_NE(drive->read(512, block.data(), 512, &done), 0);
  const std::vector<std::string> refusals = platform::sim::takeStateRefusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find(fixture.disk().mediaFile), std::string::npos) << refusals[0];
  EXPECT_NE(refusals[0].find("the file now holds 0 bytes"), std::string::npos) << refusals[0];
  const Bytes stamp(512, 0x5A);
  ASSERT_EQ(drive->write(2 * 512, stamp.data(), 512, &done), 0);
  ASSERT_EQ(drive->read(2 * 512, block.data(), 512, &done), 0);
  EXPECT_EQ(block, stamp);
}

TEST(BlockStore, WritesGoToTheOverlayAChildSeesThemTheBlobStays) {
  storagetest::StorageFixture fixture;
  std::string blobBefore;
  ASSERT_TRUE(platform::readFileRange(fixture.disk().mediaFile, 0, 1 << 20, blobBefore));
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  Bytes stamp(1024, 0xA5);
  std::uint32_t done = 0;
  ASSERT_EQ(drive->write(7 * 512, stamp.data(), 1024, &done), 0);
  EXPECT_EQ(done, 1024u);
  pid_t child = ::fork();
  if (child == 0) {
    auto again = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    Bytes seen(3 * 512);
    std::uint32_t n = 0;
    bool ok = again && again->read(6 * 512, seen.data(), 3 * 512, &n) == 0 && n == seen.size() &&
              seen[0] == 7 && seen[511] == 7 && seen[512] == 0xA5 && seen[3 * 512 - 1] == 0xA5;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string blobAfter;
  ASSERT_TRUE(platform::readFileRange(fixture.disk().mediaFile, 0, 1 << 20, blobAfter));
  EXPECT_EQ(blobAfter, blobBefore);
}

// A drive kept open across commands (as a test keeps its device) follows the write directory each
// command names: blocks written under one are read back there only, and the other reads its own.
TEST(BlockStore, AKeptDriveReadsTheBlocksOfTheWriteDirectoryEachCommandNames) {
  storagetest::StorageFixture fixture;
  testsupport::TempDir other("ostrelwrite");
  const std::string first = fixture.write.path;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(drive);
  auto put = [&](std::uint8_t value) {
    Bytes stamp(512, value);
    std::uint32_t done = 0;
    return drive->write(3 * 512, stamp.data(), 512, &done) == 0 && done == 512;
  };
  auto got = [&] {
    Bytes seen(512, 0xEE);
    std::uint32_t done = 0;
    if (drive->read(3 * 512, seen.data(), 512, &done) != 0 || done != 512) return -1;
    return std::all_of(seen.begin(), seen.end(), [&](std::uint8_t b) { return b == seen[0]; }) ? int{seen[0]} : -2;
  };
  ASSERT_TRUE(put(0xA1));
  EXPECT_EQ(got(), 0xA1);
  platform::setEnvironmentVariable("OSTRELWRITEDIR", other.path);
  EXPECT_EQ(got(), 4) << "the blob's block";
  ASSERT_TRUE(put(0xB2));
  const struct {
    const std::string* directory;
    int value;
  } turns[] = {{&first, 0xA1}, {&other.path, 0xB2}, {&first, 0xA1}};
  for (const auto& turn : turns) {
    platform::setEnvironmentVariable("OSTRELWRITEDIR", *turn.directory);
    EXPECT_EQ(got(), turn.value) << *turn.directory;
  }
}

std::string statePath(const std::string& item) {
  return platform::joinPath(platform::machineStateDirectory(platform::currentWriteDirectory()), item);
}

std::string fileText(const std::string& path) {
  std::string content;
  platform::readFileRange(path, 0, 1 << 20, content);
  return content;
}

// Blocks the map holds are overwritten in place through the files this process keeps open; once
// another process removed both items (a reset of the state), an overwrite of the same blocks lands in
// the new items, not in the removed file.
TEST(BlockStore, AnOverwriteAfterTheItemsWereRemovedLandsInNewOnes) {
  storagetest::StorageFixture fixture;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  std::uint32_t done = 0;
  const Bytes first(1024, 0xA5), second(1024, 0x5A);
  ASSERT_EQ(drive->write(7 * 512, first.data(), 1024, &done), 0);
  ASSERT_EQ(drive->write(7 * 512, first.data(), 1024, &done), 0);
  const std::string key = fixture.disk().key();
  pid_t child = ::fork();
  if (child == 0)
    ::_exit(std::remove(statePath("storage-" + key).c_str()) == 0 &&
                    std::remove(statePath("storage-" + key + "-blocks").c_str()) == 0
                ? 0
                : 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(drive->write(7 * 512, second.data(), 1024, &done), 0);
  // What the next process finds.
  platform::sim::forgetBlockStores();
  Bytes seen(1024);
  ASSERT_EQ(drive->read(7 * 512, seen.data(), 1024, &done), 0);
  EXPECT_EQ(seen, second);
}

// A pass of reads (one batch) sees blocks another process wrote meanwhile, though it looks at the
// state only when a writer bumped its generation.
TEST(BlockStore, ABatchOfReadsSeesTheBlocksAnotherProcessWroteMeanwhile) {
  storagetest::StorageFixture fixture;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(drive);
  platform::StateBatchScope batch;
  Bytes seen(1024);
  std::uint32_t done = 0;
  ASSERT_EQ(drive->read(9 * 512, seen.data(), 1024, &done), 0);
  const Bytes written(1024, 0xC3);
  ASSERT_NE(seen, written);
  const pid_t child = ::fork();
  if (child == 0) {
    auto own = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    std::uint32_t put = 0;
    ::_exit(own && own->write(9 * 512, written.data(), 1024, &put) == 0 && put == 1024 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(drive->read(9 * 512, seen.data(), 1024, &done), 0);
  EXPECT_EQ(seen, written);
}

// What a disk's overlay can be found as, besides sound: each fails the disk's reads and writes and is
// left as it is (the next process finds the same).
TEST(BlockStore, ADamagedMissingOrPlantedOverlayFailsTheDisk) {
  const std::string mapName = "storage-2-0-1-0", blocksName = mapName + "-blocks";
  struct Case {
    const char* name;
    std::function<void(const std::string& map, const std::string& blocks, const std::string& content)> damage;
    // What the failed commands name, after the map's path ("BLOCKS" stands for the blocks file's path).
    std::string named;
  };
  auto replaceMap = [](const std::string& text) {
    return [text](const std::string& map, const std::string&, const std::string& content) {
      std::string bytes = text == "cut" ? content.substr(0, content.size() - 1) : text == "extra" ? content + "Z" : text;
      std::ofstream(map + ".new", std::ios::binary) << bytes;
      ASSERT_EQ(std::rename((map + ".new").c_str(), map.c_str()), 0);
    };
  };
  auto record = [](char kind, std::uint64_t lba, std::uint64_t count) {
    std::string r(1, kind);
    for (int i = 0; i < 8; ++i) r += static_cast<char>(lba >> (8 * i));
    for (int i = 0; i < 8; ++i) r += static_cast<char>(count >> (8 * i));
    return r;
  };
  const std::string header = std::string("OVM2") + std::string("\x00\x02\x00\x00", 4);
  const Case cases[] = {
      {"a map cut short", replaceMap("cut"), "is damaged: no block map (24 bytes"},
      {"a map with half a record more", replaceMap("extra"), "is damaged: no block map (26 bytes"},
      {"another magic", replaceMap("XXXX" + std::string(4, '\0')), "is damaged: no block map (8 bytes"},
      {"another block size", replaceMap(std::string("OVM2") + std::string("\x00\x10\x00\x00", 4)),
       "is damaged: a map of 4096-byte blocks, the disk's are 512"},
      {"extents out of order", replaceMap(header + record('D', 10, 2) + record('D', 0, 2)),
       "is damaged: its record 2 (blocks 0 on, 2 of them) is out of order or overlapping the one before"},
      {"an extent past the capacity", replaceMap(header + record('D', 60, 5)),
       "is damaged: its record 1 (blocks 60 on, 5 of them) is past the disk's end"},
      {"an unknown kind", replaceMap(header + record('X', 0, 1)),
       "is damaged: its record 1 (blocks 0 on, 1 of them) is of no known kind"},
      {"data named, no blocks file",
       [](const std::string&, const std::string& blocks, const std::string&) { ASSERT_EQ(::unlink(blocks.c_str()), 0); },
       "is damaged: it names written blocks, but its blocks file BLOCKS cannot be opened: No such file or directory"},
      {"blocks without a map",
       [](const std::string& map, const std::string&, const std::string&) { ASSERT_EQ(::unlink(map.c_str()), 0); },
       "is missing beside its blocks file BLOCKS: no map names the disk's written blocks"},
      {"a map that is a directory",
       [](const std::string& map, const std::string&, const std::string&) {
         ASSERT_EQ(::unlink(map.c_str()), 0);
         ASSERT_EQ(::mkdir(map.c_str(), 0700), 0);
       },
       "cannot be read: a directory"},
      {"a map that is a link",
       [](const std::string& map, const std::string&, const std::string&) {
         ASSERT_EQ(::rename(map.c_str(), (map + ".real").c_str()), 0);
         ASSERT_EQ(::symlink((map + ".real").c_str(), map.c_str()), 0);
       },
       "cannot be read: a link, which is not followed"},
      {"blocks that are a FIFO",
       [](const std::string&, const std::string& blocks, const std::string&) {
         ASSERT_EQ(::unlink(blocks.c_str()), 0);
         ASSERT_EQ(::mkfifo(blocks.c_str(), 0600), 0);
       },
       "is damaged: it names written blocks, but its blocks file BLOCKS cannot be opened: not a regular file"},
      {"blocks that are a link",
       [](const std::string&, const std::string& blocks, const std::string&) {
         ASSERT_EQ(::rename(blocks.c_str(), (blocks + ".real").c_str()), 0);
         ASSERT_EQ(::symlink((blocks + ".real").c_str(), blocks.c_str()), 0);
       },
       "is damaged: it names written blocks, but its blocks file BLOCKS cannot be opened: a link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storagetest::StorageFixture fixture;
    auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    Bytes block(512, 0x11);
    ASSERT_EQ(drive->write(0, block.data(), 512, nullptr), 0);
    const std::string map = statePath(mapName), blocks = statePath(blocksName);
    c.damage(map, blocks, fileText(map));
    const std::string mapBefore = fileText(map), blocksBefore = fileText(blocks);
    std::string named = "the machine state " + map + " " + c.named;
    if (const std::size_t at = named.find("BLOCKS"); at != std::string::npos) named.replace(at, 6, blocks);
    // This process, and a new one (a tree installed again), alike; each failed command names the item.
    platform::sim::takeStateRefusals();
    for (int round = 0; round < 2; ++round) {
      std::uint32_t done = 9;
      EXPECT_EQ(drive->read(0, block.data(), 512, &done), storage::errorIoDevice);
      EXPECT_EQ(done, 0u);
      const std::vector<std::string> afterRead = platform::sim::takeStateRefusals();
      EXPECT_TRUE(afterRead.size() == 1 && afterRead[0].rfind(named, 0) == 0)
          << round << ": " << named << "\n" << ::testing::PrintToString(afterRead);
      EXPECT_EQ(drive->write(512, block.data(), 512, &done), storage::errorIoDevice);
      EXPECT_EQ(platform::sim::takeStateRefusals(), afterRead) << round;
      fixture.install();
      drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    }
    EXPECT_EQ(fileText(map), mapBefore);
    EXPECT_EQ(fileText(blocks), blocksBefore);
  }
}

// The former single-item overlay: its zero extent and its data (newer than the zeros) read as they
// did, from a map and a blocks file it became on first use.
TEST(BlockStore, AnOldSingleItemOverlayIsConvertedOnce) {
  storagetest::StorageFixture fixture;
  auto le64 = [](std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
  };
  std::string old = "OVL1";
  old += 'Z';
  le64(old, 2);
  le64(old, 4);
  old += 'D';
  le64(old, 3);
  le64(old, 2);
  old += std::string(512, '\xA1') + std::string(512, '\xA2');
  const std::string item = "storage-" + fixture.disk().key();
  ASSERT_TRUE(platform::updateMachineState(platform::currentWriteDirectory(), item, [&](std::string& c, bool) {
    c = old;
    return true;
  }));
  auto expected = [](std::size_t b) -> std::uint8_t {
    return b == 3 ? 0xA1 : b == 4 ? 0xA2 : b == 2 || b == 5 ? 0 : static_cast<std::uint8_t>(b + 1);
  };
  for (int round = 0; round < 2; ++round) {
    auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    Bytes back(8 * 512);
    ASSERT_EQ(drive->read(0, back.data(), static_cast<std::uint32_t>(back.size()), nullptr), 0);
    for (std::size_t b = 0; b < 8; ++b) EXPECT_EQ(Bytes(back.begin() + b * 512, back.begin() + (b + 1) * 512),
                                                  Bytes(512, expected(b))) << "block " << b;
    std::string map;
    ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), item, map));
    EXPECT_EQ(map.substr(0, 4), "OVM2");
    EXPECT_TRUE(platform::fileExists(statePath(item + "-blocks")));
    fixture.install();
  }
}

// Under a file-size limit below the blocks' offsets the store has no room: a write of new data fails
// and the blocks keep what they held, a write of what they hold (a restore) lands, and blocks written
// before the limit are overwritten in place.
TEST(BlockStore, AWriteWithoutRoomFailsAndChangesNothingButARestoreLands) {
  storagetest::StorageFixture fixture;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  Bytes early(2 * 512, 0x3C);
  ASSERT_EQ(drive->write(2 * 512, early.data(), 1024, nullptr), 0);
  platform::letOversizedWritesFail();
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 5 * 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  Bytes before(8 * 512);
  std::uint32_t done = 0;
  int overwritten = drive->write(2 * 512, Bytes(1024, 0x4D).data(), 1024, nullptr);
  ASSERT_EQ(drive->read(0, before.data(), 8 * 512, nullptr), 0);
  // Blocks 4-7: beyond the limit, new data (from the blob and across the written blocks).
  int refused = drive->write(4 * 512, Bytes(4 * 512, 0x77).data(), 4 * 512, &done);
  int across = drive->write(3 * 512, Bytes(3 * 512, 0x55).data(), 3 * 512, nullptr);
  Bytes after(8 * 512);
  ASSERT_EQ(drive->read(0, after.data(), 8 * 512, nullptr), 0);
  const std::string fileText = platform::storageErrorText(refused);
  // Through pass-through the write is the platform's own failure too, never the disk's medium error.
  const testsupport::ScsiAnswer scsi = testsupport::sendCdb(*drive, {0x2A, 0, 0, 0, 0, 4, 0, 0, 4, 0},
                                                            storage::dataOut, 4 * 512, Bytes(4 * 512, 0x66));
  const std::string scsiText = platform::storageErrorText(scsi.error);
  int restored = drive->write(4 * 512, before.data() + 4 * 512, 4 * 512, nullptr);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(overwritten, 0);
  EXPECT_EQ(before[2 * 512], 0x4D);
  EXPECT_EQ(refused, storage::errorDiskFull);
  // The blocks file holds 4 blocks under a limit of 5: one block's room is left.
  EXPECT_EQ(fileText, "the simulated disk's store is full: 512 bytes free");
  EXPECT_EQ(scsi.error, storage::errorDiskFull);
  EXPECT_EQ(scsiText, "the simulated disk's store is full: 512 bytes free");
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(across, storage::errorDiskFull);
  EXPECT_EQ(after, before);
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(platform::regularFileSize(statePath("storage-" + fixture.disk().key() + "-blocks")), 4 * 512);
}

// A reserve of the write directory's file system that leaves only a few megabytes (the file system's
// free room now, less 6 MiB), and one above the free room: writes along the disk land until the next
// would go below it, which fails with the reserve, the file system, the bytes wanted and the free room,
// and changes nothing; the blocks written before the reserve was set, and those that landed, read back.
TEST(BlockStore, AWriteThatWouldTakeTheReserveFailsAndKeepsEveryBlock) {
  constexpr std::uint32_t step = 1 << 20;
  constexpr std::uint64_t blocks = 64 * 2048;  // 64 MiB
  const struct {
    const char* name;
    std::int64_t leftMegabytes;  // free room above the reserve when it is set; negative: below it
  } cases[] = {{"a few megabytes left", 6}, {"none left", -1024}};
  for (const auto& c : cases) {
    // The file system is shared: should other programs free more than the disk holds while the case
    // writes, nothing is refused, and the case is run again; so it is when they freed enough to take the
    // refusal past the few megabytes, and the last run allows for what they freed.
    for (int attempt = 0; attempt < 3; ++attempt) {
      storagetest::StorageFixture fixture;
      testsupport::EnvVarGuard reserveKept(platform::sim::storeReserveSetting);
      fixture.disk().blocks = blocks;
      fixture.install();
      auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
      ASSERT_TRUE(drive);
      auto stamped = [](std::uint64_t at, std::uint8_t round) {
        Bytes chunk(step);
        for (std::uint32_t b = 0; b < step; b += 512) std::memset(&chunk[b], static_cast<int>((at + b) / 512 % 251 ^ round), 512);
        return chunk;
      };
      const Bytes early = stamped(0, 1);
      ASSERT_EQ(drive->write(0, early.data(), step, nullptr), 0) << c.name;
      platform::FileSystemSpace space;
      ASSERT_TRUE(platform::fileSystemSpace(fixture.write.path, space));
      const std::int64_t reserve = static_cast<std::int64_t>(space.free >> 20) - c.leftMegabytes;
      ASSERT_GT(reserve, 0);
      platform::setEnvironmentVariable(platform::sim::storeReserveSetting, std::to_string(reserve));
      // The stores ask the file system again.
      fixture.install();
      drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
      std::uint64_t at = step;
      int failed = 0;
      for (; at < blocks * 512 && failed == 0; at += step) failed = drive->write(at, stamped(at, 2).data(), step, nullptr);
      const std::string text = platform::storageErrorText(failed);
      const std::uint64_t refusedAt = at - step;
      // What other programs freed meanwhile (a build beside the tests) may land too: the file system's
      // free room now, beside what it had less what landed.
      platform::FileSystemSpace now;
      ASSERT_TRUE(platform::fileSystemSpace(fixture.write.path, now));
      const std::uint64_t freedMeanwhile = now.free + (refusedAt - step) > space.free ? now.free + (refusedAt - step) - space.free : 0;
      const std::uint64_t fewMegabytes = (std::uint64_t{16} << 20) + freedMeanwhile;
      if ((failed == 0 || (c.leftMegabytes > 0 && refusedAt > fewMegabytes)) && attempt < 2) continue;
      EXPECT_EQ(failed, storage::errorDiskFull) << c.name;
      EXPECT_EQ(text.rfind("the simulated disk's store would leave less than " + std::to_string(reserve << 20) + " bytes free on /", 0), 0u)
          << c.name << ": " << text;
      EXPECT_NE(text.find(": " + std::to_string(step) + " bytes wanted, "), std::string::npos) << text;
      // A few megabytes go, at most, besides what other programs take meanwhile.
      if (c.leftMegabytes > 0) {
        EXPECT_LE(refusedAt, fewMegabytes) << c.name << ", " << freedMeanwhile << " bytes freed meanwhile";
      } else {
        EXPECT_EQ(refusedAt, step) << c.name;
      }
      Bytes back(step);
      ASSERT_EQ(drive->read(0, back.data(), step, nullptr), 0);
      EXPECT_EQ(back, early) << c.name;
      for (std::uint64_t landed = step; landed < refusedAt; landed += step) {
        ASSERT_EQ(drive->read(landed, back.data(), step, nullptr), 0);
        EXPECT_EQ(back, stamped(landed, 2)) << c.name << " " << landed;
      }
      // The refused megabyte is still the disk's zeros.
      ASSERT_EQ(drive->read(refusedAt, back.data(), step, nullptr), 0);
      EXPECT_EQ(back, Bytes(step, 0)) << c.name;
      break;
    }
  }
}

// The whole capacity takes writes, far past what one state item may hold, and reads them back; a
// format leaves the disk zeros and gives the blocks' room back.
TEST(BlockStore, WritesPastSixteenMegabytesReadBackAndAFormatStays) {
  storagetest::StorageFixture fixture;
  constexpr std::uint64_t blocks = 48 * 2048;  // 48 MiB
  fixture.disk().blocks = blocks;
  fixture.install();
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  constexpr std::uint32_t step = 1 << 20;
  Bytes chunk(step);
  auto stamp = [&](std::uint64_t at) {
    for (std::uint32_t b = 0; b < step; b += 512) std::memset(&chunk[b], static_cast<int>((at + b) / 512 % 251), 512);
  };
  for (std::uint64_t at = 0; at < blocks * 512; at += step) {
    stamp(at);
    ASSERT_EQ(drive->write(at, chunk.data(), step, nullptr), 0) << at;
  }
  Bytes back(step);
  for (std::uint64_t at = 0; at < blocks * 512; at += step) {
    stamp(at);
    ASSERT_EQ(drive->read(at, back.data(), step, nullptr), 0);
    ASSERT_EQ(back, chunk) << at;
  }
  std::string map;
  ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "storage-" + fixture.disk().key(), map));
  EXPECT_EQ(map.size(), 8u + 17u) << "one extent";
  ASSERT_TRUE(platform::sim::zeroStoreBlocks(fixture.disk(), 0, blocks));
  fixture.install();
  drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{20} << 20, blocks * 512 - step}) {
    ASSERT_EQ(drive->read(at, back.data(), step, nullptr), 0);
    EXPECT_EQ(back, Bytes(step, 0)) << at;
  }
}

// The diskette answers at no SCSI address: its writes are no state of the DVD-ROM at 0-0-0-0.
TEST(BlockStore, TheDisketteAndTheDvdKeepTheirOwnState) {
  storagetest::StorageFixture fixture;
  fixture.dvd().port = 0;
  fixture.dvd().target = 0;
  fixture.install();
  auto floppy = platform::openDevice("\\\\.\\a:");
  Bytes track(18 * 512, 0x5A);
  ASSERT_EQ(floppy->write(0, track.data(), static_cast<std::uint32_t>(track.size()), nullptr), 0);
  auto dvd = platform::openDevice("\\\\.\\CDROM0");
  Bytes sector(2048, 0xFF);
  std::uint32_t done = 0;
  ASSERT_EQ(dvd->read(0, sector.data(), 2048, &done), 0);
  EXPECT_EQ(done, 2048u);
  EXPECT_EQ(sector, Bytes(2048, 0));
  EXPECT_NE(fixture.floppy().key(), fixture.dvd().key());
  // A write directory from before, where the diskette's blocks lie under the DVD-ROM's name.
  std::string old = "OVL1D";
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}})
    for (int i = 0; i < 8; ++i) old += static_cast<char>(v >> (8 * i));
  old += std::string(512, '\x5A');
  ASSERT_TRUE(platform::updateMachineState(platform::currentWriteDirectory(), "storage-" + fixture.dvd().key(),
                                           [&](std::string& c, bool) {
                                             c = old;
                                             return true;
                                           }));
  fixture.install();
  dvd = platform::openDevice("\\\\.\\CDROM0");
  ASSERT_EQ(dvd->read(0, sector.data(), 2048, &done), 0);
  EXPECT_EQ(sector, Bytes(2048, 0));
}

// Zeroing the same blocks again and again, or ranges that meet, keeps one extent per zeroed run: the
// overlay (which every later access reads) does not grow with the number of requests.
TEST(BlockStore, RepeatedZeroingKeepsOneExtentPerRun) {
  storagetest::StorageFixture fixture;
  const platform::StorageTarget& disk = fixture.disk();
  const std::string item = "storage-" + disk.key();
  auto overlaySize = [&] {
    std::string content;
    EXPECT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), item, content));
    return content.size();
  };
  const std::size_t blockSize = disk.blockSize;
  Bytes before(22 * blockSize);
  ASSERT_TRUE(platform::sim::readStoreBlocks(disk, 0, 22, before.data()));

  ASSERT_TRUE(platform::sim::zeroStoreBlocks(disk, 10, 4));
  const std::size_t oneExtent = overlaySize();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(platform::sim::zeroStoreBlocks(disk, 10, 4));
  EXPECT_EQ(overlaySize(), oneExtent);
  // Overlapping (12-17), touching at the end (18-19) and touching at the start (8-9): one run, 8-19.
  ASSERT_TRUE(platform::sim::zeroStoreBlocks(disk, 12, 6));
  ASSERT_TRUE(platform::sim::zeroStoreBlocks(disk, 18, 2));
  ASSERT_TRUE(platform::sim::zeroStoreBlocks(disk, 8, 2));
  EXPECT_EQ(overlaySize(), oneExtent);
  // A run apart stays apart.
  ASSERT_TRUE(platform::sim::zeroStoreBlocks(disk, 30, 1));
  EXPECT_EQ(overlaySize(), oneExtent + 17);

  // Data written inside a zeroed run reads over it; the blocks around the run keep the blob's bytes.
  const Bytes stamp(blockSize, 0xA5);
  ASSERT_TRUE(platform::sim::writeStoreBlocks(disk, 15, 1, stamp.data()));
  Bytes after(22 * blockSize);
  ASSERT_TRUE(platform::sim::readStoreBlocks(disk, 0, 22, after.data()));
  for (std::size_t b = 0; b < 22; ++b) {
    const std::uint8_t* got = after.data() + b * blockSize;
    const Bytes expected = b == 15 ? stamp
                           : (b >= 8 && b < 20)
                               ? Bytes(blockSize, 0)
                               : Bytes(before.begin() + b * blockSize, before.begin() + (b + 1) * blockSize);
    EXPECT_EQ(Bytes(got, got + blockSize), expected) << "block " << b;
  }
}

TEST(BlockStore, DisketteControlsFormatAndGeometry) {
  storagetest::StorageFixture fixture;
  auto floppy = platform::openDevice("\\\\.\\a:");
  ASSERT_TRUE(floppy);
  Bytes written(18 * 512, 0x5A);
  ASSERT_EQ(floppy->write(0, written.data(), static_cast<std::uint32_t>(written.size()), nullptr), 0);
  ASSERT_EQ(floppy->write(36 * 512, written.data(), 512, nullptr), 0);
  std::uint8_t params[20] = {};
  platform::writeLe32(params, storage::mediaF3_1Pt44_512);
  platform::writeLe32(params + 12, 0);
  platform::writeLe32(params + 16, 1);
  EXPECT_EQ(floppy->control(storage::ioctlDiskFormatTracks, params, 20, nullptr, 0, nullptr), 0);
  Bytes back(37 * 512);
  ASSERT_EQ(floppy->read(0, back.data(), static_cast<std::uint32_t>(back.size()), nullptr), 0);
  // Cylinder 0 (both heads, 36 sectors) is zero again; block 36 of cylinder 1 is untouched.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 36 * 512), Bytes(36 * 512, 0));
  EXPECT_EQ(back[36 * 512], 0x5A);
  const struct {
    std::uint32_t media, c0, c1, h0, h1;
  } invalid[] = {{3, 0, 0, 0, 1}, {2, 80, 80, 0, 1}, {2, 1, 0, 0, 1}, {2, 0, 0, 0, 2}, {2, 0, 0, 1, 0}};
  for (const auto& p : invalid) {
    std::uint32_t values[5] = {p.media, p.c0, p.c1, p.h0, p.h1};
    for (int i = 0; i < 5; ++i) platform::writeLe32(params + 4 * i, values[i]);
    EXPECT_EQ(floppy->control(storage::ioctlDiskFormatTracks, params, 20, nullptr, 0, nullptr),
              storage::errorInvalidParameter);
  }
  std::uint8_t geometry[24] = {};
  ASSERT_EQ(floppy->control(storage::ioctlDiskGetDriveGeometry, nullptr, 0, geometry, 24, nullptr), 0);
  EXPECT_EQ(platform::readLe32(geometry), 80u);
  EXPECT_EQ(platform::readLe32(geometry + 8), storage::mediaF3_1Pt44_512);
  EXPECT_EQ(platform::readLe32(geometry + 12), 2u);
  EXPECT_EQ(platform::readLe32(geometry + 16), 18u);
  EXPECT_EQ(platform::readLe32(geometry + 20), 512u);
  // The diskette is no SCSI device.
  Bytes request(96, 0);
  EXPECT_EQ(floppy->control(storage::ioctlScsiPassThrough, request.data(), 96, request.data(), 96, nullptr),
            storage::errorInvalidParameter);
  platform::writeLe16(request.data(), 56);
  request[storage::passThroughCdbLength] = 6;
  EXPECT_EQ(floppy->control(storage::ioctlScsiPassThrough, request.data(), 96, request.data(), 96, nullptr),
            storage::errorInvalidFunction);
}

TEST(BlockStore, WriteProtectAndNoMedium) {
  storagetest::StorageFixture fixture;
  fixture.floppy().writeProtected = true;
  fixture.install();
  auto floppy = platform::openDevice("\\\\.\\a:");
  Bytes block(512);
  EXPECT_EQ(floppy->control(storage::ioctlDiskIsWritable, nullptr, 0, nullptr, 0, nullptr), storage::errorWriteProtect);
  EXPECT_EQ(floppy->write(0, block.data(), 512, nullptr), storage::errorWriteProtect);
  fixture.floppy().writeProtected = false;
  fixture.floppy().mediaPresent = false;
  fixture.install();
  floppy = platform::openDevice("\\\\.\\a:");
  EXPECT_EQ(floppy->control(storage::ioctlDiskIsWritable, nullptr, 0, nullptr, 0, nullptr), storage::errorNotReady);
  EXPECT_EQ(floppy->read(0, block.data(), 512, nullptr), storage::errorNotReady);
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(disk->control(storage::ioctlDiskIsWritable, nullptr, 0, nullptr, 0, nullptr), 0);
  auto cd = platform::openDevice("\\\\.\\CDROM0");
  EXPECT_EQ(cd->control(storage::ioctlDiskIsWritable, nullptr, 0, nullptr, 0, nullptr), storage::errorWriteProtect);
}

}  // namespace
