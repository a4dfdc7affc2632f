/*
 * Checks ScsiDevice from the outside, by the bytes it sends and the state it keeps. Commands go
 * either through a ScsiDriver onto a recorded port, where the tests choose the status and reply,
 * or through adapters that override PassThrough. Identity tests put INQUIRY bytes straight into
 * the cache with SetInquiryData, so a device with no channel can still answer. Later tests run on
 * a simulated machine held in process-wide state, which has to be set before the devices are asked
 * and cleared afterwards. Factory tests run in fresh processes because the caption counters are
 * process-wide. Children, drivers and adapters are plain pointers that the tests delete
 * themselves.
 */
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/backplanes/backplane.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>
#include <functional>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "common/text/zunerror.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tapes/scsitape.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "dmidecode.h"
#include "testsupport.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/machine_storage.h"
#include "vm/hardware/machinestorage.h"
#include "recordingdevice.h"
#include "platform/arrays/csmi_layout.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/scsiport_fixture.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/scsi/scsicontroller.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using scsiporttest::portPath;

// Adds a device at bus 1, target 4, unit 2 to the recording port. The base part is built first, so
// the inherited driver already exists when its address is given to the device; the device has no
// adapter, so the driver is its one channel.
struct RecordedPort : scsiporttest::RecordedPort {
  ScsiDevice scsi{"ScsiDevice", &driver, nullptr, 1, 4, 2, nullptr, false};
};

// Pins the exact CDB of the basic commands, because the callers see only status and data. The CDB
// length and the transfer length are separate values: INQUIRY of page 80h with a 600-byte buffer
// still carries F0h in byte 4, while the channel moves 600 rounded up to 1024 bytes.
TEST(ScsiDeviceCommands, EachOperationSendsItsCdbDirectionAndLength) {
  RecordedPort port;
  std::uint8_t buffer[600] = {};
  // In the LOG SENSE row page 0Dh appears as 4Dh because the page control bits add 40h; the
  // pointer 0456h sits big-endian in bytes 5 and 6 and the length 0123h in bytes 7 and 8. MODE
  // SENSE asks for FFh bytes although its caller wants 20, since the header and block descriptors
  // come before the page.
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
    // The count is taken before the call because the port is shared by all rows; a row passes when
    // it adds one request, so a hidden retry or an extra INQUIRY would be noticed.
    std::size_t before = port.sent().size();
    c.run(port.scsi);
    auto sent = port.sent();
    // This has to be an ASSERT: with nothing sent on the first row, back() below would read from
    // an empty list.
    ASSERT_EQ(sent.size(), before + 1) << c.name;
    EXPECT_EQ(sent.back().cdb, c.cdb) << c.name;
    EXPECT_EQ(sent.back().dataIn, c.dataIn) << c.name;
    EXPECT_EQ(sent.back().transfer, c.transfer) << c.name;
  }
  // The device's address goes out in the request.
  const Bytes first = port.device.requests().front().in;
  // Bytes 3, 4 and 5 of the request are bus, target and unit in that order, matching the 1, 4, 2
  // given by RecordedPort.
  EXPECT_EQ((Bytes{first[3], first[4], first[5]}), (Bytes{1, 4, 2}));
}

// Page 0 with a null buffer means the standard data, kept in the device. The request count is what
// proves the caching: 1 after the failure, 2 after the success, still 2 after a repeated call.
TEST(ScsiDeviceCommands, AValidCacheSendsNoInquiryAndAFailedOneIsSentAgain) {
  RecordedPort port;
  port.status = 0x02;
  EXPECT_EQ(port.scsi.Inquiry(0, nullptr, 0), 0x02);
  // A CHECK CONDITION must leave the cache invalid; otherwise the empty data would be taken as the
  // drive's identity from then on.
  EXPECT_FALSE(port.scsi.IsInquiryCacheValid());
  port.status = 0;
  // Byte 8 is the first vendor character, so finding V there later shows that the reply itself
  // reached the cache.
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
  // The copy shares the port's driver and could send, so the unchanged count shows that both the
  // INQUIRY bytes and their valid flag were copied.
  ScsiDevice copy(port.scsi);
  EXPECT_EQ(copy.Inquiry(0, nullptr, 0), 0);
  EXPECT_EQ(port.sent().size(), 3u);
}

// 08h is BUSY and 18h is RESERVATION CONFLICT: the unit is there and answering, so both count as
// ready. 02h, CHECK CONDITION, does not. The raw status stays on the device in each case, so a
// caller that must tell busy from ready can still read it.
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
  // Sense key placed in the sense data of each command, which decides whether the device passes
  // the channel's error on.
  std::uint8_t key;
  explicit FailingAdapter(std::uint8_t senseKey)
      : ScsiDevice("Adapter", nullptr, 0, 0, 0, nullptr, false), key(senseKey) {
    // The status is set on the adapter because PassThrough ends in a throw and returns none. The
    // 02h the test later expects on the disk therefore cannot come from a return value.
    SetScsiStatus(0x02);
  }
  // The sense has to be stored on the device before the throw: the exception carries no sense key,
  // and the device needs the key to choose between rethrowing and giving a plain failure.
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t*,
                           std::uint32_t, int) override {
    // Fixed-format sense: 70h in byte 0 marks the format and the key is in byte 2. The remaining
    // bytes are zero, so the additional codes read as 00h/00h.
    std::uint8_t sense[18] = {0x70, 0, key};
    device.StoreCommandResult(cdb, cdbLength, sense, sizeof sense);
    throw ZunError("Channel", "failed", "");
  }
};

// Two adapters that differ only in the sense key show the rule. Key 4, hardware error, lets the
// ZunError out of TestUnitReady; key 3, medium error, is absorbed and becomes false.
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
  // An adapter that does not override PassThrough raises its own error. It gets out of the device
  // although the last sense stored on this disk had key 3, the case that was absorbed just above.
  disk.SetAdapter(&base);
  try {
    disk.SendDiagnostic(0);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "SCSI device not implemented");
  }
  ScsiDevice alone("Alone", nullptr, 0, 0, 0, nullptr, false);
  try {
    // With neither driver nor adapter the call fails before any data could move, so the null
    // buffer is not touched. The message takes the opcode from the CDB, 03h for REQUEST SENSE.
    alone.RequestSense(nullptr, 0);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Undefined SCSI adapter");
    EXPECT_EQ(e.text, "Device=Alone Opcode=0x03");
  }
}

// An adapter that keeps the commands passed to it and answers with one status.
struct RecordingAdapter : ScsiDevice {
  // Status returned for each command; a test may change it between calls.
  std::uint8_t status = 0;
  std::vector<Bytes> cdbs;
  std::vector<int> directions;
  RecordingAdapter() : ScsiDevice("Adapter", nullptr, 0, 0, 0, nullptr, false) {}
  // The CDB is copied into its own vector, since the caller's array need not outlive the call.
  std::uint8_t PassThrough(ScsiDevice&, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t*,
                           std::uint32_t, int direction) override {
    cdbs.emplace_back(cdb, cdb + cdbLength);
    directions.push_back(direction);
    return status;
  }
};

// Unload is one START STOP UNIT with byte 4 zero, a stop without eject. The RDX form needs two
// commands in this order: 1Eh with zero in byte 4 allows medium removal, then 1Bh with 02h in byte
// 4 ejects. A drive that still prevents removal could refuse an eject sent first.
TEST(ScsiDeviceCommands, UnloadFormsAndTheirResults) {
  RecordingAdapter adapter;
  ScsiDevice drive("Drive", &adapter, 0, 3, 0, nullptr, false);
  EXPECT_TRUE(drive.Unload());
  EXPECT_TRUE(drive.UnloadRDXMedia());
  EXPECT_EQ(adapter.cdbs, (std::vector<Bytes>{{0x1B, 0, 0, 0, 0, 0}, {0x1E, 0, 0, 0, 0, 0}, {0x1B, 0, 0, 0, 2, 0}}));
  EXPECT_EQ(adapter.directions, (std::vector<int>{0, 0, 0}));
  // The status applies to both commands of the RDX form, so this covers a sequence whose first
  // step is refused already.
  adapter.status = 0x02;
  EXPECT_FALSE(drive.Unload());
  EXPECT_FALSE(drive.UnloadRDXMedia());
  // With a driver the medium is ejected by it, and an eject that failed is no unload.
  storageiotest::Installed installed;
  // A driver on a path that does not exist makes its eject fail. The adapter is still linked to
  // the drive, which is what makes the check on the request count below meaningful.
  ScsiDriver missing(storageiotest::missingPath);
  drive.SetDriver(&missing);
  std::size_t before = adapter.cdbs.size();
  EXPECT_FALSE(drive.Unload());
  // No new CDB at the adapter: a failed eject by the driver is reported as it is and not tried
  // again as a command through the adapter.
  EXPECT_EQ(adapter.cdbs.size(), before);
}

