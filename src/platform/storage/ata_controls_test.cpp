#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "atadrive.h"
#include "dmidecode.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_layout.h"
#include "scsipassthrough.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace storage;

const char* const drives =
    "<ataDrives>"
    "<identify blob='disk' model='OSTREL SATA 1TB 7200' serial='OS1T01' firmware='OS04' sectors='1953525168'"
    " udma='0x7f' udmaMode='6'/>"
    "<identify blob='dvd' model='OSTREL DVD-ROM DV-28S' serial='D0001' firmware='1.B0' packet='yes'"
    " udma='0x1f' udmaMode='2'/>"
    "<smart data='smart' thresholds='thresholds' short='2' extended='120'>"
    "<attribute id='5' flags='0x0033' value='100' worst='100' raw='0' threshold='36'/>"
    "</smart></ataDrives>";

// The fixture's disk and DVD-ROM with ATA drives.
struct AtaFixture : storagetest::StorageFixture {
  std::map<std::string, Bytes> blobs = atadrive::buildFromXml(drives);
  std::shared_ptr<platform::StorageAta> disk = ata("disk");
  std::shared_ptr<platform::StorageAta> dvd = ata("dvd");

  AtaFixture() {
    tree->targets[0].ata = disk;
    tree->targets[1].ata = dvd;
    install();
  }
  std::shared_ptr<platform::StorageAta> ata(const std::string& identify) {
    auto a = std::make_shared<platform::StorageAta>();
    a->identify = blobs.at(identify);
    a->smartData = blobs.at("smart");
    a->thresholds = blobs.at("thresholds");
    return a;
  }
};

struct Answer {
  int error = 0;
  Bytes out;
  std::uint32_t returned = 0;
};

Answer control(const std::string& path, std::uint32_t code, const Bytes& in, std::size_t outSize) {
  Answer a;
  auto device = platform::openDevice(path, &a.error);
  if (!device) return a;
  a.out.assign(outSize, 0xEE);
  a.error = device->control(code, in.data(), static_cast<std::uint32_t>(in.size()), a.out.data(),
                            static_cast<std::uint32_t>(outSize), &a.returned);
  return a;
}

Bytes taskFile(std::uint8_t command, std::uint8_t features = 0, std::uint8_t count = 0, std::uint8_t number = 0) {
  const bool smart = command == 0xB0;
  return {features, count, number, smart ? std::uint8_t{0x4F} : std::uint8_t{0},
          smart ? std::uint8_t{0xC2} : std::uint8_t{0}, 0xA0, command, 0};
}

Bytes smartIn(const Bytes& tf, std::uint32_t bufferSize, const Bytes& data = {}) {
  Bytes in(sendCmdInSize + data.size(), 0);
  platform::writeLe32(in.data(), bufferSize);
  std::copy(tf.begin(), tf.end(), in.begin() + sendCmdInTaskFile);
  std::copy(data.begin(), data.end(), in.begin() + sendCmdInSize);
  return in;
}

Bytes passThroughIn(const Bytes& tf, std::uint32_t length) {
  Bytes in(idePassThroughHeader + length, 0);
  std::copy(tf.begin(), tf.end(), in.begin());
  platform::writeLe32(in.data() + idePassThroughDataLength, length);
  return in;
}

Bytes miniportIn(std::uint32_t code, std::uint8_t features, std::uint8_t address, const Bytes& sector = {}) {
  Bytes in(4096, 0);
  platform::writeLe32(in.data(), srbIoControlSize);
  std::memcpy(in.data() + srbSignature, smartSignature, 8);
  platform::writeLe32(in.data() + srbControlCode, code);
  platform::writeLe32(in.data() + srbLength, 4096 - srbIoControlSize);
  Bytes tf = taskFile(0xB0, features, 1, address);
  std::copy(tf.begin(), tf.end(), in.begin() + srbIoControlSize + sendCmdInTaskFile);
  std::copy(sector.begin(), sector.end(), in.begin() + srbIoControlSize + sendCmdInSize);
  return in;
}

Bytes slice(const Bytes& b, std::size_t at, std::size_t size) { return Bytes(b.begin() + at, b.begin() + at + size); }

