#include "tc/storage/passthrough/atarequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "debugcapture.h"
#include "dmidecode.h"
#include "ipmisensors.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/storage_layout.h"
#include "vm/hardware/machinestorage.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/smartlog.h"
#include "tc/storage/scsi/scsidevice.h"
#include "testsupport.h"

namespace {

using namespace ataio;
using namespace storageiotest;
using Bytes = std::vector<std::uint8_t>;

// A SATA device reached through the disk's path, and one without a driver.
struct Sata {
  ScsiDriver driver{diskPath};
  ScsiDevice device{"sata0", &driver, nullptr, 0, 1, 0, nullptr, false};
  ScsiDevice orphan{"sata1", nullptr, 0, 2, 0, nullptr, false};
};

Bytes sector() { return Bytes(sectorSize, 0xDD); }

// The self-test descriptors the drive logged (log 06h): status bytes, oldest first.
Bytes loggedStatuses() {
  Bytes log(sectorSize);
  EXPECT_TRUE(ReadSmartLog(diskPath, 0x06, log.data()));
  Bytes statuses;
  for (std::size_t i = 0; i < log[508]; ++i) statuses.push_back(log[2 + i * 24 + 1]);
  return statuses;
}

// Every family reaches the same IDENTIFY bytes; the SMART road falls back to A1h on a packet device.
TEST(AtaRequests, IdentifyByEveryFamilyAndRoad) {
  AtaIoFixture f;
  Sata sata;
  const Bytes& disk = f.blobs.at("disk");
  const Bytes& dvd = f.blobs.at("dvd");
  struct Case {
    const char* name;
    bool (*call)(Sata&, std::uint8_t*);
    const Bytes* expected;  // null: fails, zeros
    const char* line;
  };
  const std::vector<Case> cases = {
      {"IdeSmartIdentify", [](Sata&, std::uint8_t* o) { return IdeSmartIdentify(diskPath, o); }, &disk,
       "IDE   0xEC ID cmd with WMIdev handle via Win SMART API went OK\n"},
      {"SataSmartIdentify", [](Sata& s, std::uint8_t* o) { return SataSmartIdentify(s.device, o); }, &disk, nullptr},
      {"SataSmartIdentify without a driver", [](Sata& s, std::uint8_t* o) { return SataSmartIdentify(s.orphan, o); },
       nullptr, nullptr},
      {"CdromSmartIdentify", [](Sata&, std::uint8_t* o) { return CdromSmartIdentify(256, o); }, &dvd,
       "IDE   0xEC ID cmd with CDROM0 handle via Win SMART API failed, GLE=(1117)\n"
       "ATAPI 0xA1 ID cmd with CDROM0 handle via Win SMART API went OK\n"},
      {"IdeIdentifyPassThrough", [](Sata&, std::uint8_t* o) { return IdeIdentifyPassThrough(diskPath, o); }, &disk,
       "IDE   0xEC ID cmd with WMIdev handle via IDE PASS THRU went OK\n"},
      {"IdeIdentifyPacketPassThrough on a disk",
       [](Sata&, std::uint8_t* o) { return IdeIdentifyPacketPassThrough(diskPath, o); }, nullptr,
       "ATAPI 0xA1 ID cmd with WMIdev handle via IDE PASS THRU failed, GLE=(1117)\n"},
      {"CdromIdentifyPassThrough", [](Sata&, std::uint8_t* o) { return CdromIdentifyPassThrough(0, o); }, nullptr,
       "IDE   0xEC ID cmd with CDROM0 handle via IDE PASS THRU failed, GLE=(1117)\n"},
      {"CdromIdentifyPacketPassThrough", [](Sata&, std::uint8_t* o) { return CdromIdentifyPacketPassThrough(0, o); },
       &dvd, "ATAPI 0xA1 ID cmd with CDROM0 handle via IDE PASS THRU went OK\n"},
      {"CdromIdentifyPacketPassThrough of a missing drive",
       [](Sata&, std::uint8_t* o) { return CdromIdentifyPacketPassThrough(7, o); }, nullptr,
       "ATAPI 0xA1 ID cmd with CDROM7 handle via IDE PASS THRU failed, GLE=(2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = sector();
    bool ok = false;
    const std::string debug = testsupport::debugOutputOf([&] { ok = c.call(sata, out.data()); });
    EXPECT_EQ(ok, c.expected != nullptr);
    EXPECT_EQ(out, c.expected ? *c.expected : Bytes(sectorSize, 0));
    if (c.line) {
      EXPECT_EQ(debug, c.line);
    }
  }
}

TEST(AtaRequests, PacketIdentifyPicksTheDeviceByTheDriveNumber) {
  struct Case {
    int number;
    const char* path;
    std::uint8_t driveHead;
  };
  for (const Case& c : {Case{3, "\\\\.\\CDROM3", 0xB0}, Case{258, "\\\\.\\CDROM2", 0xA0}}) {
    testsupport::RecordingDevice drive(c.path);
    Bytes out = sector();
    EXPECT_TRUE(CdromIdentifyPacketPassThrough(c.number, out.data()));
    auto sent = drive.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, storage::ioctlIdePassThrough);
    ASSERT_EQ(sent[0].in.size(), 524u);
    EXPECT_EQ(sent[0].outSize, 524u);
    EXPECT_EQ(sent[0].in[storage::taskCommand], 0xA1);
    EXPECT_EQ(sent[0].in[storage::taskDriveHead], c.driveHead);
  }
}

TEST(AtaRequests, SmartDataHoldsOnlyWithItsSum) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    AtaIoFixture f(ataDrives(std::string(defaultSmart) + (damaged ? " damage='checksum'" : "")));
    Sata sata;
    Bytes out = sector();
    std::string debug = testsupport::debugOutputOf([&] { EXPECT_EQ(IdeSmartReadDataVerbose(diskPath, out.data()), damaged ? 0 : 1); });
    EXPECT_EQ(out, damaged ? Bytes(sectorSize, 0) : f.blobs.at("smart"));
    EXPECT_NE(debug.find(damaged ? "Checksum = 1\n" : "Checksum = 0\n"), std::string::npos) << debug;
    EXPECT_NE(debug.find(damaged ? "Return code = 0\n" : "Return code = 1\n"), std::string::npos);
    out = sector();
    EXPECT_EQ(SataSmartReadData(sata.device, out.data()), !damaged);
    EXPECT_EQ(out, damaged ? Bytes(sectorSize, 0) : f.blobs.at("smart"));
  }
}

