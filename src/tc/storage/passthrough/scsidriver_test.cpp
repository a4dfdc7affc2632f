/*
 * Checks the driver's path handling, routing, direct pass-through and saved state with GoogleTest.
 * Commands go to endpoints registered under a device path: a RecordingDevice whose handler plays
 * the port driver and fills the data buffer itself, or the drives of the IoFixture. The request
 * tests read the sent block by byte offset, so they pin its layout independently of the constants
 * that built it. Errors are checked by the caption and text of the ZunError.
 */
#include "tc/storage/passthrough/scsidriver.h"

#include <gtest/gtest.h>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/os/env.h"
#include "platform/storage/storage_layout.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/scsi/scsidevice.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace storageio;

TEST(ScsiDriverPath, PortNamesAndThePortBlock) {
  EXPECT_EQ(scsiPortPath(2), "\\\\.\\SCSI2:");
  EXPECT_EQ(scsiPortPath(255), "\\\\.\\SCSI255:");
  // The last row has the right prefix but no digits, so it must come out like a path that names no
  // port.
  const struct {
    const char* path;
    std::int32_t port, notAPort;
  } cases[] = {{"\\\\.\\SCSI3:", 3, 0}, {"\\\\.\\SCSI12:", 12, 0}, {"\\\\.\\PHYSICALDRIVE0", 0, 1},
               {"", 0, 1}, {"\\\\.\\CDROM1", 0, 1}, {"\\\\.\\SCSI:", 0, 1}};
  for (const auto& c : cases) {
    // Starting at -1, which neither branch yields for these paths, shows that both outputs are
    // written every time.
    std::int32_t port = -1, flag = -1;
    parseScsiPortPath(c.path, port, flag);
    EXPECT_EQ(port, c.port) << c.path;
    EXPECT_EQ(flag, c.notAPort) << c.path;
  }
}

TEST(ScsiDriverPath, ACopyAndTheStreamKeepThePathAndThePortBlock) {
  // Reading a pointer back below depends on this registration, so the test stops here if it is
  // missing.
  ASSERT_NE(findPersistentClass("ScsiDriver"), nullptr);
  ScsiDriver port("\\\\.\\SCSI4:");
  ScsiDriver copy(port);
  EXPECT_EQ(copy.GetDevicePath(), port.GetDevicePath());
  EXPECT_EQ(copy.GetPortNumber(), 4);
  EXPECT_TRUE(copy.IsScsiPort());
  ScsiDriver drive("\\\\.\\PHYSICALDRIVE2");
  EXPECT_FALSE(drive.IsScsiPort());
  // The target held a path that is no port, so port 4 can only have come from `port`.
  drive.Assign(port);
  EXPECT_EQ(drive.GetPortNumber(), 4);
  optstream out;
  out.writeObjectPointer(&port);
  iptstream in(out.buffer(), iptstream::memory);
  ScsiDriver* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetDevicePath(), "\\\\.\\SCSI4:");
  EXPECT_EQ(back->GetPortNumber(), 4);
  EXPECT_EQ(back->GetController(), nullptr);
  EXPECT_EQ(back->GetDevice(), nullptr);
  // The stream made this object, and the test has to free it.
  delete back;
  // The device the discovery bound goes with the driver, and the copy leaves the link behind.
  ScsiDevice bound("bound", &port, nullptr, 0, 3, 0, nullptr, false);
  // Driver and device now point to each other, so writing the driver has to cope with a cycle.
  port.SetDevice(&bound);
  EXPECT_EQ(ScsiDriver(port).GetDevice(), nullptr);
  optstream linked;
  linked.writeObjectPointer(&port);
  iptstream again(linked.buffer(), iptstream::memory);
  back = nullptr;
  again.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->GetDevice(), nullptr);
  EXPECT_EQ(back->GetDevice()->GetName(), "bound");
  // The restored device must point to this very object; a second driver built from the same data
  // would fail here.
  EXPECT_EQ(back->GetDevice()->GetDriver(), back);
  // Deleting both is right because the driver holds its device as a plain link and doesn't free
  // it.
  delete back->GetDevice();
  delete back;
}

