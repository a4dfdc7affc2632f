#include "tc/storage/private/scsidevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "common/zunerror.h"
#include "platform/byte_order.h"
#include "recordingdevice.h"
#include "tc/storage/private/scsidriver.h"
#include "tc/storage/private/storageio_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* portPath = "\\\\.\\SCSI9:";

// A port that records every request and answers with the status and data the test sets.
struct RecordedPort {
  storageiotest::Installed installed;
  std::uint8_t status = 0;
  std::function<void(const Bytes& cdb, std::uint8_t* data, std::uint32_t length)> fill;
  testsupport::RecordingDevice device{portPath, [this](std::uint32_t, const Bytes& in, std::uint8_t* out,
                                                       std::uint32_t) {
    out[2] = status;
    std::uint32_t length = platform::readLe32(&in[12]);
    std::uint64_t pointer = platform::readLe32(&in[24]) | std::uint64_t(platform::readLe32(&in[28])) << 32;
    if (fill && length) fill(Bytes(in.begin() + 36, in.begin() + 36 + in[6]), reinterpret_cast<std::uint8_t*>(pointer), length);
    return 0;
  }};
  ScsiDriver driver{portPath};
  ScsiDevice scsi{"ScsiDevice", &driver, nullptr, 1, 4, 2, nullptr, false};

  struct Sent {
    Bytes cdb;
    std::uint8_t dataIn;
    std::uint32_t transfer;
  };
  std::vector<Sent> sent() const {
    std::vector<Sent> all;
    for (const auto& request : device.requests()) {
      const Bytes& in = request.in;
      all.push_back({Bytes(in.begin() + 36, in.begin() + 36 + in[6]), in[8], platform::readLe32(&in[12])});
    }
    return all;
  }
};

TEST(ScsiDeviceCommands, EachOperationSendsItsCdbDirectionAndLength) {
  RecordedPort port;
  std::uint8_t buffer[600] = {};
  const struct Case {
    const char* name;
    std::function<void(ScsiDevice&)> run;
    Bytes cdb;
    std::uint8_t dataIn;
    std::uint32_t transfer;  // rounded up to whole 512-byte blocks by the channel
  } cases[] = {
      {"TestUnitReady", [](ScsiDevice& d) { d.TestUnitReady(); }, {0, 0, 0, 0, 0, 0}, 0, 512},
      {"Inquiry", [](ScsiDevice& d) { d.Inquiry(0, nullptr, 0); }, {0x12, 0, 0, 0, 0xF0, 0}, 1, 512},
      {"Inquiry 80h", [&](ScsiDevice& d) { d.Inquiry(0x80, buffer, 600); }, {0x12, 1, 0x80, 0, 0xF0, 0}, 1, 1024},
      {"ModeSense", [&](ScsiDevice& d) { d.ModeSense(0x08, buffer, 20); }, {0x1A, 0, 0x08, 0, 0xFF, 0}, 1, 512},
      {"LogSense", [&](ScsiDevice& d) { d.LogSense(0x0D, buffer, 0x0123, 0x0456); },
       {0x4D, 0, 0x4D, 0, 0, 0x04, 0x56, 0x01, 0x23, 0}, 1, 512},
      {"LogSelect", [&](ScsiDevice& d) { d.LogSelect(buffer, 0x0010, 0x02, 0x40); },
       {0x4C, 0x02, 0x40, 0, 0, 0, 0, 0x00, 0x10, 0}, 0, 512},
      {"SendDiagnostic", [](ScsiDevice& d) { d.SendDiagnostic(0x04); }, {0x1D, 0x04, 0, 0, 0, 0}, 0, 0},
      {"RequestSense", [&](ScsiDevice& d) { d.RequestSense(buffer, 18); }, {0x03, 0, 0, 0, 18, 0}, 1, 512},
  };
  for (const Case& c : cases) {
    std::size_t before = port.sent().size();
    c.run(port.scsi);
    auto sent = port.sent();
    ASSERT_EQ(sent.size(), before + 1) << c.name;
    EXPECT_EQ(sent.back().cdb, c.cdb) << c.name;
    EXPECT_EQ(sent.back().dataIn, c.dataIn) << c.name;
    EXPECT_EQ(sent.back().transfer, c.transfer) << c.name;
  }
  // The device's address goes out in the request.
  const Bytes first = port.device.requests().front().in;
  EXPECT_EQ((Bytes{first[3], first[4], first[5]}), (Bytes{1, 4, 2}));
}

