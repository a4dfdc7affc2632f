#include "tc/storage/passthrough/smartlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "dmidecode.h"
#include "hostkernels.h"
#include "platform/os/env.h"
#include "platform/storage/ata_layout.h"
#include "platform/windows/os_version.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/atarequests.h"

namespace {

using namespace ataio;
using namespace storageiotest;
using Bytes = std::vector<std::uint8_t>;

const char* const fakePath = "\\\\.\\PHYSICALDRIVE9";

// The log sector a recorded miniport write carried.
Bytes sentSector(const testsupport::RecordedRequest& r) {
  return Bytes(r.in.begin() + storage::srbIoControlSize + storage::sendCmdInSize,
               r.in.begin() + storage::srbIoControlSize + storage::sendCmdInSize + 512);
}

struct OsVersion {
  explicit OsVersion(std::uint32_t major, std::uint32_t minor) {
    platform::OsVersionInfo v;
    v.major = major;
    v.minor = minor;
    platform::setOsVersion(v);
  }
  ~OsVersion() { platform::setOsVersion(platform::OsVersionInfo{}); }
};

TEST(SmartLog, RequestsAsTheMiniportTakesThem) {
  testsupport::RecordingDevice drive(fakePath);
  EXPECT_TRUE(ClearDrsLog(fakePath));
  EXPECT_TRUE(DoLogSelfTest(fakePath, 9, nullptr));
  Bytes out(512);
  EXPECT_TRUE(ReadSmartLog(fakePath, 130, out.data()));
  auto sent = drive.requests();
  ASSERT_EQ(sent.size(), 3u);
  struct Expect {
    std::uint32_t control;
    std::uint8_t features, address;
  };
  const Expect expected[] = {{storage::ioctlScsiMiniportWriteSmartLog, 0xD6, 0x80},
                             {storage::ioctlScsiMiniportWriteSmartLog, 0xD6, 0x09},
                             {storage::ioctlScsiMiniportReadSmartLog, 0xD5, 130}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& r = sent[i];
    EXPECT_EQ(r.code, storage::ioctlScsiMiniport);
    ASSERT_EQ(r.in.size(), 4096u);
    EXPECT_EQ(r.outSize, 4096u);
    EXPECT_EQ(Bytes(r.in.begin(), r.in.begin() + 28),
              (Bytes{28, 0, 0, 0, 'S', 'C', 'S', 'I', 'D', 'I', 'S', 'K', 10, 0, 0, 0,
                     static_cast<std::uint8_t>(expected[i].control), 0x05, 0x1B, 0, 0, 0, 0, 0, 0xE4, 0x0F, 0, 0}));
    EXPECT_EQ(Bytes(r.in.begin() + 28, r.in.begin() + 40),
              (Bytes{33, 0, 0, 0, expected[i].features, 1, expected[i].address, 0x4F, 0xC2, 0xA0, 0xB0, 0}));
  }
  EXPECT_EQ(sentSector(sent[0]), Bytes(512, 0));
  Bytes selective(512, 0);
  selective[0] = 0x01;
  selective[502] = 0x02;
  selective[511] = 0xFD;
  EXPECT_EQ(sentSector(sent[1]), selective);
}

// The record of a test of type 2 that ended at 2011-03-07 14:05 with status 7.
void recordOf2011(std::uint8_t record[drsRecordSize]) {
  std::tm local{};
  local.tm_year = 111;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 5;
  Bytes smart(512, 0);
  smart[363] = 0x79;
  buildDrsRecord(local, 2, smart.data(), record);
}

// The child process of the next test: the fixture's drive in the parent's write directory (the test
// program gives each process its own, so the parent names it in OSTRELDRSPARENT), whose log must hold
// the parent's record.
TEST(SmartLogChild, DISABLED_ReadsTheRecordBack) {
  AtaIoFixture f;
  const std::optional<std::string> parent = platform::getEnvironmentVariable("OSTRELDRSPARENT");
  ASSERT_TRUE(parent);
  platform::setEnvironmentVariable("OSTRELWRITEDIR", *parent);
  std::uint8_t record[drsRecordSize];
  recordOf2011(record);
  Bytes back(512, 0xDD);
  ASSERT_TRUE(ReadSmartLog(diskPath, drsLogAddress, back.data()));
  EXPECT_EQ(Bytes(back.begin(), back.begin() + drsRecordSize), Bytes(record, record + drsRecordSize));
  EXPECT_EQ(sectorSum(back.data()), 0);
  EXPECT_EQ(CheckDrsLog(diskPath), 1);
}

TEST(SmartLog, DrsRecordOfItsTime) {
  std::uint8_t record[drsRecordSize];
  recordOf2011(record);
  EXPECT_EQ(Bytes(record, record + 19),
            (Bytes{0x01, 0, 0x5A, 0x03, 0, 0x07, 0, 0xDB, 0x07, 0, 0, 0x0E, 0, 0x05, 0, 0, 0, 0x02, 0x07}));
  EXPECT_EQ(Bytes(record + 19, record + drsRecordSize), Bytes(drsRecordSize - 19, 0));
  // Written to the simulated drive, the record reads back with its checksum through a fresh open, and
  // in another process.
  AtaIoFixture f;
  Bytes data(500, 0);
  std::memcpy(data.data(), record, drsRecordSize);
  ASSERT_TRUE(DoLogSelfTest(diskPath, drsLogAddress, data.data()));
  Bytes back(512, 0xDD);
  ASSERT_TRUE(ReadSmartLog(diskPath, drsLogAddress, back.data()));
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 50), Bytes(record, record + 50));
  EXPECT_EQ(sectorSum(back.data()), 0);
  int status = -1;
  const std::string out = dmidecode::runTool({"env", "OSTRELDRSPARENT=" + f.write.path,
                                              std::filesystem::read_symlink("/proc/self/exe").string(),
                                              "--gtest_filter=SmartLogChild.DISABLED_ReadsTheRecordBack",
                                              "--gtest_also_run_disabled_tests"},
                                             &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(CheckDrsLog(diskPath), 1);
  ASSERT_TRUE(ClearDrsLog(diskPath));
  EXPECT_EQ(CheckDrsLog(diskPath), 0);
}

