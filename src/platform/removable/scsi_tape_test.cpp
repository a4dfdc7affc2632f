#include <gtest/gtest.h>

#include "platform/machine/device.h"
#include "platform/removable/tape.h"
#include "platform/removable/tape_layout.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_layout.h"
#include "scsipassthrough.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::sendCdb;
constexpr const char* tapeName = "\\\\.\\TAPE0";

// The platform fixture with a tape of a 4 KB cartridge at 2:0:3:0.
struct TapeFixture : storagetest::StorageFixture {
  explicit TapeFixture(bool present = true, bool writeProtected = false) {
    platform::StorageTarget tape;
    tape.port = 2;
    tape.target = 3;
    tape.type = platform::StorageTargetType::Tape;
    tape.driveNumber = 0;
    tape.removable = true;
    tape.mediaPresent = present;
    tape.writeProtected = writeProtected;
    tape.inquiry = Bytes(36, 0);
    tape.inquiry[0] = 1;
    tape.modePages[0x0F] = {0x0F, 0x0E, 0xC0, 0x80, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    auto parameters = std::make_shared<platform::StorageTape>();
    parameters->capacity = 4096;
    parameters->minimumBlockSize = 2;
    parameters->maximumBlockSize = 0x123456;
    parameters->density = 0x5A;
    parameters->defaultBlockSize = 1024;
    parameters->featuresLow = 0x1000;
    parameters->featuresHigh = 0x80000001;
    parameters->ecc = true;
    tape.tape = parameters;
    tree->targets.push_back(tape);
    install();
  }
  platform::StorageTarget& tapeTarget() { return tree->targets[3]; }
};

Bytes senseTriple(const testsupport::ScsiAnswer& a) {
  if (a.sense.size() < 14) return {};
  return {a.sense[2], a.sense[12], a.sense[13]};
}

std::uint32_t information(const testsupport::ScsiAnswer& a) {
  return a.sense.size() < 7 || !(a.sense[0] & 0x80) ? 0xDEADBEEF : storage::readBe(&a.sense[3], 4);
}

Bytes six(std::uint8_t opcode, std::uint8_t flags, std::uint32_t count) {
  return {opcode, flags, static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count), 0};
}

Bytes record(std::size_t size, std::uint8_t fill) { return Bytes(size, fill); }