TEST(ScsiDriverPath, CsmiRouteRefusesAControllerNeitherSasNorSata) {
  // The first two rows differ from an SSP case in one flag each, the controller's or the disk's,
  // and both fall back to Direct. The row with SAS and SATA both set fixes the order: SAS wins.
  const struct {
    bool csmi, disk, sas, sata;
    CsmiRoute route;
  } cases[] = {{false, true, true, false, CsmiRoute::Direct},  {true, false, true, false, CsmiRoute::Direct},
               {true, true, true, false, CsmiRoute::Ssp},      {true, true, true, true, CsmiRoute::Ssp},
               {true, true, false, true, CsmiRoute::Stp},      {true, true, false, false, CsmiRoute::Refused}};
  for (const auto& c : cases) EXPECT_EQ(csmiRoute(c.csmi, c.disk, c.sas, c.sata), c.route);
  // Each callable adds its name and returns its own status (0, 2 or 8), so both the call made and
  // the value passed through can be told apart.
  std::string sent;
  auto ssp = [&] { sent += "ssp"; return std::uint8_t(0); };
  auto stp = [&] { sent += "stp"; return std::uint8_t(2); };
  auto direct = [&] { sent += "direct"; return std::uint8_t(8); };
  EXPECT_EQ(sendByRoute(CsmiRoute::Ssp, "\\\\.\\SCSI1:", ssp, stp, direct), 0);
  EXPECT_EQ(sendByRoute(CsmiRoute::Stp, "\\\\.\\SCSI1:", ssp, stp, direct), 2);
  EXPECT_EQ(sendByRoute(CsmiRoute::Direct, "\\\\.\\SCSI1:", ssp, stp, direct), 8);
  EXPECT_EQ(sent, "sspstpdirect");
  try {
    sendByRoute(CsmiRoute::Refused, "\\\\.\\SCSI1:", ssp, stp, direct);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Driver reported problem");
    // rfind with position 0 can match only at the start, so this requires the text to begin with
    // the path and a blank.
    EXPECT_EQ(e.text.rfind("\\\\.\\SCSI1: ", 0), 0u);
  }
  // Unchanged after the refusal, so no callable ran.
  EXPECT_EQ(sent, "sspstpdirect");
}

// The request block the driver sends, for each buffer length and direction.
TEST(ScsiDriverPath, RequestFieldsOfTheDirectPassThrough) {
  storageiotest::Installed installed;
  Bytes lastRequest;
  testsupport::RecordingDevice device("\\\\.\\SCSI9:", [&](std::uint32_t code, const Bytes& in, std::uint8_t* out,
                                                           std::uint32_t) {
    EXPECT_EQ(code, storage::ioctlScsiPassThroughDirect);
    lastRequest = in;
    // The handler finds the buffer as a driver would, with the length at offset 12 and the 64-bit
    // address at 24. It fills the whole rounded length, so padding copied back by mistake would
    // show up in the caller's buffer.
    std::uint32_t length = platform::readLe32(&in[12]);
    std::uint64_t pointer = platform::readLe32(&in[24]) | std::uint64_t(platform::readLe32(&in[28])) << 32;
    if (length) std::memset(reinterpret_cast<void*>(pointer), 0x77, length);
    return 0 * out[0];
  });
  // Lengths 1, 513 and 36 go through a padded copy, 512 is used in place and 0 carries no data. Of
  // the directions 0, 1, 2 and 7, only 1 sets the data-in byte.
  const struct {
    std::uint32_t bufferLength;
    int direction;
    std::uint32_t transfer;
    std::uint8_t dataIn;
  } cases[] = {{1, 1, 512, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, {512, 2, 512, 0}, {513, 1, 1024, 1}, {36, 7, 512, 0}};
  for (const auto& c : cases) {
    // One byte more than the command is told about; it must still be 0x11 at the end.
    Bytes buffer(c.bufferLength + 1, 0x11);
    std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0};
    std::uint8_t sense[directSenseSize];
    EXPECT_EQ(sendScsiPassThroughDirect("\\\\.\\SCSI9:", {1, 4, 2}, cdb, 10, buffer.data(), c.bufferLength,
                                        c.direction, sense),
              0);
    ASSERT_EQ(lastRequest.size(), directRequestSize);
    // The block's own length, 56, leaves out the filler and sense area that make up the 96 bytes.
    // Bytes 3 to 7 are path id, target id, LUN, CDB length and sense length.
    EXPECT_EQ(platform::readLe16(&lastRequest[0]), 56);
    EXPECT_EQ((Bytes{lastRequest[3], lastRequest[4], lastRequest[5], lastRequest[6], lastRequest[7]}),
              (Bytes{1, 4, 2, 10, 24}));
    EXPECT_EQ(lastRequest[8], c.dataIn) << c.bufferLength << "/" << c.direction;
    EXPECT_EQ(platform::readLe32(&lastRequest[12]), c.transfer) << c.bufferLength;
    EXPECT_EQ(platform::readLe32(&lastRequest[16]), 30u);
    // Offset of the sense area, followed by the ten CDB bytes that start at 36.
    EXPECT_EQ(platform::readLe32(&lastRequest[32]), 60u);
    EXPECT_EQ(Bytes(lastRequest.begin() + 36, lastRequest.begin() + 46), Bytes(cdb, cdb + 10));
    // Exactly bufferLength bytes come back.
    EXPECT_EQ(buffer, [&] {
      Bytes expected(c.bufferLength, 0x77);
      expected.push_back(0x11);
      return expected;
    }());
  }
}

