#include "tc/storage/blockdevices/scsiblockdevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/storage/machine_storage.h"
#include "tc/storage/passthrough/scsiport_fixture.h"
#include "testsupport.h"

namespace {

using scsiporttest::Bytes;

struct BlockPort : scsiporttest::RecordedPort {
  ScsiBlockDevice disk{"Disk", nullptr, 0, 1, 0, nullptr, false};
  BlockPort() { disk.SetDriver(&driver); }
  // READ CAPACITY(16) rejected, READ CAPACITY(10) answered with the last address and the block size.
  void answerCapacity10(std::uint32_t lastLba, std::uint32_t size) {
    fill = [this, lastLba, size](const Bytes& cdb, std::uint8_t* data, std::uint32_t) {
      status = cdb[0] == 0x9E ? 0x02 : 0;
      if (cdb[0] != 0x25) return;
      for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<std::uint8_t>(lastLba >> (24 - 8 * i));
        data[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
      }
    };
  }
};

using scsiporttest::captionOf;

TEST(ScsiBlockDevice, EachCommandSendsItsCdb) {
  BlockPort port;
  port.answerCapacity10(99, 512);
  std::uint8_t buffer[4 * 512] = {};
  const struct Case {
    const char* name;
    std::function<void(ScsiBlockDevice&)> run;
    Bytes cdb;
  } cases[] = {
      {"ReadCapacity16", [](ScsiBlockDevice& d) { d.ReadCapacity16(); },
       {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}},
      {"Read10", [&](ScsiBlockDevice& d) { std::uint64_t lba = 0x12345678; std::uint16_t n = 3; d.Read10(lba, n, buffer); },
       {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 3, 0}},
      {"Write10", [&](ScsiBlockDevice& d) { std::uint64_t lba = 0xFFFFFFFE; std::uint16_t n = 2; d.Write10(lba, n, buffer); },
       {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 2, 0}},
      {"Verify10", [](ScsiBlockDevice& d) { d.Verify10(7, 0x0102); }, {0x2F, 0, 0, 0, 0, 7, 0, 0x01, 0x02, 0}},
      // Past FFFFFFFFh the 16-byte forms: the address is never cut to 32 bits.
      {"Read16", [&](ScsiBlockDevice& d) { std::uint64_t lba = 0x100000000; std::uint16_t n = 1; d.Read10(lba, n, buffer); },
       {0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"Write16", [&](ScsiBlockDevice& d) { std::uint64_t lba = 0xFFFFFFFE; std::uint16_t n = 3; d.Write10(lba, n, buffer); },
       {0x8A, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3, 0, 0}},
      {"Verify16", [](ScsiBlockDevice& d) { d.Verify10(0x0000012345678901, 8); },
       {0x8F, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0, 0, 0, 8, 0, 0}},
      {"FormatUnit keep", [](ScsiBlockDevice& d) { int option = 0; d.FormatUnit(option); },
       {0x04, 0x10, 0, 0, 0, 0, 0, 0x02, 0, 0}},
      // Discarding the grown list needs CMPLST (08h) beside FMTDATA.
      {"FormatUnit discard", [](ScsiBlockDevice& d) { int option = 1; d.FormatUnit(option); },
       {0x04, 0x18, 0, 0, 0, 0, 0, 0x02, 0, 0}},
      {"GetGrownDefectCount", [](ScsiBlockDevice& d) { d.GetGrownDefectCount(); },
       {0x37, 0, 0x08, 0, 0, 0, 0, 0x02, 0, 0}},
  };
  for (const Case& c : cases) {
    std::size_t before = port.sent().size();
    try {
      c.run(port.disk);
    } catch (const ZunError&) {
    }
    auto sent = port.sent();
    ASSERT_GT(sent.size(), before) << c.name;
    EXPECT_EQ(sent.back().cdb, c.cdb) << c.name;
  }
  // The transfers are whole blocks of the size READ CAPACITY reported; the format sets IMMED.
  Bytes parameters;
  port.fill = [&](const Bytes& cdb, std::uint8_t* data, std::uint32_t length) {
    if (cdb[0] == 0x04) parameters.assign(data, data + std::min<std::uint32_t>(length, 32));
  };
  int option = 1;
  port.disk.FormatUnit(option);
  ASSERT_EQ(parameters.size(), 32u);
  EXPECT_EQ(parameters[1], 0x02);
  std::uint64_t lba = 0;
  std::uint16_t count = 4;
  port.disk.Read10(lba, count, buffer);
  EXPECT_EQ(port.sent().back().transfer, 4u * 512);
}

TEST(ScsiBlockDevice, CapacityIsTheLastAddressPlusOne) {
  const struct Case {
    std::uint32_t lastLba;
    std::uint32_t size;
    std::uint64_t blocks;
    std::string text;
  } cases[] = {
      {30523582, 512, 30523583, "15.6 Gbytes"},
      {249999, 512, 250000, "128 Mbytes"},
      // Last address 0: a disk of one block, not one whose capacity is unknown.
      {0, 512, 1, "0 Mbytes"},
      {0, 4096, 1, "0 Mbytes"},
  };
  for (const Case& c : cases) {
    BlockPort port;
    port.answerCapacity10(c.lastLba, c.size);
    EXPECT_EQ(port.disk.QueryBlockCount(), c.blocks);
    EXPECT_EQ(port.disk.GetBlockSize(), c.size);
    EXPECT_EQ(port.disk.GetCapacityText(), c.text);
    // Known now: nothing more is sent.
    std::size_t sent = port.sent().size();
    port.disk.QueryBlockCount();
    EXPECT_EQ(port.sent().size(), sent);
  }
  // READ CAPACITY(10) answers FFFFFFFFh: READ CAPACITY(16) gives the 64-bit address.
  BlockPort big;
  big.fill = [](const Bytes& cdb, std::uint8_t* data, std::uint32_t) {
    if (cdb[0] == 0x25) {
      const std::uint8_t reply[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0};
      std::memcpy(data, reply, sizeof reply);
    }
    if (cdb[0] != 0x9E) return;
    const std::uint8_t reply[12] = {0, 0, 0, 1, 0xD1, 0xC0, 0xBE, 0xAF, 0, 0, 0x10, 0};
    std::memcpy(data, reply, sizeof reply);
  };
  EXPECT_EQ(big.disk.QueryBlockCount(), 0x1D1C0BEB0u);
  EXPECT_EQ(big.disk.GetBlockSize(), 4096u);
  EXPECT_EQ(big.disk.GetCapacityText(), "32006.3 Gbytes");
  EXPECT_EQ(big.sent().size(), 2u);
  // The answer moved short of the address and the block size: nothing is known.
  BlockPort cut;
  cut.answerCapacity10(999, 512);
  cut.moved = 7;
  EXPECT_EQ(cut.disk.QueryBlockCount(), 0u);
  EXPECT_EQ(cut.disk.GetCapacityText(), "");
  // GOOD with neither an address nor a block size: nothing is known either.
  BlockPort empty;
  empty.answerCapacity10(0, 0);
  EXPECT_EQ(empty.disk.QueryBlockCount(), 0u);
  EXPECT_EQ(empty.disk.GetCapacityText(), "");
}

TEST(ScsiBlockDevice, ACapacityThatCannotBeReadIsAskedAgainAndShownAsNothing) {
  BlockPort port;
  port.status = 0x02;
  EXPECT_EQ(port.disk.QueryBlockCount(), 0u);
  EXPECT_EQ(port.sent().size(), 1u);
  EXPECT_EQ(port.disk.QueryBlockCount(), 0u);
  EXPECT_EQ(port.sent().size(), 2u);
  XmlObject element;
  port.disk.ToXml(element, true);
  EXPECT_EQ(element.toString(), XmlObject().toString());
  // Catalog only still asks for the capacity.
  EXPECT_EQ(port.sent().size(), 3u);
}

TEST(ScsiBlockDevice, CatalogOnlyDescriptionStillCarriesTheCapacity) {
  BlockPort port;
  port.answerCapacity10(249999, 512);
  XmlObject element;
  port.disk.ToXml(element, true);
  std::string xml = element.toString();
  EXPECT_NE(xml.find("\"capacity\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("128 Mbytes"), std::string::npos) << xml;
  EXPECT_EQ(element.getAttribute("class"), "");
}

TEST(ScsiBlockDevice, AccessCountsRejectedCommandsAndBadModesAsHardErrors) {
  BlockPort port;
  port.answerCapacity10(99, 512);
  std::uint8_t buffer[512] = {};
  std::uint64_t lba = 5;
  std::uint16_t count = 1;
  std::int32_t mode = 0;
  EXPECT_EQ(port.disk.AccessDevice(mode, lba, count, buffer), 1);
  EXPECT_EQ(port.disk.GetHardErrorCount(), 0);
  mode = 3;
  EXPECT_EQ(captionOf([&] { port.disk.AccessDevice(mode, lba, count, buffer); }), "Invalid parameter list");
  EXPECT_EQ(port.disk.GetHardErrorCount(), 1);
  // A medium error on the read: CHECK CONDITION, never a pass.
  for (std::int32_t failing : {0, 1, 2}) {
    port.fill = [&](const Bytes& cdb, std::uint8_t*, std::uint32_t) {
      port.status = (cdb[0] == 0x28 || cdb[0] == 0x2A || cdb[0] == 0x2F) ? 0x02 : 0;
    };
    mode = failing;
    EXPECT_EQ(captionOf([&] { port.disk.AccessDevice(mode, lba, count, buffer); }), "Check Condition") << failing;
    EXPECT_EQ(port.disk.GetHardErrorCount(), 1) << failing;
    EXPECT_EQ(port.disk.GetSoftErrorCount(), 0) << failing;
    port.status = 0;
    port.fill = nullptr;
    mode = 0;
    port.disk.AccessDevice(mode, lba, count, buffer);
    EXPECT_EQ(port.disk.GetHardErrorCount(), 0) << failing;
  }
  // No channel: the channel's error, counted.
  ScsiBlockDevice lone{"lone", nullptr, 0, 0, 0, nullptr, false};
  mode = 2;
  EXPECT_EQ(captionOf([&] { lone.AccessDevice(mode, lba, count, nullptr); }), "Undefined SCSI adapter");
  EXPECT_EQ(lone.GetHardErrorCount(), 1);
}

// Only GOOD with every byte moved is a transfer; every other status and every short transfer of a
// 100-block access is a hard error, on each mode that moves data.
TEST(ScsiBlockDevice, OnlyGoodWithTheFullCountIsATransfer) {
  const struct Case {
    const char* name;
    std::uint8_t status;
    std::optional<std::uint32_t> moved;
    const char* caption;  // null: passes
    std::uint8_t senseKey = 0;
    int softErrors = 0;
    Bytes sense = {};  // empty: fixed sense with senseKey
  } cases[] = {
      {"GOOD", 0x00, std::nullopt, nullptr},
      {"GOOD, every byte said", 0x00, 100 * 512, nullptr},
      {"CHECK CONDITION", 0x02, std::nullopt, "Check Condition"},
      {"BUSY", 0x08, std::nullopt, "SCSI Status Error"},
      {"RESERVATION CONFLICT", 0x18, std::nullopt, "SCSI Status Error"},
      {"TASK SET FULL", 0x28, std::nullopt, "SCSI Status Error"},
      {"ACA ACTIVE", 0x30, std::nullopt, "SCSI Status Error"},
      {"FFh", 0xFF, std::nullopt, "SCSI Status Error"},
      {"0 bytes", 0x00, 0, "Incomplete Transfer"},
      {"1 byte", 0x00, 1, "Incomplete Transfer"},
      {"511 bytes", 0x00, 511, "Incomplete Transfer"},
      {"one block short", 0x00, 99 * 512, "Incomplete Transfer"},
      // RECOVERED ERROR: the drive completed the command; the data with a soft error.
      {"RECOVERED ERROR", 0x02, std::nullopt, nullptr, 0x01, 1},
      {"RECOVERED ERROR, short", 0x02, 512, "Incomplete Transfer", 0x01, 1},
      // Descriptor sense has its key in byte 1 and its codes in bytes 2 and 3: a medium error whose
      // ASC 11h would read as key 1 at the fixed offset is a hard error, a recovered one is not.
      {"descriptor MEDIUM ERROR", 0x02, std::nullopt, "Check Condition", 0, 0, {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0}},
      {"descriptor ILLEGAL REQUEST 21h", 0x02, std::nullopt, "Check Condition", 0, 0, {0x72, 0x05, 0x21, 0x00}},
      {"deferred descriptor MEDIUM ERROR", 0x02, std::nullopt, "Check Condition", 0, 0, {0x73, 0x03, 0x31, 0x00}},
      {"descriptor RECOVERED ERROR", 0x02, std::nullopt, nullptr, 0, 1, {0x72, 0x01, 0x17, 0x01, 0, 0, 0, 0}},
  };
  std::vector<std::uint8_t> buffer(100 * 512);
  for (const Case& c : cases)
    for (std::int32_t mode : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (mode ? " write" : " read"));
      BlockPort port;
      port.answerCapacity10(999, 512);
      ASSERT_EQ(port.disk.GetBlockSize(), 512u);
      port.fill = [&](const Bytes& cdb, std::uint8_t*, std::uint32_t) {
        port.status = (cdb[0] == 0x28 || cdb[0] == 0x2A) ? c.status : 0;
      };
      port.moved = c.moved;
      port.sense = c.sense.empty() ? Bytes{0x70, 0, c.senseKey, 0, 0, 0, 0, 10} : c.sense;
      std::uint64_t lba = 200;
      std::uint16_t count = 100;
      std::int32_t m = mode;
      EXPECT_EQ(captionOf([&] { port.disk.AccessDevice(m, lba, count, buffer.data()); }),
                c.caption ? c.caption : "no error");
      EXPECT_EQ(port.disk.GetHardErrorCount(), c.caption ? 1 : 0);
      EXPECT_EQ(port.disk.GetSoftErrorCount(), c.softErrors);
    }
  // A status error names the block and the status.
  BlockPort port;
  port.answerCapacity10(999, 512);
  port.disk.GetBlockSize();
  port.fill = [&](const Bytes& cdb, std::uint8_t*, std::uint32_t) { port.status = cdb[0] == 0x28 ? 0x08 : 0; };
  std::uint64_t lba = 200;
  std::uint16_t count = 100;
  std::int32_t mode = 0;
  try {
    port.disk.AccessDevice(mode, lba, count, buffer.data());
    ADD_FAILURE() << "BUSY passed";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.text.rfind("Disk [LBA=200]: Device Busy", 0), 0u) << e.text;
  }
  // VERIFY moves no data: GOOD is enough.
  port.fill = nullptr;
  port.status = 0;
  port.moved = 0;
  mode = 2;
  EXPECT_EQ(captionOf([&] { port.disk.AccessDevice(mode, lba, count, nullptr); }), "no error");
}

// A read's buffer holds what the drive moved and zeros after it, never the bytes of an earlier access:
// the buffer is not cleared before the command, so what did not move is cleared after it.
TEST(ScsiBlockDevice, AReadLeavesZerosWhereNothingMoved) {
  const struct Case {
    const char* name;
    std::optional<std::uint32_t> moved;
    std::uint32_t written;  // bytes the port writes
  } cases[] = {
      {"whole", std::nullopt, 8 * 512},
      {"1000 bytes", 1000, 1000},
      {"nothing", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockPort port;
    port.answerCapacity10(999, 512);
    ASSERT_EQ(port.disk.GetBlockSize(), 512u);
    port.fill = [&](const Bytes& cdb, std::uint8_t* data, std::uint32_t) {
      if (cdb[0] == 0x28 && data) std::memset(data, 0x5C, c.written);
    };
    port.moved = c.moved;
    std::vector<std::uint8_t> buffer(8 * 512, 0xAA);
    std::uint64_t lba = 0;
    std::uint16_t count = 8;
    std::int32_t mode = 0;
    captionOf([&] { port.disk.AccessDevice(mode, lba, count, buffer.data()); });
    std::vector<std::uint8_t> expected(8 * 512, 0);
    std::fill_n(expected.begin(), c.written, 0x5C);
    EXPECT_EQ(buffer, expected);
  }
}

TEST(ScsiBlockDevice, GrownDefectsAreCountedByTheirDescriptorSize) {
  const struct Case {
    std::uint8_t format;
    std::uint16_t listLength;
    std::uint32_t defects;
  } cases[] = {{0x00, 16, 4}, {0x03, 16, 2}, {0x05, 24, 3}, {0x04, 0, 0}};
  for (const Case& c : cases) {
    BlockPort port;
    port.fill = [&](const Bytes&, std::uint8_t* data, std::uint32_t) {
      data[1] = static_cast<std::uint8_t>(0x08 | c.format);
      data[2] = static_cast<std::uint8_t>(c.listLength >> 8);
      data[3] = static_cast<std::uint8_t>(c.listLength);
    };
    EXPECT_EQ(port.disk.GetGrownDefectCount(), c.defects) << int(c.format);
  }
  BlockPort rejected;
  rejected.status = 0x02;
  EXPECT_EQ(captionOf([&] { rejected.disk.GetGrownDefectCount(); }), "SCSI command is not supported");
  rejected.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
  EXPECT_EQ(captionOf([&] { rejected.disk.GetGrownDefectCount(); }), "SCSI command is not supported");
  // A list in another format than the short blocks asked for comes with RECOVERED ERROR, DEFECT LIST NOT FOUND.
  BlockPort otherFormat;
  otherFormat.status = 0x02;
  otherFormat.sense = {0x70, 0, 0x01, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x1C, 0};
  otherFormat.fill = [](const Bytes&, std::uint8_t* data, std::uint32_t) {
    data[1] = 0x08 | 0x05;
    data[3] = 40;
  };
  EXPECT_EQ(otherFormat.disk.GetGrownDefectCount(), 5u);
}

TEST(ScsiBlockDevice, CopiesAndAssignmentKeepTheCapacity) {
  BlockPort port;
  port.answerCapacity10(99, 512);
  port.disk.QueryBlockCount();
  std::unique_ptr<ScsiBlockDevice> copy(port.disk.Clone());
  EXPECT_EQ(std::string(copy->GetClassName()), "ScsiBlockDevice");
  EXPECT_EQ(copy->GetDeviceClass(), "ScsiDevice");
  std::size_t sent = port.sent().size();
  EXPECT_EQ(copy->QueryBlockCount(), 100u);
  ScsiBlockDevice other{"other", nullptr, 0, 0, 0, nullptr, false};
  other.Assign(static_cast<const Persistent&>(port.disk));
  EXPECT_EQ(other.GetBlockSize(), 512u);
  EXPECT_EQ(port.sent().size(), sent);
  // Another class is ignored.
  ScsiDevice plain{"plain", nullptr, 0, 0, 0, nullptr, false};
  ScsiBlockDevice untouched{"untouched", nullptr, 0, 0, 0, nullptr, false};
  untouched.Assign(static_cast<const Persistent&>(plain));
  EXPECT_EQ(untouched.GetName(), "untouched");
}

TEST(ScsiBlockDevice, ARoundTripKeepsBothPartsAndTheCapacity) {
  ASSERT_NE(findPersistentClass("ScsiBlockDevice"), nullptr);
  BlockPort port;
  port.answerCapacity10(99, 4096);
  port.disk.QueryBlockCount();
  port.disk.MaxBlocksPerAccess = 64;
  std::uint8_t inquiry[36] = {0, 0, 6};
  std::memcpy(inquiry + 8, "ACME    DISK", 12);
  port.disk.SetInquiryData(inquiry, sizeof inquiry);
  port.disk.SetDriveNumber(3);
  optstream out;
  out.writeObjectPointer(&port.disk);
  iptstream in(out.buffer(), iptstream::memory);
  ScsiBlockDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::size_t sent = port.sent().size();
  EXPECT_EQ(back->QueryBlockCount(), 100u);
  EXPECT_EQ(back->GetBlockSize(), 4096u);
  EXPECT_EQ(back->MaxBlocksPerAccess, 64);
  EXPECT_EQ(back->GetName(), "Disk");
  EXPECT_EQ(back->GetDriveNumber(), 0);
  EXPECT_EQ(back->GetModel(), "ACME DISK");
  EXPECT_EQ(port.sent().size(), sent);
  ASSERT_NE(back->GetDriver(), nullptr);
  EXPECT_EQ(back->GetDriver()->GetDevicePath(), scsiporttest::portPath);
  optstream again;
  again.writeObjectPointer(back);
  EXPECT_EQ(again.buffer(), out.buffer());
  delete back->GetDriver();
  delete back;
}

}  // namespace

namespace {

std::string fileBytes(const std::string& path) { return testsupport::readTextFile(path); }

TEST(ScsiBlockDevice, TheSimulatedDiskThroughTheDriver) {
  storageiotest::IoFixture fixture;
  platform::StorageFault medium;
  medium.opcode = 0x28;
  medium.lba = 5;
  medium.count = 1;
  medium.senseKey = 3;
  medium.asc = 0x11;
  fixture.disk().faults.push_back(medium);
  fixture.install();
  ScsiDriver driver(storageiotest::diskPath);
  ScsiBlockDevice disk("Disk", nullptr, 0, 1, 0, nullptr, false);
  disk.SetDriver(&driver);
  // 64 blocks: the last address it reports is 63, and block 63 can be reached.
  ASSERT_EQ(disk.QueryBlockCount(), 64u);
  ASSERT_EQ(disk.GetBlockSize(), 512u);
  std::string blobPath = fixture.blobs.file("disk.img");
  std::string blob = fileBytes(blobPath);
  std::vector<std::uint8_t> block(512);
  std::int32_t mode = 0;
  std::uint64_t lba = 63;
  std::uint16_t count = 1;
  EXPECT_EQ(disk.AccessDevice(mode, lba, count, block.data()), 1);
  EXPECT_EQ(disk.GetHardErrorCount(), 0);
  // The last block the blob holds, as dd reads it.
  lba = 7;
  disk.AccessDevice(mode, lba, count, block.data());
  std::string dd = dmidecode::runTool({"dd", "if=" + blobPath, "bs=512", "skip=7", "count=1", "status=none"});
  EXPECT_EQ(std::string(block.begin(), block.end()), dd);
  // A write reaches the overlay and reads back; the blob stays as it was.
  std::fill(block.begin(), block.end(), 0xA5);
  mode = 1;
  lba = 2;
  disk.AccessDevice(mode, lba, count, block.data());
  std::vector<std::uint8_t> back(512);
  mode = 0;
  disk.AccessDevice(mode, lba, count, back.data());
  EXPECT_EQ(back, block);
  EXPECT_EQ(fileBytes(blobPath), blob);
  // The injected medium error is a hard error with the device's sense.
  lba = 5;
  try {
    disk.AccessDevice(mode, lba, count, back.data());
    ADD_FAILURE() << "the medium error passed";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Check Condition");
    EXPECT_NE(e.text.find("Medium Error"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.rfind("Disk [LBA=5]: Check Condition: Medium Error", 0), 0u) << e.text;
  }
  EXPECT_EQ(disk.GetHardErrorCount(), 1);
}

TEST(ScsiBlockDevice, TheSimulatedDiskFormatsCountsItsDefectsAndReachesPast32Bits) {
  storageiotest::IoFixture fixture;
  // 4 TB of 512-byte blocks: addresses past FFFFFFFFh.
  fixture.disk().blocks = 7812500000ull;
  fixture.disk().grownDefects = 12;
  fixture.disk().defectFormat = 5;
  fixture.install();
  ScsiDriver driver(storageiotest::diskPath);
  ScsiBlockDevice disk("Disk", nullptr, 0, 1, 0, nullptr, false);
  disk.SetDriver(&driver);
  ASSERT_EQ(disk.QueryBlockCount(), 7812500000ull);
  EXPECT_EQ(disk.GetCapacityText(), "4000.0 Gbytes");
  // Asked as short blocks, answered in physical-sector descriptors.
  EXPECT_EQ(disk.GetGrownDefectCount(), 12u);
  std::vector<std::uint8_t> block(512, 0xA5), back(512);
  std::int32_t mode = 1;
  std::uint64_t high = 0x100000005ull, low = 5;
  std::uint16_t count = 1;
  disk.AccessDevice(mode, high, count, block.data());
  EXPECT_EQ(disk.GetHardErrorCount(), 0);
  // The write went out as WRITE(16) and did not land at the address cut to 32 bits.
  mode = 0;
  disk.AccessDevice(mode, low, count, back.data());
  EXPECT_EQ(back, std::vector<std::uint8_t>(512, 6));
  disk.AccessDevice(mode, high, count, back.data());
  EXPECT_EQ(back, block);
  std::uint64_t last = 7812500000ull - 1;
  EXPECT_EQ(disk.AccessDevice(mode, last, count, back.data()), 1);
  // A format that keeps the grown list zeroes the medium; the one that discards it empties the list.
  int keep = 0, discard = 1;
  EXPECT_EQ(disk.FormatUnit(keep), 0);
  disk.AccessDevice(mode, high, count, back.data());
  EXPECT_EQ(back, std::vector<std::uint8_t>(512, 0));
  EXPECT_EQ(disk.GetGrownDefectCount(), 12u);
  EXPECT_EQ(disk.FormatUnit(discard), 0);
  EXPECT_EQ(disk.GetGrownDefectCount(), 0u);
}

}  // namespace