TEST(ScsiTape, ASessionOfRecordsFilemarksAndPositions) {
  TapeFixture fixture;
  auto tape = platform::openDevice(tapeName);
  ASSERT_TRUE(tape);
  namespace op = platform::tapelayout::op;
  const std::uint8_t in = storage::dataIn, out = storage::dataOut, none = storage::dataUnspecified;
  struct Step {
    const char* what;
    Bytes cdb;
    std::uint8_t direction;
    std::uint32_t length;
    Bytes data;        // written
    std::uint8_t status;
    Bytes sense;       // flags|key, ASC, ASCQ
    std::uint32_t info = 0xDEADBEEF;
    Bytes answer = {};  // read back, when given
  };
  const Step steps[] = {
      {"ready with its cartridge", {0, 0, 0, 0, 0, 0}, none, 0, {}, 0, {}},
      {"two records", six(op::write6, 0, 100), out, 100, record(100, 0xA1), 0, {}},
      {"", six(op::write6, 0, 50), out, 50, record(50, 0xB2), 0, {}},
      {"a filemark", six(op::writeFilemarks6, 0, 1), none, 0, {}, 0, {}},
      {"a third record", six(op::write6, 0, 10), out, 10, record(10, 0xC3), 0, {}},
      {"a fixed-block write is refused", six(op::write6, 1, 1), out, 512, record(512, 0), 2, {5, 0x24, 0}},
      {"position after four objects", {op::readPosition, 0, 0, 0, 0, 0, 0, 0, 0, 0}, in, 20, {}, 0, {}},
      {"rewind", {op::rewind, 0, 0, 0, 0, 0}, none, 0, {}, 0, {}},
      {"the first record whole", six(op::read6, 0, 100), in, 100, {}, 0, {}, 0xDEADBEEF, record(100, 0xA1)},
      {"a longer ask for the second: incorrect length, 30 short", six(op::read6, 0, 80), in, 80, {}, 2,
       {0x20, 0, 0}, 30, record(50, 0xB2)},
      {"the filemark", six(op::read6, 0, 10), in, 10, {}, 2, {0x80, 0, 1}, 10},
      {"a record longer than asked is incorrect length, suppression or not", six(op::read6, 2, 4), in, 4, {}, 2, {0x20, 0, 0},
       0xFFFFFFFA, record(4, 0xC3)},
      {"end of data", six(op::read6, 0, 10), in, 10, {}, 2, {8, 0, 5}, 10},
      {"back over two blocks stops at the filemark", six(op::space6, 0, 0xFFFFFE), none, 0, {}, 2,
       {0x80, 0, 1}, 0xFFFFFFFF},
      {"forward over the filemark", six(op::space6, 1, 1), none, 0, {}, 0, {}},
      {"the record after the filemark", six(op::read6, 0, 10), in, 10, {}, 0, {}, 0xDEADBEEF, record(10, 0xC3)},
      {"to the beginning: back five blocks", six(op::space6, 0, 0xFFFFFB), none, 0, {}, 2, {0x80, 0, 1}, 0xFFFFFFFC},
      {"rewound", {op::rewind, 0, 0, 0, 0, 0}, none, 0, {}, 0, {}},
      {"back from the beginning", six(op::space6, 0, 0xFFFFFF), none, 0, {}, 2, {0x40, 0, 4}, 0xFFFFFFFF},
      {"to the end of data", six(op::space6, 3, 0), none, 0, {}, 0, {}},
      {"past the cartridge's capacity", six(op::write6, 0, 4000), out, 4000, record(4000, 1), 2, {0x4D, 0, 2}, 4000},
      {"filemarks take room too: a damaged count overflows", six(op::writeFilemarks6, 0, 0xFFFFFF), none, 0, {}, 2,
       {0x4D, 0, 2}, 0xFFFFFF},
      {"", six(op::writeFilemarks6, 0, 7), none, 0, {}, 2, {0x4D, 0, 2}, 7},
      {"the room left", six(op::write6, 0, 3424), out, 3424, record(3424, 2), 0, {}},
      {"", {op::rewind, 0, 0, 0, 0, 0}, none, 0, {}, 0, {}},
      {"space over an unknown code", six(op::space6, 2, 1), none, 0, {}, 2, {5, 0x24, 0}},
      {"writing in the middle ends the records there", {op::rewind, 0, 0, 0, 0, 0}, none, 0, {}, 0, {}},
      {"", six(op::write6, 0, 3), out, 3, record(3, 0xD4), 0, {}},
      {"", six(op::read6, 0, 3), in, 3, {}, 2, {8, 0, 5}, 3},
      {"block limits", {op::readBlockLimits, 0, 0, 0, 0, 0}, in, 6, {}, 0, {}, 0xDEADBEEF,
       {0, 0x12, 0x34, 0x56, 0, 2}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto a = sendCdb(*tape, s.cdb, s.direction, s.length, s.data);
    ASSERT_EQ(a.error, 0);
    EXPECT_EQ(a.status, s.status);
    EXPECT_EQ(senseTriple(a), s.sense);
    if (s.status) {
      EXPECT_EQ(information(a), s.info);
    }
    if (!s.answer.empty()) {
      EXPECT_EQ(a.data, s.answer);
    }
    if (s.cdb[0] == op::readPosition) {
      ASSERT_EQ(a.data.size(), 20u);
      EXPECT_EQ(a.data[0] & 0x80, 0);  // not at the beginning
      EXPECT_EQ(storage::readBe(&a.data[4], 4), 4u);
    }
  }
  // The records outlive the device: another open reads what this one left.
  auto again = platform::openDevice(tapeName);
  sendCdb(*again, {op::rewind, 0, 0, 0, 0, 0}, none, 0);
  EXPECT_EQ(sendCdb(*again, six(op::read6, 0, 3), in, 3).data, record(3, 0xD4));
  auto position = sendCdb(*again, {op::readPosition, 0, 0, 0, 0, 0, 0, 0, 0, 0}, in, 20);
  EXPECT_EQ(storage::readBe(&position.data[4], 4), 1u);
}

TEST(ScsiTape, LoadUnloadByItsOwnBitsAndAnOperatorsHand) {
  TapeFixture fixture(false);
  auto tape = platform::openDevice(tapeName);
  ASSERT_TRUE(tape);
  const std::uint8_t none = storage::dataUnspecified;
  const Bytes tur = {0, 0, 0, 0, 0, 0}, load = {0x1B, 0, 0, 0, 1, 0}, unload = {0x1B, 0, 0, 0, 0, 0};
  // Empty: not ready, medium not present, and nothing to load.
  EXPECT_EQ(senseTriple(sendCdb(*tape, tur, none, 0)), (Bytes{2, 0x3A, 0}));
  EXPECT_EQ(senseTriple(sendCdb(*tape, load, none, 0)), (Bytes{2, 0x3A, 0}));
  std::string error;
  ASSERT_TRUE(platform::changeStorageMedium(tapeName, platform::MediumChange::Insert, error)) << error;
  // A cartridge put in is reported once, then ready.
  EXPECT_EQ(senseTriple(sendCdb(*tape, tur, none, 0)), (Bytes{6, 0x28, 0}));
  EXPECT_EQ(sendCdb(*tape, tur, none, 0).status, 0);
  // 1Bh 00h unloads: the cartridge waits in the drive's mouth, not ready, until a load takes it back.
  EXPECT_EQ(sendCdb(*tape, unload, none, 0).status, 0);
  EXPECT_EQ(senseTriple(sendCdb(*tape, tur, none, 0)), (Bytes{2, 0x3A, 0}));
  EXPECT_EQ(sendCdb(*tape, load, none, 0).status, 0);
  EXPECT_EQ(senseTriple(sendCdb(*tape, tur, none, 0)), (Bytes{6, 0x28, 0}));
  EXPECT_EQ(sendCdb(*tape, tur, none, 0).status, 0);
  // Its tab set by hand: the mode header says so and a write is refused.
  ASSERT_TRUE(platform::changeStorageMedium(tapeName, platform::MediumChange::Protect, error)) << error;
  auto header = sendCdb(*tape, {0x1A, 0, 0x0F, 0, 255, 0}, storage::dataIn, 255);
  ASSERT_GE(header.data.size(), 12u);
  EXPECT_EQ(header.data[2], 0x90);  // write protected, buffered
  EXPECT_EQ(header.data[3], 8);
  EXPECT_EQ(header.data[4], 0x5A);  // the density in the block descriptor
  EXPECT_EQ(header.data[12], 0x0F);
  EXPECT_EQ(senseTriple(sendCdb(*tape, six(0x0A, 0, 4), storage::dataOut, 4, Bytes(4, 1))), (Bytes{7, 0x27, 0}));
  ASSERT_TRUE(platform::changeStorageMedium(tapeName, platform::MediumChange::Unprotect, error)) << error;
  EXPECT_EQ(sendCdb(*tape, six(0x0A, 0, 4), storage::dataOut, 4, Bytes(4, 1)).status, 0);
  ASSERT_TRUE(platform::changeStorageMedium(tapeName, platform::MediumChange::Remove, error)) << error;
  EXPECT_EQ(senseTriple(sendCdb(*tape, tur, none, 0)), (Bytes{2, 0x3A, 0}));
  EXPECT_EQ(senseTriple(sendCdb(*tape, {0x01, 0, 0, 0, 0, 0}, none, 0)), (Bytes{2, 0x3A, 0}));
}

TEST(ScsiTape, AnOperatorsHandIsRefusedWhereNoneFits) {
  TapeFixture fixture;
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"\\\\.\\TAPE7", "no such drive"},
      {"\\\\.\\PHYSICALDRIVE0", "no removable medium"},
      {"\\\\.\\SCSI2:", "no such drive"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::changeStorageMedium(c.name, platform::MediumChange::Insert, error)) << c.name;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  fixture.tree->host = true;
  fixture.tapeTarget().hostNode = "/dev/sg9";
  fixture.install();
  std::string error;
  EXPECT_FALSE(platform::changeStorageMedium(tapeName, platform::MediumChange::Remove, error));
  EXPECT_NE(error.find("never changed"), std::string::npos) << error;
}

