#include <gtest/gtest.h>

#include "platform/arrays/scsi_backplane_layout.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::StorageBackplane;
using platform::StorageTarget;
using platform::StorageTargetType;

// A processor on port 4 with four slots (slot 2 unusable) over bays 3-6; disks in bays 3 and 5, a
// volume whose bay field is 4 (no drive of a slot).
struct BackplaneFixture {
  testsupport::TempWriteDir write;
  platform::MachineStorage tree;

  BackplaneFixture() {
    auto b = std::make_shared<StorageBackplane>();
    b->slots = 4;
    b->firstBay = 3;
    b->unusable = {2};
    b->alarm = {0, 0, 0, 0x08, 0, 0, 0, 0x0F, 0, 0, 0, 0};
    b->serial = "1234ZZZZ5678";
    b->i2c[0xA0] = Bytes(16, 0);
    for (std::uint8_t i = 0; i < 16; ++i) b->i2c[0xA0][i] = static_cast<std::uint8_t>(0x40 + i);
    StorageTarget p;
    p.port = 4;
    p.target = 7;
    p.type = StorageTargetType::Processor;
    p.inquiry = Bytes(36, 0);
    p.inquiry[0] = scsibackplane::processorType;
    p.backplane = b;
    tree.targets.push_back(p);
    for (std::uint8_t bay : {3, 5}) {
      StorageTarget d;
      d.port = 4;
      d.target = bay;
      d.bay = bay;
      tree.targets.push_back(d);
    }
    StorageTarget volume;
    volume.port = 4;
    volume.target = 64;
    volume.bay = 4;
    volume.arrayVolume = std::make_shared<platform::StorageArrayVolume>();
    tree.targets.push_back(volume);
  }
  StorageTarget& processor() { return tree.targets[0]; }
  StorageBackplane& backplane() { return const_cast<StorageBackplane&>(*processor().backplane); }

  platform::sim::ScsiReply run(Bytes cdb, std::uint8_t direction, Bytes& data) {
    platform::sim::ScsiRequest r;
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.cdbLength = static_cast<std::uint8_t>(cdb.size());
    r.direction = direction;
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    return platform::sim::simulateScsi(tree, processor(), r);
  }
  // RECEIVE of `length` bytes into a buffer of that size; empty on a failure.
  Bytes receive(std::uint8_t page, std::uint8_t length) {
    Bytes data(length, 0xEE);
    auto reply = run({0x08, 0, 0, page, length, 0}, storage::dataIn, data);
    if (reply.status != 0 || reply.error != 0) return {};
    data.resize(reply.transferred);
    return data;
  }
  // SEND; the sense key and ASC, or {0, 0}.
  Bytes send(std::uint8_t page, Bytes data) {
    auto reply = run({0x0A, 0, 0, page, static_cast<std::uint8_t>(data.size()), 0}, storage::dataOut, data);
    if (reply.status == 0) return {0, 0};
    return {static_cast<std::uint8_t>(reply.sense[2] & 0x0F), reply.sense[12]};
  }
};

