/*
 * Exercises CsmiSasInterface directly, then the SSP, STP and ATA paths of ScsiDriver, mostly on
 * the simulated controller of CsmiFixture. Several tests change the fixture's tree and install it
 * again so that the port answers differently, then check the returned status together with the
 * caller's buffer, which holds a filler byte where untouched bytes matter. PassThrough adds a SAS
 * and a SATA device with their phys. Checks with sg3-utils and hdparm stand last in their tests,
 * because a missing tool skips whatever follows.
 */
#include "tc/storage/passthrough/csmi/csmisasinterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "dmidecode.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/scsi/scsidevice.h"
#include "vm/hardware/unprobeddevices.h"

namespace {

using csmitest::AnsweringPort;
using csmitest::Bytes;
using csmitest::CsmiFixture;
using csmitest::recordedPath;

// The PCI summary's slot of a function; 0 where the summary cannot be had.
std::uint32_t summarySlot(int bus, int device, int function) {
  // Masked to a byte, and 0 on a throw, just as GetCntlrConfig does it, so the expected slot holds
  // whatever summary the machine has.
  try {
    return getPciSlotNumber(bus, device, function) & 0xFF;
  } catch (...) {
    return 0;
  }
}

TEST(CsmiSasInterface, CopiesOnSuccessOnly) {
  CsmiFixture f;
  ScsiDriver driver(csmitest::portPath);
  CsmiSasInterface csmiSas;
  // The filler shows where copying stopped: the driver information is 174 bytes, so byte 173 is
  // written and byte 174 is not.
  Bytes info(300, 0xEE);
  EXPECT_EQ(csmiSas.GetDriverInfo(driver, info.data(), 300), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.data())), "ostsas");
  EXPECT_EQ(info[173], 0);
  EXPECT_EQ(info[174], 0xEE);
  Bytes small(16, 0xEE);
  // The length passed, 10, and not the 16 bytes of the vector, bounds the copy: byte 9 is written
  // and byte 10 keeps the filler.
  EXPECT_EQ(csmiSas.GetDriverInfo(driver, small.data(), 10), 0u);
  EXPECT_EQ(small[9], 0);
  EXPECT_EQ(small[10], 0xEE);
  // The slot the controller does not know comes from the PCI summary; a known one stays.
  Bytes config(csmi::cntlrConfigSize, 0xEE);
  EXPECT_EQ(csmiSas.GetCntlrConfig(driver, config.data(), csmi::cntlrConfigSize), 0u);
  // Offset 16 is the slot number, and 7:0.0 is the PCI function the fixture gives its controller.
  EXPECT_EQ(platform::readLe16(&config[16]), summarySlot(7, 0, 0));
  EXPECT_EQ(config[18], 5);
  // 0x1FF does not fit in a byte, so reading it back whole shows that the 8-bit mask applies only
  // to a slot taken from the summary.
  f.csmi().slot = 0x1FF;
  f.install();
  EXPECT_EQ(csmiSas.GetCntlrConfig(driver, config.data(), csmi::cntlrConfigSize), 0u);
  EXPECT_EQ(platform::readLe16(&config[16]), 0x1FF);
  // RAID configuration: the index from the caller's first four bytes, the drives after the head.
  Bytes raid(csmi::raidConfigHeadSize + 2 * csmi::raidDriveSize, 0);
  EXPECT_EQ(csmiSas.GetRaidConfig(driver, raid.data(), static_cast<std::uint32_t>(raid.size())), 0u);
  EXPECT_EQ(raid[15], 2);
  // Record n starts at 36 + n * 136 and has its address at 88. The SATA disk's address is zero,
  // the case that pairRaidDrivesWithPhys settles by phy order.
  EXPECT_EQ(storage::readBe64(&raid[36 + 88]), csmitest::sasDiskAddress);
  EXPECT_EQ(storage::readBe64(&raid[36 + 136 + 88]), 0u);
  Bytes index(100, 0);
  // The fixture has one RAID set, so index 1 is out of range. The refusal copies nothing back, and
  // the caller's index is still there.
  platform::writeLe32(index.data(), 1);
  EXPECT_EQ(csmiSas.GetRaidConfig(driver, index.data(), 100), csmi::statusInvalidParameter);
  EXPECT_EQ(index[0], 1);
  // A miniport answering 2 copies nothing.
  f.csmi().returnCodes[20] = 2;
  f.install();
  Bytes phys(csmi::phyInfoSize, 0xEE);
  EXPECT_EQ(csmiSas.GetPhyInfo(driver, phys.data(), csmi::phyInfoSize), 2u);
  EXPECT_EQ(phys, Bytes(csmi::phyInfoSize, 0xEE));
  // The refusal was set for one request code only; this probe sends another and still succeeds.
  EXPECT_TRUE(csmiSas.IsDeviceCSMISASCompliant(driver));
  // A port without the interface.
  f.tree->csmi.erase(1);
  f.install();
  EXPECT_FALSE(csmiSas.IsDeviceCSMISASCompliant(driver));
  // With no miniport to answer, the ReturnCode is the preset 1 and not a thrown error.
  EXPECT_EQ(csmiSas.GetDriverInfo(driver, info.data(), 300), 1u);
}

