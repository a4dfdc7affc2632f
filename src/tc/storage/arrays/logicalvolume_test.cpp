/*
 * Tests LogicalVolume against a simulated controller whose replies come from plain fields. Each
 * test that needs replies sets those fields, installs the firmware on a LaciPort and then builds
 * the controller and the volume, whose constructor already sends commands. The checks cover the
 * texts and the discovery page, block counts and access, the stored record with a damaged drive
 * map, copying, and a volume without a controller. The last test covers the instance counters,
 * which are static and so shared between tests.
 */
#include "tc/storage/arrays/logicalvolume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/arrays/raidarray.h"

namespace {

using lacitest::Command;
using lacitest::LaciPort;

// A controller answering one volume: its identify, parameters and status replies.
struct VolumeFirmware {
  // With the defaults the volume is 512 * 1000000 bytes, which the description shows as "512
  // Mbytes".
  std::uint16_t blockSize = 512;
  std::uint32_t blockCount = 1000000;
  // Placed in every identify reply, but GetBlockCount looks at it only when blockCount is
  // 0xFFFFFFFF.
  std::uint64_t wideCount = 0;
  std::uint32_t volumeId = 0;
  // Code 3 with one fault tolerance drive reads as "RAID 5".
  std::uint8_t faultTolerance = 3, faultToleranceDrives = 1, identifyCode = 0;
  std::uint8_t status = 0;
  // Records write commands as well as reads, so a test can see all block traffic in order.
  std::vector<Command> reads;