TEST(ScsiDeviceCommands, AValidCacheSendsNoInquiryAndAFailedOneIsSentAgain) {
  RecordedPort port;
  port.status = 0x02;
  EXPECT_EQ(port.scsi.Inquiry(0, nullptr, 0), 0x02);
  EXPECT_FALSE(port.scsi.IsInquiryCacheValid());
  port.status = 0;
  port.fill = [](const Bytes&, std::uint8_t* data, std::uint32_t) { data[8] = 'V'; };
  EXPECT_EQ(port.scsi.Inquiry(0, nullptr, 0), 0);
  EXPECT_TRUE(port.scsi.IsInquiryCacheValid());
  EXPECT_EQ(port.scsi.GetInquiryData()[8], 'V');
  EXPECT_EQ(port.sent().size(), 2u);
  EXPECT_EQ(port.scsi.Inquiry(0, nullptr, 0), 0);
  EXPECT_EQ(port.sent().size(), 2u);
  // A page goes out whatever the cache holds; a copy keeps the cache and sends nothing either.
  std::uint8_t page[64];
  port.scsi.Inquiry(0x80, page, sizeof page);
  EXPECT_EQ(port.sent().size(), 3u);
  ScsiDevice copy(port.scsi);
  EXPECT_EQ(copy.Inquiry(0, nullptr, 0), 0);
  EXPECT_EQ(port.sent().size(), 3u);
}

TEST(ScsiDeviceCommands, TestUnitReadyCountsBusyAsReadyAndCheckConditionAsNot) {
  RecordedPort port;
  const std::pair<std::uint8_t, bool> cases[] = {{0x00, true}, {0x08, true}, {0x18, true}, {0x02, false}};
  for (const auto& [status, ready] : cases) {
    port.status = status;
    EXPECT_EQ(port.scsi.TestUnitReady(), ready) << int{status};
    EXPECT_EQ(port.scsi.GetScsiStatus(), status);
  }
}

// An adapter whose pass-through fails after a CHECK CONDITION with the given sense key.
struct FailingAdapter : ScsiDevice {
  std::uint8_t key;
  explicit FailingAdapter(std::uint8_t senseKey)
      : ScsiDevice("Adapter", nullptr, 0, 0, 0, nullptr, false), key(senseKey) {
    SetScsiStatus(0x02);
  }
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t*,
                           std::uint32_t, int) override {
    std::uint8_t sense[18] = {0x70, 0, key};
    device.StoreCommandResult(cdb, cdbLength, sense, sizeof sense);
    throw ZunError("Channel", "failed", "");
  }
};

TEST(ScsiDeviceCommands, AChannelErrorIsRethrownOnlyForAHardwareError) {
  FailingAdapter hardware(4);
  ScsiDevice disk("Disk", &hardware, 0, 1, 0, nullptr, false);
  EXPECT_THROW(disk.TestUnitReady(), ZunError);
  EXPECT_EQ(disk.GetScsiStatus(), 0x02);
  FailingAdapter medium(3);
  disk.SetAdapter(&medium);
  EXPECT_FALSE(disk.TestUnitReady());
  // The base class passes nothing on.
  ScsiDevice base("Base", nullptr, 0, 0, 0, nullptr, false);
  disk.SetAdapter(&base);
  try {
    disk.SendDiagnostic(0);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "SCSI device not implemented");
  }
  ScsiDevice alone("Alone", nullptr, 0, 0, 0, nullptr, false);
  try {
    alone.RequestSense(nullptr, 0);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Undefined SCSI adapter");
    EXPECT_EQ(e.text, "Device=Alone Opcode=0x03");
  }
}

// An adapter that keeps the commands passed to it and answers with one status.
struct RecordingAdapter : ScsiDevice {
  std::uint8_t status = 0;
  std::vector<Bytes> cdbs;
  std::vector<int> directions;
  RecordingAdapter() : ScsiDevice("Adapter", nullptr, 0, 0, 0, nullptr, false) {}
  std::uint8_t PassThrough(ScsiDevice&, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t*,
                           std::uint32_t, int direction) override {
    cdbs.emplace_back(cdb, cdb + cdbLength);
    directions.push_back(direction);
    return status;
  }
};

TEST(ScsiDeviceCommands, UnloadFormsAndTheirResults) {
  RecordingAdapter adapter;
  ScsiDevice drive("Drive", &adapter, 0, 3, 0, nullptr, false);
  EXPECT_TRUE(drive.Unload());
  EXPECT_TRUE(drive.UnloadRDXMedia());
  EXPECT_EQ(adapter.cdbs, (std::vector<Bytes>{{0x1B, 0, 0, 0, 0, 0}, {0x1E, 0, 0, 0, 0, 0}, {0x1B, 0, 0, 0, 2, 0}}));
  EXPECT_EQ(adapter.directions, (std::vector<int>{0, 0, 0}));
  adapter.status = 0x02;
  EXPECT_FALSE(drive.Unload());
  EXPECT_FALSE(drive.UnloadRDXMedia());
  // With a driver the medium is ejected, and a failed eject still counts as done.
  storageiotest::Installed installed;
  ScsiDriver missing(storageiotest::missingPath);
  drive.SetDriver(&missing);
  std::size_t before = adapter.cdbs.size();
  EXPECT_TRUE(drive.Unload());
  EXPECT_EQ(adapter.cdbs.size(), before);
}