TEST(CsmiSasInterface, RaidConfigRequestSizes) {
  AnsweringPort port;
  ScsiDriver driver(recordedPath);
  CsmiSasInterface csmiSas;
  // One length on each side of the 172-byte minimum: 100 goes out as 200 bytes and 1000 as 1028.
  // In both, the index 3 must stand right after the 28-byte header, which the recorded request
  // shows.
  for (std::uint32_t length : {100u, 1000u}) {
    Bytes config(length, 0);
    platform::writeLe32(config.data(), 3);
    EXPECT_EQ(csmiSas.GetRaidConfig(driver, config.data(), length), 0u);
    Bytes sent = port.device.requests().back().in;
    EXPECT_EQ(sent.size(), length < 172 ? 200u : length + 28);
    EXPECT_EQ(testsupport::fieldAt(sent, 28, 4), 3u);
  }
}

// A SAS drive and a SATA drive behind the controller, each with its driver on the port and its phy.
struct PassThrough : CsmiFixture {
  // Declared before the two devices, which take its address, so that it is built before them and
  // destroyed after them.
  ScsiDriver port{csmitest::portPath};
  ScsiDevice sas{"sasDisk", &port, nullptr, 0, 0, 0, nullptr, true};
  ScsiDevice sata{"sataDisk", &port, nullptr, 0, 1, 0, nullptr, true};
  PassThrough() {
    // The phy entity supplies the address a pass-through request is sent to. The fixture gives the
    // SATA disk no address of its own; it is reached at hbaAddress + 4, which belongs to phy 3.
    sas.SetPhyEntity(csmitest::phyEntity(csmitest::sasDiskAddress).data());
    sata.SetPhyEntity(csmitest::phyEntity(csmitest::hbaAddress + 4, 3).data());
    sata.SetPhyEntityValid(true);
  }
  std::string file(const Bytes& bytes, const char* name) {
    std::string path = write.file(name);
    dmidecode::writeBytes(path, bytes);
    return path;
  }
};

// An INQUIRY allowing up to 255 bytes. The simulated drives answer 36, so a larger buffer shows
// how much was copied.
const Bytes inquiryCdb = {0x12, 0, 0, 0, 255, 0};