TEST(AtaRoads, IdentifyIsTheSameByEveryRoad) {
  AtaFixture f;
  struct Case {
    const char* path;
    std::uint8_t command;
    const char* blob;
    const char* model;
  };
  for (const Case& c : {Case{"\\\\.\\PHYSICALDRIVE0", 0xEC, "disk", "OSTREL SATA 1TB 7200"},
                        Case{"\\\\.\\CDROM0", 0xA1, "dvd", "OSTREL DVD-ROM DV-28S"}}) {
    SCOPED_TRACE(c.path);
    Answer smart = control(c.path, ioctlSmartRcvDriveData, smartIn(taskFile(c.command), 512), 528);
    ASSERT_EQ(smart.error, 0);
    EXPECT_EQ(smart.returned, 528u);
    Answer pass = control(c.path, ioctlIdePassThrough, passThroughIn(taskFile(c.command), 512), 524);
    ASSERT_EQ(pass.error, 0);
    EXPECT_EQ(pass.out[taskCommand], 0x50);
    const Bytes id = slice(smart.out, sendCmdOutSize, 512);
    EXPECT_EQ(id, f.blobs.at(c.blob));
    EXPECT_EQ(slice(pass.out, idePassThroughHeader, 512), id);
    testsupport::TempDir dir("ataroads");
    std::ofstream(dir.path + "/id.txt") << atadrive::hdparmText(id);
    const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.path + "/id.txt'"});
    EXPECT_NE(out.find(std::string("Model Number:       ") + c.model), std::string::npos) << out;
  }
  // The packet device aborts ECh: the request fails and says so in the driver's bytes.
  Answer aborted = control("\\\\.\\CDROM0", ioctlSmartRcvDriveData, smartIn(taskFile(0xEC), 512), 528);
  EXPECT_EQ(aborted.error, errorIoDevice);
  EXPECT_EQ(aborted.out[sendCmdOutDriverError], smartIdeError);
  EXPECT_EQ(aborted.out[sendCmdOutIdeError], 0x04);
}

// Requests that do not fit their buffers, or are not what the channel carries, are refused whole and
// nothing is written past the answer the caller gave room for.
TEST(AtaRoads, MalformedRequestsAreRefused) {
  AtaFixture f;
  const std::string disk = "\\\\.\\PHYSICALDRIVE0";
  Bytes badSignature = miniportIn(ioctlScsiMiniportReadSmartLog, 0xD5, 0x80);
  badSignature[srbSignature] = 'X';
  Bytes overlong = miniportIn(ioctlScsiMiniportReadSmartLog, 0xD5, 0x80);
  platform::writeLe32(overlong.data() + srbLength, 4096);
  Bytes manySectors = miniportIn(ioctlScsiMiniportReadSmartLog, 0xD5, 0x80);
  manySectors[srbIoControlSize + sendCmdInTaskFile + taskCount] = 8;
  Bytes overlongPass = passThroughIn(taskFile(0xEC), 512);
  platform::writeLe32(overlongPass.data() + idePassThroughDataLength, 600);
  struct Case {
    const char* name;
    std::uint32_t code;
    Bytes in;
    std::size_t outSize;
    int error;
  };
  const std::vector<Case> cases = {
      {"short SMART request", ioctlSmartRcvDriveData, Bytes(31, 0), 528, errorInvalidParameter},
      {"short SMART reply", ioctlSmartRcvDriveData, smartIn(taskFile(0xEC), 512), 527, errorInsufficientBuffer},
      {"status reply too short", ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xDA), 8), 23,
       errorInsufficientBuffer},
      {"data command sent", ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xD0, 1, 1), 512), 528,
       errorInvalidParameter},
      {"write log without its sector", ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xD6, 1, 0x80), 512), 16,
       errorInvalidParameter},
      {"pass-through past its buffer", ioctlIdePassThrough, overlongPass, 524, errorInvalidParameter},
      {"pass-through too small for the data", ioctlIdePassThrough, passThroughIn(taskFile(0xEC), 100), 112,
       errorInvalidParameter},
      {"pass-through header cut", ioctlIdePassThrough, Bytes(11, 0), 524, errorInvalidParameter},
      {"miniport signature", ioctlScsiMiniport, badSignature, 4096, errorInvalidFunction},
      {"miniport past the SRB", ioctlScsiMiniport, overlong, 4096, errorInvalidParameter},
      {"miniport sectors past the SRB", ioctlScsiMiniport, manySectors, 4096, errorInvalidParameter},
      {"miniport other control", ioctlScsiMiniport, miniportIn(0x1B0501, 0xD5, 0x80), 4096, errorInvalidFunction},
      {"miniport wrong function", ioctlScsiMiniport, miniportIn(ioctlScsiMiniportReadSmartLog, 0xD6, 0x80), 4096,
       errorInvalidParameter},
      {"miniport cut", ioctlScsiMiniport, Bytes(20, 0), 4096, errorInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = control(disk, c.code, c.in, c.outSize);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.returned, 0u);
  }
  // A target without an ATA drive answers none of them.
  f.tree->targets[0].ata = nullptr;
  EXPECT_EQ(control(disk, ioctlSmartRcvDriveData, smartIn(taskFile(0xEC), 512), 528).error, errorInvalidFunction);
}

