#include "tc/storage/passthrough/classdrivers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/scsidriver.h"

namespace {

using csmitest::Bytes;
using csmitest::CsmiFixture;

std::vector<ScsiInquiryRecord> unitsOf(const char* path) {
  auto handle = storageio::openDeviceExclusive(path);
  EXPECT_TRUE(handle) << path;
  return handle ? getInquiryDataList(*handle) : std::vector<ScsiInquiryRecord>{};
}

TEST(ScsiPortUnits, ListedBusByBusInChainOrder) {
  CsmiFixture f;
  platform::StorageTarget tape = f.tree->targets[0];
  tape.bus = 1;
  tape.target = 5;
  tape.phy = -1;
  tape.claimed = false;
  tape.inquiry = csmitest::standardInquiry("KORVANE", "LTO TAPE");
  tape.inquiry[0] = 1;
  f.tree->targets.push_back(tape);
  f.install();
  auto units = unitsOf(csmitest::portPath);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].targetId, 0);
  EXPECT_EQ(units[1].targetId, 1);
  EXPECT_EQ(units[2].pathId, 1);
  EXPECT_EQ(units[2].targetId, 5);
  EXPECT_FALSE(units[2].deviceClaimed);
  EXPECT_EQ(units[2].inquiryDataLength, 36u);
  EXPECT_EQ(Bytes(units[2].inquiryData, units[2].inquiryData + 36), tape.inquiry);
  auto handle = storageio::openDeviceExclusive(csmitest::portPath);
  EXPECT_TRUE(isDeviceClaimed(*handle, 0, 1, 0));
  EXPECT_FALSE(isDeviceClaimed(*handle, 1, 5, 0));
  EXPECT_FALSE(isDeviceClaimed(*handle, 0, 9, 0));
  // A damaged chain keeps the units read before the damage.
  f.tree->damagedChains.insert(1);
  f.install();
  EXPECT_EQ(unitsOf(csmitest::portPath).size(), 3u);
  f.tree->damagedChains.clear();
  // 2,000 targets answer more than the first buffer holds: every one is listed.
  for (int i = 0; i < 2000; ++i) {
    tape.bus = 2;
    tape.target = static_cast<std::uint8_t>(i / 8);
    tape.lun = static_cast<std::uint8_t>(i % 8);
    f.tree->targets.push_back(tape);
  }
  f.install();
  units = unitsOf(csmitest::portPath);
  ASSERT_EQ(units.size(), 2003u);
  EXPECT_EQ(units.back().targetId, 249);
  EXPECT_EQ(units.back().lun, 7);
  // A drive is no port: the request fails.
  auto drive = storageio::openDeviceExclusive("\\\\.\\PHYSICALDRIVE1");
  try {
    getInquiryDataList(*drive);
    ADD_FAILURE() << "no error";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Device reported problem");
    EXPECT_EQ(e.text, "failed while getting inquiry data : 1");
  }
}

// A block of one bus whose record at 16 carries the given next offset and length.
Bytes oneRecord(std::uint32_t next, std::uint32_t length) {
  Bytes block(64, 0);
  block[0] = 1;
  platform::writeLe32(&block[8], 16);
  platform::writeLe32(&block[16 + 4], length);
  platform::writeLe32(&block[16 + 8], next);
  return block;
}

// A damaged block is reported, and the records read before the damage stay.
TEST(ScsiPortUnits, DamagedBlocksKeepWhatWasRead) {
  const struct {
    const char* what;
    Bytes block;
    bool valid;
    std::size_t records;
  } cases[] = {
      {"one record", oneRecord(0, 20), true, 1},
      {"next record past the end", oneRecord(60, 20), false, 1},
      {"a loop", oneRecord(16, 20), false, 1},
      {"inquiry length past 2048", oneRecord(0, 2049), false, 0},
      {"bus table past the end", Bytes{200, 0, 0, 0}, false, 0},
      {"no buses", Bytes{0}, true, 0},
  };
  for (const auto& c : cases) {
    std::vector<ScsiInquiryRecord> records;
    EXPECT_EQ(parseInquiryData(c.block.data(), static_cast<std::uint32_t>(c.block.size()), records), c.valid) << c.what;
    EXPECT_EQ(records.size(), c.records) << c.what;
  }
  // A length within 2048 but past the block is cut to the block.
  Bytes block = oneRecord(0, 2000);
  std::vector<ScsiInquiryRecord> records;
  ASSERT_TRUE(parseInquiryData(block.data(), 64, records));
  EXPECT_EQ(records[0].inquiryDataLength, 64u - 28u);
}

TEST(ClassDrivers, DeviceNamesMapToScsiAddresses) {
  CsmiFixture f;
  InitClassDriverList();
  EXPECT_EQ(findClassDeviceName(1, 0, 0, 0), "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(findClassDeviceName(1, 0, 1, 0), "\\\\.\\PhysicalDrive2");
  EXPECT_EQ(findClassDeviceName(1, 0, 2, 0), "");
  EXPECT_EQ(findClassDeviceName(2, 0, 0, 0), "");
  // Only drive, tape and array names are taken: the port itself is not.
  for (const ClassDriverEntry& e : classDriverList()) EXPECT_EQ(e.path.find("Scsi"), std::string::npos) << e.path;
}

}  // namespace