// A unit no class driver claimed is reached through its port's driver, whose eject control names no
// drive (the port refuses it): the unload goes to the unit as a command through the port.
TEST(ScsiDeviceCommands, AUnitReachedThroughItsPortIsUnloadedByTheCommand) {
  RecordedPort port;
  EXPECT_TRUE(port.scsi.Unload());
  ASSERT_EQ(port.sent().size(), 1u);
  EXPECT_EQ(port.sent().back().cdb, (Bytes{0x1B, 0, 0, 0, 0, 0}));
  port.status = 0x02;
  EXPECT_FALSE(port.scsi.Unload());
  // The refused unload was sent once and not repeated: one request for each of the two calls.
  EXPECT_EQ(port.sent().size(), 2u);
}

// LogSense and LogSelect turn a rejected command into a ZunError, whereas the two self-test
// queries are asked during discovery of drives that may lack the page, so they absorb it and
// answer false or 0.
TEST(ScsiDeviceCommands, RejectedLogCommandsAreNotSupportedAndTheSelfTestQueriesNeverThrow) {
  RecordedPort port;
  port.status = 0x02;
  std::uint8_t page[16];
  EXPECT_THROW(port.scsi.LogSense(0x0D, page, sizeof page, 0), ZunError);
  EXPECT_THROW(port.scsi.LogSelect(page, sizeof page, 0, 0), ZunError);
  EXPECT_FALSE(port.scsi.IsExtendedOfflineSelfTestSupported());
  port.status = 0;
  port.fill = [](const Bytes& cdb, std::uint8_t* data, std::uint32_t) {
    // Only a LOG SENSE, opcode 4Dh, gets page code 10h back in its first byte, the self-test
    // results page; replies to other opcodes stay as the port leaves them.
    if (cdb[0] == 0x4D) data[0] = 0x10;
  };
  EXPECT_TRUE(port.scsi.IsExtendedOfflineSelfTestSupported());
  // Seconds become whole minutes by truncation, so 119 gives 1 and 10859 gives 180. Beyond 180
  // minutes the value is dropped instead of capped: 10860 / 60 is 181, which is reported as 0, the
  // same answer as for no time at all.
  const std::pair<std::uint16_t, std::uint32_t> times[] = {{0, 0}, {60, 1}, {119, 1}, {10800, 180}, {10859, 180},
                                                            {10860, 0}};
  for (const auto& [seconds, minutes] : times) {
    // Header and no block descriptor: the page's bytes 10-11 are the buffer's 14-15.
    port.fill = [seconds = seconds](const Bytes&, std::uint8_t* data, std::uint32_t) {
      // The field is big-endian: 10800 is 2A30h, so 2Ah goes into byte 14 and 30h into byte 15.
      data[14] = static_cast<std::uint8_t>(seconds >> 8);
      data[15] = static_cast<std::uint8_t>(seconds);
    };
    EXPECT_EQ(port.scsi.GetExtendedOfflineSelfTestTime(), minutes) << seconds;
  }
}

// A MODE SENSE(6) reply is a 4-byte header, then the block descriptors whose length is in header
// byte 3, then the page. The page therefore starts at 4 plus that length, a number chosen by the
// drive, and the copy has to be limited by the 256-byte reply as well as by the caller's length.
TEST(ScsiDeviceCommands, ModeSenseSkipsTheBlockDescriptorsAndStaysInItsBuffer) {
  RecordedPort port;
  std::uint8_t descriptors = 8;
  port.fill = [&](const Bytes&, std::uint8_t* data, std::uint32_t) {
    data[3] = descriptors;
    // Each byte holds its own offset, so the copied values tell directly where the copy began.
    for (int i = 4; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  };
  std::uint8_t page[300];
  std::memset(page, 0xEE, sizeof page);
  port.scsi.ModeSense(0x08, page, 4);
  // 4 + 8 puts the page at offset 12, giving 12 to 15. The fifth byte keeps its EEh filler, so no
  // more than the four requested bytes were written.
  EXPECT_EQ((Bytes(page, page + 5)), (Bytes{12, 13, 14, 15, 0xEE}));
  descriptors = 250;  // only two bytes are left behind it
  std::memset(page, 0xEE, sizeof page);
  port.scsi.ModeSense(0x08, page, 200);
  // 4 + 250 is 254, which leaves offsets 254 and 255. The caller asked for 200 bytes and gets two;
  // the rest of its buffer is untouched, so it has to be cleared by the caller if it must not hold
  // old data.
  EXPECT_EQ((Bytes(page, page + 3)), (Bytes{254, 255, 0xEE}));
  descriptors = 255;
  std::memset(page, 0xEE, sizeof page);
  port.scsi.ModeSense(0x08, page, 200);
  // 4 + 255 is 259, past the end of the reply. The space left must not be computed as an unsigned
  // difference here, since 256 - 259 would wrap to a huge count; nothing at all is copied.
  EXPECT_EQ(page[0], 0xEE);
}

// A parameter is a 4-byte header, whose last byte is its length, followed by that many bytes. From
// offset 4 with length 4 the next is at 4 + 4 + 4 = 12; from there with length 8 the next would be
// at 24, which is the end of the page, 4 + 20.
TEST(ScsiDeviceCommands, LogParametersAreWalkedWithinThePageAndTheBytesReturned) {
  // Parameters of lengths 4 and 8: offsets 4 and 12, then the end of a 20-byte page.
  std::uint8_t page[64] = {0x0D, 0, 0, 20, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1, 0, 8};
  const std::uint8_t* first = ScsiDevice::GetNextLogParm(page, sizeof page, nullptr);
  ASSERT_EQ(first, page + 4);
  const std::uint8_t* second = ScsiDevice::GetNextLogParm(page, sizeof page, first);
  ASSERT_EQ(second, page + 12);
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, sizeof page, second), nullptr);
  std::uint8_t empty[4] = {0x0D, 0, 0, 0};
  // A page length of zero has no first parameter, even though the 4-byte header itself came back.
  EXPECT_EQ(ScsiDevice::GetNextLogParm(empty, sizeof empty, nullptr), nullptr);
  // A page length past what came back: the walk stops at the bytes returned.
  page[2] = 0xFF;
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, 14, nullptr), page + 4);
  // With 14 bytes returned, the second header at 12 to 15 is cut in half, so its length byte
  // cannot be read and the walk ends.
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, 14, first), nullptr);
  // 16 bytes just cover the second header, and that is enough for a pointer although its eight
  // value bytes did not come back. Whoever reads the value must compare its end with the returned
  // count.
  EXPECT_EQ(ScsiDevice::GetNextLogParm(page, 16, first), page + 12);
}

// The same commands run through the simulated storage, whose replies come from a disk model and
// not from a filler in the test, so the offsets used by device and model have to agree.
TEST(ScsiDeviceCommands, TheSimulatedDiskAnswersThroughTheDriver) {
  storageiotest::IoFixture fixture;
  ScsiDriver driver(storageiotest::diskPath);
  ScsiDevice disk("Disk", &driver, nullptr, 0, 1, 0, nullptr, false);
  EXPECT_TRUE(disk.TestUnitReady());
  std::uint8_t serial[32];
  EXPECT_EQ(disk.Inquiry(0x80, serial, sizeof serial), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial + 4), 4), "SN01");
  EXPECT_EQ(disk.Inquiry(0, nullptr, 0), 0);
  // The additional length 31 counts the bytes after byte 4, so the reply is the 36-byte form of
  // the standard data, which ends with the revision.
  EXPECT_EQ(disk.GetInquiryData()[4], 31);
  std::uint8_t log[64];
  EXPECT_EQ(disk.LogSense(0x0D, log, sizeof log, 0), 0);
  const std::uint8_t* parameter = ScsiDevice::GetNextLogParm(log, sizeof log, nullptr);
  ASSERT_NE(parameter, nullptr);
  // In the temperature page the value follows the 4-byte header and one reserved byte, so the
  // degrees are at offset 5 of the parameter.
  EXPECT_EQ(parameter[5], 40);
  EXPECT_EQ(ScsiDevice::GetNextLogParm(log, sizeof log, parameter), nullptr);
  // A page it does not hold: CHECK CONDITION, and the sense it returned is the device's.
  EXPECT_THROW(disk.LogSense(0x2F, log, sizeof log, 0), ZunError);
  // The throw does not clear the device: sense, CDB and status can be read after the catch. Key 5
  // is Illegal Request, and the CDB shows 2Fh + 40h = 6Fh as its page byte and the 64-byte buffer
  // as length 00 40.
  EXPECT_EQ(disk.GetSenseKey(), 5);
  EXPECT_NE(disk.GetSenseText().find("Illegal Request"), std::string::npos);
  EXPECT_NE(disk.GetStatusText().find("SCSI CDB = [ 4d 00 6f 00 00 00 00 00 40 00 ]"), std::string::npos);
}

}  // namespace