TEST(AtaRoads, StatusAndFaults) {
  AtaFixture f;
  const std::string disk = "\\\\.\\PHYSICALDRIVE0";
  Answer status = control(disk, ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xDA), 8), 24);
  ASSERT_EQ(status.error, 0);
  EXPECT_EQ(status.returned, 24u);
  EXPECT_EQ(status.out[19], 0x4F);
  EXPECT_EQ(status.out[20], 0xC2);
  f.disk->statusFails = true;
  status = control(disk, ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xDA), 8), 24);
  EXPECT_EQ(status.error, errorIoDevice);
  EXPECT_EQ(status.out[sendCmdOutDriverError], smartIdeError);
  f.disk->hangs = true;
  EXPECT_EQ(control(disk, ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xDA), 8), 24).error, errorSemTimeout);
  f.disk->hangs = false;
  f.disk->identifyAborted = true;
  EXPECT_EQ(control(disk, ioctlIdePassThrough, passThroughIn(taskFile(0xEC), 512), 524).error, errorIoDevice);
}

// The miniport's log sectors and the SMART switch are machine state: what one open writes, the next
// reads, and a damaged state fails the drive.
TEST(AtaRoads, LogsAndSmartSwitchAreMachineState) {
  AtaFixture f;
  const std::string disk = "\\\\.\\PHYSICALDRIVE0";
  Bytes sector(512);
  for (std::size_t i = 0; i < 512; ++i) sector[i] = static_cast<std::uint8_t>(i);
  Answer written = control(disk, ioctlScsiMiniport, miniportIn(ioctlScsiMiniportWriteSmartLog, 0xD6, 0x80, sector), 4096);
  ASSERT_EQ(written.error, 0);
  EXPECT_EQ(platform::readLe32(written.out.data() + srbReturnCode), 0u);
  Answer read = control(disk, ioctlScsiMiniport, miniportIn(ioctlScsiMiniportReadSmartLog, 0xD5, 0x80), 4096);
  ASSERT_EQ(read.error, 0);
  EXPECT_EQ(slice(read.out, srbIoControlSize + sendCmdOutSize, 512), sector);
  EXPECT_EQ(control(disk, ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xD9), 0), 16).error, 0);
  EXPECT_EQ(control(disk, ioctlSmartRcvDriveData, smartIn(taskFile(0xB0, 0xD0, 1, 1), 512), 528).error, errorIoDevice);
  std::string state;
  ASSERT_TRUE(platform::readMachineState(f.write.path, "ata-2-0-1-0", state));
  EXPECT_NE(state.find("smart 0\n"), std::string::npos);
  EXPECT_TRUE(platform::updateMachineState(f.write.path, "ata-2-0-1-0", [](std::string& content, bool) {
    content += "log-128 0g\n";
    return true;
  }));
  platform::sim::takeStateRefusals();
  EXPECT_EQ(control(disk, ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xD8), 0), 16).error, errorIoDevice);
  // The run that met the damaged state names it.
  const std::vector<std::string> noted = platform::sim::takeStateRefusals();
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_NE(noted[0].find(platform::machineStateDirectory(f.write.path) + "/ata-2-0-1-0 is damaged"), std::string::npos)
      << noted[0];
  // A state that cannot be kept at all (a directory in its place): no command counts as done.
  std::filesystem::create_directories(platform::machineStateDirectory(f.write.path) + "/ata-2-0-2-0");
  EXPECT_EQ(control("\\\\.\\CDROM0", ioctlSmartRcvDriveData, smartIn(taskFile(0xA1), 512), 528).error, errorIoDevice);
}

