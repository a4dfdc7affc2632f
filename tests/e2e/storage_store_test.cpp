// What the simulated disks keep of the writing tests, through the agent: a save-write-read-compare-
// restore run far past what one state item may hold, and over the whole of a small disk, leaves every
// block as it was (held with cmp to the blob and the blocks written before); a write the file system
// has no room for fails the step and changes no block; a writer killed mid-command leaves each block
// old or new; a diskette run leaves the DVD-ROM's disc readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/storage/storage_sim.h"
#include "scsipassthrough.h"
#include "storage_disks.h"
#include "storage_sandbox.h"
#include "vm/hardware/machinestorage.h"

namespace {

using namespace jobtest;
using namespace storagedisks;
namespace fs = agenttest::fs;
using Bytes = std::vector<std::uint8_t>;

const fs::path defaultMachine = fs::path(OSTREL_BIN_DIR) / "machine";
const fs::path smallDiskMachine = fs::path(OSTREL_TEST_BIN_DIR) / "machine-smalldisk";
const char* const freeSasBlob = "sas300.img";

using DiskBody = std::function<bool(platform::Device& drive, std::uint64_t blocks)>;

// In this process, with the agent's machine and write directory: `body` on the free SAS disk (found by
// its medium) opened through the seam.
bool onFreeDisk(const fs::path& machine, const fs::path& writeDir, const DiskBody& body) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir.string());
  auto storage = vm::loadMachineStorage(vm::MachineDescription(machine.string()));
  int number = -1;
  std::uint64_t blocks = 0;
  for (const platform::StorageTarget& target : storage->targets)
    if (fs::path(target.mediaFile).filename() == freeSasBlob) {
      number = target.driveNumber;
      blocks = target.blocks;
    }
  platform::setMachineStorage(storage);
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE" + std::to_string(number));
  return drive && body(*drive, blocks);
}

// The same in a child process; true when the body said so.
bool withFreeDisk(const fs::path& machine, const fs::path& writeDir, const DiskBody& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(onFreeDisk(machine, writeDir, body) ? 0 : 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeBlocks(platform::Device& drive, std::uint64_t lba, const Bytes& data) {
  std::uint32_t done = 0;
  return drive.write(lba * 512, data.data(), static_cast<std::uint32_t>(data.size()), &done) == 0 &&
         done == data.size();
}

// Blocks [0, count) of the disk read through the seam into a file.
bool dumpBlocks(platform::Device& drive, std::uint64_t count, const std::string& file) {
  std::ofstream out(file, std::ios::binary);
  Bytes chunk(1 << 20);
  for (std::uint64_t at = 0; at < count * 512; at += chunk.size()) {
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.size(), count * 512 - at));
    std::uint32_t done = 0;
    if (drive.read(at, chunk.data(), size, &done) != 0 || done != size) return false;
    out.write(reinterpret_cast<const char*>(chunk.data()), size);
  }
  return static_cast<bool>(out);
}

// The blocks the disk must hold: the blob's first `count` blocks (zeros past it, or zeros only for a
// formatted disk), with `written` laid over them at their blocks.
std::string expectedFile(const fs::path& dir, const fs::path& blob, std::uint64_t count,
                         const std::vector<std::pair<std::uint64_t, Bytes>>& written) {
  const std::string file = (dir / "expected.img").string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
  }
  if (!blob.empty()) {
    std::string dd = "dd if=" + blob.string() + " of=" + file + " bs=512 count=" + std::to_string(count) +
                     " status=none";
    EXPECT_EQ(std::system(dd.c_str()), 0) << dd;
  }
  fs::resize_file(file, count * 512);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [lba, bytes] : written) {
    out.seekp(static_cast<std::streamoff>(lba * 512));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return file;
}

bool sameFiles(const std::string& a, const std::string& b) {
  return std::system(("cmp -s " + a + " " + b).c_str()) == 0;
}

Bytes pattern(std::uint32_t blocks, std::uint8_t seed) {
  Bytes bytes(blocks * 512);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
  return bytes;
}