// Only the operating systems 5.1 and 5.2 keep the record; elsewhere nothing is sent.
TEST(SmartLog, LogDrsResultOnItsSystemsOnly) {
  struct Case {
    std::uint32_t major, minor;
    bool written;
  };
  for (const Case& c : {Case{5, 2, true}, Case{5, 1, true}, Case{5, 0, false}, Case{6, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    OsVersion os(c.major, c.minor);
    testsupport::RecordingDevice drive(fakePath);
    Bytes smart(512, 0);
    smart[363] = 0x42;
    EXPECT_TRUE(LogDrsResult(fakePath, smart.data(), 3));
    auto sent = drive.requests();
    ASSERT_EQ(sent.size(), c.written ? 1u : 0u);
    if (c.written) {
      Bytes sector = sentSector(sent[0]);
      EXPECT_EQ(sector[0], 0x01);
      EXPECT_EQ(sector[2], 0x5A);
      EXPECT_EQ(sector[17], 3);
      EXPECT_EQ(sector[18], 4);
      EXPECT_EQ(Bytes(sector.begin() + 50, sector.begin() + 511), Bytes(461, 0));
      EXPECT_EQ(sectorSum(sector.data()), 0);
    }
  }
  // A host kernel's record keeps it as the NT 5.2 it stands in for, whatever its numbers.
  for (const platform::OsVersionInfo& kernel : testsupport::hostKernelRecords()) {
    SCOPED_TRACE(kernel.release);
    platform::setOsVersion(kernel);
    testsupport::RecordingDevice drive(fakePath);
    Bytes smart(512, 0);
    EXPECT_TRUE(LogDrsResult(fakePath, smart.data(), 3));
    EXPECT_EQ(drive.requests().size(), 1u);
  }
  // A write the drive refuses is answered as failed.
  OsVersion os(5, 2);
  AtaIoFixture f;
  f.ataDisk->logWriteFails = true;
  Bytes smart(512, 0);
  EXPECT_FALSE(LogDrsResult(diskPath, smart.data(), 1));
}

// The read matrix: the first of 128-131 that reads decides, an earlier failure makes it 1, none read
// is 1, and a drive that does not open is 1 as well.
TEST(SmartLog, CheckDrsLogMatrix) {
  struct Case {
    const char* name;
    int failures;       // reads that fail before one succeeds
    std::uint8_t status;  // byte 18 of the sector read
    int expected;
  };
  const std::vector<Case> cases = {
      {"clean", 0, 0, 0},       {"failed test", 0, 7, 1}, {"first read fails", 1, 0, 1},
      {"three fail", 3, 0, 1}, {"none reads", 4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    testsupport::RecordingDevice drive(fakePath, [&](std::uint32_t, const Bytes&, std::uint8_t* out, std::uint32_t) {
      if (reads++ < c.failures) return 1117;
      out[storage::srbIoControlSize + storage::sendCmdOutSize + 18] = c.status;
      return 0;
    });
    EXPECT_EQ(CheckDrsLog(fakePath), c.expected);
    EXPECT_EQ(drive.requests().size(), static_cast<std::size_t>(std::min(c.failures + 1, 4)));
  }
  EXPECT_EQ(CheckDrsLog(missingPath), 1);
  AtaIoFixture f;
  f.ataDisk->logReadFails = true;
  EXPECT_EQ(CheckDrsLog(diskPath), 1);
}

}  // namespace
