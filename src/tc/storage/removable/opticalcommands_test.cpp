/*
 * Checks the optical drive commands from two sides: the raw pass-through requests they send to a
 * recording device, and the answers and errors they give on a simulated machine. The request test
 * makes one call at a time, takes the newest recorded request and decodes it into fields to
 * compare. The simulated tests run their steps in order on one fixture, so opening the tray or
 * write-protecting the disk shapes what follows. Failure reaches a caller as a false return or as
 * a ZunError, and the tests fix which of the two it is.
 */
#include "tc/storage/removable/opticalcommands.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/mediacontrols.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace storageio;

const char* const recorded = "\\\\.\\CDROM9";

// The cdb holds just the bytes in use, so comparing it also checks its length: 6 for TEST UNIT
// READY, 10 for the other commands in the table.
struct Sent {
  Bytes cdb;
  std::uint8_t dataIn = 0;
  std::uint32_t transfer = 0, timeout = 0, dataOffset = 0, senseOffset = 0;
  std::uint8_t senseLength = 0;
  std::uint32_t inSize = 0, outSize = 0;
};

// The offsets are those of the 64-bit SCSI_PASS_THROUGH, where the data offset is pointer-sized
// and aligned at 24, which puts the CDB at 36. The request must hold 36 bytes plus the CDB length
// in byte 6, since nothing here checks its size.
Sent sent(const testsupport::RecordedRequest& r) {
  Sent s;
  s.cdb.assign(r.in.begin() + 36, r.in.begin() + 36 + r.in[6]);
  s.dataIn = r.in[8];
  s.senseLength = r.in[7];
  s.transfer = platform::readLe32(&r.in[12]);
  s.timeout = platform::readLe32(&r.in[16]);
  // The field is eight bytes wide; its low four are enough for offsets such as 92 and 316.
  s.dataOffset = platform::readLe32(&r.in[24]);
  s.senseOffset = platform::readLe32(&r.in[32]);
  s.inSize = static_cast<std::uint32_t>(r.in.size());
  s.outSize = r.outSize;
  return s;
}