// A drive's first state, when it is the one a missing item reads as, is written without a sync: what a
// crash may leave of it (nothing, an empty item, the whole) is the drive as it was, its SMART commands
// answered, never a damaged state that fails the drive.
TEST(AtaRoads, FirstStateLeftByACrashIsTheDriveAsItWas) {
  const std::string disk = "\\\\.\\PHYSICALDRIVE0";
  const auto commands = [&] {
    Answer status = control(disk, ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xDA), 8), 24);
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.out[19], 0x4F);
    EXPECT_EQ(status.out[20], 0xC2);
    EXPECT_EQ(control(disk, ioctlSmartRcvDriveData, smartIn(taskFile(0xB0, 0xD0, 1, 1), 512), 528).error, 0);
  };
  std::string first;
  {
    AtaFixture f;
    commands();
    ASSERT_TRUE(platform::readMachineState(f.write.path, "ata-2-0-1-0", first));
  }
  ASSERT_FALSE(first.empty());
  for (const std::string& left : {std::string(), first}) {
    SCOPED_TRACE("left: \"" + left + "\"");
    AtaFixture f;
    ASSERT_TRUE(platform::updateMachineState(f.write.path, "ata-2-0-1-0", [&](std::string& content, bool) {
      content = left;
      return true;
    }));
    platform::sim::takeStateRefusals();
    commands();
    EXPECT_TRUE(platform::sim::takeStateRefusals().empty());
    std::string state;
    ASSERT_TRUE(platform::readMachineState(f.write.path, "ata-2-0-1-0", state));
    EXPECT_EQ(state, left.empty() ? first : left);
  }
}

// The SATA disk speaks the SCSI/ATA translation: ATA PASS-THROUGH reaches the same drive, and VPD page
// 89h carries its IDENTIFY data.
TEST(AtaRoads, TranslatedPassThroughAndInformationPage) {
  AtaFixture f;
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(disk);
  auto identify = testsupport::sendCdb(*disk, {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0},
                                       dataIn, 512);
  ASSERT_EQ(identify.error, 0);
  EXPECT_EQ(identify.status, statusGood);
  EXPECT_EQ(identify.data, f.blobs.at("disk"));
  auto twelve = testsupport::sendCdb(*disk, {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xEC, 0, 0}, dataIn, 512);
  EXPECT_EQ(twelve.data, f.blobs.at("disk"));
  // CK_COND: RECOVERED ERROR, 00h/1Dh, the ATA Return descriptor with the registers.
  auto status = testsupport::sendCdb(*disk, {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0},
                                     dataUnspecified, 0);
  ASSERT_EQ(status.status, statusCheckCondition);
  ASSERT_GE(status.sense.size(), 22u);
  EXPECT_EQ(Bytes(status.sense.begin(), status.sense.begin() + 4), (Bytes{0x72, 0x01, 0x00, 0x1D}));
  EXPECT_EQ(status.sense[8], 0x09);
  EXPECT_EQ(status.sense[17], 0x4F);
  EXPECT_EQ(status.sense[19], 0xC2);
  EXPECT_EQ(status.sense[21], 0x50);
  // A command the drive aborts: ABORTED COMMAND with the error register.
  auto packet = testsupport::sendCdb(*disk, {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xA1, 0}, dataIn, 512);
  ASSERT_EQ(packet.status, statusCheckCondition);
  EXPECT_EQ(packet.sense[1], 0x0B);
  EXPECT_EQ(packet.sense[11], 0x04);
  // A direction the protocol does not have is refused.
  auto wrong = testsupport::sendCdb(*disk, {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0},
                                    dataUnspecified, 0);
  EXPECT_EQ(wrong.status, statusCheckCondition);
  EXPECT_EQ(wrong.sense[2], senseIllegalRequest);
  auto list = testsupport::sendCdb(*disk, {0x12, 0x01, 0x00, 0, 64, 0}, dataIn, 64);
  ASSERT_EQ(list.status, statusGood);
  EXPECT_EQ(Bytes(list.data.begin() + 4, list.data.begin() + 4 + list.data[3]), (Bytes{0x00, 0x80, 0x83, 0x89, 0xB1}));
  auto page = testsupport::sendCdb(*disk, {0x12, 0x01, 0x89, 0x02, 0x3C, 0}, dataIn, 572);
  ASSERT_EQ(page.status, statusGood);
  ASSERT_EQ(page.data.size(), 572u);
  EXPECT_EQ(slice(page.data, 60, 512), f.blobs.at("disk"));
  testsupport::TempDir dir("ataroads");
  dmidecode::writeBytes(dir.path + "/89.bin", page.data);
  const std::string out = dmidecode::runTool({"sg_vpd", "--page=ai", "--raw", "--inhex=" + dir.path + "/89.bin"});
  EXPECT_NE(out.find("OSTREL SATA 1TB 7200"), std::string::npos) << out;
  // The DVD-ROM (a packet device) gets no translation.
  auto dvd = platform::openDevice("\\\\.\\CDROM0");
  auto none = testsupport::sendCdb(*dvd, {0x12, 0x01, 0x89, 0x02, 0x3C, 0}, dataIn, 572);
  EXPECT_EQ(none.status, statusCheckCondition);
}