TEST(ScsiTape, TheTapeControlsReachTheDriveThroughItsCommands) {
  TapeFixture fixture(false);
  fixture.tapeTarget().faults.push_back([] {
    platform::StorageFault f;
    f.kind = platform::StorageFault::Kind::Control;
    f.control = platform::tapelayout::controlSetPosition;
    f.error = 1111;
    return f;
  }());
  fixture.install();
  platform::TapeHandle handle = platform::openTape(tapeName);
  ASSERT_NE(handle, platform::invalidTapeHandle);
  EXPECT_EQ(platform::openTape("\\\\.\\TAPE3"), platform::invalidTapeHandle);
  EXPECT_EQ(platform::getTapeStatus(handle), platform::tapeErrorNoMedia);
  // The drive's record does not need a cartridge.
  platform::TapeDriveParameters record;
  ASSERT_EQ(platform::getTapeDriveParameters(handle, record), platform::tapeSuccess);
  EXPECT_EQ(record.MaximumBlockSize, 0x123456u);
  EXPECT_EQ(record.MinimumBlockSize, 2u);
  EXPECT_EQ(record.DefaultBlockSize, 1024u);
  EXPECT_EQ(record.FeaturesLow, 0x1000u);
  EXPECT_EQ(record.FeaturesHigh, 0x80000001u);
  EXPECT_EQ(record.ECC, 1);
  EXPECT_EQ(record.Compression, 0);
  std::string error;
  ASSERT_TRUE(platform::changeStorageMedium(tapeName, platform::MediumChange::Insert, error));
  EXPECT_EQ(platform::getTapeStatus(handle), platform::tapeErrorMediaChanged);
  EXPECT_EQ(platform::getTapeStatus(handle), platform::tapeSuccess);
  std::uint32_t done = 0;
  const Bytes written(300, 0x5C);
  ASSERT_TRUE(platform::writeTape(handle, written.data(), 300, done));
  EXPECT_EQ(done, 300u);
  // The position control carries its fault; the drive's own rewind is reached by the SCSI command.
  EXPECT_EQ(platform::setTapePosition(handle, platform::tapeRewind, 0, 0, 0, true), 1111u);
  auto device = platform::openDevice(tapeName);
  ASSERT_EQ(sendCdb(*device, {0x01, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0).status, 0);
  Bytes read(512, 0);
  ASSERT_TRUE(platform::readTape(handle, read.data(), 512, done));
  EXPECT_EQ(done, 300u);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + 300), written);
  EXPECT_FALSE(platform::readTape(handle, read.data(), 512, done));
  EXPECT_EQ(done, 0u);
  platform::closeTape(handle);
  EXPECT_EQ(platform::getTapeStatus(handle), platform::tapeErrorInvalidHandle);
}

TEST(ScsiTape, AHostsTapeIsAskedOnlyWhatItTellsStandingStill) {
  TapeFixture fixture;
  fixture.tree->host = true;
  fixture.tapeTarget().hostNode = "/dev/sg9";
  fixture.install();
  platform::TapeHandle handle = platform::openTape(tapeName);
  ASSERT_NE(handle, platform::invalidTapeHandle);
  std::uint32_t done = 0;
  Bytes buffer(16, 0);
  EXPECT_EQ(platform::setTapePosition(handle, platform::tapeRewind, 0, 0, 0, false), platform::tapeErrorAccessDenied);
  EXPECT_FALSE(platform::readTape(handle, buffer.data(), 16, done));
  EXPECT_FALSE(platform::writeTape(handle, buffer.data(), 16, done));
  platform::closeTape(handle);
}

}  // namespace