// The path's open is kept between commands, but an endpoint put in its place is the one the next
// command reaches.
TEST(ScsiDriverPath, ACommandReachesTheEndpointNowRegisteredForThePath) {
  storageiotest::Installed installed;
  // Each pass registers a new endpoint under the same path once the last one is gone. Its fill
  // value shows which endpoint answered.
  for (std::uint8_t fill : {0x77, 0x33}) {
    testsupport::RecordingDevice device("\\\\.\\SCSI9:", [&](std::uint32_t, const Bytes& in, std::uint8_t* out,
                                                                std::uint32_t) {
      std::uint64_t pointer = platform::readLe32(&in[24]) | std::uint64_t(platform::readLe32(&in[28])) << 32;
      std::memset(reinterpret_cast<void*>(pointer), fill, platform::readLe32(&in[12]));
      return 0 * out[0];
    });
    // The second command finds the path already used, so it covers the kept open as well as the
    // first one.
    for (int command = 0; command < 2; ++command) {
      Bytes buffer(512, 0);
      std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0};
      std::uint8_t sense[directSenseSize];
      ASSERT_EQ(sendScsiPassThroughDirect("\\\\.\\SCSI9:", {1, 4, 2}, cdb, 10, buffer.data(), 512, 1, sense), 0);
      EXPECT_EQ(buffer, Bytes(512, fill));
    }
  }
}

TEST(ScsiDriverPath, CheckConditionReturnsTheStatusAndTheSenseArea) {
  storageiotest::IoFixture fixture;
  std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
  std::uint8_t sense[directSenseSize];
  // Ejecting first leaves the drive without a medium, which is what makes the all-zero CDB, TEST
  // UNIT READY, fail with CHECK CONDITION.
  ASSERT_EQ(storageio::ejectMedium(storageiotest::cdromPath), true);
  EXPECT_EQ(sendScsiPassThroughDirect(storageiotest::cdromPath, {}, cdb, 6, nullptr, 0, 0, sense), 2);
  EXPECT_EQ(sense[0], 0x70);
  // Sense key 2 is NOT READY, and 3A with qualifier 2 is medium not present, tray open.
  EXPECT_EQ((Bytes{sense[2], sense[12], sense[13]}), (Bytes{2, 0x3A, 2}));
  // The request asked for 24 sense bytes: the rest of the area stays zero.
  EXPECT_EQ(Bytes(sense + 24, sense + 36), Bytes(12, 0));
  try {
    sendScsiPassThroughDirect(storageiotest::missingPath, {}, cdb, 6, nullptr, 0, 0, sense);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Driver reported problem");
    EXPECT_EQ(e.text, std::string(storageiotest::missingPath) + " The system cannot find the file specified.");
    EXPECT_EQ(e.seed, "");
  }
  // One byte more than the block's CDB field holds. The builder copies 16 bytes but writes 17 as
  // the length, and the refusal of that length comes back as the error text.
  std::uint8_t bad[17] = {};
  try {
    sendScsiPassThroughDirect(storageiotest::cdromPath, {}, bad, 17, nullptr, 0, 0, sense);
    FAIL();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Driver reported problem");
    EXPECT_EQ(e.text, std::string(storageiotest::cdromPath) + " The parameter is incorrect.");
  }
}

TEST(ScsiDriverPath, EjectAndTheDevicePathProperty) {
  storageiotest::IoFixture fixture;
  EXPECT_TRUE(ejectMedium(storageiotest::cdromPath));
  // Eject reports failure by its return value; an exception here would fail the test.
  EXPECT_FALSE(ejectMedium(storageiotest::missingPath));
  EXPECT_FALSE(ejectMedium(storageiotest::diskPath));
  XmlObject device("<device/>");
  addDevicePathProperty(device, "\\\\.\\CDROM0");
  EXPECT_NE(device.toString().find("\\\\.\\CDROM0"), std::string::npos) << device.toString();
  EXPECT_NE(device.toString().find("DevicePath"), std::string::npos);
  platform::setEnvironmentVariable("EMBERLIN", "1");
  XmlObject quiet("<device/>");
  addDevicePathProperty(quiet, "\\\\.\\CDROM0");
  // Removed before the check, so the variable doesn't hide the property from tests that run later
  // in this process.
  platform::unsetEnvironmentVariable("EMBERLIN");
  EXPECT_EQ(quiet.toString().find("DevicePath"), std::string::npos);
}

}  // namespace