// The bytes each function puts in the request.
TEST(OpticalCommands, CdbsAndRequestFields) {
  storageiotest::Installed installed;
  testsupport::RecordingDevice device(recorded);
  std::vector<std::uint8_t> buffer(4096);
  // The lambdas below capture these by reference and run later, in the loop, so they have to
  // outlive the table.
  std::uint32_t address = 0, values[2];
  std::uint8_t state = 0, summary[6];
  const Bytes page(20, 0);
  // Numbers in a CDB are big-endian: a MODE SENSE length of 0x100 becomes 01 00 in bytes 7 and 8,
  // and page control 3 above page 3Fh gives FFh in byte 2. dataIn is 0 for data to the drive, 1
  // for data from it and 2 for unspecified. Requests come in two shapes: 56 bytes in and 92 plus
  // the transfer out (8 gives 100, 36 gives 128), or a fixed 33344 both ways with the data at 316.
  const struct {
    const char* what;
    std::function<void()> call;
    Bytes cdb;
    std::uint8_t dataIn;
    std::uint32_t transfer, timeout, dataOffset, inSize, outSize;
    std::uint8_t senseLength;
  } cases[] = {
      {"TUR timeout 3", [&] { IdeCdromTestUnitReady(recorded, 3, summary); }, {0, 0, 0, 0, 0, 0}, 1, 0, 3000, 92,
       56, 92, 32},
      {"MODE SENSE 2A", [&] { MODESense(recorded, buffer.data(), 0x1C, 0x2A, true, 0); },
       {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0x00, 0x1C, 0}, 1, 0x1C, 5000, 316, 33344, 33344, 0},
      {"MODE SENSE saved all", [&] { MODESense(recorded, buffer.data(), 0x100, 0x3F, false, 3); },
       {0x5A, 0, 0xFF, 0, 0, 0, 0, 0x01, 0x00, 0}, 1, 0x100, 5000, 316, 33344, 33344, 0},
      {"MODE SELECT", [&] { MODESelect(recorded, page.data(), 20); }, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 0, 20,
       5000, 316, 33344, 33344, 0},
      {"READ TOC", [&] { ReadTocTrackAddress(recorded, 2, address); }, {0x43, 0, 0, 0, 0, 0, 2, 1, 0, 0}, 1, 256,
       5000, 316, 33344, 33344, 0},
      {"PLAY AUDIO", [&] { PlayAudio(recorded, 0x01020304, 0x0506); }, {0x45, 0, 1, 2, 3, 4, 0, 5, 6, 0}, 1, 0, 5000,
       316, 33344, 33344, 0},
      {"STOP PLAY", [&] { StopPlayScan(recorded); }, {0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 5000, 316, 33344,
       33344, 0},
      {"PAUSE", [&] { PauseAudio(recorded); }, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 5000, 316, 33344, 33344, 0},
      {"GET CONFIGURATION", [&] { GetConfiguration(recorded, buffer.data(), 4096, 2, 0x001F); },
       {0x46, 2, 0, 0x1F, 0, 0, 0, 0x10, 0, 0}, 1, 4096, 5000, 316, 33344, 33344, 32},
      {"READ DISC INFORMATION", [&] { GetMediaBGFormat(recorded, state); }, {0x51, 0, 0, 0, 0, 0, 0, 0, 36, 0}, 1,
       36, 5000, 316, 33344, 33344, 0},
      // Through the one capacity reader the disks use too.
      {"READ CAPACITY", [&] { READCapacity(recorded, values); }, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8, 2, 92,
       56, 100, 16},
      {"READ TRACK INFORMATION", [&] { GetTracksNextWritableAddress(recorded, nullptr); },
       {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 36, 0}, 1, 36, 5000, 92, 56, 128, 32},
      {"WRITE", [&] { WriteOpticalDriveBlocks(recorded, buffer.data(), 2048, 0x10, 1); },
       {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, 0, 2048, 5000, 316, 33344, 33344, 0},
      {"SYNCHRONIZE CACHE", [&] { SynchronizeCache(recorded, 7, 3); }, {0x35, 0, 0, 0, 0, 7, 0, 0, 3, 0}, 2, 0,
       5000, 316, 33344, 33344, 0},
      {"READ", [&] { ReadOpticalDriveBlocks(recorded, buffer.data(), 2048, 0x11, 1); },
       {0x28, 0, 0, 0, 0, 0x11, 0, 0, 1, 0}, 1, 2048, 5000, 316, 33344, 33344, 0},
  };
  // The recorder's list grows over the whole loop, so this is both the expected count before a
  // call and the index of the request that call adds.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    c.call();
    auto requests = device.requests();
    // Exactly one request per call. This must stop the test, as the next line would otherwise
    // index past the end of the list.
    ASSERT_EQ(requests.size(), seen + 1) << c.what;
    Sent s = sent(requests[seen++]);
    EXPECT_EQ(requests.back().code, storage::ioctlScsiPassThrough) << c.what;
    EXPECT_EQ(s.cdb, c.cdb) << c.what;
    EXPECT_EQ(s.dataIn, c.dataIn) << c.what;
    EXPECT_EQ(s.transfer, c.transfer) << c.what;
    EXPECT_EQ(s.timeout, c.timeout) << c.what;
    EXPECT_EQ(s.dataOffset, c.dataOffset) << c.what;
    EXPECT_EQ(s.inSize, c.inSize) << c.what;
    EXPECT_EQ(s.outSize, c.outSize) << c.what;
    EXPECT_EQ(s.senseLength, c.senseLength) << c.what;
  }
}

TEST(OpticalCommands, AnswersOfTheSimulatedDrive) {
  storageiotest::IoFixture fixture;
  const char* cd = storageiotest::cdromPath;
  // Outputs start with values the drive should not return, so that a call which leaves them
  // untouched fails the checks.
  std::uint32_t values[2] = {9, 9};
  ASSERT_TRUE(READCapacity(cd, values));
  // READ CAPACITY gives the last block's address, not the count: 0x57FFF stands for 0x58000
  // blocks.
  EXPECT_EQ(values[0], 0x57FFFu);
  EXPECT_EQ(values[1], 2048u);
  std::uint32_t address = 9;
  EXPECT_TRUE(ReadTocTrackAddress(cd, 1, address));
  EXPECT_EQ(address, 0u);
  // Track AAh is the lead-out, which starts one past the last block, hence 0x58000.
  EXPECT_TRUE(ReadTocTrackAddress(cd, 0xAA, address));
  EXPECT_EQ(address, 0x58000u);
  std::uint8_t summary[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_TRUE(IdeCdromTestUnitReady(cd, 2, summary));
  // Success clears the summary; the ones set before must not survive.
  EXPECT_EQ(Bytes(summary, summary + 6), Bytes(6, 0));
  Bytes capabilities(64);
  ASSERT_TRUE(MODESense(cd, capabilities.data(), 64, 0x2A, true, 0));
  // The ten-byte MODE SENSE answer opens with an 8-byte header. With block descriptors turned off
  // the page follows at once, so its code is at byte 8.
  EXPECT_EQ(capabilities[8], 0x2A);
  // A medium in an open tray: not ready, the summary from the sense, a read leaves the DDh pattern.
  ASSERT_EQ(EjectCDROMTray(cd), 0);
  EXPECT_FALSE(IdeCdromTestUnitReady(cd, 2, summary));
  // Sense key 2 (not ready), code 3Ah (no medium) and qualifier 2 (tray open).
  EXPECT_EQ(Bytes(summary, summary + 3), (Bytes{2, 0x3A, 2}));
  Bytes block(2048, 0);
  EXPECT_FALSE(ReadOpticalDriveBlocks(cd, block.data(), 2048, 0, 1));
  EXPECT_EQ(block, Bytes(2048, 0xDD));
  EXPECT_FALSE(READCapacity(cd, values));
  // A failed call clears the capacity, so the 0x57FFF read earlier is not left to pass for a
  // current one.
  EXPECT_EQ(values[0], 0u);
  try {
    // Here a drive that is not ready is an exception, not a false return, and the text begins with
    // the name passed in.
    CheckUnitReady("DVD-ROM drive", cd);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Unit is not ready");
    EXPECT_EQ(e.text, "DVD-ROM drive: The device is not ready.");
  }
  ASSERT_EQ(CloseCDROMTray(cd), 0);
  // The first command after the change reports it; the next is ready.
  EXPECT_FALSE(IdeCdromTestUnitReady(cd, 2, summary));
  // Sense key 6 is unit attention, and 28h says the medium may have changed.
  EXPECT_EQ(Bytes(summary, summary + 3), (Bytes{6, 0x28, 0}));
  EXPECT_EQ(CheckUnitReady("DVD-ROM drive", cd), 1);
  // A CD-ROM is not written.
  EXPECT_FALSE(WriteOpticalDriveBlocks(cd, block.data(), 2048, 0, 1));
  EXPECT_TRUE(SynchronizeCache(cd, 0, 0));
}

// Longer than the request's data area: refused before anything is sent, the pattern left.
TEST(OpticalCommands, LengthsOverTheDataAreaAreRefused) {
  storageiotest::Installed installed;
  testsupport::RecordingDevice device(recorded);
  // One byte above the limit, to test the boundary itself.
  Bytes buffer(maxBufferedData + 1, 0);
  EXPECT_FALSE(ReadOpticalDriveBlocks(recorded, buffer.data(), maxBufferedData + 1, 0, 17));
  EXPECT_EQ(buffer, Bytes(maxBufferedData + 1, 0xDD));
  // The read has left DDh everywhere; without this reset the MODE SENSE check below would pass
  // even if that call wrote nothing.
  std::fill(buffer.begin(), buffer.end(), 0);
  EXPECT_FALSE(MODESense(recorded, buffer.data(), maxBufferedData + 1, 0x3F, false, 0));
  EXPECT_EQ(buffer, Bytes(maxBufferedData + 1, 0xDD));
  EXPECT_FALSE(GetConfiguration(recorded, buffer.data(), maxBufferedData + 1, 0, 0));
  EXPECT_FALSE(WriteOpticalDriveBlocks(recorded, buffer.data(), maxBufferedData + 1, 0, 17));
  EXPECT_FALSE(MODESelect(recorded, buffer.data(), maxBufferedData + 1));
  // One check covers all five refusals: none of them reached the device.
  EXPECT_TRUE(device.requests().empty());
  // The largest length passes.
  EXPECT_TRUE(ReadOpticalDriveBlocks(recorded, buffer.data(), maxBufferedData, 0, 16));
  EXPECT_EQ(device.requests().size(), 1u);
}

// A path that cannot be opened throws, and the caption is the exact text expected. The table of
// contents and audio calls report under GetConfiguration, so a caption does not always name the
// function called.
TEST(OpticalCommands, OpenFailuresNameTheFunction) {
  storageiotest::IoFixture fixture;
  const char* missing = storageiotest::missingPath;
  Bytes buffer(64);
  std::uint32_t address = 0, values[2];
  std::uint8_t state = 0;
  const struct {
    std::function<void()> call;
    const char* caption;
  } cases[] = {
      {[&] { IdeCdromTestUnitReady(missing, 2, nullptr); }, "Driver Open Failed in IdeCdromTestUnitReady"},
      {[&] { ReadTocTrackAddress(missing, 1, address); }, "Driver Open Failed in GetConfiguration"},
      {[&] { PlayAudio(missing, 0, 1); }, "Driver Open Failed in GetConfiguration"},
      {[&] { StopPlayScan(missing); }, "Driver Open Failed in GetConfiguration"},
      {[&] { PauseAudio(missing); }, "Driver Open Failed in GetConfiguration"},
      {[&] { GetConfiguration(missing, buffer.data(), 64, 0, 0); }, "Driver Open Failed in GetConfiguration"},
      {[&] { MODESense(missing, buffer.data(), 64, 0x3F, false, 0); }, "Driver Open Failed in MODESense"},
      {[&] { MODESelect(missing, buffer.data(), 8); }, "Driver Open Failed in MODESelect"},
      {[&] { GetMediaBGFormat(missing, state); }, "Driver Open Failed in GetMediaBGFormat"},
      {[&] { READCapacity(missing, values); }, "Driver Open Failed in READCapacity"},
      {[&] { GetTracksNextWritableAddress(missing, nullptr); }, "Driver Open Failed in GetTracksNextWritableAddress"},
      {[&] { WriteOpticalDriveBlocks(missing, buffer.data(), 64, 0, 1); },
       "Driver Open Failed in WriteOpticalDriveBlocks"},
      {[&] { SynchronizeCache(missing, 0, 1); }, "Driver Open Failed in SynchronizeCache"},
      {[&] { ReadOpticalDriveBlocks(missing, buffer.data(), 64, 0, 1); },
       "Driver Open Failed in ReadOpticalDriveBlocks"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Records the failure and goes on, so one call that does not throw does not hide the
      // remaining cases.
      ADD_FAILURE() << c.caption;
    } catch (const ZunError& e) {
      EXPECT_EQ(e.caption, c.caption);
      EXPECT_EQ(e.text, "");
      EXPECT_EQ(e.seed, "");
    }
  }
  // Outside the table because it reports the same failure by returning false.
  EXPECT_FALSE(WriteDiagnosticStamps(missing));
}

TEST(OpticalCommands, DiagnosticStampsOnTheFirst1001Blocks) {
  storageiotest::IoFixture fixture;
  // Room for all 1001 stamps and for the block after them, which must stay unstamped.
  fixture.disk().blocks = 1100;
  fixture.install();
  ASSERT_TRUE(WriteDiagnosticStamps(storageiotest::diskPath));
  auto disk = platform::openDevice(storageiotest::diskPath);
  // Blocks 0 to 1001: the stamped ones and one more.
  Bytes blocks(1002 * 512);
  ASSERT_EQ(disk->read(0, blocks.data(), static_cast<std::uint32_t>(blocks.size()), nullptr), 0);
  for (std::size_t n : {0u, 500u, 1000u}) {
    // The string ends at the first zero byte, so the stamp must be zero-terminated within its
    // block for the checks on its end to hold.
    std::string text(reinterpret_cast<const char*>(&blocks[n * 512]));
    EXPECT_EQ(text.rfind("Pellix Diagnostics ", 0), 0u) << n;
    EXPECT_EQ(text.back(), '\n') << n;
    EXPECT_EQ(blocks[n * 512 + 511], 0) << n;
  }
  // Block 1001 is the blob's (zeros past its eight blocks).
  EXPECT_EQ(Bytes(blocks.begin() + 1001 * 512, blocks.end()), Bytes(512, 0));
  // A write that fails stops the sequence.
  fixture.disk().writeProtected = true;
  // The changed disk is installed again before the next call, as after the change of size above.
  fixture.install();
  EXPECT_FALSE(WriteDiagnosticStamps(storageiotest::diskPath));
}

}  // namespace