std::string freeSasDiskName(StorageSandbox& sandbox) {
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
  xml::XmlElement* disk = sasDiskWithSerial(devices, freeSasDiskSerial);
  EXPECT_NE(disk, nullptr) << reply.toString();
  return disk ? disk->getAttribute("name") : std::string();
}

// One test run; its result's state and the whole result.
std::string runTest(StorageSandbox& sandbox, const std::string& attributes, xml::XmlDocument& result) {
  const std::string id =
      sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" " + attributes + "/></diagRun>");
  xml::XmlDocument status = sandbox.waitForEnd(id, std::chrono::seconds(120));
  EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
  result = sandbox.result(id);
  return result.getValue("diagOutput/testResult/@currentState");
}

using Written = std::vector<std::pair<std::uint64_t, Bytes>>;

// The blocks written to the default machine's free SAS disk, in a child.
bool writeFreeDisk(StorageSandbox& sandbox, const Written& written) {
  return withFreeDisk(defaultMachine, sandbox.writeDir(), [&](platform::Device& drive, std::uint64_t) {
    for (const auto& [lba, bytes] : written)
      if (!writeBlocks(drive, lba, bytes)) return false;
    return true;
  });
}

// Whether its blocks [0, count) are the blob's with `written` over them (held with cmp).
bool freeDiskHolds(StorageSandbox& sandbox, std::uint64_t count, const Written& written) {
  const std::string ours = (sandbox.root() / "scratch" / "ours.img").string();
  return withFreeDisk(defaultMachine, sandbox.writeDir(),
                      [&](platform::Device& drive, std::uint64_t) { return dumpBlocks(drive, count, ours); }) &&
         sameFiles(ours, expectedFile(sandbox.root() / "scratch", defaultMachine / "storage" / freeSasBlob, count, written));
}

// A run over 22 MiB of the default machine's free SAS disk, with the catalog's other defaults: the
// blocks written before the run (past 16 MiB among them) read back, the rest is the blob's.
TEST(StorageStore, ASaveWriteReadCompareRestoreRunPastSixteenMegabytesLeavesEveryBlock) {
  StorageSandbox sandbox("storagestorelarge");
  const std::string disk = freeSasDiskName(sandbox);
  ASSERT_FALSE(disk.empty());
  constexpr std::uint64_t count = 45056;
  const Written written = {{100, pattern(300, 1)}, {40000, pattern(500, 2)}};
  ASSERT_TRUE(writeFreeDisk(sandbox, written));
  xml::XmlDocument result;
  EXPECT_EQ(runTest(sandbox, "device=\"" + disk + "\" test=\"SeqRwrcTest\" StartBlock=\"0\" blockCount=\"" +
                                 std::to_string(count) + "\"",
                    result),
            "passed")
      << result.toString();
  EXPECT_TRUE(freeDiskHolds(sandbox, count, written));
  sandbox.expectNothingLeft();
}

// The whole of a 64 MiB disk, formatted and then written at its end, with every catalog default: the
// disk stays zeros but for the blocks written.
TEST(StorageStore, AWholeSmallDiskRunLeavesAFormatAndTheBlocksWrittenAfterIt) {
  StorageSandbox sandbox("storagestoresmall");
  sandbox.setEnvironment("OSTRELMACHINE", smallDiskMachine.string());
  const std::string disk = freeSasDiskName(sandbox);
  ASSERT_FALSE(disk.empty());
  std::uint64_t blocks = 0;
  const std::vector<std::pair<std::uint64_t, Bytes>> written = {{131072 - 600, pattern(600, 3)}};
  ASSERT_TRUE(withFreeDisk(smallDiskMachine, sandbox.writeDir(), [&](platform::Device& drive, std::uint64_t n) {
    blocks = n;
    const Bytes formatUnit = {0x04, 0, 0, 0, 0, 0};
    testsupport::ScsiAnswer answer = testsupport::sendRequest(
        drive, testsupport::passThroughRequest(formatUnit, storage::dataUnspecified, 0));
    return n == 131072 && answer.error == 0 && answer.status == 0 && writeBlocks(drive, written[0].first, written[0].second);
  }));
  xml::XmlDocument result;
  EXPECT_EQ(runTest(sandbox, "device=\"" + disk + "\" test=\"SeqRwrcTest\"", result), "passed") << result.toString();
  EXPECT_NE(result.getValue("diagOutput/testResult/output").find("Block: 0-131072 (131072)"), std::string::npos)
      << result.toString();
  const std::string ours = (sandbox.root() / "scratch" / "ours.img").string();
  ASSERT_TRUE(withFreeDisk(smallDiskMachine, sandbox.writeDir(),
                           [&](platform::Device& drive, std::uint64_t n) { return dumpBlocks(drive, n, ours); }));
  EXPECT_TRUE(sameFiles(ours, expectedFile(sandbox.root() / "scratch", {}, 131072, written)));
  sandbox.expectNothingLeft();
}