TEST(AtaRequests, ReturnStatus) {
  struct Case {
    const char* name;
    std::string smart;  // the reallocated attribute's value
    bool fails;
    int expected;
  };
  for (const Case& c : {Case{"good", "100", false, 0}, Case{"exceeded", "30", false, 1}, Case{"failing", "100", true, -1}}) {
    SCOPED_TRACE(c.name);
    std::string description = ataDrives();
    description.replace(description.find("value='100'"), 11, "value='" + c.smart + "'");
    AtaIoFixture f(description);
    f.ataDisk->statusFails = c.fails;
    Sata sata;
    std::string debug = testsupport::debugOutputOf([&] { EXPECT_EQ(IdeSmartReturnStatus(diskPath), c.expected); });
    EXPECT_NE(debug.find(c.fails ? "DriverStatus.bDriverError 1\n" : "DriverStatus.bDriverError 0\n"), std::string::npos);
    EXPECT_EQ(SataSmartReturnStatus(sata.device), c.expected);
    EXPECT_EQ(SataSmartStatus(sata.device), c.expected);
    // No drive, no driver: a failure, never "not exceeded".
    EXPECT_EQ(SataSmartReturnStatus(sata.orphan), -1);
    EXPECT_EQ(IdeSmartReturnStatus(missingPath), -1);
  }
}

// A reply whose cylinder bytes say "exceeded" but whose IDE error byte is set is a failure.
TEST(AtaRequests, ReturnStatusErrorByteOutranksTheCylinders) {
  for (std::uint8_t ideError : {std::uint8_t{0}, std::uint8_t{4}}) {
    testsupport::RecordingDevice drive("\\\\.\\PHYSICALDRIVE9", [ideError](std::uint32_t, const Bytes&, std::uint8_t* out,
                                                                          std::uint32_t size) {
      std::memset(out, 0, size);
      out[storage::sendCmdOutIdeError] = ideError;
      out[19] = 0xF4;
      out[20] = 0x2C;
      return 0;
    });
    EXPECT_EQ(IdeSmartReturnStatus("\\\\.\\PHYSICALDRIVE9"), ideError ? -1 : 1);
    auto sent = drive.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, storage::ioctlSmartSendDriveCommand);
    EXPECT_EQ(sent[0].in.size(), 32u);
    EXPECT_EQ(sent[0].outSize, 24u);
    EXPECT_EQ(sent[0].in[0], 8);
    EXPECT_EQ(Bytes(sent[0].in.begin() + 4, sent[0].in.begin() + 11), (Bytes{0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}));
  }
}