TEST(CsmiPassThrough, SspInquiryIsTheTargetsOwnAndPassesTheDecoder) {
  PassThrough p;
  Bytes viaSsp(512, 0xEE);
  ASSERT_EQ(p.port.SendSsp(p.sas, inquiryCdb.data(), 6, viaSsp.data(), 512, 1), 0);
  // The reply told 36 bytes: the rest of the caller's buffer is untouched.
  EXPECT_EQ(Bytes(viaSsp.begin(), viaSsp.begin() + 36), p.tree->targets[0].inquiry);
  EXPECT_EQ(viaSsp[36], 0xEE);
  // SendToScsi asks the same drive without an SSP request, so equal bytes show that the CSMI route
  // neither shifts nor alters the data.
  Bytes direct(36, 0);
  ASSERT_EQ(p.port.SendToScsi(p.sas, inquiryCdb.data(), 6, direct.data(), 36, 1), 0);
  EXPECT_EQ(Bytes(viaSsp.begin(), viaSsp.begin() + 36), direct);
  // The same through SAT for the SATA drive, at the paired phy's address.
  Bytes sat(36, 0);
  ASSERT_EQ(p.port.SendSsp(p.sata, inquiryCdb.data(), 6, sat.data(), 36, 1), 0);
  EXPECT_EQ(sat, p.tree->targets[1].inquiry);
  if (!dmidecode::installed("sg_inq")) GTEST_SKIP() << "sg3-utils is needed";
  std::string text = dmidecode::runTool({"sg_inq", "--inhex=" + p.file(direct, "inq"), "--raw"});
  EXPECT_NE(text.find("Vendor identification: KORVANE"), std::string::npos) << text;
  EXPECT_NE(text.find("Product identification: KV0600SAS12"), std::string::npos) << text;
}

TEST(CsmiPassThrough, SspSenseReachesTheDevice) {
  PassThrough p;
  // Reads one block at LBA 100, where the fixture placed its fault with sense key 3 and ASC 0x11.
  // Those two values must come back through the SSP reply.
  const Bytes read10 = {0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0};
  Bytes block(512, 0xEE);
  EXPECT_EQ(p.port.SendSsp(p.sas, read10.data(), 10, block.data(), 512, 1), storage::statusCheckCondition);
  EXPECT_EQ(block, Bytes(512, 0xEE));
  EXPECT_EQ(p.sas.GetSenseKey(), 3);
  EXPECT_EQ(p.sas.GetAsc(), 0x11);
  if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils is needed";
  // 18 bytes is the usual length of fixed-format sense data, which the tool turns into text.
  Bytes sense(p.sas.GetSenseData(), p.sas.GetSenseData() + 18);
  std::string out = dmidecode::runTool({"sg_decode_sense", "--binary=" + p.file(sense, "sense")});
  EXPECT_NE(out.find("Medium Error"), std::string::npos) << out;
  EXPECT_NE(out.find("Unrecovered read error"), std::string::npos) << out;
}

TEST(CsmiPassThrough, SspCopiesWhatTheReplyToldWithinTheBuffer) {
  PassThrough p;
  // A reply claiming more than was asked copies the caller's length only.
  p.csmi().overclaim = true;
  p.install();
  // The call is told 40 bytes; the last 16 are guards in the same allocation, so a copy running
  // too far shows up as changed 0xAB bytes.
  Bytes guarded(40 + 16, 0xAB);
  ASSERT_EQ(p.port.SendSsp(p.sas, inquiryCdb.data(), 6, guarded.data(), 40, 1), 0);
  EXPECT_EQ(Bytes(guarded.begin(), guarded.begin() + 36), p.tree->targets[0].inquiry);
  EXPECT_EQ(Bytes(guarded.begin() + 40, guarded.end()), Bytes(16, 0xAB));
}

