/*
 * Raw SCSI command blocks go to a simulated disk and CD drive here, and the status, sense and data
 * that come back are compared with fixed bytes. A test first constructs a StorageFixture, edits
 * its device description where needed, and calls install() before the command that depends on the
 * edit. sendCdb then carries the command through an open device, and senseTriple cuts the sense
 * down to the three bytes that name the condition. Where state has to outlast a process, a forked
 * child opens the device again and reports through its exit code. The last test reads the
 * simulated audio output instead of returned data.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "scsipassthrough.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::sendCdb;

// ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. It records
// the device name and does not leave the function, so a null pointer still goes back to the
// caller.
std::unique_ptr<platform::Device> open(const char* name) {
  auto device = platform::openDevice(name);
  if (!device) ADD_FAILURE() << name;
  return device;
}

// Takes sense key, additional code and qualifier from bytes 2, 12 and 13 of fixed-format sense.
// Anything shorter than 14 bytes gives an empty result, which is why the tables can write {} for a
// GOOD answer. Byte 2 is compared whole, so a flag in its upper bits would show as a mismatch.
Bytes senseTriple(const testsupport::ScsiAnswer& a) {
  if (a.sense.size() < 14) return {};
  return {a.sense[2], a.sense[12], a.sense[13]};
}

TEST(ScsiTarget, ReadCapacityGoldenBytes) {
  storagetest::StorageFixture fixture;
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  auto cd = open("\\\\.\\CDROM0");
  // READ CAPACITY(10) returns the last block address, not a count: 3Fh is 63 for a disk of 64
  // blocks, followed by the block length 0200h, 512 bytes.
  EXPECT_EQ(sendCdb(*disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataIn, 8).data,
            (Bytes{0, 0, 0, 0x3F, 0, 0, 2, 0}));
  // 00057FFFh is 360447, so the disc has 360448 blocks, and 0800h gives their size of 2048 bytes.
  EXPECT_EQ(sendCdb(*cd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataIn, 8).data,
            (Bytes{0, 0x05, 0x7F, 0xFF, 0, 0, 0x08, 0}));
  // The 16-byte form widens the address to eight bytes, so the 3Fh moves to byte 7 and the 02h of
  // the block length 512 to byte 10. The other bytes must be zero.
  Bytes sixteen(32, 0);
  sixteen[7] = 0x3F;
  sixteen[10] = 2;
  EXPECT_EQ(sendCdb(*disk, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, storage::dataIn, 32).data,
            sixteen);
  // The allocation length bounds the answer.
  EXPECT_EQ(sendCdb(*disk, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, storage::dataIn, 32).data.size(),
            12u);
}

// A disk described with no blocks tells of none: neither capacity answer counts a block its reads refuse.
TEST(ScsiTarget, ReadCapacityOfNoBlocksIsRefused) {
  storagetest::StorageFixture fixture;
  // Both answers carry the address of the last block, and with zero blocks there is no such
  // address to give.
  fixture.disk().blocks = 0;
  fixture.install();
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  for (const Bytes& cdb : {Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}}) {
    auto answer = sendCdb(*disk, cdb, storage::dataIn, 32);
    ASSERT_EQ(answer.error, 0) << int(cdb[0]);
    EXPECT_EQ(answer.status, 2) << int(cdb[0]);
    // Sense 2/3Ah is NOT READY, MEDIUM NOT PRESENT. The error field stays 0 because the request
    // itself was delivered and the refusal comes in the SCSI status.
    EXPECT_EQ(senseTriple(answer), (Bytes{2, 0x3A, 0})) << int(cdb[0]);
  }
  auto read = sendCdb(*disk, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataIn, 512);
  EXPECT_EQ(read.status, 2);
}

TEST(ScsiTarget, CommandsAnswerStatusAndFixedSense) {
  storagetest::StorageFixture fixture;
  // Protection makes the disk's WRITE(10) row end in DATA PROTECT, 7/27h, while its reads are
  // unaffected.
  fixture.disk().writeProtected = true;
  fixture.install();
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  auto cd = open("\\\\.\\CDROM0");
  // The rows sit on the edges of what is accepted. Reading one block at 63 is the last that fits;
  // two blocks would reach block 64 and give 5/21h, address out of range. Two blocks into a
  // 512-byte buffer give 5/24h, since the command needs 1024. WRITE(10) is a known command on the
  // disk, but on the CD drive it is an unknown opcode, 5/20h.
  const struct {
    platform::Device* device;
    Bytes cdb;
    std::uint8_t direction;
    std::uint32_t length;
    std::uint8_t status;
    Bytes sense;
  } cases[] = {
      {disk.get(), {0x00, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0, 0, {}},
      {disk.get(), {0x28, 0, 0, 0, 0, 63, 0, 0, 1, 0}, storage::dataIn, 512, 0, {}},
      {disk.get(), {0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}, storage::dataIn, 1024, 2, {5, 0x21, 0}},
      {disk.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, storage::dataIn, 512, 2, {5, 0x24, 0}},
      {disk.get(), {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut, 512, 2, {7, 0x27, 0}},
      {disk.get(), {0xC7, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0, 2, {5, 0x20, 0}},
      {disk.get(), {0x12, 0, 0x80, 0, 36, 0}, storage::dataIn, 36, 2, {5, 0x24, 0}},
      {disk.get(), {0x1A, 0, 0x1C, 0, 64, 0}, storage::dataIn, 64, 2, {5, 0x24, 0}},
      {disk.get(), {0x4D, 0x01, 0x0D, 0, 0, 0, 0, 0, 64, 0}, storage::dataIn, 64, 2, {5, 0x24, 0}},
      {cd.get(), {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut, 2048, 2, {5, 0x20, 0}},
      {cd.get(), {0x43, 0, 0, 0, 0, 0, 1, 1, 0, 0}, storage::dataIn, 256, 0, {}},
      {cd.get(), {0x43, 0, 2, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256, 2, {5, 0x24, 0}},
      {cd.get(), {0x45, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataUnspecified, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto answer = sendCdb(*c.device, c.cdb, c.direction, c.length);
    // A refused command is still a request that went through, so error must be 0 in the failing
    // rows too; otherwise status and sense would mean nothing.
    ASSERT_EQ(answer.error, 0) << int(c.cdb[0]);
    EXPECT_EQ(answer.status, c.status) << int(c.cdb[0]);
    EXPECT_EQ(senseTriple(answer), c.sense) << int(c.cdb[0]);
    // The sense bytes are indexed only for CHECK CONDITION, because a GOOD answer has none. 70h
    // marks current, fixed-format sense, and the additional length 10 counts what follows byte 7,
    // making 18 bytes in all.
    if (c.status == 2) {
      EXPECT_EQ(answer.sense[0], 0x70);
      EXPECT_EQ(answer.sense[7], 10);
    }
  }
}

// READ TOC gives the described block addresses, or with MSF set the same places as minute, second and
// frame (two seconds of lead-in ahead of block 0).
TEST(ScsiTarget, ReadTocAnswersBlockAddressesOrMinutesSecondsAndFrames) {
  storagetest::StorageFixture fixture;
  auto cd = open("\\\\.\\CDROM0");
  // The value 02h is the MSF bit in byte 1 of the command. Track 1 at block 0 becomes 150 frames,
  // which at 75 frames a second is 0 minutes, 2 seconds, 0 frames.
  const struct {
    std::uint8_t msf;
    Bytes track1, leadOut;
  } cases[] = {{0x00, {0, 0, 0, 0}, {0, 0x05, 0x80, 0}},
               // 360448 blocks + 150 = 360598 frames: 80 minutes, 7 seconds, 73 frames.
               {0x02, {0, 0, 2, 0}, {0, 80, 7, 73}}};
  for (const auto& c : cases) {
    auto answer = sendCdb(*cd, {0x43, c.msf, 0, 0, 0, 0, 1, 1, 0, 0}, storage::dataIn, 256);
    ASSERT_EQ(answer.status, 0) << int(c.msf);
    ASSERT_GE(answer.data.size(), 20u);
    // A four-byte header is followed by eight-byte descriptors with the address in their last four
    // bytes. Track 1's address is therefore at 8 to 11, the lead-out's track number AAh at 14 and
    // its address at 16 to 19.
    EXPECT_EQ(Bytes(answer.data.begin() + 8, answer.data.begin() + 12), c.track1) << int(c.msf);
    EXPECT_EQ(answer.data[14], 0xAA);
    EXPECT_EQ(Bytes(answer.data.begin() + 16, answer.data.begin() + 20), c.leadOut) << int(c.msf);
  }
}

TEST(ScsiTarget, UnitAttentionOncePerMediaChange) {
  storagetest::StorageFixture fixture;
  auto cd = open("\\\\.\\CDROM0");
  const Bytes tur = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sendCdb(*cd, tur, storage::dataUnspecified, 0).status, 0);
  ASSERT_EQ(cd->control(storage::ioctlStorageEjectMedia, nullptr, 0, nullptr, 0, nullptr), 0);
  auto open = sendCdb(*cd, tur, storage::dataUnspecified, 0);
  // Qualifier 2 after 2/3Ah says the medium is missing because the tray is open.
  EXPECT_EQ(senseTriple(open), (Bytes{2, 0x3A, 2}));
  ASSERT_EQ(cd->control(storage::ioctlStorageLoadMedia, nullptr, 0, nullptr, 0, nullptr), 0);
  // INQUIRY passes the attention by; the next command reports it once.
  EXPECT_EQ(sendCdb(*cd, {0x12, 0, 0, 0, 36, 0}, storage::dataIn, 36).status, 0);
  // 6/28h is UNIT ATTENTION for a medium that may have changed. Reporting it clears it, so the
  // same command on the next line is GOOD.
  EXPECT_EQ(senseTriple(sendCdb(*cd, tur, storage::dataUnspecified, 0)), (Bytes{6, 0x28, 0}));
  EXPECT_EQ(sendCdb(*cd, tur, storage::dataUnspecified, 0).status, 0);
  // The media check reports a change once as well, and another process sees the tray.
  ASSERT_EQ(cd->control(storage::ioctlStorageEjectMedia, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(cd->control(storage::ioctlStorageCheckVerify, nullptr, 0, nullptr, 0, nullptr), storage::errorNotReady);
  ASSERT_EQ(cd->control(storage::ioctlStorageLoadMedia, nullptr, 0, nullptr, 0, nullptr), 0);
  // The second load raises a fresh attention. The first check after it returns the change and uses
  // it up, and the check after that returns 0.
  EXPECT_EQ(cd->control(storage::ioctlStorageCheckVerify, nullptr, 0, nullptr, 0, nullptr),
            storage::errorMediaChanged);
  EXPECT_EQ(cd->control(storage::ioctlStorageCheckVerify, nullptr, 0, nullptr, 0, nullptr), 0);
  // START STOP UNIT with LoEj moves the tray too; a fixed disk refuses it.
  EXPECT_EQ(sendCdb(*cd, {0x1B, 0, 0, 0, 0x02, 0}, storage::dataUnspecified, 0).status, 0);
  EXPECT_EQ(senseTriple(sendCdb(*cd, tur, storage::dataUnspecified, 0)), (Bytes{2, 0x3A, 2}));
  // The local variable named open hides the helper function from here on, so the device is opened
  // through the platform call directly.
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(senseTriple(sendCdb(*disk, {0x1B, 0, 0, 0, 0x02, 0}, storage::dataUnspecified, 0)),
            (Bytes{5, 0x24, 0}));
  EXPECT_EQ(disk->control(storage::ioctlStorageEjectMedia, nullptr, 0, nullptr, 0, nullptr),
            storage::errorInvalidFunction);
}

TEST(ScsiTarget, FaultsFromTheDescription) {
  storagetest::StorageFixture fixture;
  // This fault covers blocks 10 and 11 for READ(10) only. The others are tied to different
  // opcodes, so that each command below meets just the one meant for it.
  platform::StorageFault medium;
  medium.opcode = 0x28;
  medium.lba = 10;
  medium.count = 2;
  medium.senseKey = 3;
  medium.asc = 0x11;
  platform::StorageFault busy;
  busy.opcode = 0x00;
  busy.status = 8;
  platform::StorageFault shortRead;
  shortRead.opcode = 0x88;
  shortRead.shortBytes = 1024;
  platform::StorageFault hang;
  hang.opcode = 0x35;
  hang.hang = true;
  platform::StorageFault eject;
  // A Control fault is matched by its control code instead of a SCSI opcode, and it hands back an
  // error number with no status or sense.
  eject.kind = platform::StorageFault::Kind::Control;
  eject.control = storage::ioctlStorageEjectMedia;
  eject.error = storage::errorIoDevice;
  fixture.disk().faults = {medium, busy, shortRead, hang};
  fixture.dvd().faults = {eject};
  fixture.install();
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  // Blocks 8 and 9 end just below the faulty range, so this read succeeds. Starting one block
  // later brings in block 10 and fails with a medium error.
  EXPECT_EQ(sendCdb(*disk, {0x28, 0, 0, 0, 0, 8, 0, 0, 2, 0}, storage::dataIn, 1024).status, 0);
  EXPECT_EQ(senseTriple(sendCdb(*disk, {0x28, 0, 0, 0, 0, 9, 0, 0, 2, 0}, storage::dataIn, 1024)),
            (Bytes{3, 0x11, 0}));
  // INFORMATION (VALID set) is the first faulty block the transfer touches, not where it starts.
  for (std::uint8_t start : {9, 11}) {
    // Four blocks from 9 cover 9 to 12 and first meet the fault at 10. Four blocks from 11 are
    // already inside it, so 11 is reported; hence the maximum of start and 10.
    auto failed = sendCdb(*disk, {0x28, 0, 0, 0, 0, start, 0, 0, 4, 0}, storage::dataIn, 2048);
    ASSERT_GE(failed.sense.size(), 7u);
    // F0h is the fixed-format code 70h with the VALID bit 80h set, which declares the four
    // INFORMATION bytes at offset 3 meaningful.
    EXPECT_EQ(failed.sense[0], 0xF0) << int(start);
    EXPECT_EQ(storage::readBe(&failed.sense[3], 4), std::max<std::uint64_t>(start, 10)) << int(start);
  }
  auto busyAnswer = sendCdb(*disk, {0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0);
  EXPECT_EQ(busyAnswer.status, 8);
  // BUSY is a status of its own and not a CHECK CONDITION, so no sense comes with it.
  EXPECT_TRUE(busyAnswer.sense.empty());
  Bytes read16 = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0};
  // Four blocks, 2048 bytes, are asked for and 1024 arrive. The status stays GOOD, so the size is
  // the only sign of the short transfer.
  auto shortAnswer = sendCdb(*disk, read16, storage::dataIn, 2048);
  EXPECT_EQ(shortAnswer.status, 0);
  EXPECT_EQ(shortAnswer.data.size(), 1024u);
  auto request = testsupport::passThroughRequest({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0);
  // The hanging command gives up only through the request's own timeout, so a timeout of one
  // second keeps the test short.
  platform::writeLe32(&request[storage::passThroughTimeOutValue], 1);
  EXPECT_EQ(testsupport::sendRequest(*disk, request).error, storage::errorSemTimeout);
  auto cd = open("\\\\.\\CDROM0");
  EXPECT_EQ(cd->control(storage::ioctlStorageEjectMedia, nullptr, 0, nullptr, 0, nullptr), storage::errorIoDevice);
}

// A RECOVERED ERROR fault reports a transfer the drive completed: a read brings the disk's blocks and
// a write lands, each with its sense; a transfer outside the fault's range is GOOD.
TEST(ScsiTarget, ARecoveredErrorFaultMovesTheBlocksWithItsSense) {
  storagetest::StorageFixture fixture;
  const Bytes read10 = {0x28, 0, 0, 0, 0, 4, 0, 0, 4, 0};
  // The reference data is read before any fault is installed, so the later comparison is against
  // an undisturbed transfer of blocks 4 to 7.
  const Bytes whole = sendCdb(*open("\\\\.\\PHYSICALDRIVE0"), read10, storage::dataIn, 2048).data;
  ASSERT_EQ(whole.size(), 2048u);
  ASSERT_EQ(whole[0], 5) << "the blob's blocks are not the fixture's";
  platform::StorageFault recoveredRead;
  recoveredRead.opcode = 0x28;
  // Block 5 lies inside the transfer and not at its start, so the sense must name 5 and not the
  // starting block 4.
  recoveredRead.lba = 5;
  recoveredRead.count = 1;
  recoveredRead.senseKey = 1;
  recoveredRead.asc = 0x17;
  recoveredRead.ascq = 0x01;
  // The copy keeps block, count and sense key, so only the opcode and the additional codes need
  // changing for the write.
  platform::StorageFault recoveredWrite = recoveredRead;
  recoveredWrite.opcode = 0x2A;
  recoveredWrite.asc = 0x0C;
  recoveredWrite.ascq = 0x01;
  fixture.disk().faults = {recoveredRead, recoveredWrite};
  fixture.install();
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  auto read = sendCdb(*disk, read10, storage::dataIn, 2048);
  EXPECT_EQ(read.status, 2);
  EXPECT_EQ(senseTriple(read), (Bytes{1, 0x17, 0x01}));
  ASSERT_GE(read.sense.size(), 7u);
  EXPECT_EQ(storage::readBe(&read.sense[3], 4), 5u);
  // Status 2 usually means a failed command, but with sense key 1 all four blocks must still
  // arrive, those after the reported one included.
  EXPECT_EQ(read.data, whole);
  const Bytes written(2048, 0x5A);
  auto write = sendCdb(*disk, {0x2A, 0, 0, 0, 0, 4, 0, 0, 4, 0}, storage::dataOut, 2048, written);
  EXPECT_EQ(write.status, 2);
  EXPECT_EQ(senseTriple(write), (Bytes{1, 0x0C, 0x01}));
  // This read meets the read fault again, and it delivers its data all the same, which lets it
  // prove that the write reached all four blocks.
  EXPECT_EQ(sendCdb(*disk, read10, storage::dataIn, 2048).data, written);
  auto outside = sendCdb(*disk, {0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0}, storage::dataIn, 2048);
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.data.size(), 2048u);
}

// A short fault moves exactly the bytes it names, a part of a block too, through pass-through and the
// file road alike, and they are the disk's own bytes.
TEST(ScsiTarget, AShortFaultMovesExactlyTheBytesItNames) {
  const Bytes read10 = {0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0};
  // The lengths cover nothing at all, both sides of the first block's end, and a stop inside the
  // third block, which spans bytes 1024 to 1535.
  for (int bytes : {0, 1, 511, 512, 513, 1500}) {
    SCOPED_TRACE(bytes);
    storagetest::StorageFixture fixture;
    const Bytes whole = sendCdb(*open("\\\\.\\PHYSICALDRIVE0"), read10, storage::dataIn, 2048).data;
    ASSERT_EQ(whole.size(), 2048u);
    // Blocks full of zeros could not be told from a buffer that nothing was copied into, so the
    // comparisons below need real content.
    ASSERT_NE(std::count(whole.begin(), whole.begin() + 512, 0), 512) << "the blob's first block is not all zeros";
    platform::StorageFault shortRead;
    shortRead.opcode = 0x28;
    shortRead.shortBytes = bytes;
    fixture.disk().faults = {shortRead};
    fixture.install();
    auto disk = open("\\\\.\\PHYSICALDRIVE0");
    const Bytes expected(whole.begin(), whole.begin() + bytes);
    auto answer = sendCdb(*disk, read10, storage::dataIn, 2048);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.data, expected);
    Bytes file(2048, 0xEE);
    // None of the tested lengths is 7, so a read that leaves the count untouched fails the check.
    std::uint32_t done = 7;
    // A plain device read meets the fault set for opcode 28h as well, and it returns success with
    // the short length in done.
    EXPECT_EQ(disk->read(0, file.data(), 2048, &done), 0);
    EXPECT_EQ(done, static_cast<std::uint32_t>(bytes));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + bytes), expected);
    // The buffer was filled with EEh, so bytes past the short end must still hold that value.
    EXPECT_EQ(std::count(file.begin() + bytes, file.end(), 0xEE), 2048 - bytes) << "bytes past the short end moved";
  }
}

// GET CONFIGURATION: all features from the starting one (type 0), the current ones (1), the one named
// (2); a feature whose length runs past the description's data goes out as it stands.
TEST(ScsiTarget, GetConfigurationSelectsFeaturesAndPassesADamagedOneOn) {
  storagetest::StorageFixture fixture;
  // Eight header bytes come first: a four-byte data length, two reserved bytes and the current
  // profile, 0010h. In each feature after it the lowest bit of the third byte means current, which
  // here is set for profiles and damaged only.
  const Bytes header = {0, 0, 0, 0, 0, 0, 0, 0x10};
  const Bytes profiles = {0, 0, 0x03, 8, 0, 0x10, 1, 0, 0, 0x08, 0, 0};
  const Bytes core = {0, 0x01, 0x0A, 4, 0, 0, 0, 7};
  const Bytes morphing = {0, 0x02, 0x04, 4, 0, 0, 0, 0};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The length byte of the last feature claims eight bytes more than the data holds.
  Bytes damaged = {0, 0x03, 0x01, 12, 0, 0, 0, 0};
  fixture.dvd().configuration = join({header, profiles, core, morphing, damaged});
  fixture.install();
  auto cd = open("\\\\.\\CDROM0");
  // Type 0 from feature 2 drops profiles and core. Type 1 keeps the two features marked current.
  // Type 2 gives the named feature, and asking for the absent feature 9 is still GOOD, with the
  // header alone.
  const struct {
    std::uint8_t type;
    std::uint8_t start;
    Bytes features;
  } cases[] = {
      {0, 0, join({profiles, core, morphing, damaged})},
      {0, 2, join({morphing, damaged})},
      {1, 0, join({profiles, damaged})},
      {2, 1, core},
      {2, 9, {}},
  };
  for (const auto& c : cases) {
    auto answer = sendCdb(*cd, {0x46, c.type, 0, c.start, 0, 0, 0, 0x10, 0, 0}, storage::dataIn, 4096);
    ASSERT_EQ(answer.status, 0) << int(c.type) << " " << int(c.start);
    Bytes expected = join({header, c.features});
    // The length field does not count its own four bytes. For core alone the answer is 8 + 8 = 16
    // bytes, so the field holds 12.
    storage::writeBe(&expected[0], expected.size() - 4, 4);
    EXPECT_EQ(answer.data, expected) << int(c.type) << " " << int(c.start);
  }
  // Four bytes are less than a header, and the drive then answers as one that does not know the
  // command, 5/20h. The handle opened earlier sees the new description after install().
  fixture.dvd().configuration = {0, 0, 0, 4};
  fixture.install();
  EXPECT_EQ(senseTriple(sendCdb(*cd, {0x46, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, storage::dataIn, 4096)), (Bytes{5, 0x20, 0}));
}

TEST(ScsiTarget, ModeSelectIsSavedForTheNextProcess) {
  storagetest::StorageFixture fixture;
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  Bytes sense10 = {0x5A, 0x08, 0x08, 0, 0, 0, 0, 0, 64, 0};
  auto before = sendCdb(*disk, sense10, storage::dataIn, 64);
  // Byte 1 of the command asks for no block descriptors, so the caching page follows the
  // eight-byte header directly, with its first byte at offset 8.
  ASSERT_EQ(before.data.size(), 8u + 20u);
  // The PS bit is the target's, not the caller's.
  EXPECT_EQ(before.data[8], 0x88);
  Bytes list(8, 0);
  // The page goes out with the PS bit clear, as 08h, and must read back as 88h. Its length byte
  // 12h counts the 18 bytes after it, and the 10h in the third byte is the value followed through
  // the rest of the test.
  Bytes page = {0x08, 0x12, 0x10, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x20, 0, 0, 0, 0, 0, 0};
  list.insert(list.end(), page.begin(), page.end());
  EXPECT_EQ(sendCdb(*disk, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 28, 0}, storage::dataOut, 28, list).status, 0);
  pid_t child = ::fork();
  // Assertions made in the child would not reach the parent's results, so it reports by exit code.
  // _exit also ends it without running the parent's cleanup, such as the copied fixture's
  // destructor. C8h asks for the saved values of page 8.
  if (child == 0) {
    auto again = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    auto saved = sendCdb(*again, {0x5A, 0x08, 0xC8, 0, 0, 0, 0, 0, 64, 0}, storage::dataIn, 64);
    ::_exit(saved.data.size() == 28 && saved.data[10] == 0x10 && saved.data[8] == 0x88 ? 0 : 1);
  }
  // Starting from -1 means that a failed waitpid does not look like a normal exit and fails the
  // check below.
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A page of the wrong length is refused and changes nothing.
  list[9] = 0x11;
  EXPECT_EQ(senseTriple(sendCdb(*disk, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 28, 0}, storage::dataOut, 28, list)),
            (Bytes{5, 0x26, 0}));
  EXPECT_EQ(sendCdb(*disk, sense10, storage::dataIn, 64).data[10], 0x10);
}

TEST(ScsiTarget, DefectListsFormatsDiagnosticsAndLogSelect) {
  storagetest::StorageFixture fixture;
  fixture.disk().grownDefects = 3;
  fixture.disk().defectFormat = 5;
  fixture.install();
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  auto cd = open("\\\\.\\CDROM0");
  // Three grown defects, physical-sector descriptors at LBA 16, 32 and 48 of 64.
  const Bytes grown = {0, 0x0D, 0, 24, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 48};
  const Bytes asFormat5 = {0x37, 0, 0x0D, 0, 0, 0, 0, 0x02, 0, 0};
  auto list = sendCdb(*disk, asFormat5, storage::dataIn, 512);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.data, grown);
  // Asked in another format: the same list, then RECOVERED ERROR, DEFECT LIST NOT FOUND.
  auto other = sendCdb(*disk, {0x37, 0, 0x08, 0, 0, 0, 0, 0x02, 0, 0}, storage::dataIn, 512);
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(senseTriple(other), (Bytes{1, 0x1C, 0}));
  // The list has to arrive in full although the status is 2, so a caller may not drop the data on
  // that status alone.
  EXPECT_EQ(other.data, grown);
  // The 12-byte command answers with an eight-byte header, so the same 24 bytes of descriptors
  // make 32, and the length moves to bytes 4 to 7.
  auto twelve = sendCdb(*disk, {0xB7, 0x0D, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0}, storage::dataIn, 512);
  ASSERT_EQ(twelve.data.size(), 32u);
  EXPECT_EQ((Bytes(twelve.data.begin() + 4, twelve.data.begin() + 8)), (Bytes{0, 0, 0, 24}));
  // The allocation length bounds the list, never its length field.
  auto header = sendCdb(*disk, {0x37, 0, 0x0D, 0, 0, 0, 0, 0, 4, 0}, storage::dataIn, 512);
  EXPECT_EQ(header.data, (Bytes{0, 0x0D, 0, 24}));
  // FORMAT UNIT takes a parameter list only with the bit 10h set and data going out. A defect list
  // of its own is refused with 5/26h. SEND DIAGNOSTIC accepts a default self-test (04h) or a
  // self-test code (40h), but not both together. LOG SELECT must name a page the disk has, with a
  // length that matches: six bytes follow the page header, so a length of 9 is refused.
  const struct {
    platform::Device* device;
    Bytes cdb;
    std::uint8_t direction;
    Bytes parameters;
    Bytes sense;  // empty: GOOD
  } cases[] = {
      {disk.get(), {0x04, 0x18, 0, 0, 0, 0}, storage::dataOut, {0, 0x02, 0, 8}, {5, 0x26, 0}},
      {disk.get(), {0x04, 0x18, 0, 0, 0, 0}, storage::dataOut, {0, 0x0A, 0, 0}, {5, 0x26, 0}},
      {disk.get(), {0x04, 0x08, 0, 0, 0, 0}, storage::dataUnspecified, {}, {5, 0x24, 0}},
      {disk.get(), {0x04, 0x10, 0, 0, 0, 0}, storage::dataIn, {}, {5, 0x24, 0}},
      {cd.get(), {0x04, 0, 0, 0, 0, 0}, storage::dataUnspecified, {}, {5, 0x20, 0}},
      {disk.get(), {0x1D, 0x04, 0, 0, 0, 0}, storage::dataUnspecified, {}, {}},
      {disk.get(), {0x1D, 0x40, 0, 0, 0, 0}, storage::dataUnspecified, {}, {}},
      {disk.get(), {0x1D, 0x44, 0, 0, 0, 0}, storage::dataUnspecified, {}, {5, 0x24, 0}},
      {disk.get(), {0x1D, 0x60, 0, 0, 0, 0}, storage::dataUnspecified, {}, {5, 0x24, 0}},
      {disk.get(), {0x1D, 0x10, 0, 0, 4, 0}, storage::dataOut, {0x80, 0, 0, 0}, {5, 0x26, 0}},
      {disk.get(), {0x4C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataUnspecified, {}, {}},
      {disk.get(), {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 10, 0}, storage::dataOut, {0x0D, 0, 0, 6, 0, 0, 3, 2, 0, 41}, {}},
      {disk.get(), {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 10, 0}, storage::dataOut, {0x33, 0, 0, 6, 0, 0, 3, 2, 0, 41},
       {5, 0x26, 0}},
      {disk.get(), {0x4C, 0, 0x40, 0, 0, 0, 0, 0, 10, 0}, storage::dataOut, {0x0D, 0, 0, 9, 0, 0, 3, 2, 0, 41},
       {5, 0x26, 0}},
  };
  for (const auto& c : cases) {
    // The transfer length is the size of the parameter list, so rows without parameters move no
    // data.
    auto answer = sendCdb(*c.device, c.cdb, c.direction, static_cast<std::uint32_t>(c.parameters.size()), c.parameters);
    ASSERT_EQ(answer.error, 0) << int(c.cdb[0]);
    EXPECT_EQ(senseTriple(answer), c.sense) << int(c.cdb[0]) << " " << int(c.cdb[1]);
  }
  // Nothing refused changed the medium or the list; a complete format zeroes both, and it stays so.
  Bytes block(512);
  ASSERT_EQ(disk->read(0, block.data(), 512, nullptr), 0);
  // Block 0 still holds its ones, which shows that the refused formats stopped before erasing
  // anything.
  EXPECT_EQ(block, Bytes(512, 1));
  EXPECT_EQ(sendCdb(*disk, asFormat5, storage::dataIn, 512).data, grown);
  EXPECT_EQ(sendCdb(*disk, {0x04, 0x18, 0, 0, 0, 0}, storage::dataOut, 4, {0, 0x02, 0, 0}).status, 0);
  // The first block, one in between and the last of the 64 are sampled.
  for (std::uint64_t lba : {0ull, 7ull, 63ull}) {
    ASSERT_EQ(disk->read(lba * 512, block.data(), 512, nullptr), 0);
    EXPECT_EQ(block, Bytes(512, 0)) << lba;
  }
  pid_t child = ::fork();
  // The child expects a header with length 0, so both the format and the emptied grown list must
  // be visible outside the process that issued the command.
  if (child == 0) {
    auto again = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    auto after = sendCdb(*again, asFormat5, storage::dataIn, 512);
    ::_exit(after.data == Bytes{0, 0x0D, 0, 0} ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Write protection refuses a format.
  fixture.disk().writeProtected = true;
  fixture.install();
  EXPECT_EQ(senseTriple(sendCdb(*disk, {0x04, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0)), (Bytes{7, 0x27, 0}));
}

}  // namespace

namespace {

// LOG SENSE from the parameter pointer on; the application client page of a disk that lists it, its
// parameters kept by LOG SELECT and cleared by a reset.
TEST(ScsiTarget, LogParametersFromThePointerAndTheApplicationClientPage) {
  storagetest::StorageFixture fixture;
  // The page length 12 covers two parameters of six bytes: code 0 with the value 30 and code 1
  // with the value 60.
  fixture.disk().logPages[0x0D] = {0x0D, 0, 0, 12, 0, 0, 3, 2, 0, 30, 0, 1, 3, 2, 0, 60};
  // The description gives this page only an empty header. That is enough to have it listed, and
  // the target supplies the parameters itself.
  fixture.disk().logPages[0x0F] = {0x0F, 0, 0, 0};
  fixture.install();
  auto disk = open("\\\\.\\PHYSICALDRIVE0");
  auto logSense = [&](std::uint8_t page, std::uint16_t pointer, std::uint16_t length) {
    return sendCdb(*disk, {0x4D, 0, static_cast<std::uint8_t>(0x40 | page), 0, 0, static_cast<std::uint8_t>(pointer >> 8),
                           static_cast<std::uint8_t>(pointer), static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length), 0},
                   storage::dataIn, length);
  };
  // Starting at code 1 leaves out the first parameter, and the page length shrinks from 12 to 6 to
  // match.
  EXPECT_EQ(logSense(0x0D, 1, 64).data, (Bytes{0x0D, 0, 0, 6, 0, 1, 3, 2, 0, 60}));
  EXPECT_EQ(logSense(0x0D, 0, 64).data.size(), 16u);
  // Code 2 is past the last parameter, which is an error and not an empty page. Page 0 holds a
  // list of pages and no parameters, so a nonzero pointer is refused there too.
  EXPECT_EQ(senseTriple(logSense(0x0D, 2, 64)), (Bytes{5, 0x24, 0}));
  EXPECT_EQ(senseTriple(logSense(0x00, 1, 64)), (Bytes{5, 0x24, 0}));
  const Bytes list = logSense(0x00, 0, 64).data;
  EXPECT_NE(std::find(list.begin() + 4, list.end(), 0x0F), list.end());
  // 64 parameters of 252 bytes: those from 000Ch on, zeros until written.
  auto fresh = logSense(0x0F, 0x0C, 260);
  ASSERT_EQ(fresh.data.size(), 260u);
  // The length counts everything from the pointer on, not just what fits in 260 bytes: 64 - 12 =
  // 52 parameters of 4 + 252 bytes make 13312, or 3400h.
  EXPECT_EQ(Bytes(fresh.data.begin(), fresh.data.begin() + 8), (Bytes{0x0F, 0, 0x34, 0x00, 0x00, 0x0C, 0x83, 0xFC}));
  EXPECT_EQ(Bytes(fresh.data.begin() + 8, fresh.data.end()), Bytes(252, 0));
  EXPECT_EQ(senseTriple(logSense(0x0F, 0x40, 260)), (Bytes{5, 0x24, 0}));
  Bytes parameter = {0x0F, 0, 0x01, 0x00, 0x00, 0x0C, 0x83, 0xFC};
  for (int i = 0; i < 252; ++i) parameter.push_back(static_cast<std::uint8_t>(i));
  // Byte 1 selects the action: 01h saves the parameters sent, 02h resets them. A reset carries no
  // data, so the direction must change along with the empty list.
  auto select = [&](std::uint8_t byte1, const Bytes& data) {
    return sendCdb(*disk, {0x4C, byte1, 0x40, 0, 0, 0, 0, static_cast<std::uint8_t>(data.size() >> 8),
                           static_cast<std::uint8_t>(data.size()), 0},
                   data.empty() ? storage::dataUnspecified : storage::dataOut, static_cast<std::uint32_t>(data.size()), data);
  };
  EXPECT_EQ(select(0x01, parameter).status, 0);
  auto back = logSense(0x0F, 0x0C, 260);
  // The comparison skips the page header, since the answer's length covers 52 parameters and the
  // one sent covers a single one.
  EXPECT_EQ(Bytes(back.data.begin() + 4, back.data.end()), Bytes(parameter.begin() + 4, parameter.end()));
  EXPECT_EQ(logSense(0x0F, 0x0D, 260).data[8], 0);
  // Another process reads what was kept.
  pid_t child = ::fork();
  // The value bytes start at offset 8 and count up from 0. The child checks offset 9, which holds
  // 1, because offset 8 would be zero even if nothing had been kept; offset 259 holds the last
  // value, 251.
  if (child == 0) {
    auto again = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    auto read = sendCdb(*again, {0x4D, 0, 0x4F, 0, 0, 0, 0x0C, 0x01, 0x04, 0}, storage::dataIn, 260);
    ::_exit(read.data.size() == 260 && read.data[9] == 1 && read.data[259] == 251 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A parameter of another length or past 003Fh is refused and keeps nothing.
  Bytes wrongLength = parameter;
  wrongLength[7] = 0x10;
  EXPECT_EQ(senseTriple(select(0x01, wrongLength)), (Bytes{5, 0x26, 0}));
  Bytes wrongCode = parameter;
  // Codes run from 0 to 3Fh, so 40h is the first one outside the range.
  wrongCode[5] = 0x40;
  EXPECT_EQ(senseTriple(select(0x01, wrongCode)), (Bytes{5, 0x26, 0}));
  // Byte 9 still holds the 1 from the accepted write, so neither refused list altered the stored
  // parameter.
  EXPECT_EQ(logSense(0x0F, 0x0C, 260).data[9], 1);
  EXPECT_EQ(select(0x02, {}).status, 0);
  EXPECT_EQ(logSense(0x0F, 0x0C, 260).data[9], 0);
  // A disk that does not list the page has none.
  fixture.disk().logPages.erase(0x0F);
  fixture.install();
  auto other = open("\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(senseTriple(sendCdb(*other, {0x4D, 0, 0x4F, 0, 0, 0, 0x0C, 0x01, 0x04, 0}, storage::dataIn, 260)),
            (Bytes{5, 0x24, 0}));
}

}  // namespace

namespace {

// What the drive's cable carries now.
double leftNow(const platform::StorageTarget& drive) {
  // A new playback view is built from the drive on each call and sampled at the current scaled
  // time, so a command sent just before is already taken into account.
  return platform::sim::CdPlayback(drive).at(platform::scaledCountMs()).left;
}

}  // namespace

// PAUSE silences the play, RESUME (the same command with its resume bit) carries it on from where it
// stopped, and neither brings back a stopped play.
TEST(ScsiTarget, AnAudioPlayPausesResumesAndStops) {
  storagetest::StorageFixture fixture;
  platform::StorageTarget& dvd = fixture.dvd();
  // The control byte 10h marks track 1 as audio. The track starts at block 0 and the lead-out is
  // at 0FFF00h, well past the end of the play below.
  dvd.toc = {0, 0x12, 1, 1, 0, 0x10, 1, 0, 0, 0, 0, 0, 0, 0x10, 0xAA, 0, 0, 0x0F, 0xFF, 0};
  dvd.audioCable = platform::StorageTarget::AudioCable::Both;
  dvd.tones.push_back({1, 920, 0.5, 0.5});
  fixture.install();
  auto cd = open("\\\\.\\CDROM0");
  // The level is read from the installed machine's own target, which the commands act on, and not
  // from the fixture's description.
  const platform::StorageTarget& drive = platform::machineStorage()->targets[1];
  auto send = [&](Bytes cdb) { return sendCdb(*cd, cdb, storage::dataIn, 0).status; };
  // FFFFh blocks at 75 a second last over 14 minutes, so the play does not run out by itself
  // between the checks.
  const Bytes play = {0x45, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0};
  const Bytes pause = {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, resume = {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const Bytes stop = {0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(leftNow(drive), 0.0);
  ASSERT_EQ(send(play), 0);
  EXPECT_EQ(leftNow(drive), 0.5);
  ASSERT_EQ(send(pause), 0);
  EXPECT_EQ(leftNow(drive), 0.0);
  // Pausing twice is GOOD and must not act as a toggle; the same holds for the second resume
  // below.
  EXPECT_EQ(send(pause), 0);
  EXPECT_EQ(leftNow(drive), 0.0);
  ASSERT_EQ(send(resume), 0);
  EXPECT_EQ(leftNow(drive), 0.5);
  EXPECT_EQ(send(resume), 0);
  EXPECT_EQ(leftNow(drive), 0.5);
  ASSERT_EQ(send(stop), 0);
  // Resuming after a stop still reports GOOD, so only the silent output shows that nothing was
  // restarted.
  EXPECT_EQ(send(resume), 0);
  EXPECT_EQ(leftNow(drive), 0.0);
}