  // The handler keeps a pointer to this object, so the firmware must stay alive while the port can
  // still call it. Fields changed after install show in later replies. Install before building a
  // volume, or its constructor gets no such replies.
  void install(LaciPort& port) {
    port.command = [this](const Command& c, std::uint8_t* data) -> std::uint8_t {
      switch (c.code) {
        case laci::identifyLogicalDrive:
          platform::writeLe16(data, blockSize);
          platform::writeLe32(data + laci::volumeBlockCount, blockCount);
          platform::writeLe32(data + laci::volumeBlockCount64, static_cast<std::uint32_t>(wideCount));
          platform::writeLe32(data + laci::volumeBlockCount64 + 4, static_cast<std::uint32_t>(wideCount >> 32));
          data[laci::volumeIdentifyFaultTolerance] = identifyCode;
          platform::writeLe32(data + laci::volumeId, volumeId);
          return 0;
        case laci::senseLogicalDriveParameters:
          data[laci::parametersFaultTolerance] = faultTolerance;
          data[laci::parametersFaultToleranceDrives] = faultToleranceDrives;
          // Little-endian, so the first map byte is 0x0B and the next three are zero.
          platform::writeLe32(data + laci::parametersDriveMap, 0x0B);
          return 0;
        case laci::senseLogicalDriveStatus: data[0] = status; return 0;
        case laci::readBlocks:
          reads.push_back(c);
          // Each byte is the low 8 bits of block + i. Widening count first keeps the product in
          // size_t.
          for (std::size_t i = 0; i < std::size_t{c.count} * blockSize; ++i) data[i] = static_cast<std::uint8_t>(c.block + i);
          return 0;
        case laci::writeBlocks: reads.push_back(c); return 0;
        // Other commands are answered with 0 and their data is left as it was.
        default: return 0;
      }
    };
  }
};

// The slot is set because the volume's caption prints it.
LaciDevice controllerIn(std::uint8_t slot) {
  LaciDevice c(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  c.SetPciSlot(slot);
  return c;
}

TEST(LogicalVolumeTexts, CapacityRaidAndStatusTexts) {
  // 512 * 1953525168 is 1,000,204,886,016 bytes, on the Gbytes side of the limit; the next case,
  // 512,000,000 bytes, is below it.
  EXPECT_EQ(LogicalVolume::CapacityText(512, 1953525168), "1000.2 Gbytes");
  EXPECT_EQ(LogicalVolume::CapacityText(512, 1000000), "512 Mbytes");
  struct Raid {
    std::uint8_t code, drives, identify;
    const char* text;
    int level;  // -1: unchanged
  } raids[] = {
      {0, 0, 0, "RAID 0", 0},       {1, 0, 0, "RAID 4", 4},        {2, 1, 0, "RAID 1", 1},
      {2, 2, 0, "RAID 1+0", 1},     {3, 1, 0, "RAID 5", 5},        {3, 2, 0, "RAID 50", 5},
      {4, 0, 0, "RAID 5+1", 5},     {5, 2, 0, "RAID 6 (ZPX)", 5},  {5, 3, 0, "RAID 60", 5},
      {6, 0, 0, "1(ZPY) RAID", 1},  {9, 0, 0x0C, "Unknown(0ch)", -1},
  };
  for (const Raid& r : raids) {
    // No known code yields level 77, so finding it afterwards proves that RaidText did not touch
    // the argument.
    std::uint8_t level = 77;
    EXPECT_EQ(LogicalVolume::RaidText(r.code, r.drives, r.identify, level), r.text) << int(r.code);
    EXPECT_EQ(level, r.level < 0 ? 77 : r.level) << int(r.code);
  }
  EXPECT_STREQ(LogicalVolume::StatusText(3), "INTERIM RECOVERY");
  // 16 is the first code past the table.
  EXPECT_EQ(LogicalVolume::StatusText(16), nullptr);
}

// The cases cover an ID above 0xFFFF, a known status other than 0, and status 20, which lies past
// the table and so reads "INVALID STATUS".
TEST(LogicalVolumeId, CaptionDescriptionAndTheFaultToleranceProperty) {
  struct Case {
    std::uint32_t volumeId;
    std::uint8_t status;
    const char* caption;
    const char* description;
  } cases[] = {
      {0x10003, 0, "External Logical Volume 3, Controller Slot 2 Bus 0", "512 Mbytes RAID 5"},
      {1, 3, "Logical Volume 1, Controller Slot 2 Bus 0", "512 Mbytes RAID 5 (INTERIM RECOVERY)"},
      {1, 20, "Logical Volume 1, Controller Slot 2 Bus 0", "512 Mbytes RAID 5 (INVALID STATUS)"},
  };
  for (const Case& c : cases) {
    LaciPort port;
    VolumeFirmware firmware;
    firmware.volumeId = c.volumeId;
    firmware.status = c.status;
    firmware.install(port);
    LaciDevice controller = controllerIn(2);
    LogicalVolume volume("LACIv0", &controller, 0, nullptr, false);
    // The accessor keeps all 32 bits, while the VolumeId property checked below shows only the low
    // 16: 0x10003 reads "3".
    EXPECT_EQ(volume.GetVolumeId(), c.volumeId);
    XmlObject element;
    element.setName("device");
    volume.DoID(element, false);
    EXPECT_EQ(element.getAttribute("caption"), c.caption);
    EXPECT_EQ(element.getAttribute("description"), c.description);
    EXPECT_EQ(element.getAttribute("class"), "logicalVolume");
    EXPECT_EQ(getPropertyValue(element, "VolumeId"), c.volumeId > 0xFFFF ? "3" : "1");
    EXPECT_EQ(getPropertyValue(element, "Fault Tolerance"), "RAID 5");
    // The level is set as a side effect of DoID, which builds the RAID text.
    EXPECT_EQ(volume.GetRaidLevel(), 5);
  }
}

TEST(LogicalVolumeBlocks, CountSizeAndTheWideCount) {
  LaciPort port;
  VolumeFirmware firmware;
  // All ones sends GetBlockCount to the 64-bit field; 0x123456789 needs both of its words, so
  // swapped or dropped halves would show.
  firmware.blockCount = 0xFFFFFFFFu;
  firmware.wideCount = 0x123456789ull;
  firmware.install(port);
  LaciDevice controller = controllerIn(0);
  LogicalVolume volume("LACIv0", &controller, 0, nullptr, false);
  EXPECT_EQ(volume.GetBlockCount(), 0x123456789ull);
  EXPECT_EQ(volume.GetBlockSize(), 512u);
  // 0x0B was written only to the 4-byte map field, so finding it shows that the small map was
  // chosen. Byte 4 lies beyond that field and must be zero.
  const std::uint8_t* map = volume.GetDriveMap();
  EXPECT_EQ(map[0], 0x0B);
  EXPECT_EQ(map[4], 0);
}

// Three accesses succeed and three are refused: a block past 32 bits, a range that runs over the
// end (0xFFFFFFFE + 4 is 0x100000002), and the unknown mode 7. A verify must reach the controller
// as a read.
TEST(LogicalVolumeBlocks, AVerifyReadsAndAnAddressPast32BitsIsRefused) {
  LaciPort port;
  VolumeFirmware firmware;
  firmware.install(port);
  LaciDevice controller = controllerIn(0);
  LogicalVolume volume("LACIv1", &controller, 1, nullptr, false);
  std::vector<std::uint8_t> buffer(4 * 512);
  struct Case {
    std::int32_t mode;
    std::uint64_t block;
    std::uint8_t code;  // 0: nothing sent, a refusal
  } cases[] = {{0, 100, laci::readBlocks}, {1, 100, laci::writeBlocks}, {2, 100, laci::readBlocks},
               {0, 0x100000000ull, 0}, {1, 0xFFFFFFFEull, 0}, {7, 0, 0}};
  for (const Case& c : cases) {
    firmware.reads.clear();
    // AccessDevice takes these by reference, so the constant case fields cannot be passed
    // directly.
    std::int32_t mode = c.mode;
    std::uint64_t block = c.block;
    std::uint16_t count = 4;
    if (c.code == 0) {
      EXPECT_THROW(volume.AccessDevice(mode, block, count, buffer.data()), ZunError) << c.mode << " " << c.block;
      EXPECT_TRUE(firmware.reads.empty());
      // Stays at 1 through successive refusals, because each access starts the count again from 0.
      EXPECT_EQ(volume.GetHardErrorCount(), 1);
      continue;
    }
    EXPECT_EQ(volume.AccessDevice(mode, block, count, buffer.data()), 4);
    ASSERT_EQ(firmware.reads.size(), 1u) << c.mode;
    EXPECT_EQ(firmware.reads[0].code, c.code);
    // The unit is the volume number given to the constructor.
    EXPECT_EQ(firmware.reads[0].unit, 1);
    EXPECT_EQ(firmware.reads[0].block, 100u);
    EXPECT_EQ(firmware.reads[0].count, 4);
  }
}

// The controller is written ahead of the volume, whose record then refers to it. After reading,
// the volume's owner must be that same restored controller and not a second one.
TEST(LogicalVolumeStream, TheRecordComesBackAndALongDriveMapIsRefused) {
  LaciPort port;
  VolumeFirmware firmware;
  firmware.volumeId = 7;
  firmware.install(port);
  auto controller = std::make_unique<LaciDevice>(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  LogicalVolume volume("LACIv0", controller.get(), 0, nullptr, false);
  // Fills the map from the parameters reply; without this call the stored map would be all zeros.
  volume.GetDriveMap();
  std::string bytes;
  {
    optstream out;
    out.writeObjectPointer(controller.get());
    out.writeObject(volume);
    bytes = out.buffer();
  }
  iptstream in(bytes, iptstream::memory);
  LaciDevice* owner = nullptr;
  in.readObjectPointer(owner);
  // Declared before the restored volume, so the controller is destroyed after the volume that
  // points to it.
  std::unique_ptr<LaciDevice> ownerHolder(owner);
  LogicalVolume restored;
  in.readObject(restored);
  EXPECT_EQ(restored.GetVolumeId(), 7u);
  EXPECT_EQ(restored.GetOwnerController(), owner);
  EXPECT_EQ(restored.GetBlockCount(), 1000000u);
  EXPECT_EQ(restored.GetDriveStatus()[0], 0);
  // The drive map's count, 16, lies right before the last 17 bytes (16 map bytes and the RAID level).
  std::string damaged = bytes;
  // 25 is 8 count bytes, 16 map bytes and 1 RAID level byte. The next check confirms the position
  // before anything is changed.
  const std::size_t at = damaged.size() - 25;
  ASSERT_EQ(damaged.substr(at, 8), std::string("\x10\0\0\0\0\0\0\0", 8));
  // The low byte of the count goes from 16 to 20, which is over the map's size, so Serialize must
  // throw.
  damaged[at] = 20;
  iptstream bad(damaged, iptstream::memory);
  LaciDevice* other = nullptr;
  bad.readObjectPointer(other);
  std::unique_ptr<LaciDevice> otherHolder(other);
  LogicalVolume refused;
  EXPECT_ANY_THROW(bad.readObject(refused));
}

TEST(LogicalVolumeCopy, ACopyHasNoArrayAndClearedReplies) {
  LaciPort port;
  VolumeFirmware firmware;
  firmware.volumeId = 4;
  firmware.install(port);
  LaciDevice controller = controllerIn(0);
  LogicalVolume volume("LACIv0", &controller, 2, nullptr, false);
  RaidArray array(&controller, "A", nullptr, 0);
  volume.SetArray(&array);
  std::unique_ptr<LogicalVolume> copy(volume.Clone());
  EXPECT_EQ(copy->GetArray(), nullptr);
  EXPECT_EQ(copy->GetVolumeNumber(), 2);
  EXPECT_EQ(copy->GetVolumeId(), 4u);
  // The original has 512 here; the copy's identify reply is cleared, so its size field reads 0.
  EXPECT_EQ(copy->GetBlockSize(), 0u);
  EXPECT_EQ(copy->GetOwnerController(), &controller);
}

// 255 lies past the status table, so StatusText gives null and the fallback text appears.
TEST(LogicalVolumeStatus, NoControllerAnswers255) {
  LogicalVolume prototype("logicalVolume", nullptr, 0, nullptr, true);
  EXPECT_EQ(prototype.GetStatus(), 255);
  EXPECT_EQ(prototype.GetStatusText(), "Unknown RAID");
}

}  // namespace

// Numbering a volume leaves the SCSI disks' numbers alone, and the other way round.
TEST(LogicalVolumeCopy, VolumesAndDisksCountApart) {
  LogicalVolume volume;
  ScsiDisk disk("disk", nullptr, 0, 0, 0, nullptr, true);
  // Both counters are read first and compared relatively, since other tests in the same process
  // may already have raised them.
  const std::int32_t volumes = volume.GetInstanceCount(), disks = disk.GetInstanceCount();
  EXPECT_EQ(volume.NextInstanceNumber(), volumes + 1);
  EXPECT_EQ(disk.GetInstanceCount(), disks);
  EXPECT_EQ(disk.NextInstanceNumber(), disks + 1);
  EXPECT_EQ(volume.GetInstanceCount(), volumes + 1);
}