// The child processes of the next test: the fixture's disk alone, in the write directory and on the
// time scale the parent hands down.
struct ChildTree {
  std::map<std::string, Bytes> blobs = atadrive::buildFromXml(drives);
  ChildTree() {
    auto tree = std::make_shared<platform::MachineStorage>();
    platform::StorageTarget disk;
    disk.port = 2;
    disk.target = 1;
    disk.driveNumber = 0;
    disk.blocks = 64;
    auto ata = std::make_shared<platform::StorageAta>();
    ata->identify = blobs.at("disk");
    ata->smartData = blobs.at("smart");
    ata->thresholds = blobs.at("thresholds");
    disk.ata = ata;
    tree->targets.push_back(disk);
    platform::setMachineStorage(tree);
  }
  ~ChildTree() { platform::setMachineStorage(nullptr); }
};

std::uint8_t selfTestStatus() {
  Answer a = control("\\\\.\\PHYSICALDRIVE0", ioctlSmartRcvDriveData, smartIn(taskFile(0xB0, 0xD0, 1, 1), 512), 528);
  EXPECT_EQ(a.error, 0);
  return a.out[sendCmdOutSize + 363];
}

TEST(AtaRoadsChild, DISABLED_StartShortTest) {
  ChildTree t;
  EXPECT_EQ(control("\\\\.\\PHYSICALDRIVE0", ioctlSmartSendDriveCommand, smartIn(taskFile(0xB0, 0xD4, 0, 1), 0), 16).error, 0);
  EXPECT_EQ(selfTestStatus() >> 4, 0xF);
}

// Watches the run count down to its end; fails when it has not ended by the deadline.
TEST(AtaRoadsChild, DISABLED_WatchToTheEnd) {
  ChildTree t;
  std::vector<std::uint8_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::uint8_t status = selfTestStatus(); std::chrono::steady_clock::now() < deadline; status = selfTestStatus()) {
    if (seen.empty() || seen.back() != status) seen.push_back(status);
    if (status >> 4 != 0xF) break;
    platform::sleepMs(1000);
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 0x00);
  EXPECT_GE(seen.size(), 2u);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i], seen[i - 1]);
}

