/*
 * Checks a drive behind an array controller from the outside: the texts it cuts from an identify
 * reply, where its temperature and link rate come from, when it counts as ready and what survives
 * a stream. Some cases hand the drive a handmade reply; the others put a LaciDevice on a LaciPort
 * whose callbacks, one for controller commands and one for SCSI pass-through, play the hardware.
 * Those callbacks are set before the controller is made.
 */
#include "tc/storage/arrays/raiddisk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/raidarray.h"

namespace {

using lacitest::Bytes;
using lacitest::Command;
using lacitest::LaciPort;
using namespace arraychannel;

// Zeroed reply with bus 1 and target 3. A text longer than its field is cut at 40, 40 or 8 bytes
// and a shorter one is followed by NULs, so a 40-character serial has no terminator while "HPD4 X"
// leaves two NULs.
Bytes replyWith(const std::string& model, const std::string& serial, const std::string& firmware) {
  Bytes reply(laci::physicalDriveSize, 0);
  reply[laci::physicalBus] = 1;
  reply[laci::physicalTarget] = 3;
  std::memcpy(&reply[laci::physicalModel], model.data(), std::min<std::size_t>(model.size(), 40));
  std::memcpy(&reply[laci::physicalSerialNumber], serial.data(), std::min<std::size_t>(serial.size(), 40));
  std::memcpy(&reply[laci::physicalFirmware], firmware.data(), std::min<std::size_t>(firmware.size(), 8));
  return reply;
}

// The model loses its outer blanks and has inner runs squeezed to one. The revision stops at its
// first blank, so "HPD4 X" gives "HPD4", yet a field of eight blanks comes back unchanged.
TEST(RaidDiskReply, ModelSerialAndRevisionStayInTheirFields) {
  struct Case {
    std::string model, serial, firmware;
    const char* wantModel;
    const char* wantSerial;
    const char* wantRevision;
  } cases[] = {
      {"  VENDOR   DISK  600 ", "  SN123  ", "HPD4 X", "VENDOR DISK 600", "SN123", "HPD4"},
      // A full serial field without NUL never takes the firmware's characters.
      {std::string(40, ' '), "   " + std::string(37, 'S'), "        ", "", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS",
       "        "},
  };
  for (const Case& c : cases) {
    Bytes reply = replyWith(c.model, c.serial, c.firmware);
    RaidDisk disk("d", nullptr, reply.data(), false);
    EXPECT_EQ(disk.GetBusID(), 1);
    EXPECT_EQ(disk.GetDevID(), 3);
    EXPECT_EQ(disk.GetModel(), c.wantModel);
    EXPECT_EQ(disk.GetSerialNumber(), c.wantSerial);
    EXPECT_EQ(disk.GetRevision(), c.wantRevision);
  }
  Bytes reply(laci::physicalDriveSize, 0);
  // Types 3 and 0 both answer 0, the SCSI code for a direct-access disk; type 4 answers 255.
  for (auto [type, want] : {std::pair<std::uint8_t, std::uint8_t>{3, 0}, {4, 255}, {0, 0}}) {
    reply[laci::physicalDeviceType] = type;
    RaidDisk disk("d", nullptr, reply.data(), false);
    EXPECT_EQ(disk.GetDeviceType(), want) << int(type);
    EXPECT_FALSE(disk.IsRemovable());
  }
}

// The drive's informational-exceptions page and the controller's temperature byte.
TEST(RaidDiskTemperature, ThePageWhenItIsLongEnoughElseTheController) {
  struct Case {
    std::uint8_t lengthLow, lengthHigh, pageTemperature, controllerTemperature;
    std::int32_t want;
  } cases[] = {
      {0x00, 0x0C, 40, 30, 40},  // 3072 as this family reads it
      {0x0C, 0x00, 40, 30, 30},  // 12: too short
      {0x00, 0x00, 40, 30, 30},
      {0x00, 0x0C, 0, 255, 0},
      {0x00, 0x0C, 255, 0, 0},
  };
  for (const Case& c : cases) {
    LaciPort port;
    port.passThrough = [&](std::uint8_t* r, std::uint32_t) {
      r[laciScsiCompletion] = 0;
      if (r[laciScsiCdb] != 0x4D) return;
      // The command is LOG SENSE (4Dh); 6Fh is page 2Fh with page control 01b in the top two bits
      // (40h + 2Fh), which asks for the current cumulative values.
      EXPECT_EQ(r[laciScsiCdb + 2], 0x6F);
      // With the low byte first, 00 0C makes 0C00h = 3072 and passes the minimum of 16, while 0C
      // 00 makes 12 and sends the drive to the controller's value.
      r[laciScsiData + 2] = c.lengthLow;
      r[laciScsiData + 3] = c.lengthHigh;
      r[laciScsiData + 10] = c.pageTemperature;
    };
    port.command = [&](const Command& cmd, std::uint8_t* data) -> std::uint8_t {
      if (cmd.code == laci::identifyPhysicalDrive) data[laci::physicalTemperature] = c.controllerTemperature;
      return 0;
    };
    LaciDevice controller(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
    controller.IdControllerData()[laci::drivesPerScsiBus] = 7;
    RaidDisk disk("d", &controller, 0, 2, 0, nullptr, false);
    EXPECT_EQ(disk.GetTemperature(), c.want) << int(c.lengthLow) << " " << int(c.lengthHigh);
  }
}

// The rate discovery gave from the controller's phys, else phy 0's of the identify reply.
TEST(RaidDiskLinkRate, TheDiscoveredRateElseTheIdentifyReplys) {
  const struct {
    std::uint8_t status, replyRate;
    std::int32_t discovered, want;
  } cases[] = {{0, 9, 0, 9}, {0, 9, 10, 10}, {0, 0, 0, 0}, {3, 9, 0, 0}, {3, 9, 8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.status) << " " << int(c.replyRate) << " " << c.discovered);
    LaciPort port;
    port.command = [&](const Command& cmd, std::uint8_t* data) -> std::uint8_t {
      // The rate is put in the buffer even when the status is 3, so the 0 wanted by the fourth row
      // shows that a failed command's data is not used.
      if (cmd.code == laci::identifyPhysicalDrive) data[laci::physicalLinkRate] = c.replyRate;
      return c.status;
    };
    LaciDevice controller(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
    controller.IdControllerData()[laci::drivesPerScsiBus] = 7;
    RaidDisk disk("d", &controller, 0, 2, 0, nullptr, false);
    if (c.discovered) disk.SetLinkRate(c.discovered);
    EXPECT_EQ(disk.GetLinkRate(), c.want);
  }
}

TEST(RaidDiskReady, NotReadyWhileAVolumeOfItsArrayIsNot) {
  LaciPort port;
  // The callback reads this at each command, so flipping it later changes the volume's answer
  // without rebuilding the objects.
  bool volumeReady = true;
  // Position (0, 0) is the volume's TEST UNIT READY; the drive is at (0, 1).
  port.passThrough = [&](std::uint8_t* r, std::uint32_t) {
    const bool volume = r[laciScsiTarget] == 0;
    r[laciScsiCompletion] = volume && !volumeReady ? 1 : 0;
    // SCSI status 2 is CHECK CONDITION; the drive at target 1 gets 0.
    r[laciScsiStatus] = volume && !volumeReady ? 2 : 0;
  };
  LaciDevice controller(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  LogicalVolume volume("v", &controller, 0, nullptr, false);
  RaidDisk disk("d", &controller, 0, 1, 0, nullptr, false);
  EXPECT_TRUE(disk.IsUnitReady());
  RaidArray array(&controller, "A", nullptr, 0);
  array.AddLogicalVolume(&volume);
  disk.SetArray(&array);
  EXPECT_TRUE(disk.IsUnitReady());
  volumeReady = false;
  // The drive's own commands still succeed here, so the refusal comes from the volume in its
  // array.
  EXPECT_FALSE(disk.IsUnitReady());
}

TEST(RaidDiskStream, ARestoredDriveKeepsItsReplyAndHasNoMnpData) {
  LaciPort port;
  port.command = [](const Command& c, std::uint8_t* data) -> std::uint8_t {
    // Twenty characters and then eight with no NUL between them: the first two texts are split by
    // field width, not by a terminator.
    if (c.code == laci::senseMonitorPerformance) std::memcpy(data, "TWENTY CHARACTERS...EIGHT...", 28);
    return 0;
  };
  LaciDevice controller(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  Bytes reply = replyWith("MODEL", "SERIAL", "FW");
  RaidDisk disk("d", &controller, reply.data(), false);
  disk.ReadMnpData();
  EXPECT_TRUE(disk.IsMnpValid());
  EXPECT_EQ(disk.GetMnpText(0), "TWENTY CHARACTERS...");
  EXPECT_EQ(disk.GetMnpText(1), "EIGHT...");
  disk.SetDiagnosisOwned(true);
  optstream out;
  out.writeObject(disk);
  iptstream in(out.buffer(), iptstream::memory);
  RaidDisk restored;
  in.readObject(restored);
  EXPECT_TRUE(restored.IsPhysConfigValid());
  EXPECT_TRUE(restored.IsDiagnosisOwned());
  // The texts travel in the stream but the validity of the MnP bytes does not, so a restored drive
  // shows its texts and must read the data again for its counters.
  EXPECT_FALSE(restored.IsMnpValid());
  EXPECT_EQ(restored.GetModel(), "MODEL");
  EXPECT_EQ(restored.GetMnpText(1), "EIGHT...");
  EXPECT_EQ(restored.GetDeviceClass(), "scsiDisk");
  // The stream made the controller the restored drive names; in a component the device set owns it.
  delete restored.GetAdapter();
}

}  // namespace