TEST(CsmiPassThrough, AFailedRequestIsNoGoodStatus) {
  PassThrough p;
  const struct {
    const char* what;
    std::function<void(PassThrough&)> prepare;
  } cases[] = {
      {"no drive at the address", [](PassThrough& q) { q.sas.SetPhyEntity(csmitest::phyEntity(0x5000C50000000999ull).data()); }},
      {"ReturnCode 3", [](PassThrough& q) { q.csmi().returnCodes[24] = 3; }},
      {"the control fails", [](PassThrough& q) { q.csmi().controlError = 31; }},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps one case's address or return code out of the next. Installing
    // after prepare makes the port answer from the changed tree.
    PassThrough q;
    c.prepare(q);
    q.install();
    Bytes buffer(64, 0xEE);
    // Failures at three depths, a missing target, a refusing miniport and a failing control call,
    // all give 255 and leave the buffer alone.
    EXPECT_EQ(q.port.SendSsp(q.sas, inquiryCdb.data(), 6, buffer.data(), 64, 1), 255) << c.what;
    EXPECT_EQ(buffer, Bytes(64, 0xEE)) << c.what;
  }
}

TEST(CsmiPassThrough, RaidMembersAreReachedByRecordOrPairedPhy) {
  PassThrough p;
  Bytes record(csmi::raidDriveSize, 0);
  storage::writeBe(&record[88], csmitest::sasDiskAddress, 8);
  // A SAS member: the record's address, whatever its phy entity says.
  p.sas.SetPhyEntity(Bytes(64, 0).data());
  // The phy entity was just zeroed, so a successful INQUIRY can have its address only from the
  // record.
  p.sas.SetRaidMember(true);
  p.sas.SetRaidDriveRecord(record.data());
  Bytes data(36, 0);
  EXPECT_EQ(p.port.SendSsp(p.sas, inquiryCdb.data(), 6, data.data(), 36, 1), 0);
  EXPECT_EQ(data, p.tree->targets[0].inquiry);
  // A SATA member's record has a zero address: STP goes to its paired phy's.
  p.sata.SetRaidMember(true);
  p.sata.SetRaidDriveRecord(Bytes(csmi::raidDriveSize, 0).data());
  const Bytes identifyFis = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  Bytes identify(512, 0);
  // 0x50 is the ATA status of a ready drive with the error bit clear.
  EXPECT_EQ(p.port.SendStp(p.sata, identifyFis.data(), 20, identify.data(), 512, 1), 0x50);
  EXPECT_EQ(identify, p.tree->targets[1].ata->identify);
  // Without a paired phy there is no address: nothing is sent.
  p.sata.SetPhyEntityValid(false);
  EXPECT_EQ(p.port.SendStp(p.sata, identifyFis.data(), 20, identify.data(), 512, 1), 255);
}

TEST(CsmiPassThrough, StpIdentifyPassesHdparmAndAnErrorCopiesNothing) {
  PassThrough p;
  const Bytes identifyFis = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  Bytes identify(512, 0);
  ASSERT_EQ(p.port.SendStpForDisk(p.sata, identifyFis.data(), 20, identify.data(), 512, 1), 0x50);
  EXPECT_EQ(identify, p.tree->targets[1].ata->identify);
  // The command, status FIS and SCR stay on the device.
  EXPECT_EQ(p.sata.GetCommandFIS()[2], 0xEC);
  // 0x34 marks a device-to-host register FIS, whose byte 2 is the status the call returned.
  EXPECT_EQ(p.sata.GetStatusFIS()[0], 0x34);
  EXPECT_EQ(p.sata.GetStatusFIS()[2], 0x50);
  EXPECT_EQ(platform::readLe32(p.sata.GetSCRData()), 0x123u);
  // A command the drive aborts: the error bit, no data.
  Bytes unknown = identifyFis;
  // Byte 2 of the FIS is the command. The expected 0x51 is 0x50 with the error bit 0x01 set.
  unknown[2] = 0xEF;
  Bytes untouched(512, 0xEE);
  EXPECT_EQ(p.port.SendStp(p.sata, unknown.data(), 20, untouched.data(), 512, 1), 0x51);
  EXPECT_EQ(untouched, Bytes(512, 0xEE));
  // STP to the SAS drive finds no SATA device.
  EXPECT_EQ(p.port.SendStp(p.sas, identifyFis.data(), 20, untouched.data(), 512, 1), 255);
  if (!dmidecode::installed("hdparm")) GTEST_SKIP() << "hdparm is needed";
  std::string path = p.write.file("identify.txt");
  // hdparm takes the identify data as text on standard input, hence the file and the shell
  // redirection. Its checksum line covers the block as a whole, beyond the fields compared by
  // name.
  std::ofstream(path) << atadrive::hdparmText(identify);
  std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + path + "'"});
  EXPECT_NE(out.find("Model Number:       OSTREL SATA500"), std::string::npos) << out;
  EXPECT_NE(out.find("Serial Number:      WD-0001"), std::string::npos) << out;
  EXPECT_NE(out.find("Checksum: correct"), std::string::npos) << out;
}