// Under a file-size limit of 8 MiB the step past it cannot write its pattern: the run fails at
// that step, its restore lands, and every block of the range is the blob's.
TEST(StorageStore, AWriteWithoutRoomFailsTheStepAndLeavesTheBlocks) {
  StorageSandbox sandbox("storagestoreroom");
  const std::string disk = freeSasDiskName(sandbox);
  ASSERT_FALSE(disk.empty());
  // Steps of 250 blocks, 250 apart: 16000 ends before the limit (block 16384), 16500 starts past it.
  constexpr std::uint64_t first = 16000, count = 1000;
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 8u << 20;
  // The job process and its host inherit the limit from the agent started here.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + disk +
                                       "\" test=\"SeqRwrcTest\" retries=\"0\" StartBlock=\"" + std::to_string(first) +
                                       "\" blockCount=\"" + std::to_string(count) + "\"/></diagRun>");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(120)).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(id);
  EXPECT_EQ(result.getValue("diagOutput/testResult/@currentState"), "failed") << result.toString();
  EXPECT_NE(result.getValue("diagOutput/testResult/output").find("Save-Write-Read-Compare-Restore Error: Block 16500"),
            std::string::npos)
      << result.toString();
  const std::string ours = (sandbox.root() / "scratch" / "ours.img").string();
  ASSERT_TRUE(withFreeDisk(defaultMachine, sandbox.writeDir(), [&](platform::Device& drive, std::uint64_t) {
    return dumpBlocks(drive, first + count, ours);
  }));
  EXPECT_TRUE(sameFiles(ours, expectedFile(sandbox.root() / "scratch", defaultMachine / "storage" / freeSasBlob,
                                           first + count, {})));
  sandbox.expectNothingLeft();
}

// A reserve that leaves the write directory's file system 8 MiB: a destructive run over 64 MiB fails at
// the step that would take it, in the store's words, and every block of the disk is what it was (the
// blocks written before the run, the blob's elsewhere).
TEST(StorageStore, AWriteThatWouldTakeTheReserveFailsTheRunAndKeepsEveryBlock) {
  constexpr std::uint64_t count = 131072;
  const Written written = {{200, pattern(400, 5)}, {100000, pattern(300, 6)}};
  // The file system is shared: should other programs free more than the run would write while it runs,
  // it passes with room to spare, and is run again (a store that kept no reserve passes every time).
  std::string state;
  for (int attempt = 0; attempt < 3 && state != "failed"; ++attempt) {
    StorageSandbox sandbox("storagestorereserve" + std::to_string(attempt));
    const std::string disk = freeSasDiskName(sandbox);
    ASSERT_FALSE(disk.empty());
    ASSERT_TRUE(writeFreeDisk(sandbox, written));
    platform::FileSystemSpace space;
    ASSERT_TRUE(platform::fileSystemSpace(sandbox.writeDir().string() + "/x", space));
    const std::uint64_t reserve = (space.free >> 20) - 8;
    sandbox.setEnvironment(platform::sim::storeReserveSetting, std::to_string(reserve));
    xml::XmlDocument result;
    state = runTest(sandbox, "device=\"" + disk + "\" test=\"SeqRwrcTest\" retries=\"0\" StartBlock=\"0\" blockCount=\"" +
                                 std::to_string(count) + "\"",
                    result);
    EXPECT_TRUE(freeDiskHolds(sandbox, count, written)) << state;
    sandbox.expectNothingLeft();
    if (state != "failed") continue;
    EXPECT_NE(result.getValue("diagOutput/testResult/output").find("Save-Write-Read-Compare-Restore Error: Block "),
              std::string::npos)
        << result.toString();
    EXPECT_NE(result.getValue("diagOutput/testResult/error")
                  .find("the simulated disk's store would leave less than " + std::to_string(reserve << 20) +
                        " bytes free on /"),
              std::string::npos)
        << result.toString();
  }
  EXPECT_EQ(state, "failed");
}