TEST(ScsiDeviceCommands, RejectedLogCommandsAreNotSupportedAndTheSelfTestQueriesNeverThrow) {
  RecordedPort port;
  port.status = 0x02;
  std::uint8_t page[16];
  EXPECT_THROW(port.scsi.LogSense(0x0D, page, sizeof page, 0), ZunError);
  EXPECT_THROW(port.scsi.LogSelect(page, sizeof page, 0, 0), ZunError);
  EXPECT_FALSE(port.scsi.IsExtendedOfflineSelfTestSupported());
  port.status = 0;
  port.fill = [](const Bytes& cdb, std::uint8_t* data, std::uint32_t) {
    if (cdb[0] == 0x4D) data[0] = 0x10;
  };
  EXPECT_TRUE(port.scsi.IsExtendedOfflineSelfTestSupported());
  const std::pair<std::uint16_t, std::uint32_t> times[] = {{0, 0}, {60, 1}, {119, 1}, {10800, 180}, {10859, 180},
                                                            {10860, 0}};
  for (const auto& [seconds, minutes] : times) {
    // Header and no block descriptor: the page's bytes 10-11 are the buffer's 14-15.
    port.fill = [seconds = seconds](const Bytes&, std::uint8_t* data, std::uint32_t) {
      data[14] = static_cast<std::uint8_t>(seconds >> 8);
      data[15] = static_cast<std::uint8_t>(seconds);
    };
    EXPECT_EQ(port.scsi.GetExtendedOfflineSelfTestTime(), minutes) << seconds;
  }
}

TEST(ScsiDeviceCommands, ModeSenseSkipsTheBlockDescriptorsAndStaysInItsBuffer) {
  RecordedPort port;
  std::uint8_t descriptors = 8;
  port.fill = [&](const Bytes&, std::uint8_t* data, std::uint32_t) {
    data[3] = descriptors;
    for (int i = 4; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  };
  std::uint8_t page[300];
  std::memset(page, 0xEE, sizeof page);
  port.scsi.ModeSense(0x08, page, 4);
  EXPECT_EQ((Bytes(page, page + 5)), (Bytes{12, 13, 14, 15, 0xEE}));
  descriptors = 250;  // only two bytes are left behind it
  std::memset(page, 0xEE, sizeof page);
  port.scsi.ModeSense(0x08, page, 200);
  EXPECT_EQ((Bytes(page, page + 3)), (Bytes{254, 255, 0xEE}));
  descriptors = 255;
  std::memset(page, 0xEE, sizeof page);
  port.scsi.ModeSense(0x08, page, 200);
  EXPECT_EQ(page[0], 0xEE);
}

TEST(ScsiDeviceCommands, LogParametersAreWalkedWithinThePageAndTheBytesReturned) {
  // Parameters of lengths 4 and 8: offsets 4 and 12, then the end of a 20-byte page.
  std::uint8_t page[64] = {0x0D, 0, 0, 20, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1, 0, 8};
  const std::uint8_t* first = ScsiDevice::GetNextLogParm(page, sizeof page, nullptr);
  ASSERT_EQ(first, page + 4);
  const std::uint8_t* second = ScsiDevice::GetNextLogParm(page, sizeof page, first);
  ASSERT_EQ(second, page + 12);
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, sizeof page, second), nullptr);
  std::uint8_t empty[4] = {0x0D, 0, 0, 0};
  EXPECT_EQ(ScsiDevice::GetNextLogParm(empty, sizeof empty, nullptr), nullptr);
  // A page length past what came back: the walk stops at the bytes returned.
  page[2] = 0xFF;
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, 14, nullptr), page + 4);
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, 14, first), nullptr);
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, 16, first), page + 12);
}

TEST(ScsiDeviceCommands, TheSimulatedDiskAnswersThroughTheDriver) {
  storageiotest::IoFixture fixture;
  ScsiDriver driver(storageiotest::diskPath);
  ScsiDevice disk("Disk", &driver, nullptr, 0, 1, 0, nullptr, false);
  EXPECT_TRUE(disk.TestUnitReady());
  std::uint8_t serial[32];
  EXPECT_EQ(disk.Inquiry(0x80, serial, sizeof serial), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial + 4), 4), "SN01");
  EXPECT_EQ(disk.Inquiry(0, nullptr, 0), 0);
  EXPECT_EQ(disk.GetInquiryData()[4], 31);
  std::uint8_t log[64];
  EXPECT_EQ(disk.LogSense(0x0D, log, sizeof log, 0), 0);
  const std::uint8_t* parameter = ScsiDevice::GetNextLogParm(log, sizeof log, nullptr);
  ASSERT_NE(parameter, nullptr);
  EXPECT_EQ(parameter[5], 40);
  EXPECT_EQ(ScsiDevice::GetNextLogParm(log, sizeof log, parameter), nullptr);
  // A page it does not hold: CHECK CONDITION, and the sense it returned is the device's.
  EXPECT_THROW(disk.LogSense(0x2F, log, sizeof log, 0), ZunError);
  EXPECT_EQ(disk.GetSenseKey(), 5);
  EXPECT_NE(disk.GetSenseText().find("Illegal Request"), std::string::npos);
  EXPECT_NE(disk.GetStatusText().find("SCSI CDB = [ 4d 00 6f 00 00 00 00 00 40 00 ]"), std::string::npos);
}

}  // namespace