// A driver with a controller sends its CSMI requests to the controller's path; the pass-through takes a
// controller's driver, while a plain device adapter's driver is not the channel.
TEST(CsmiPassThrough, RequestsFollowTheControllerTheDriverOrDeviceHas) {
  PassThrough p;
  const char* unreached = "\\\\.\\SCSI7:";
  // This controller shares the working port's driver, while the next one has no driver and
  // therefore no path to offer.
  ScsiController controller("controller", &p.port, nullptr, 0, 7, 0, nullptr);
  ScsiController driverless("driverless", nullptr, nullptr, 0, 7, 0, nullptr);
  EXPECT_EQ(controller.GetCsmiPath(), csmitest::portPath);
  const struct Case {
    const char* what;
    ScsiController* set;
    const char* error;  // the thrown text, or null when the request reaches the controller
  } routes[] = {
      {"no controller", nullptr, "\\\\.\\SCSI7: : Cannot open driver"},
      {"the controller's path", &controller, nullptr},
      {"a controller that reaches nothing", &driverless, " : Cannot open driver"},
  };
  for (const auto& c : routes) {
    SCOPED_TRACE(c.what);
    // Nothing answers at this driver's own path, so a request succeeds only by way of the
    // controller's path. The error text tells which path was tried: the driver's own without a
    // controller, an empty one with the driverless controller.
    ScsiDriver driver(unreached);
    driver.SetController(c.set);
    std::uint8_t info[csmi::headerSize + sizeof(csmi::DriverInfo)] = {};
    std::string thrown;
    try {
      EXPECT_TRUE(driver.SendCsmi(1, info, sizeof info));
    } catch (const ZunError& e) {
      thrown = e.text;
    }
    EXPECT_EQ(thrown, c.error ? c.error : "");
  }
  const Bytes identifyFis = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ScsiDriver own(unreached);
  // Holds the same working driver as the controller above, so its 255 shows that being a
  // controller, and not merely having a driver, makes an adapter the channel.
  ScsiDevice plainAdapter("adapter", &p.port, nullptr, 0, 7, 0, nullptr, false);
  const struct {
    const char* what;
    ScsiDevice* adapter;
    std::uint8_t status;
  } channels[] = {
      {"a controller with a driver", &controller, 0x50},
      {"a controller without one: the device's own", &driverless, 255},
      {"a plain device adapter: the device's own", &plainAdapter, 255},
  };
  for (const auto& c : channels) {
    ScsiDevice sata("sataDisk", &own, c.adapter, 0, 1, 0, nullptr, false);
    sata.SetPhyEntity(p.sata.GetPhyEntity());
    Bytes identify(512, 0);
    EXPECT_EQ(own.SendAtaCommand(sata, identifyFis.data(), 8, identify.data(), 512, 1), c.status) << c.what;
    // The data must match exactly when the status is 0x50, so a failed channel that still filled
    // the buffer would be caught.
    EXPECT_EQ(identify == p.tree->targets[1].ata->identify, c.status == 0x50) << c.what;
  }
}

}  // namespace