// A writer of whole 16 MiB commands, each block stamped with its number and the command's round (1
// and 2 in turn), killed while it overwrites them: every block is one round's whole.
TEST(StorageStore, AWriterKilledMidCommandLeavesEachBlockOldOrNew) {
  StorageSandbox sandbox("storagestorekill");
  constexpr std::uint64_t count = 32768;
  auto stamped = [](std::uint64_t lba, std::uint8_t round) {
    Bytes block(512, round);
    std::memcpy(block.data(), &lba, sizeof lba);
    return block;
  };
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    onFreeDisk(defaultMachine, sandbox.writeDir(), [&](platform::Device& drive, std::uint64_t) {
      // The commands made beforehand: the writer does nothing but write.
      Bytes commands[2] = {Bytes(count * 512), Bytes(count * 512)};
      for (std::uint8_t round = 1; round <= 2; ++round)
        for (std::uint64_t b = 0; b < count; ++b) std::memcpy(&commands[round - 1][b * 512], stamped(b, round).data(), 512);
      for (std::uint64_t n = 0;; ++n) {
        if (!writeBlocks(drive, 0, commands[n % 2])) return false;
        if (n == 1) (void)!::write(ready[1], "r", 1);
      }
    });
    ::_exit(1);
  }
  ::close(ready[1]);
  char signal = 0;
  // Two commands have ended: the third overwrites in place what the map names already.
  EXPECT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(withFreeDisk(defaultMachine, sandbox.writeDir(), [&](platform::Device& drive, std::uint64_t) {
    Bytes all(count * 512);
    std::uint32_t done = 0;
    if (drive.read(0, all.data(), static_cast<std::uint32_t>(all.size()), &done) != 0) return false;
    for (std::uint64_t b = 0; b < count; ++b) {
      const std::uint8_t round = all[b * 512 + 511];
      if ((round != 1 && round != 2) || Bytes(&all[b * 512], &all[b * 512] + 512) != stamped(b, round)) return false;
    }
    return true;
  }));
}

// The diskette's whole save-write-read-compare-restore run leaves the DVD-ROM beside it on the board's
// port (no SCSI address of its own) reading its disc.
TEST(StorageStore, ADisketteRunLeavesTheDvdsDiscReadable) {
  StorageSandbox sandbox("storagestorefloppy");
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  std::string floppy, dvd;
  for (xml::XmlElement* device : devicesOf(reply, "diagOutput")) {
    if (device->getAttribute("class") == "Diskette") floppy = device->getAttribute("name");
    // The board's drive, not the management processor's virtual one.
    if (device->getAttribute("class") == "cdrom" && device->getAttribute("description").find("Virtual") == std::string::npos)
      dvd = device->getAttribute("name");
  }
  ASSERT_FALSE(floppy.empty()) << reply.toString();
  ASSERT_FALSE(dvd.empty()) << reply.toString();
  xml::XmlDocument result;
  EXPECT_EQ(runTest(sandbox, "device=\"" + floppy + "\" test=\"SeqRwrcTest\"", result), "passed") << result.toString();
  EXPECT_EQ(runTest(sandbox, "device=\"" + dvd + "\" test=\"SeqReadTest\" retries=\"0\" StartBlock=\"0\" blockCount=\"2000\"",
                    result),
            "passed")
      << result.toString();
  sandbox.expectNothingLeft();
}

}  // namespace