// A short self test started by one process counts down and ends, on the scaled clock, in another;
// the parent then finds its entry in the log.
TEST(AtaRoads, SelfTestsRunAcrossProcessesOnTheScaledClock) {
  AtaFixture f;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // A tenth of real time: the short routine's two minutes last 12 s, so the watching child, however slow
  // a loaded machine starts it, still sees it under way before it ends.
  for (const char* child : {"AtaRoadsChild.DISABLED_StartShortTest", "AtaRoadsChild.DISABLED_WatchToTheEnd"}) {
    int status = -1;
    const std::string out = dmidecode::runTool({"env", "OSTRELTIMESCALE=0.1", self, std::string("--gtest_filter=") + child,
                                                "--gtest_also_run_disabled_tests"},
                                               &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
  Answer log = control("\\\\.\\PHYSICALDRIVE0", ioctlScsiMiniport, miniportIn(ioctlScsiMiniportReadSmartLog, 0xD5, 0x06), 4096);
  ASSERT_EQ(log.error, 0);
  const Bytes sector = slice(log.out, srbIoControlSize + sendCmdOutSize, 512);
  EXPECT_EQ(sector[508], 1);
  EXPECT_EQ(sector[2], 0x01);
  EXPECT_EQ(sector[3], 0x00);
}

}  // namespace

namespace {

// A SATA disk whose description gives no VPD pages: the translator makes 80h, 83h and B1h from its
// IDENTIFY data (with a world wide name), and sg_vpd decodes them as hdparm decodes that data.
TEST(AtaRoads, TranslatedVpdPagesAgreeWithIdentify) {
  if (!dmidecode::installed("sg_vpd") || !dmidecode::installed("hdparm")) GTEST_SKIP() << "sg3-utils and hdparm are needed";
  const char* const named =
      "<ataDrives><identify blob='disk' model='OSTREL SATA 3TB 5400' serial='WD-WCC4N0123456' firmware='OS04'"
      " sectors='5860533168' rpm='5400'>"
      "<word index='84' value='0x4103'/><word index='87' value='0x4103'/><word index='108' value='0x5000'/><word index='109' value='0xC500'/>"
      "<word index='110' value='0x4A1B'/><word index='111' value='0x2C3E'/><word index='168' value='0x0002'/>"
      "</identify><smart data='smart' thresholds='thresholds'/></ataDrives>";
  storagetest::StorageFixture f;
  std::map<std::string, Bytes> blobs = atadrive::buildFromXml(named);
  auto ata = std::make_shared<platform::StorageAta>();
  ata->identify = blobs.at("disk");
  f.tree->targets[0].ata = ata;
  f.tree->targets[0].vpdPages.clear();
  f.install();
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(disk);
  testsupport::TempDir dir("satvpd");
  std::ofstream(dir.path + "/id.txt") << atadrive::hdparmText(ata->identify);
  const std::string hdparm = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + dir.path + "/id.txt'"});
  ASSERT_NE(hdparm.find("Serial Number:      WD-WCC4N0123456"), std::string::npos) << hdparm;
  ASSERT_NE(hdparm.find("Logical Unit WWN Device Identifier: 5000c5004a1b2c3e"), std::string::npos) << hdparm;
  ASSERT_NE(hdparm.find("Nominal Media Rotation Rate: 5400"), std::string::npos) << hdparm;
  ASSERT_NE(hdparm.find("Form Factor: 3.5 inch"), std::string::npos) << hdparm;
  const struct {
    std::uint8_t page;
    std::vector<std::string> shown;  // what sg_vpd shows of the page, as hdparm shows the drive
  } cases[] = {
      {0x80, {"Unit serial number: WD-WCC4N0123456"}},
      {0x83,
       {"vendor id: ATA", "vendor specific: OSTREL SATA 3TB 5400                    WD-WCC4N0123456",
        "0x5000c5004a1b2c3e"}},
      {0xB1, {"Nominal rotation rate: 5400 rpm", "Nominal form factor: 3.5 inch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto answer = testsupport::sendCdb(*disk, {0x12, 0x01, c.page, 0x01, 0x00, 0}, dataIn, 256);
    ASSERT_EQ(answer.status, statusGood);
    ASSERT_GE(answer.data.size(), 4u);
    const std::size_t length = 4 + (answer.data[2] << 8 | answer.data[3]);
    ASSERT_LE(length, answer.data.size());
    const std::string file = dir.path + "/page.bin";
    dmidecode::writeBytes(file, Bytes(answer.data.begin(), answer.data.begin() + length));
    const std::string out = dmidecode::runTool({"sg_vpd", "--raw", "--inhex=" + file});
    for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  // Page 00h lists them.
  auto list = testsupport::sendCdb(*disk, {0x12, 0x01, 0x00, 0, 64, 0}, dataIn, 64);
  EXPECT_EQ(Bytes(list.data.begin() + 4, list.data.begin() + 4 + list.data[3]), (Bytes{0x00, 0x80, 0x83, 0x89, 0xB1}));
}

}  // namespace