TEST(ScsiBackplane, SlotPagesShowTheBaysDrivesTheUnusableSlotAndTheLedsSent) {
  BackplaneFixture f;
  const struct {
    std::uint8_t slot;
    Bytes page;
  } cases[] = {
      {0, {0, 6, 0x01, 0, 0, 0, 0, 0}},  // bay 3: a disk
      {1, {1, 6, 0x00, 0, 0, 0, 0, 0}},  // bay 4: only a volume's bay field
      {2, {2, 6, 0x81, 0, 0, 0, 0, 0}},  // unusable, holding bay 5's disk
      {3, {3, 6, 0x00, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.receive(c.slot, 8), c.page) << int{c.slot};
  EXPECT_EQ(f.receive(4, 8), Bytes{}) << "past the slots";

  EXPECT_EQ(f.send(0, {0, 6, 0x01, 0xFB, 0x03, 0x07, 0, 0}), (Bytes{0, 0}));
  EXPECT_EQ(f.receive(0, 8), (Bytes{0, 6, 0x01, 0xFB, 0x03, 0x07, 0, 0}));
  EXPECT_EQ(platform::ledValues("backplane 4-0-7-0 slot-00"), (std::vector<std::uint32_t>{0xFB0307}));
  // The same fields again change no LED.
  EXPECT_EQ(f.send(0, {0, 6, 0x01, 0xFB, 0x03, 0x07, 0, 0}), (Bytes{0, 0}));
  EXPECT_EQ(platform::ledValues("backplane 4-0-7-0 slot-00").size(), 1u);

  EXPECT_EQ(f.send(2, {2, 6, 0, 7, 7, 7, 0, 0}), (Bytes{5, 0x26})) << "an unusable slot";
  EXPECT_EQ(f.send(1, {1, 6, 0, 7, 7}), (Bytes{5, 0x1A})) << "a short page";
  EXPECT_EQ(f.receive(1, 8), (Bytes{1, 6, 0, 0, 0, 0, 0, 0}));
}

TEST(ScsiBackplane, AnOperatorsHandPullsAndInsertsABaysDrive) {
  BackplaneFixture f;
  ASSERT_TRUE(platform::sim::setBackplaneBayDrive(f.processor(), 0, false));
  ASSERT_TRUE(platform::sim::setBackplaneBayDrive(f.processor(), 3, true));
  EXPECT_EQ(f.receive(0, 8)[2], 0x00);
  EXPECT_EQ(f.receive(3, 8)[2], 0x01);
  EXPECT_FALSE(platform::sim::setBackplaneBayDrive(f.processor(), 4, true));
}

TEST(ScsiBackplane, AlarmSerialAndTheI2CRelay) {
  BackplaneFixture f;
  EXPECT_EQ(f.receive(0x81, 12), f.backplane().alarm);
  EXPECT_EQ(f.send(0x81, Bytes(12, 0)), (Bytes{5, 0x24})) << "the alarm page is read only";

  Bytes serial(32, 0);
  serial[0] = 0x93;
  serial[1] = 30;
  const std::string text = "1234ZZZZ5678";
  std::copy(text.begin(), text.end(), serial.begin() + 2);
  EXPECT_EQ(f.receive(0x93, 32), serial);
  Bytes written = serial;
  written[2] = 'X';
  EXPECT_EQ(f.send(0x93, written), (Bytes{0, 0}));
  EXPECT_EQ(f.receive(0x93, 32), written);
  EXPECT_EQ(f.send(0x93, Bytes(31, 0)), (Bytes{5, 0x1A}));

  EXPECT_EQ(f.receive(0x90, 8), Bytes{}) << "no read asked for";
  EXPECT_EQ(f.send(0x90, {0x90, 0x02, 0xA0, 0x0D}), (Bytes{0, 0}));
  EXPECT_EQ(f.receive(0x90, 8), (Bytes{0x90, 0xA0, 0x0D, 0x4D, 0x4E, 0x4F, 0, 0}));
  EXPECT_EQ(f.send(0x90, {0x90, 0x03, 0xA0, 0x0E, 0x99}), (Bytes{0, 0}));
  EXPECT_EQ(f.receive(0x90, 6), (Bytes{0x90, 0xA0, 0x0D, 0x4D, 0x99, 0x4F}));
  EXPECT_EQ(f.send(0x90, {0x90, 0x02, 0xA2, 0}), (Bytes{5, 0x26})) << "no device at A2h";
  EXPECT_EQ(f.send(0x90, {0x90, 0x03, 0xA0, 0x10, 0}), (Bytes{5, 0x26})) << "past the area";
}

TEST(ScsiBackplane, PageFaultsAndCommandsAProcessorDoesNotHave) {
  BackplaneFixture f;
  using Kind = StorageBackplane::PageFault::Kind;
  f.backplane().faults = {{0x81, true, false, Kind::Fails, 0}, {0x93, true, true, Kind::Short, 5},
                          {0x01, true, true, Kind::Hangs, 0}};
  EXPECT_EQ(f.receive(0x81, 12), Bytes{});
  Bytes data(32, 0xEE);
  auto shortReply = f.run({0x08, 0, 0, 0x93, 32, 0}, storage::dataIn, data);
  EXPECT_EQ(shortReply.status, 0);
  EXPECT_EQ(shortReply.transferred, 5u);
  EXPECT_EQ(Bytes(data.begin() + 5, data.end()), Bytes(27, 0)) << "what did not come stays cleared";
  EXPECT_EQ(f.send(0x93, Bytes(32, 0)), (Bytes{5, 0x1A})) << "a SEND cut short";
  Bytes slot(8, 0);
  EXPECT_EQ(f.run({0x08, 0, 0, 0x01, 8, 0}, storage::dataIn, slot).error, storage::errorSemTimeout);

  Bytes block(512, 0);
  EXPECT_EQ(f.run({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataIn, block).status, storage::statusCheckCondition);
  Bytes inquiry(36, 0);
  EXPECT_EQ(f.run({0x12, 0, 0, 0, 36, 0}, storage::dataIn, inquiry).status, 0);
  EXPECT_EQ(inquiry[0], 0x03);
}

}  // namespace