TEST(AtaRequests, SmartCommandsAnswerTheirFamilysCodes) {
  AtaIoFixture f;
  Sata sata;
  struct Case {
    const char* name;
    std::uint8_t features, number;
    int ide, sataAnswer;
  };
  for (const Case& c : {Case{"enable", 0xD8, 0, 0, 1}, Case{"unknown sub-command", 0xD4, 0x05, 1117, 0}}) {
    SCOPED_TRACE(c.name);
    std::string debug = testsupport::debugOutputOf([&] { EXPECT_EQ(send_smart_cmd(diskPath, c.features, c.number), c.ide); });
    EXPECT_EQ(debug.find("GetLastError in send_smart_cmd is 45d") != std::string::npos, c.ide != 0) << debug;
    EXPECT_EQ(SataSendSmartCmd(sata.device, c.features, c.number), c.sataAnswer);
  }
  EXPECT_EQ(send_smart_cmd(missingPath, 0xD8, 0), 1);
  EXPECT_EQ(SataSendSmartCmd(sata.orphan, 0xD8, 0), 0);
  // SMART off: the drive refuses READ DATA until it is switched on again.
  Bytes out = sector();
  EXPECT_EQ(SataDisableSmart(sata.device), 1);
  EXPECT_FALSE(SataSmartReadData(sata.device, out.data()));
  EXPECT_EQ(SataEnableSmart(sata.device), 1);
  EXPECT_TRUE(SataSmartReadData(sata.device, out.data()));
}

