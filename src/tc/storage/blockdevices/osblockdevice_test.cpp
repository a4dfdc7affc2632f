#include "tc/storage/blockdevices/osblockdevice.h"

#include <gtest/gtest.h>

#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/machine/device.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/storageio_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace storageio;

TEST(OsBlockDevice, CapacityText) {
  const struct {
    std::uint64_t blocks;
    const char* text;
  } cases[] = {{0, ""},
               // READ CAPACITY's 0003FFFFh is 40000h blocks: half a gigabyte.
               {0x40000, "500 Mbytes"},
               {1048576, "2.0 Gbytes"},
               {524287, "1000 Mbytes"},
               {524288, "1.0 Gbytes"},
               {1, "0 Mbytes"},
               {0x58000, "688 Mbytes"}};
  for (const auto& c : cases) EXPECT_EQ(osBlockCapacityText(c.blocks, 2048), c.text) << c.blocks;
}

TEST(OsBlockDevice, BlockCountIsTheLastAddressPlusOne) {
  storageiotest::IoFixture fixture;
  EXPECT_EQ(osBlockReadCapacity(storageiotest::cdromPath), 0x58000u);
  EXPECT_EQ(osBlockReadCapacity(storageiotest::missingPath), 0u);
}

TEST(OsBlockDevice, AccessReadsAndWritesWholeBlocks) {
  storageiotest::IoFixture fixture;
  fixture.dvd().type = platform::StorageTargetType::Disk;
  fixture.dvd().driveNumber = 5;
  fixture.install();
  const char* path = "\\\\.\\PHYSICALDRIVE5";
  Bytes out(2 * 2048, 0x6B);
  EXPECT_EQ(osBlockAccess(path, 1, 3, 2, out.data()), 2);
  Bytes in(2 * 2048, 0);
  EXPECT_EQ(osBlockAccess(path, 0, 3, 2, in.data()), 2);
  EXPECT_EQ(in, out);
  // A null buffer reads and discards.
  EXPECT_EQ(osBlockAccess(path, 0, 3, 2, nullptr), 2);
  // Any other mode is refused before the device is touched.
  for (std::int32_t mode : {2, -1, 7}) {
    try {
      osBlockAccess(storageiotest::missingPath, mode, 0, 1, in.data());
      FAIL() << mode;
    } catch (const ZunError& e) {
      EXPECT_EQ(e.caption, "Invalid Access Mode");
      EXPECT_EQ(e.text, std::string(storageiotest::missingPath) + ": The invalid Mode=" + std::to_string(mode));
    }
  }
}

TEST(OsBlockDevice, AccessFailuresAndTheirDebugLines) {
  storageiotest::IoFixture fixture;
  Bytes block(2048);
  const struct {
    const char* path;
    std::int32_t mode;
    std::uint64_t start;
    const char* caption;
    const char* text;
  } cases[] = {
      {storageiotest::missingPath, 0, 0, "Driver Open Failed in AccessDevice", ": 2"},
      {storageiotest::cdromPath, 1, 0, "Could not write block", ": 19"},
      // Past the end nothing more arrives.
      {storageiotest::cdromPath, 0, 0x58000, "Could not read block", ": 1117"},
  };
  for (const auto& c : cases) {
    std::string out = testsupport::debugOutputOf([&] {
      try {
        osBlockAccess(c.path, c.mode, c.start, 1, block.data());
        ADD_FAILURE() << c.caption;
      } catch (const ZunError& e) {
        EXPECT_EQ(e.caption, c.caption);
        EXPECT_EQ(e.text, std::string(c.path) + c.text);
      }
    });
    EXPECT_NE(out.find(std::string("error caption : ") + c.caption + " on " + c.path), std::string::npos) << out;
    EXPECT_NE(out.find("NumOfBytesToXfer is 2048\n"), std::string::npos) << out;
  }
}

TEST(OsBlockDevice, IdeAccessTellsTheSystemsMessage) {
  storageiotest::IoFixture fixture;
  Bytes block(512, 0x21);
  IdeAccessDevice(storageiotest::diskPath, 1, 9, 512, 512, block.data());
  Bytes back(512);
  IdeAccessDevice(storageiotest::diskPath, 0, 9, 512, 512, back.data());
  EXPECT_EQ(back, block);
  fixture.disk().writeProtected = true;
  fixture.install();
  try {
    IdeAccessDevice(storageiotest::diskPath, 1, 9, 512, 512, block.data());
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Could not write block");
    EXPECT_EQ(e.text, " [GetLastErrText=The media is write protected.] [NumBytesWanted=512] [LBA=9]");
  }
  EXPECT_THROW(IdeAccessDevice(storageiotest::diskPath, 2, 9, 512, 512, block.data()), ZunError);
}

// Through the file interface a read the drive recovered from (RECOVERED ERROR) is the data; an
// unrecovered one fails.
TEST(OsBlockDevice, ARecoveredErrorIsDataAnUnrecoveredOneFails) {
  storageiotest::IoFixture fixture;
  for (std::uint8_t key : {0x01, 0x03}) {
    SCOPED_TRACE(key);
    platform::StorageFault fault;
    fault.opcode = 0x28;
    fault.lba = 2;
    fault.count = 1;
    fault.senseKey = key;
    fault.asc = key == 1 ? 0x18 : 0x11;
    fixture.disk().faults = {fault};
    fixture.install();
    Bytes block(512, 0);
    if (key == 0x01) {
      IdeAccessDevice(storageiotest::diskPath, 0, 2, 512, 512, block.data());
      // The fixture's block n holds n + 1.
      EXPECT_EQ(block, Bytes(512, 3));
    } else {
      EXPECT_THROW(IdeAccessDevice(storageiotest::diskPath, 0, 2, 512, 512, block.data()), ZunError);
    }
  }
}

TEST(OsBlockDevice, ReadinessCheckTriesTwiceWithAWaitAfterEach) {
  int calls = 0;
  std::uint32_t before = platform::tickCountMs();
  std::string out = testsupport::debugOutputOf([&] {
    EXPECT_FALSE(osBlockReadinessCheck(
        [&] {
          ++calls;
          throw std::runtime_error("no medium");
        },
        100));
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out, "trying TUR...failed\ntrying TUR...failed\n");
  EXPECT_GE(platform::tickCountMs() - before, 190u);
  out = testsupport::debugOutputOf([&] { EXPECT_TRUE(osBlockReadinessCheck([] {}, 100)); });
  EXPECT_EQ(out, "trying TUR...success\n");
}

}  // namespace