namespace {

// Standard INQUIRY data: type, removable bit, the three identity fields as they stand (no padding added).
Bytes standardInquiry(std::uint8_t type, bool removable, const std::string& vendor, const std::string& product,
                      const Bytes& revision) {
  // 96 bytes reach past the version descriptors at 58 to 73, so tests can place SAS descriptors in
  // them. The additional length in byte 4 is 96 - 5 = 91.
  Bytes data(96, 0);
  data[0] = type;
  data[1] = removable ? 0x80 : 0;
  data[2] = 0x06;
  data[3] = 0x02;
  data[4] = 91;
  // Clipped to the 8-byte vendor field so that a long name cannot run into the product. A shorter
  // name leaves zero bytes behind it, not spaces, which is itself a case the model text has to
  // handle.
  std::memcpy(&data[8], vendor.data(), std::min<std::size_t>(vendor.size(), 8));
  std::memcpy(&data[16], product.data(), std::min<std::size_t>(product.size(), 16));
  // The revision is copied whole, so a caller must pass at most four bytes to stay within its
  // field.
  std::copy(revision.begin(), revision.end(), data.begin() + 32);
  return data;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// A device with neither driver nor adapter, only cached INQUIRY data. Any command it tried to send
// would end in an error, so each answer it gives is known to come from the cache.
struct CachedDevice {
  ScsiDevice device{"disk", nullptr, 0, 0, 0, nullptr, false};
  explicit CachedDevice(const Bytes& inquiry) { device.SetInquiryData(inquiry.data(), inquiry.size()); }
};

}  // namespace

TEST(ScsiDeviceIdentity, ModelRevisionTypeAndRemovableFromTheInquiryData) {
  // Vendor and product are trimmed at the end and joined by one space, which is why a blank vendor
  // leaves a leading space; LSILOGIC stands alone without its product. A revision with an
  // unprintable byte is shown as four decimal numbers. The type keeps the low five bits: 2Ch & 1Fh
  // is 0Ch.
  const struct Case {
    Bytes inquiry;
    std::string model;
    std::string revision;
    std::uint8_t type;
    bool removable;
  } cases[] = {
      {standardInquiry(0x00, false, "KORVANE ", "KV0600SAS12     ", text("B10 ")), "KORVANE KV0600SAS12", "B10 ",
       0x00, false},
      {standardInquiry(0x01, true, "TAPEWORX", "LTO-9 HH        ", {1, 2, 3, 4}), "TAPEWORX LTO-9 HH", "1.2.3.4",
       0x01, true},
      {standardInquiry(0x00, false, "        ", "BLANK VENDOR    ", text("0001")), " BLANK VENDOR", "0001", 0x00,
       false},
      {standardInquiry(0x00, false, "LSILOGIC", "Logical Volume  ", text("3000")), "LSILOGIC", "3000", 0x00, false},
      // A tab is not printable: the four bytes are shown as numbers.
      {standardInquiry(0x2C, false, "ARRAYCO", "SHORT", text("1.0\t")), "ARRAYCO SHORT", "49.46.48.9", 0x0C, false},
  };
  for (const Case& c : cases) {
    CachedDevice cached(c.inquiry);
    EXPECT_EQ(cached.device.GetModel(), c.model) << c.model;
    EXPECT_EQ(cached.device.GetRevision(), c.revision) << c.model;
    EXPECT_EQ(cached.device.GetDeviceType(), c.type) << c.model;
    EXPECT_EQ(cached.device.IsRemovable(), c.removable) << c.model;
  }
}

// Data that came with a bad status must not be used. The port leaves Z bytes in the buffer on
// purpose: a model, revision or serial number built from them would not be empty.
TEST(ScsiDeviceIdentity, AFailedInquiryCachesNothingAndTheIdentifyFallbackIsEmpty) {
  RecordedPort port;
  port.status = 0x02;
  port.fill = [](const Bytes&, std::uint8_t* data, std::uint32_t) {
    std::memset(data, 'Z', 64);  // stale bytes a failed command leaves
  };
  // The unknown type 255 shows as 1Fh in the five type bits. Had the stale Z, 5Ah, been used, the
  // answer would be 1Ah.
  EXPECT_EQ(port.scsi.GetDeviceType(), 0x1F);
  EXPECT_EQ(port.scsi.GetDeviceType(), 0x1F);
  // Two questions, two requests: the unknown value marks an empty cache and is not itself kept as
  // an answer, so a drive that recovers is recognised.
  EXPECT_EQ(port.sent().size(), 2u);
  EXPECT_EQ(port.scsi.GetModel(), "");
  EXPECT_EQ(port.scsi.GetRevision(), "");
  EXPECT_EQ(port.scsi.GetSerialNumber(), "");
  // The IDENTIFY DEVICE register FIS is built; this port answers no CSMI request (and a driverless device
  // sends nothing), so the answer is a failure and the buffer is zeroed, with a driver or without one.
  const Bytes fis = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ScsiDevice driverless{"driverless", nullptr, 0, 0, 0, nullptr, false};
  for (ScsiDevice* device : {&port.scsi, &driverless}) {
    std::uint8_t identify[512];
    // Filled beforehand so that zeros afterwards prove the method clears the buffer itself, even
    // when it cannot send anything.
    std::memset(identify, 'Z', sizeof identify);
    EXPECT_NE(device->IdentifyAtaDevice(identify), 0);
    EXPECT_EQ(Bytes(identify, identify + 512), Bytes(512, 0));
    // The FIS is stored on the device whether or not it could be sent: 27h is the host-to-device
    // register type, 80h marks a command and ECh is IDENTIFY DEVICE.
    EXPECT_EQ(Bytes(device->GetCommandFIS(), device->GetCommandFIS() + 20), fis);
  }
  // Once one passes, the type is cached and no INQUIRY goes out again.
  port.status = 0;
  port.fill = [](const Bytes&, std::uint8_t* data, std::uint32_t) { data[0] = 0x05; };
  EXPECT_EQ(port.scsi.GetDeviceType(), 0x05);
  std::size_t sent = port.sent().size();
  EXPECT_EQ(port.scsi.GetDeviceType(), 0x05);
  EXPECT_EQ(port.sent().size(), sent);
  // No channel at all: the serial number's error is caught, the type's passes through.
  ScsiDevice lone{"lone", nullptr, 0, 0, 0, nullptr, false};
  EXPECT_EQ(lone.GetSerialNumber(), "");
  // The same missing channel gives an empty serial number above but an error here, so code asking
  // a device for its type must be ready for the throw.
  EXPECT_THROW(lone.GetDeviceType(), ZunError);
}

TEST(ScsiDeviceIdentity, SerialNumberPageForms) {
  // Byte 3 holds the length and the text starts at byte 4. Length 0 gives nothing even with text
  // behind it, a leading space is kept, an unprintable first byte rejects the whole number, and a
  // zero byte ends it early: AB out of six.
  const struct Case {
    Bytes page;
    std::string serial;
  } cases[] = {
      {{0x00, 0x80, 0x00, 0x04, 'S', '1', '2', '3'}, "S123"},
      {{0x00, 0x80, 0x00, 0x00, 'S', '1'}, ""},
      {{0x00, 0x80, 0x00, 0x03, ' ', 'A', 'B'}, " AB"},
      {{0x00, 0x80, 0x00, 0x03, 0x7F, 'A', 'B'}, ""},
      {{0x00, 0x80, 0x00, 0x06, 'A', 'B', 0, 'C', 'D', 'E'}, "AB"},
  };
  for (const Case& c : cases) {
    RecordedPort port;
    port.fill = [&](const Bytes&, std::uint8_t* data, std::uint32_t) { std::copy(c.page.begin(), c.page.end(), data); };
    EXPECT_EQ(port.scsi.GetSerialNumber(), c.serial);
  }
  // A page length past 63 characters is cut there.
  RecordedPort port;
  port.fill = [](const Bytes&, std::uint8_t* data, std::uint32_t) {
    // The page claims 255 characters, more than the 250 written here, so the result of exactly 63
    // comes from the limit and not from the end of the data.
    data[3] = 0xFF;
    std::memset(data + 4, 'X', 250);
  };
  EXPECT_EQ(port.scsi.GetSerialNumber(), std::string(63, 'X'));
}

// Order of the rules: vendor ATA means SATA, SAS in the product name means SAS, otherwise a pair
// of bytes among the version descriptors can name a SAS standard. The scan goes byte by byte, so
// 0Ch 20h counts at the odd offset 61, while a pair at 76 lies past the descriptors and does not.
TEST(ScsiDeviceIdentity, SataAndSasDrivesFromTheCachedInquiryData) {
  ScsiDriver driver{portPath};
  ScsiDevice adapter{"adapter", &driver, nullptr, 0, 0, 0, nullptr, false};
  const struct Case {
    const char* name;
    Bytes inquiry;
    // Offset at which the two descriptor bytes are written; 0 means that the row places none.
    std::size_t descriptorAt;
    std::uint8_t high, low;
    bool sata, sas;
    const char* driveType;
  } cases[] = {
      {"ATA vendor", standardInquiry(0, false, "ATA     ", "SOMEDISK", text("1")), 0, 0, 0, true, false, "sataDisk"},
      {"SAS product", standardInquiry(0, false, "KORVANE ", "KV0600SAS12", text("1")), 0, 0, 0, false, true, "sasDisk"},
      {"0Ch 20h odd", standardInquiry(0, false, "PLAIN   ", "DISK", text("1")), 61, 0x0C, 0x20, false, true, "sasDisk"},
      {"0Bh FCh even", standardInquiry(0, false, "PLAIN   ", "DISK", text("1")), 70, 0x0B, 0xFC, false, true,
       "sasDisk"},
      {"0Ch 01h", standardInquiry(0, false, "PLAIN   ", "DISK", text("1")), 60, 0x0C, 0x01, false, false, "scsiDisk"},
      {"0Bh at 76", standardInquiry(0, false, "PLAIN   ", "DISK", text("1")), 76, 0x0B, 0xE0, false, false,
       "scsiDisk"},
  };
  for (const Case& c : cases) {
    Bytes inquiry = c.inquiry;
    if (c.descriptorAt) {
      inquiry[c.descriptorAt] = c.high;
      inquiry[c.descriptorAt + 1] = c.low;
    }
    ScsiDevice disk{"disk", &driver, &adapter, 0, 1, 0, nullptr, false};
    disk.SetInquiryData(inquiry.data(), inquiry.size());
    EXPECT_EQ(disk.IsSataDrive(), c.sata) << c.name;
    EXPECT_EQ(disk.IsSASDrive(), c.sas) << c.name;
    // The caption kind follows from the two tests: a drive that is neither SATA nor SAS falls back
    // to scsiDisk.
    EXPECT_EQ(disk.DriveTypeString(), c.driveType) << c.name;
    // Without a driver, or with an adapter that has none, the drive is not SAS.
    ScsiDevice loose{"disk", nullptr, &adapter, 0, 1, 0, nullptr, false};
    loose.SetInquiryData(inquiry.data(), inquiry.size());
    EXPECT_FALSE(loose.IsSASDrive()) << c.name;
  }
}

TEST(ScsiDeviceIdentity, IdentityAgreesWithTheInquiryDecoder) {
  if (!dmidecode::installed("sg_inq") || !dmidecode::installed("sg_vpd")) GTEST_SKIP() << "sg3-utils is needed";
  const testsupport::TempDir temp("scsiidentity");
  const std::string& dir = temp.path;
  Bytes inquiry = standardInquiry(0x01, true, "KORVANE ", "KV0600SAS12     ", text("B10A"));
  dmidecode::writeBytes(dir + "/inq", inquiry);
  std::string out = dmidecode::runTool({"sg_inq", "--inhex=" + dir + "/inq", "--raw"});
  CachedDevice cached(inquiry);
  std::string model = cached.device.GetModel();
  // The model is split at its first space, which works because the vendor used here contains none.
  // The product's trailing spaces are already trimmed, so the search matches the start of the
  // tool's padded field.
  EXPECT_NE(out.find("Vendor identification: " + model.substr(0, model.find(' '))), std::string::npos) << out;
  EXPECT_NE(out.find("Product identification: " + model.substr(model.find(' ') + 1)), std::string::npos) << out;
  EXPECT_NE(out.find("Product revision level: " + cached.device.GetRevision()), std::string::npos) << out;
  EXPECT_NE(out.find("RMB=1"), std::string::npos) << out;
  EXPECT_TRUE(cached.device.IsRemovable());
  EXPECT_NE(out.find("Peripheral device type: tape"), std::string::npos) << out;
  EXPECT_EQ(cached.device.GetDeviceType(), 0x01);

  // The length byte 0Ch covers the twelve characters that follow, the form of page 80h that the
  // serial number and the tool both read.
  const Bytes page = {0x00, 0x80, 0x00, 0x0C, 'S', '6', 'K', '0', 'A', '1', 'B', '2', 'C', '3', 'D', '4'};
  dmidecode::writeBytes(dir + "/vpd", page);
  out = dmidecode::runTool({"sg_vpd", "--inhex=" + dir + "/vpd", "--raw"});
  RecordedPort port;
  port.fill = [&](const Bytes&, std::uint8_t* data, std::uint32_t) { std::copy(page.begin(), page.end(), data); };
  std::string serial = port.scsi.GetSerialNumber();
  EXPECT_EQ(serial, "S6K0A1B2C3D4");
  EXPECT_NE(out.find(serial), std::string::npos) << out;
}

// The class attribute of a tape depends on byte 56 of the INQUIRY data, where parallel SCSI units
// report their clocking: zero there gives sasTape, anything like the 0Eh set below falls back to
// the class name.
TEST(ScsiDeviceIdentity, DiscoveryElementAndItsForms) {
  Bytes tape = standardInquiry(0x01, true, "TAPEWORX", "LTO-9 HH", text("K5Q1"));
  {
    CachedDevice cached(tape);
    XmlObject element;
    cached.device.ToXml(element, false);
    EXPECT_EQ(element.getAttribute("class"), "sasTape");
    EXPECT_EQ(element.getAttribute("caption"), "SCSI Device");
    EXPECT_EQ(element.getAttribute("category"), "Storage");
    EXPECT_EQ(element.getAttribute("description"), "TAPEWORX LTO-9 HH");
    // ToXml does more than fill the element: the model becomes the device's own description, so a
    // later reader of the device sees it too.
    EXPECT_EQ(cached.device.GetDescription(), "TAPEWORX LTO-9 HH");
    std::string xml = element.toString();
    EXPECT_NE(xml.find("\"Model\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("K5Q1"), std::string::npos) << xml;
  }
  tape[56] = 0x0E;
  CachedDevice parallel(tape);
  XmlObject element;
  parallel.device.ToXml(element, false);
  EXPECT_EQ(element.getAttribute("class"), "ScsiDevice");
  // Catalog only: nothing written, and a device without any channel is not asked anything.
  ScsiDevice lone{"lone", nullptr, 0, 0, 0, nullptr, false};
  XmlObject catalog;
  EXPECT_NO_THROW(lone.ToXml(catalog, true));
  EXPECT_EQ(catalog.toString(), XmlObject().toString());
}

// Bus speed is a question for the controller, so a device hands it up its adapter links: disk to
// middle to top. The top has no further adapter and ends the chain with an error that names the
// question, not the one a missing channel would raise.
TEST(ScsiDeviceIdentity, BusSpeedAndWidthEndInAnErrorAtTheTopOfTheChain) {
  ScsiDevice top{"top", nullptr, 0, 0, 0, nullptr, false};
  CachedDevice middle(standardInquiry(0x00, false, "A", "B", text("1")));
  middle.device.SetAdapter(&top);
  CachedDevice disk(standardInquiry(0x00, false, "A", "B", text("1")));
  disk.device.SetAdapter(&middle.device);
  CachedDevice array(standardInquiry(0x0C, false, "A", "B", text("1")));
  array.device.SetAdapter(&middle.device);
  using scsiporttest::captionOf;
  std::string result;
  EXPECT_EQ(captionOf([&] { disk.device.GetBusSpeed(result, 1); }), "Cannot determine bus speed");
  EXPECT_EQ(captionOf([&] { disk.device.GetBusWidth(result, 1); }), "Cannot determine bus width");
  EXPECT_EQ(captionOf([&] { array.device.GetBusSpeed(result, 1); }), "Cannot determine bus speed");
}

// ATA strings hold their characters swapped in pairs: B A, D C, space E become AB, CD and E space.
// The trailing space stays, so a caller wanting a clean name has to trim it.
TEST(ScsiDeviceIdentity, TextHelpers) {
  std::uint8_t ide[8] = {'B', 'A', 'D', 'C', ' ', 'E', 0, 0};
  EXPECT_EQ(ScsiDevice::GetIdeString(ide, sizeof ide), "ABCDE ");
  const std::uint8_t field[] = {'A', 'B', ' ', ' ', 'C', ' '};
  // Trimming works on the given window and only at its end: three bytes give AB, two blanks give
  // an empty text, and the inner blanks of the six-byte field stay.
  EXPECT_EQ(ScsiDevice::TrimmedInquiryField(field, 0, 3), "AB");
  EXPECT_EQ(ScsiDevice::TrimmedInquiryField(field, 2, 2), "");
  EXPECT_EQ(ScsiDevice::TrimmedInquiryField(field, 0, 6), "AB  C");
  const std::uint8_t plain[] = {'#', 'z', 0, 0x01};
  const std::uint8_t notPlain[] = {'#', ' ', 'z'};
  // The check ends at the first zero byte, so the 01h behind it does not matter. A blank is not
  // plain text, and the last line shows that the length also ends the check.
  EXPECT_TRUE(ScsiDevice::IsPlainText(plain, sizeof plain));
  EXPECT_FALSE(ScsiDevice::IsPlainText(notPlain, sizeof notPlain));
  EXPECT_TRUE(ScsiDevice::IsPlainText(notPlain, 1));
}

// ---- the factory, the children and the stream ----

// A probe as the port walk makes it: the reported INQUIRY data in its cache, so nothing is sent.
struct Probe : ScsiDevice {
  // Names are padded with spaces over bytes 8 to 31 as a real unit reports them. They are copied
  // by their own length, so the vendor must fit in 8 characters and the product in 16. The
  // revision bytes stay zero.
  Probe(std::uint8_t type, std::uint8_t version, const char* vendor, const char* product)
      : ScsiDevice("probe", nullptr, nullptr, 0, 0, 0, nullptr, false) {
    std::uint8_t data[96] = {type, 0, version};
    std::memset(data + 8, ' ', 24);
    std::memcpy(data + 8, vendor, std::strlen(vendor));
    std::memcpy(data + 16, product, std::strlen(product));
    SetInquiryData(data, sizeof data);
  }
};

// An empty key gives a configuration that disables nothing, the reference run of the switch tests.
std::string configDisabling(const std::string& key) {
  std::string body = key.empty() ? "" : "<disabledSubsystem>" + key + "</disabledSubsystem>";
  return "<diagConfig><tc name=\"libdiskbench.so\">" + body + "</tc></diagConfig>";
}

// Create gives null for units that are not to become devices of their own: those that claim no
// SCSI version, array volumes and types without a class. The word match is case-sensitive, and
// VOLUME is let through when the product also contains YBX.
TEST(ScsiDeviceFactory, ProbesGiveTheirLinesAndNoMadeUpDevice) {
  const struct Case {
    const char* what;
    std::uint8_t type, version;
    const char* vendor;
    const char* product;
    const char* line;     // the line that tells the outcome
    const char* notLine;  // a line that must not be there, or null
    bool disk = false;    // a disk is made
  } cases[] = {
      {"version 0", 0x00, 0, "KORVANE", "KV0300SAS12", "DOES NOT COMPLY WITH ANY SCSI SPEC!!!", nullptr},
      {"array volume", 0x00, 5, "LSILOGIC", "Logical Volume", "LSI Logic found , exit, no device created",
       nullptr},
      {"VOLUME without YBX", 0x00, 5, "ACME", "VOLUME 12", "LSI Logic found", nullptr},
      {"Adaptec", 0x00, 5, "Adaptec", "RAID 5", "LSI Logic found", nullptr},
      {"VOLUME with YBX", 0x00, 5, "ACME", "VOLUME YBX", " *** Model =  ACME VOLUME YBX  *****",
       "LSI Logic found", true},
      {"lower-case words are no volume", 0x00, 5, "ACME", "logical volume", " *** Model =  ACME logical volume",
       "LSI Logic found", true},
      {"optical", 0x05, 5, "ACME", "DVD", " is a  devtype not supported by this code!!!!!!!!\n", nullptr},
      {"medium changer", 0x08, 5, "ACME", "LOADER", " is a  devtype not supported", nullptr},
  };
  for (const Case& c : cases) {
    Probe probe(c.type, c.version, c.vendor, c.product);
    // Starts as a non-null marker, so a null afterwards is known to be what Create returned. The
    // marker must not be owned, hence the condition on the next pointer.
    ScsiDevice* made = reinterpret_cast<ScsiDevice*>(1);
    std::string log = testsupport::debugOutputOf([&] { made = probe.Create(); });
    std::unique_ptr<ScsiDevice> owned(c.disk ? made : nullptr);
    if (c.disk) {
      auto* disk = dynamic_cast<ScsiDisk*>(made);
      ASSERT_NE(disk, nullptr) << c.what;
      // The disk gets the probe's INQUIRY bytes, so it need not ask the drive again for its
      // identity.
      EXPECT_EQ(std::memcmp(disk->GetInquiryData(), probe.GetInquiryData(), 96), 0) << c.what;
      EXPECT_NE(log.find("\nAfter SetDriver() \n"), std::string::npos) << c.what;
      EXPECT_NE(log.find("Bye from ScsiDevice::Create(), setting drivenumber="), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(made, nullptr) << c.what;
      EXPECT_NE(log.find("Bye from ScsiDevice::Create(), did not Create the class!!!!!!!\n"), std::string::npos);
    }
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    if (c.notLine) {
      EXPECT_EQ(log.find(c.notLine), std::string::npos) << c.what << "\n" << log;
    }
    char typeLine[80];
    std::snprintf(typeLine, sizeof typeLine, "Going to Look for dev type 0x%02x \n", c.type);
    // The line with the type is expected in every row, also where the version or the vendor is
    // what stops the creation.
    EXPECT_NE(log.find(typeLine), std::string::npos) << c.what;
  }
}

TEST(ScsiDeviceFactory, ATapeTakesTheNextTapeNumberUnlessItsSwitchIsOff) {
  for (const char* key : {"", "SCSI_TapeDrives", "SCSI_Backplanes"}) {
    // One process for each switch: the tape count is process-wide, and a configuration read in one
    // run must not reach the next.
    storagetest::inFreshProcess(configDisabling(key), [key](const std::string&) {
      const bool tapesOff = std::string(key) == "SCSI_TapeDrives";
      // Two in a row: each takes the next number of the one tape count.
      for (int round = 0; round < 2; ++round) {
        Probe probe(0x01, 5, "ACME", "TAPE");
        // Declared before the pointer that owns the tape, so the tape is destroyed first and its
        // link to this driver does not dangle.
        ScsiDriver driver("\\\\.\\Tape0");
        probe.SetDriver(&driver);
        const std::uint32_t before = tapeDriveCounter;
        ScsiDevice* made = nullptr;
        std::string log = testsupport::debugOutputOf([&] { made = probe.Create(); });
        std::unique_ptr<ScsiDevice> owned(made);
        EXPECT_NE(log.find(" is a TAPE drive\n"), std::string::npos) << key;
        if (tapesOff) {
          EXPECT_EQ(made, nullptr);
          // Its node keeps its number: a USB tape found later does not open it as its own.
          EXPECT_EQ(tapeDriveCounter, before + 1);
          // The second round matters here: the number goes up again although no tape was made in
          // the first.
          continue;
        }
        auto* tape = dynamic_cast<ScsiTape*>(made);
        ASSERT_NE(tape, nullptr) << key;
        EXPECT_EQ(tapeDriveCounter, before + 1);
        // The number is raised before use, so the tape carries the new value of the count, not the
        // old one.
        EXPECT_EQ(tape->GetDriveNumber(), static_cast<std::int32_t>(before + 1));
        EXPECT_EQ(tape->GetDriver(), &driver);
        EXPECT_TRUE(tape->IsTestDevice());
        EXPECT_FALSE(tape->IsOpen());
      }
      // A backplane takes the probe's name, ids and driver, unless its switch is off.
      Probe backplane(0x03, 5, "ACME", "SEP");
      ScsiDriver driver("\\\\.\\Scsi2:");
      backplane.SetDriver(&driver);
      ScsiDevice* made = nullptr;
      std::string log = testsupport::debugOutputOf([&] { made = backplane.Create(); });
      std::unique_ptr<ScsiDevice> owned(made);
      EXPECT_NE(log.find(" is a processer (backplane)\n"), std::string::npos) << key;
      if (std::string(key) == "SCSI_Backplanes") {
        EXPECT_EQ(made, nullptr);
        return;
      }
      auto* processor = dynamic_cast<Backplane*>(made);
      ASSERT_NE(processor, nullptr) << key;
      EXPECT_EQ(processor->GetDriver(), &driver);
      EXPECT_EQ(processor->GetCaptionName(), "SCSI Backplane Processor");
    });
  }
}

// KeepNewDisk takes over the disk: it either keeps it and returns its ordinal, or deletes it, sets
// the caller's pointer to null and returns 0. The kind is chosen from the two flags first for USB
// drives, else from the model text.
TEST(ScsiDeviceFactory, ANewDiskIsKeptByItsKindsSwitchWithTheNextOrdinal) {
  const struct Case {
    const char* what;
    bool usbFloppy, optical;
    const char* vendor;
    const char* product;
    const char* line;
    std::int32_t* counter;  // null: never kept
    const char* switchName;
  } cases[] = {
      {"SCSI disk", false, false, "KORVANE", "KV0300SAS12", " is a SCSI Disk\n", &scsiDiskCaptionCounter,
       "SCSI_DiskDrives"},
      {"ATA vendor", false, false, "ATA", "VK500SATA6", "Is a SATA drive \n", &sataDiskCaptionCounter,
       "SATA_DiskDrives"},
      {"USB floppy", true, false, "KORVANE", "FD-USB2", " is a USB Floppy\n", &usbFloppyCaptionCounter,
       "USB_FloppyDrives"},
      {"USB optical", false, true, "ACME", "DVD", " is a USB Optical Drive\n", &usbOpticalCaptionCounter,
       "USB_OpticalDrives"},
      {"USB disk path", false, false, "GENERIC", "USB DISK", " Remove any references to USB Floppy/Disk devices",
       nullptr, nullptr},
      {"USB flash path", false, false, "GENERIC", "USB FLASH", " Remove any references", nullptr, nullptr},
  };
  for (const char* off : {"", "SCSI_DiskDrives", "SATA_DiskDrives", "USB_FloppyDrives", "USB_OpticalDrives"}) {
    storagetest::inFreshProcess(configDisabling(off), [&](const std::string&) {
      for (const Case& c : cases) {
        // Two in a row: the one after a deleted disk still gets the next ordinal after the last kept one.
        for (int round = 0; round < 2; ++round) {
          Probe probe(0, 5, c.vendor, c.product);
          // Copying the probe gives a plain ScsiDevice on the heap with the same cached identity;
          // it has to come from new because KeepNewDisk may delete it.
          ScsiDevice* disk = new ScsiDevice(probe);
          std::int32_t before = c.counter ? *c.counter : 0;
          std::int32_t number = -1;
          std::string model = probe.GetModel();
          std::string log = testsupport::debugOutputOf(
              [&] { number = ScsiDevice::KeepNewDisk(disk, c.usbFloppy, c.optical, model); });
          EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
          // A row is kept when its kind has a counter and that kind's switch is not the one turned
          // off in this process.
          bool kept = c.counter && std::string(off) != c.switchName;
          EXPECT_EQ(disk != nullptr, kept) << c.what << " off: " << off;
          EXPECT_EQ(number, kept ? before + 1 : 0) << c.what << " off: " << off;
          if (c.counter) {
            // Unlike the tape count, a disk's counter does not move for a disk that was dropped,
            // so captions stay without gaps.
            EXPECT_EQ(*c.counter, kept ? before + 1 : before) << c.what;
          }
          // Frees a kept disk. For a dropped one the pointer is null and this does nothing, so
          // there is no double delete.
          delete disk;
        }
      }
    });
  }
}

TEST(ScsiDeviceChildren, ListOperationsLeaveTheChildrenTheirOwn) {
  ScsiDevice parent("parent", nullptr, 0, 0, 0, nullptr, false);
  std::vector<ScsiDevice*> kids;
  for (std::uint8_t i = 0; i < 5; ++i) kids.push_back(new ScsiDevice("kid", nullptr, 1, i, 0, nullptr, false));
  for (ScsiDevice* kid : kids) parent.SmartAddChild(kid);
  // Adding the same pointer again changes nothing; a duplicate would make the tree walks visit the
  // device twice and a later delete leave a dangling entry.
  parent.SmartAddChild(kids[2]);
  ASSERT_EQ(parent.GetChildren().size(), 5u);
  EXPECT_EQ(parent.GetChild(std::size_t{0}), kids[0]);
  EXPECT_EQ(parent.GetChild(std::size_t{4}), kids[4]);
  EXPECT_EQ(parent.GetChild(std::size_t{5}), nullptr);
  EXPECT_EQ(parent.GetChild(1, 3, 0), kids[3]);
  EXPECT_EQ(parent.GetChild(1, 3, 1), nullptr);
  parent.RemoveChild(kids[1]);
  // Positions close up after a removal: index 1 is now the former third child. An index kept from
  // before a removal is not valid after it.
  EXPECT_EQ(parent.GetChild(std::size_t{1}), kids[2]);
  ScsiDevice* removed = kids[1];
  parent.SmartDeleteChild(removed);  // not a child any more: left alone
  // SmartDeleteChild frees only what is in the list. Here the pointer was taken out before, so it
  // is neither deleted nor set to null, and the test must free it.
  EXPECT_EQ(removed, kids[1]);
  delete removed;
  ScsiDevice* gone = kids[3];
  parent.SmartDeleteChild(gone);
  // A real child is removed, deleted and its pointer set to null. Other copies of that pointer,
  // such as the one in kids, now dangle and must not be used.
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(parent.GetChild(1, 3, 0), nullptr);
  EXPECT_EQ(parent.GetChildren().size(), 3u);
  // The parent leaves its children to their owner. Deleting while walking works since a child's
  // destructor does not touch the parent's list.
  for (ScsiDevice* kid : parent.GetChildren()) delete kid;
}

// Stands for a device that exists only to group others, which the catalog must not show.
struct Emulated : ScsiDevice {
  using ScsiDevice::ScsiDevice;
  bool IsEmulation() const override { return true; }
};

TEST(ScsiDeviceChildren, TheTreeWalksAreDepthFirstAndSkipOnlyAnEmulationItself) {
  Probe root(0x0C, 5, "ACME", "ROOT");
  Emulated middle("middle", nullptr, nullptr, 0, 1, 0, nullptr, false);
  Probe leafA(0x00, 5, "ACME", "LEAF A"), leafB(0x00, 5, "ACME", "LEAF B"), leafC(0x01, 5, "ACME", "LEAF C");
  root.SmartAddChild(&middle);
  root.SmartAddChild(&leafC);
  middle.SmartAddChild(&leafA);
  middle.SmartAddChild(&leafB);
  XmlObject catalog;
  catalog.setName("catalog");
  root.DoChildrenDeviceCatalog(catalog);
  std::vector<std::string> descriptions;
  for (const auto& device : catalog.getChildren()) descriptions.push_back(device.getAttribute("description"));
  // The root lists itself first, then its children in the order they were added. The emulated
  // middle gives no entry, but its two leaves still appear, and before leaf C.
  EXPECT_EQ(descriptions, (std::vector<std::string>{"ACME ROOT", "ACME LEAF A", "ACME LEAF B", "ACME LEAF C"}));
  leafB.SetIsTestDevice(true);
  leafC.SetIsTestDevice(true);
  middle.SetIsTestDevice(true);
  std::list<ScsiDevice*> tested;
  root.AddChildrenTestDevices(tested);
  // Here the flag alone decides: the emulated middle is included because it is marked as a test
  // device, while the root and leaf A are not marked and are missing.
  EXPECT_EQ(tested, (std::list<ScsiDevice*>{&middle, &leafB, &leafC}));
}

// The object records a stream holds for a device and its links.
std::string stored(const Persistent& object) {
  optstream out;
  // Writing through the pointer form stores the class name and the linked objects too, so the text
  // holds the whole tree reachable from this device.
  out.writeObjectPointer(&object);
  return out.buffer();
}

TEST(ScsiDeviceStream, ARoundTripRestoresTheLinksAndGivesTheOrdinalAnew) {
  // The stream creates objects by class name, so both classes must be registered; without this
  // check a missing registration would show only as a failed read further down.
  ASSERT_NE(findPersistentClass("ScsiDevice"), nullptr);
  ASSERT_NE(findPersistentClass("ScsiDriver"), nullptr);
  ScsiDriver driver(portPath);
  ScsiDevice controller("controller", &driver, nullptr, 0, 7, 0, nullptr, false);
  const std::uint8_t address[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  // Probe inherits the class name ScsiDevice and adds no fields, so it is restored as a plain
  // ScsiDevice without losing anything.
  Probe disk(0x00, 6, "ACME", "DISK");
  disk.SetDriver(&driver);
  disk.SetAdapter(&controller);
  controller.SmartAddChild(&disk);
  ScsiDevice addressed("addressed", &driver, &controller, 2, 3, 4, address, false);
  controller.SmartAddChild(&addressed);
  addressed.SetDriveNumber(7);
  addressed.SetIsTestDevice(true);
  // Fixed-format sense: key 3 in byte 2, additional length 10 in byte 7, and the codes 11h and 01h
  // in bytes 12 and 13, where the getters look for them after the round trip.
  std::uint8_t sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x01};
  std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 9};
  addressed.StoreCommandResult(cdb, sizeof cdb, sense, sizeof sense);
  std::uint8_t fis[20] = {0x34, 0x50};
  addressed.SetStatusFIS(fis, sizeof fis);
  std::uint8_t raid[172] = {};
  // Marks the last byte of the 172-byte block, so a block stored or read too short would show.
  raid[171] = 0x5A;
  addressed.SetCsmiSasRaidDrvConfig(raid, sizeof raid);

  iptstream in(stored(controller), iptstream::memory);
  ScsiDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetChildren().size(), 2u);
  ScsiDevice* backDisk = back->GetChild(std::size_t{0});
  ScsiDevice* backAddressed = back->GetChild(std::size_t{1});
  EXPECT_EQ(back->GetName(), "controller");
  ASSERT_NE(back->GetDriver(), nullptr);
  EXPECT_EQ(back->GetDriver()->GetDevicePath(), portPath);
  EXPECT_EQ(back->GetDriver()->GetPortNumber(), 9);
  // One driver and one controller, reached from every device that links them.
  EXPECT_EQ(backDisk->GetDriver(), back->GetDriver());
  EXPECT_EQ(backAddressed->GetAdapter(), back);
  EXPECT_EQ(backDisk->GetAdapter(), back);
  EXPECT_TRUE(backDisk->IsInquiryCacheValid());
  EXPECT_EQ(backDisk->GetModel(), "ACME DISK");
  EXPECT_EQ((Bytes{backAddressed->GetBusID(), backAddressed->GetDevID(), backAddressed->GetLun()}), (Bytes{2, 3, 4}));
  EXPECT_EQ(std::memcmp(backAddressed->GetAddress(), address, 16), 0);
  // It was 7 before storing. The drive number is an ordinal of the running process, so the reader
  // leaves it at 0 for a new one to be given.
  EXPECT_EQ(backAddressed->GetDriveNumber(), 0);
  EXPECT_TRUE(backAddressed->IsTestDevice());
  EXPECT_EQ(backAddressed->GetSenseKey(), 3);
  EXPECT_EQ(backAddressed->GetAsc(), 0x11);
  EXPECT_EQ(backAddressed->GetStatusText(), addressed.GetStatusText());
  std::uint8_t raidBack[172] = {};
  backAddressed->GetCsmiSasRaidDrvConfig(raidBack, sizeof raidBack);
  EXPECT_EQ(raidBack[171], 0x5A);
  // The stream of the restored tree is the stream it came from.
  EXPECT_EQ(stored(*back), stored(controller));
  // Links are not owned, so each restored object is deleted once here. The driver is shared by all
  // three devices and must not be deleted through a second one.
  delete back->GetDriver();
  delete backDisk;
  delete backAddressed;
  delete back;
}

// The count comes from the stored bytes and must be compared with the member's size before
// anything is copied, as a larger one would write past the 16-byte address.
TEST(ScsiDeviceStream, ACountPastItsMemberRefusesTheWholeObject) {
  const std::uint8_t address[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  ScsiDevice device("device", nullptr, nullptr, 1, 2, 3, address, false);
  const std::string good = stored(device);
  // The address bytes are distinct and rising, so their place in the stream can be found; their
  // 8-byte count stands directly before them.
  std::size_t at = good.find(std::string(reinterpret_cast<const char*>(address), 16));
  ASSERT_NE(at, std::string::npos);
  // Keeps at - 8 below from wrapping around.
  ASSERT_GE(at, 8u);
  // 16 writes back the true count and so checks the patched offset itself; 15 is one short, 17 one
  // over, and all ones is the largest value, where adding to it in a range check would overflow.
  for (std::uint64_t count : {std::uint64_t{16}, std::uint64_t{15}, std::uint64_t{17}, ~std::uint64_t{0}}) {
    std::string bytes = good;
    std::memcpy(&bytes[at - 8], &count, sizeof count);
    iptstream in(bytes, iptstream::memory);
    ScsiDevice* back = nullptr;
    if (count > 16) {
      EXPECT_THROW(in.readObjectPointer(back), std::runtime_error) << count;
      // The pointer stays null after the throw, so the caller gets no half-read object.
      EXPECT_EQ(back, nullptr);
    } else if (count == 16) {
      in.readObjectPointer(back);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(std::memcmp(back->GetAddress(), address, 16), 0);
    } else {
      // A shorter count is read as stored; the stream then no longer lines up and fails, never overreads.
      try {
        in.readObjectPointer(back);
      } catch (const std::runtime_error&) {
      }
    }
    // Null after a refused read, where this does nothing; otherwise it frees the restored device.
    delete back;
  }
}

// The default machine's disks through their drive paths, held to the decoders on the bytes they answer.
TEST(ScsiDeviceIdentity, TheDefaultMachinesDisksAsTheDecodersSeeThem) {
  if (!dmidecode::installed("sg_inq") || !dmidecode::installed("sg_vpd")) GTEST_SKIP() << "sg3-utils is needed";
  storageiotest::Installed installed;
  testsupport::TempWriteDir write;
  // Replaces the storage for the whole process, so it is reset to null at the end of the test.
  platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine")));
  const struct Case {
    const char* path;
    const char* model;
    const char* kind;
    std::uint32_t grownDefects;
    bool selfTestLog;
    std::uint32_t selfTestMinutes;
  } cases[] = {
      {"\\\\.\\PHYSICALDRIVE1", "KORVANE KV0600SAS12", "sasDisk", 12, true, 51},
      {"\\\\.\\PHYSICALDRIVE2", "KORVANE KV0300SAS12", "sasDisk", 0, true, 40},
      {"\\\\.\\PHYSICALDRIVE3", "ATA VK1000SATA6", "sataDisk", 0, false, 0},
      {"\\\\.\\PHYSICALDRIVE4", "ATA VK2000SATA6", "sataDisk", 0, false, 0},
  };
  // The SAS test asks the drive's controller too, as the port walk links them.
  ScsiDriver portDriver("\\\\.\\SCSI5:");
  ScsiDevice controller("controller", &portDriver, nullptr, 0, 0, 0, nullptr, false);
  for (const Case& c : cases) {
    ScsiDriver driver(c.path);
    ScsiBlockDevice disk("disk", &controller, 0, 0, 0, nullptr, false);
    disk.SetDriver(&driver);
    EXPECT_EQ(disk.GetModel(), c.model);
    EXPECT_EQ(disk.DriveTypeString(), c.kind) << c.path;
    EXPECT_EQ(disk.GetGrownDefectCount(), c.grownDefects) << c.path;
    EXPECT_EQ(disk.IsExtendedOfflineSelfTestSupported(), c.selfTestLog) << c.path;
    EXPECT_EQ(disk.GetExtendedOfflineSelfTestTime(), c.selfTestMinutes) << c.path;
    if (c.selfTestLog && dmidecode::installed("sg_logs")) {
      // 404 bytes are the full self-test results page: a 4-byte header and twenty results of 20
      // bytes.
      std::uint8_t log[404] = {};
      disk.LogSense(0x10, log, sizeof log, 0);
      dmidecode::writeBytes(write.file("log10"), Bytes(log, log + sizeof log));
      std::string results = dmidecode::runTool({"sg_logs", "--in=" + write.file("log10"), "--raw"});
      EXPECT_NE(results.find("Self-test results page"), std::string::npos) << results;
      EXPECT_NE(results.find("self-test code: background extended [2]"), std::string::npos) << results;
      EXPECT_EQ(results.find("short self-test results page"), std::string::npos) << results;
    }
    // GetInquiryData only returns the cache and sends nothing; the GetModel call above has filled
    // it for this drive.
    dmidecode::writeBytes(write.file("inq"), Bytes(disk.GetInquiryData(), disk.GetInquiryData() + 96));
    std::string out = dmidecode::runTool({"sg_inq", "--inhex=" + write.file("inq"), "--raw", "-d"});
    std::string model = disk.GetModel();
    EXPECT_NE(out.find("Vendor identification: " + model.substr(0, model.find(' '))), std::string::npos) << out;
    EXPECT_NE(out.find("Product revision level: " + disk.GetRevision()), std::string::npos) << out;
    EXPECT_NE(out.find("Peripheral device type: disk"), std::string::npos) << out;
    EXPECT_EQ(out.find("RMB=1"), std::string::npos) << out;
    EXPECT_FALSE(disk.IsRemovable());
    // The version descriptors behind the SAS test name a SAS standard for the tool as well.
    EXPECT_EQ(disk.IsSASDrive() && !disk.IsSataDrive(), out.find("\n    SAS") != std::string::npos) << out;
    std::uint8_t page[256] = {};
    ASSERT_EQ(disk.Inquiry(0x80, page, sizeof page), 0);
    // Only the 4-byte page header and the number of bytes it declares are passed to the tool, not
    // the zero rest of the buffer.
    dmidecode::writeBytes(write.file("vpd"), Bytes(page, page + 4 + page[3]));
    out = dmidecode::runTool({"sg_vpd", "--inhex=" + write.file("vpd"), "--raw"});
    std::string serial = disk.GetSerialNumber();
    EXPECT_FALSE(serial.empty()) << c.path;
    EXPECT_NE(out.find("Unit serial number: " + serial), std::string::npos) << out;
  }
  // Clears the process-wide storage so that tests running later do not see this machine.
  platform::setMachineStorage(nullptr);
}

namespace {

// The default machine as built, with INQUIRY refused by every target when `refuseInquiry` is set.
struct DefaultStorage {
  storageiotest::Installed installed;
  testsupport::TempWriteDir write;
  std::string directory = std::string(OSTREL_BIN_DIR) + "/machine";
  explicit DefaultStorage(bool refuseInquiry) {
    // A copy of the loaded tree is changed, so the faults added below stay with this test's
    // machine.
    auto tree = std::make_shared<platform::MachineStorage>(*vm::loadMachineStorage(vm::MachineDescription(directory)));
    for (platform::StorageTarget& target : tree->targets) {
      platform::StorageFault refused;
      // Opcode 12h is INQUIRY; the answer is key 5, Illegal Request, with code 20h, invalid
      // command operation code. Other commands still work, which leaves the route for IDENTIFY
      // DEVICE open.
      refused.opcode = 0x12;
      refused.senseKey = 5;
      refused.asc = 0x20;
      if (refuseInquiry) target.faults.push_back(refused);
    }
    platform::setMachineStorage(tree);
  }
  // In the destructor so that the machine is cleared even when a failed ASSERT leaves the test
  // early.
  ~DefaultStorage() { platform::setMachineStorage(nullptr); }
};

constexpr const char* csmiPortPath = "\\\\.\\SCSI5:";

}  // namespace

// A SATA disk behind the CSMI HBA that answers no INQUIRY is identified by IDENTIFY DEVICE, sent by STP
// to the drive its phy entity names; a phy without an ATA drive, or none, leaves zeroed data and no text.
TEST(ScsiDeviceIdentity, TheAtaFallbackReachesTheSataDisksBehindTheCsmiHba) {
  DefaultStorage machine(true);
  ScsiDriver port(csmiPortPath);
  std::uint8_t phys[ScsiController::phyInfoSize] = {};
  // The phy list is read from the HBA once; the rows below take their entity out of this buffer,
  // as discovery would pass it to a device.
  ASSERT_EQ(CsmiSasInterface().GetPhyInfo(port, phys, sizeof phys), 0u);
  const struct Case {
    const char* what;
    int phy;
    const char* blob;  // the IDENTIFY data the description gives the drive, or none
    const char* model;
    const char* revision;
    const char* serial;
  } cases[] = {
      {"1 TB SATA disk", 4, "sata1t.id", "VK1000SATA6", "S0B1", "ZB1T0000001"},
      {"2 TB SATA disk", 5, "sata2t.id", "VK2000SATA6", "S0B1", "ZB2T0000002"},
      {"SAS disk", 0, nullptr, "", "", ""},
      {"no phy entity", -1, nullptr, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScsiDevice disk("disk", &port, nullptr, 0, 0, 0, nullptr, false);
    if (c.phy >= 0) {
      // Entity number phy starts at the offset of the array in the phy information plus phy times
      // the entity size. The entity and its valid flag are set separately, and both are needed
      // before the drive can be addressed.
      disk.SetPhyEntity(phys + offsetof(csmi::PhyInfo, phy) + c.phy * sizeof(csmi::PhyEntity));
      disk.SetPhyEntityValid(true);
    }
    EXPECT_EQ(disk.GetModel(), c.model);
    EXPECT_EQ(disk.GetRevision(), c.revision);
    EXPECT_EQ(disk.GetSerialNumber(), c.serial);
    // Identity taken from the IDENTIFY data does not fill the INQUIRY cache, so the cache still
    // tells truthfully that no INQUIRY succeeded.
    EXPECT_FALSE(disk.IsInquiryCacheValid());
    std::uint8_t identify[512];
    std::memset(identify, 'Z', sizeof identify);
    std::uint8_t status = disk.IdentifyAtaDevice(identify);
    const Bytes sentFis(disk.GetCommandFIS(), disk.GetCommandFIS() + 8);
    EXPECT_EQ(sentFis, (Bytes{0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xE0}));
    if (c.blob) {
      // Bit 0 of the ATA status register is the error bit, so the method returns the drive's own
      // status here, and a sent command need not give zero.
      EXPECT_EQ(status & 0x01, 0);
      std::string blob = testsupport::readTextFile(machine.directory + "/storage/" + c.blob);
      EXPECT_EQ(Bytes(identify, identify + 512), Bytes(blob.begin(), blob.end()));
      // The reply's device-to-host register FIS is kept with the device.
      EXPECT_EQ(disk.GetStatusFIS()[0], 0x34);
      // In a device-to-host register FIS, type 34h, byte 2 is the status register, the same value
      // that the method returned.
      EXPECT_EQ(disk.GetStatusFIS()[2], status);
    } else {
      // 255 marks a command that was not sent. The buffer filled with Z before is still cleared,
      // so a caller that ignores the result reads zeros and gets empty texts.
      EXPECT_EQ(status, 255);
      EXPECT_EQ(Bytes(identify, identify + 512), Bytes(512, 0));
    }
  }
}

// A drive is SAS when its driver, or its adapter's, answers the CSMI driver request, before any look at
// the INQUIRY data; otherwise the INQUIRY data decide.
TEST(ScsiDeviceIdentity, ADriverOrAnAdapterDriverThatAnswersCsmiMakesTheDriveSas) {
  // INQUIRY is left working here, but the identity is put into the cache by hand, so the outcome
  // depends on the drivers and on these bytes alone.
  DefaultStorage machine(false);
  const struct Case {
    const char* what;
    const char* driverPath;
    const char* adapterDriverPath;  // null: no adapter
    bool sas;
    bool scanned;  // the INQUIRY data were looked at
    const char* line;
  } cases[] = {
      {"its own driver", csmiPortPath, nullptr, true, false,
       "in ScsiDevice::IsSASDrive(): pDriver IsDeviceCSMISASCompliant\n"},
      {"its adapter's driver", "\\\\.\\PHYSICALDRIVE3", csmiPortPath, true, false,
       "in ScsiDevice::IsSASDrive(): pAdapterDriver IsDeviceCSMISASCompliant\n"},
      {"neither, no adapter", "\\\\.\\PHYSICALDRIVE3", nullptr, false, false,
       "ScsiDevice::IsSASDrive() -- Could not get the adapter\n"},
      {"neither: the INQUIRY data", "\\\\.\\PHYSICALDRIVE3", "\\\\.\\SCSI0:", false, true, "diskType = ATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScsiDriver driver(c.driverPath);
    // Stays null when the row has no adapter; the disk then gets no adapter link either, and the
    // adapter object built below is unused.
    std::unique_ptr<ScsiDriver> adapterDriver(c.adapterDriverPath ? new ScsiDriver(c.adapterDriverPath) : nullptr);
    ScsiDevice adapter("adapter", adapterDriver.get(), nullptr, 0, 0, 0, nullptr, false);
    ScsiDevice disk("disk", &driver, c.adapterDriverPath ? &adapter : nullptr, 0, 2, 0, nullptr, false);
    // Vendor ATA is the strongest case for the order of the tests: the INQUIRY data would say no,
    // yet a driver that answers CSMI makes the drive SAS.
    const Bytes inquiry = standardInquiry(0, false, "ATA     ", "VK500SATA6", text("S0B1"));
    disk.SetInquiryData(inquiry.data(), inquiry.size());
    bool sas = false;
    std::string log = testsupport::debugOutputOf([&] { sas = disk.IsSASDrive(); });
    EXPECT_EQ(sas, c.sas);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The log stands in for the path taken: a mention of GetInquiryData means the decision went on
    // to the cached bytes, which must happen only in the last row.
    EXPECT_EQ(log.find("GetInquiryData") != std::string::npos, c.scanned) << log;
  }
}