TEST(AtaRequests, PollingTimesAndUltraDma) {
  struct Case {
    const char* name;
    std::string smart, udma;
    int extended, conveyance;
    bool ultraDma;
  };
  // The fixture's extended time is 300 minutes: FFh at 373, 2Ch 01h at 375-376.
  const std::vector<Case> cases = {
      {"long extended time", defaultSmart, "0x7f' udmaMode='6", 0xFF, 5, true},
      {"short extended time", "extended='90' conveyance='5' capability='0x7b'", "0", 90, 5, false},
      {"no conveyance", "extended='90' conveyance='7' capability='0x5b'", "0x3f' udmaMode='5", 90, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtaIoFixture f(ataDrives(c.smart, c.udma));
    EXPECT_EQ(IdeExtendedSelfTestTime(diskPath), c.extended);
    EXPECT_EQ(IdeConveyanceSelfTestTime(diskPath), c.conveyance);
    EXPECT_EQ(IdeSupportsUltraDma(diskPath), c.ultraDma);
    Sata sata;
    EXPECT_EQ(DoesSatahddSupportConveyanceOfflineSelfTest(sata.device), c.conveyance);
  }
  AtaIoFixture f;
  EXPECT_EQ(IdeExtendedSelfTestTime("\\\\.\\CDROM0"), 0);
}

TEST(AtaRequests, TemperatureIsTheLastC2Entry) {
  AtaIoFixture f;
  Bytes& smart = f.ataDisk->smartData;
  Sata sata;
  std::string debug = testsupport::debugOutputOf([&] { EXPECT_EQ(SataGetTemperature(sata.device), 40); });
  EXPECT_EQ(debug, "\nHello from SataGetTemperature()\nTemperature of drive is 40 celsius\n\n");
  // A second C2h entry later in the table wins; its raw bytes 5 and 6 make the value.
  std::uint8_t* entry = &smart[2 + 5 * 12];
  entry[0] = 0xC2;
  entry[5] = 0x2D;
  entry[6] = 0x01;
  smart[511] = 0;
  smart[511] = static_cast<std::uint8_t>(0x100 - sectorSum(smart.data()));
  EXPECT_EQ(SataGetTemperature(sata.device), 301);
  smart[2 + 12] = 0;  // the fixture's own C2h entry
  entry[0] = 0;
  smart[511] = 0;
  smart[511] = static_cast<std::uint8_t>(0x100 - sectorSum(smart.data()));
  EXPECT_EQ(SataGetTemperature(sata.device), -1);
  EXPECT_EQ(SataGetTemperature(sata.orphan), -1);
}

// The extended self-test probe starts a short test and aborts it: the log keeps an "aborted by host"
// entry. A drive whose test never starts is asked 1001 times and never sent the abort.
TEST(AtaRequests, ExtendedSelfTestProbe) {
  struct Case {
    const char* name;
    bool neverStarts, ignoresAbort;
    int expected;
    Bytes logged;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"starts and aborts", false, false, 300, {0x10}, nullptr},
      {"never starts", true, false, 0, {}, "The drive returned a valid SMART value, but the SOST failed to start\n"},
      {"ignores the abort", false, true, 0, {}, "The drive returned a valid SMART value, but the SOST failed to abort.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtaIoFixture f;
    f.ataDisk->testNeverStarts = c.neverStarts;
    f.ataDisk->ignoresAbort = c.ignoresAbort;
    Sata sata;
    std::string debug = testsupport::debugOutputOf([&] { EXPECT_EQ(DoesSatahddSupportExtendedOfflineSelfTest(sata.device), c.expected); });
    EXPECT_EQ(debug.find("Hello from DoesSatahddSupportExtendedOfflineSelfTest()\n"), 0u);
    if (c.line) {
      EXPECT_NE(debug.find(c.line), std::string::npos) << debug;
    }
    EXPECT_EQ(loggedStatuses(), c.logged);
  }
  // A test already under way answers the time at once.
  AtaIoFixture f;
  Sata sata;
  EXPECT_TRUE(IdeExecuteOfflineImmediate(diskPath, 2));
  Bytes smart(sectorSize);
  ASSERT_TRUE(SataSmartReadData(sata.device, smart.data()));
  EXPECT_EQ(smart[smartSelfTestStatus] >> 4, 0xF);
  EXPECT_EQ(DoesSatahddSupportExtendedOfflineSelfTest(sata.device), 300);
  EXPECT_TRUE(loggedStatuses().empty());
  EXPECT_EQ(SataExecuteOffline(0x7F, sata.device), 1);
  EXPECT_EQ(loggedStatuses(), Bytes{0x10});
  EXPECT_EQ(DoesSatahddSupportExtendedOfflineSelfTest(sata.orphan), 0);
}

// The default machine's SATA disks, read by the requests: skdump takes what they answer, both hold their
// thresholds, and the 2 TB disk's log keeps its old failed short test.
struct DefaultMachine {
  testsupport::TempWriteDir write;
  DefaultMachine() {
    vm::MachineDescription description(std::string(OSTREL_BIN_DIR) + "/machine");
    platform::setMachineStorage(vm::loadMachineStorage(description));
  }
  ~DefaultMachine() { platform::setMachineStorage(nullptr); }
};

// skdump's blob: tagged sections, each a big-endian tag and size, then the bytes.
std::string skdumpOf(const std::string& path, testsupport::TempWriteDir& write) {
  Bytes blob;
  auto section = [&blob](const char* tag, const Bytes& bytes) {
    blob.insert(blob.end(), tag, tag + 4);
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<std::uint8_t>(bytes.size() >> shift));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
  };
  Bytes identify(sectorSize), smart(sectorSize);
  EXPECT_TRUE(IdeSmartIdentify(path, identify.data()));
  EXPECT_EQ(IdeSmartReadData(path, smart.data()), 1);
  // The thresholds have no request of their own: READ THRESHOLDS through the same control.
  Bytes in(storage::sendCmdInSize, 0), reply(storage::sendCmdOutSize + sectorSize);
  in[0] = 0x00;
  in[1] = 0x02;
  const Bytes tf = {0xD1, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
  std::copy(tf.begin(), tf.end(), in.begin() + storage::sendCmdInTaskFile);
  auto drive = platform::openDevice(path);
  EXPECT_TRUE(drive);
  if (drive) {
    EXPECT_EQ(drive->control(storage::ioctlSmartRcvDriveData, in.data(), static_cast<std::uint32_t>(in.size()),
                             reply.data(), static_cast<std::uint32_t>(reply.size()), nullptr),
              0);
  }
  section("IDFY", identify);
  section("SMDT", smart);
  section("SMTH", Bytes(reply.begin() + storage::sendCmdOutSize, reply.end()));
  section("SMST", {0, 0, 0, IdeSmartReturnStatus(path) == 0 ? std::uint8_t{1} : std::uint8_t{0}});
  const std::string file = write.file("drive.blob");
  dmidecode::writeBytes(file, blob);
  return dmidecode::runTool({"skdump", "--load=" + file});
}

TEST(AtaRequests, DefaultMachineDisks) {
  DefaultMachine m;
  struct Case {
    const char* path;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"\\\\.\\PHYSICALDRIVE3",
       {"Model: [VK1000SATA6]", "Serial: [ZB1T0000001]", "Firmware: [S0B1]",
        "Extended Self-Test Polling Time: 90 min", "Temperature: 36.0 C", "SMART Disk Health Good: yes",
        "Overall Status: GOOD"}},
      {"\\\\.\\PHYSICALDRIVE4",
       {"Model: [VK2000SATA6]", "Extended Self-Test Polling Time: 260 min", "Temperature: 39.0 C",
        "  5 reallocated-sector-count     95    95    36   24 sectors", "SMART Disk Health Good: yes",
        "Overall Status: BAD_SECTOR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string out = skdumpOf(c.path, m.write);
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(IdeSmartReturnStatus(c.path), 0);
  }
  Bytes log(sectorSize);
  ASSERT_TRUE(ReadSmartLog("\\\\.\\PHYSICALDRIVE4", 0x06, log.data()));
  EXPECT_EQ(log[508], 2);
  EXPECT_EQ(log[3], 0x73);
  EXPECT_EQ(platform::readLe32(&log[7]), 0x0123ABCDu);
  EXPECT_EQ(sectorSum(log.data()), 0);
  // The DVD-ROM answers IDENTIFY PACKET only.
  Bytes id(sectorSize);
  EXPECT_FALSE(CdromIdentifyPassThrough(0, id.data()));
  EXPECT_TRUE(CdromIdentifyPacketPassThrough(0, id.data()));
  EXPECT_EQ(id[0], 0xC0);
  EXPECT_EQ(id[1], 0x85);
}

// The SMART data of testdata/smart (sound, damaged and edge blobs the disk answers) as the requests read
// it and as skdump reads the same bytes: whether the data counts, the temperature and the polling times.
// Where the two differ by design is listed in testdata/skdump-differences.txt ("blob|field|ours|skdump's");
// a new difference fails, and so does a listed one that is gone.
TEST(AtaRequests, DamagedAndEdgeSmartDataReadAsSkdumpReadsIt) {
  if (!dmidecode::installed("skdump")) GTEST_SKIP() << "skdump is not installed (scripts/setup installs libatasmart-bin)";
  const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/src/tc/storage/passthrough/testdata";
  std::set<std::string> found;
  const std::vector<std::string> blobs = testsupport::sortedFileNames(dir + "/smart");
  ASSERT_GE(blobs.size(), 5u);
  for (const std::string& name : blobs) {
    SCOPED_TRACE(name);
    AtaIoFixture f;
    const std::string raw = testsupport::readTextFile(dir + "/smart/" + name);
    f.ataDisk->smartData.assign(raw.begin(), raw.end());
    Sata sata;
    Bytes out = sector();
    const int temperature = SataGetTemperature(sata.device);
    const std::map<std::string, std::string> ours = {
        {"data", IdeSmartReadData(diskPath, out.data()) == 1 ? "read" : "refused"},
        {"temperature", temperature < 0 ? "none" : std::to_string(temperature)},
        {"extended", std::to_string(IdeExtendedSelfTestTime(diskPath))},
        {"conveyance", std::to_string(IdeConveyanceSelfTestTime(diskPath))}};
    const std::string text =
        dmidecode::skdumpLoad(f.blobs.at("disk"), f.ataDisk->smartData, f.blobs.at("thresholds"), true);
    auto line = [&text](const std::string& pattern) {
      std::smatch m;
      return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("none");
    };
    const std::map<std::string, std::string> theirs = {
        {"data", text.find("Failed to set blob") == std::string::npos ? "read" : "refused"},
        {"temperature", line(R"(\nTemperature: ([0-9]+)\.0 C)")},
        {"extended", line(R"(\nExtended Self-Test Polling Time: ([0-9]+) min)")},
        {"conveyance", line(R"(\nConveyance Self-Test Polling Time: ([0-9]+) min)")}};
    for (const auto& [field, value] : ours)
      if (value != theirs.at(field)) found.insert(name + "|" + field + "|" + value + "|" + theirs.at(field));
    // Data that counts gives the blob's bytes (zeros past a short one's end); refused data gives zeros.
    Bytes answered = f.ataDisk->smartData;
    answered.resize(sectorSize, 0);
    EXPECT_EQ(out, ours.at("data") == "read" ? answered : Bytes(sectorSize, 0)) << text;
  }
  EXPECT_EQ(found, ipmisensors::listedDifferences(dir + "/skdump-differences.txt"));
}

}  // namespace
