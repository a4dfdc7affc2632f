#include "platform/storage/ata_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "atadrive.h"
#include "dmidecode.h"
#include "platform/machine/byte_order.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::sim::AtaDrive;
using platform::sim::AtaDriveState;
using platform::sim::AtaTaskFile;
namespace ata = platform::sim::ata;

// A SATA disk with SMART on (one pre-fail attribute and one advisory one at their thresholds when
// asked), one with SMART off, one without SMART, and an ATAPI DVD-ROM.
std::string drives(int reallocatedValue = 100, int temperatureValue = 60) {
  return "<ataDrives>"
         "<identify blob='disk' hdparm='disk.txt' model='OSTREL SATA 1TB 7200' serial='OS1T0000A1B2'"
         " firmware='OS04' sectors='1953525168' udma='0x7f' udmaMode='6'/>"
         "<identify blob='off' model='OSTREL SATA 500GB' serial='OS5H01' firmware='1.2' sectors='976773168'"
         " smart='off' udma='0x3f' udmaMode='5'/>"
         "<identify blob='none' model='OSTREL PATA 40GB' serial='OSP4' firmware='A' sectors='78165360'"
         " smart='none' udma='0'/>"
         "<identify blob='dvd' model='OSTREL DVD-ROM DV-28S' serial='D0001' firmware='1.B0' packet='yes'"
         " udma='0x1f' udmaMode='2'/>"
         "<identify blob='bad' model='X' sectors='100' damage='checksum'/>"
         "<smart data='smart' thresholds='thresholds' short='2' extended='300' conveyance='5' selfTest='0x00'>"
         "<attribute id='9' flags='0x0032' value='99' raw='4660' threshold='0'/>"
         "<attribute id='1' flags='0x000f' value='117' worst='99' raw='158911936' threshold='6'/>"
         "<attribute id='5' flags='0x0033' value='" + std::to_string(reallocatedValue) +
         "' worst='100' raw='0' threshold='36'/>"
         "<attribute id='194' flags='0x0022' value='" + std::to_string(temperatureValue) +
         "' worst='45' raw='40' threshold='60'/>"
         "<attribute id='199' flags='0x003e' value='200' raw='0' threshold='0'/>"
         "</smart></ataDrives>";
}

platform::StorageAta ataData(const Bytes& identify, const Bytes& smart, const Bytes& thresholds) {
  platform::StorageAta data;
  data.identify = identify;
  data.smartData = smart;
  data.thresholds = thresholds;
  return data;
}

std::uint8_t sum(const Bytes& b) {
  std::uint8_t s = 0;
  for (auto x : b) s = static_cast<std::uint8_t>(s + x);
  return s;
}

struct Built {
  std::map<std::string, Bytes> blobs = atadrive::buildFromXml(drives());
  AtaDrive drive(const std::string& identify) {
    return AtaDrive(ataData(blobs.at(identify), blobs.at("smart"), blobs.at("thresholds")));
  }
};

AtaTaskFile smartCommand(std::uint8_t function) {
  AtaTaskFile tf;
  tf.features = function;
  tf.lbaMid = ata::smartLbaMid;
  tf.lbaHigh = ata::smartLbaHigh;
  tf.device = 0xA0;
  tf.command = ata::smart;
  return tf;
}

// What the drive answers to one IDENTIFY command; empty when it aborts.
Bytes identify(AtaDrive& drive, std::uint8_t command) {
  AtaTaskFile tf;
  tf.command = command;
  Bytes out(512, 0xDD);
  if (drive.execute(tf, out.data(), 512) != 512 || tf.command != ata::statusGood) return {};
  return out;
}

std::string hdparm(const Bytes& identifyData) {
  testsupport::TempDir dir("atadrive");
  const std::string path = dir.path + "/identify.txt";
  std::ofstream(path) << atadrive::hdparmText(identifyData);
  return dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + path + "'"});
}

TEST(AtaDriveTool, BlocksCarryTheSignatureAndTheirChecksums) {
  Built built;
  for (const char* name : {"disk", "off", "none", "dvd", "smart", "thresholds"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(built.blobs.at(name).size(), 512u);
    EXPECT_EQ(sum(built.blobs.at(name)), 0);
  }
  EXPECT_EQ(built.blobs.at("disk")[510], 0xA5);
  EXPECT_NE(sum(built.blobs.at("bad")), 0);
  // Past 254 minutes the extended time moves to bytes 375-376.
  const Bytes& smart = built.blobs.at("smart");
  EXPECT_EQ(smart[373], 0xFF);
  EXPECT_EQ(smart[375] | smart[376] << 8, 300);
  EXPECT_EQ(smart[374], 5);
  // The hdparm text is the blob's words, eight a line.
  const std::string text(built.blobs.at("disk.txt").begin(), built.blobs.at("disk.txt").end());
  EXPECT_EQ(text, atadrive::hdparmText(built.blobs.at("disk")));
  EXPECT_EQ(text.substr(0, 40), "0040 0000 0000 0000 0000 0000 0000 0000\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
}

TEST(AtaDriveTool, BadDescriptionsAreRefused) {
  std::string entries;
  for (int i = 0; i < 22; ++i) entries += "<entry/>";
  for (const std::string& xml : std::vector<std::string>{"<other/>", "<ataDrives><identify model='0123456789012345678901234567890123456789X'/>"
                                      "</ataDrives>",
                          "<ataDrives><identify blob='a' udma='1' udmaMode='3'/></ataDrives>",
                          "<ataDrives><identify blob='../a'/></ataDrives>",
                          "<ataDrives><identify blob='a'/><identify blob='a'/></ataDrives>",
                          "<ataDrives><smart data='s'><attribute id='0'/></smart></ataDrives>",
                          "<ataDrives><smart data='s' extended='-1'/></ataDrives>",
                          "<ataDrives><identify blob='a' damage='wet'/></ataDrives>",
                          "<ataDrives><selfTestLog blob='l'><other/></selfTestLog></ataDrives>",
                          "<ataDrives><selfTestLog blob='l'><entry lba='0x100000000'/></selfTestLog></ataDrives>",
                          "<ataDrives><selfTestLog blob='l'>" + entries + "</selfTestLog></ataDrives>"}) {
    SCOPED_TRACE(xml);
    EXPECT_THROW(atadrive::buildFromXml(xml), atadrive::BuildError);
  }
  const auto cut = atadrive::buildFromXml("<ataDrives><identify blob='a' cut='100'/></ataDrives>");
  EXPECT_EQ(cut.at("a").size(), 100u);
}

// hdparm reads the drive's own IDENTIFY answer: names, capacity, SMART and the UDMA modes.
TEST(AtaDrive, IdentifyAsHdparmReadsIt) {
  struct Case {
    const char* blob;
    std::uint8_t command;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"disk", ata::identifyDevice,
       {"Model Number:       OSTREL SATA 1TB 7200", "Serial Number:      OS1T0000A1B2",
        "Firmware Revision:  OS04", "LBA48  user addressable sectors:  1953525168",
        "*\tSMART feature set", "*udma6", "*\t48-bit Address feature set", "Checksum: correct"}},
      {"off", ata::identifyDevice,
       {"Model Number:       OSTREL SATA 500GB", "Firmware Revision:  1.2", "\t    \tSMART feature set",
        "*udma5", "Checksum: correct"}},
      // hdparm prints no checksum line for a packet device.
      {"dvd", ata::identifyPacketDevice,
       {"Model Number:       OSTREL DVD-ROM DV-28S", "Firmware Revision:  1.B0", "CD-ROM", "*udma2"}},
  };
  Built built;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob);
    AtaDrive drive = built.drive(c.blob);
    const Bytes answer = identify(drive, c.command);
    ASSERT_EQ(answer, built.blobs.at(c.blob));
    const std::string out = hdparm(answer);
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST(AtaDrive, IdentifyCommandsMatchTheDeviceKind) {
  Built built;
  AtaDrive dvd = built.drive("dvd");
  AtaTaskFile tf;
  tf.command = ata::identifyDevice;
  Bytes out(512, 0xDD);
  // A packet device aborts IDENTIFY DEVICE and leaves its signature; nothing is written.
  EXPECT_EQ(dvd.execute(tf, out.data(), 512), 0u);
  EXPECT_EQ(tf.command, ata::statusError);
  EXPECT_EQ(tf.features, ata::errorAborted);
  EXPECT_EQ(tf.lbaMid, 0x14);
  EXPECT_EQ(tf.lbaHigh, 0xEB);
  EXPECT_EQ(out, Bytes(512, 0xDD));
  EXPECT_TRUE(identify(dvd, ata::identifyDevice).empty());
  AtaDrive disk = built.drive("disk");
  EXPECT_TRUE(identify(disk, ata::identifyPacketDevice).empty());
  // A buffer under one block is refused whole.
  tf = AtaTaskFile{};
  tf.command = ata::identifyDevice;
  EXPECT_EQ(disk.execute(tf, out.data(), 511), 0u);
  EXPECT_EQ(tf.command, ata::statusError);
  EXPECT_EQ(out, Bytes(512, 0xDD));
  // A damaged checksum is answered as it stands.
  AtaDrive bad = built.drive("bad");
  const Bytes damaged = identify(bad, ata::identifyDevice);
  EXPECT_EQ(damaged, built.blobs.at("bad"));
  EXPECT_NE(hdparm(damaged).find("Checksum: incorrect"), std::string::npos);
}

TEST(AtaDrive, SmartEnableAndDisableFollowWord85) {
  Built built;
  AtaDrive off = built.drive("off");
  EXPECT_FALSE(off.smartEnabled());
  Bytes out(512);
  AtaTaskFile tf = smartCommand(ata::smartReadData);
  EXPECT_EQ(off.execute(tf, out.data(), 512), 0u);
  EXPECT_EQ(tf.command, ata::statusError);
  tf = smartCommand(ata::smartEnable);
  off.execute(tf, nullptr, 0);
  EXPECT_EQ(tf.command, ata::statusGood);
  EXPECT_TRUE(off.smartEnabled());
  Bytes id = identify(off, ata::identifyDevice);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id[170] & 1, 1);
  EXPECT_EQ(sum(id), 0);
  tf = smartCommand(ata::smartReadData);
  EXPECT_EQ(off.execute(tf, out.data(), 512), 512u);
  EXPECT_EQ(out, built.blobs.at("smart"));
  tf = smartCommand(ata::smartReadThresholds);
  EXPECT_EQ(off.execute(tf, out.data(), 512), 512u);
  EXPECT_EQ(out, built.blobs.at("thresholds"));
  tf = smartCommand(ata::smartDisable);
  off.execute(tf, nullptr, 0);
  id = identify(off, ata::identifyDevice);
  EXPECT_EQ(id[170] & 1, 0);
  EXPECT_EQ(sum(id), 0);
}

TEST(AtaDrive, SmartCommandsTheDriveRefuses) {
  Built built;
  struct Case {
    const char* blob;
    AtaTaskFile tf;
    std::uint32_t length;
  };
  AtaTaskFile wrongSignature = smartCommand(ata::smartReadData);
  wrongSignature.lbaMid = 0;
  AtaTaskFile unknownFunction = smartCommand(0xD3);
  AtaTaskFile unknownCommand;
  unknownCommand.command = 0x00;
  const std::vector<Case> cases = {
      {"dvd", smartCommand(ata::smartReturnStatus), 0},  // no SMART on a packet device
      {"none", smartCommand(ata::smartEnable), 0},       // SMART not supported
      {"disk", wrongSignature, 512},
      {"disk", unknownFunction, 512},
      {"disk", unknownCommand, 512},
      {"disk", smartCommand(ata::smartReadData), 256},  // buffer under one block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob);
    AtaDrive drive = built.drive(c.blob);
    AtaTaskFile tf = c.tf;
    Bytes out(512, 0xDD);
    EXPECT_EQ(drive.execute(tf, out.data(), c.length), 0u);
    EXPECT_EQ(tf.command, ata::statusError);
    EXPECT_EQ(tf.features, ata::errorAborted);
    EXPECT_EQ(out, Bytes(512, 0xDD));
  }
}

// RETURN STATUS: only a pre-fail attribute at or under its threshold trips it; an advisory one at its
// threshold and a zero threshold never do.
TEST(AtaDrive, ReturnStatusReportsAnExceededPreFailThreshold) {
  struct Case {
    int reallocated;
    int temperature;
    bool exceeded;
  };
  for (const Case& c : std::vector<Case>{{100, 100, false}, {37, 60, false}, {36, 100, true}, {1, 1, true}}) {
    SCOPED_TRACE(c.reallocated);
    auto blobs = atadrive::buildFromXml(drives(c.reallocated, c.temperature));
    AtaDrive drive(ataData(blobs.at("disk"), blobs.at("smart"), blobs.at("thresholds")));
    AtaTaskFile tf = smartCommand(ata::smartReturnStatus);
    EXPECT_EQ(drive.execute(tf, nullptr, 0), 0u);
    EXPECT_EQ(tf.command, ata::statusGood);
    EXPECT_EQ(tf.lbaMid, c.exceeded ? ata::exceededLbaMid : ata::smartLbaMid);
    EXPECT_EQ(tf.lbaHigh, c.exceeded ? ata::exceededLbaHigh : ata::smartLbaHigh);
    EXPECT_EQ(drive.thresholdExceeded(), c.exceeded);
  }
}

// skdump reads the drive's answers; the status holds for a drive whose thresholds hold.
std::string skdump(AtaDrive& drive) {
  Bytes answers[2];
  for (int i = 0; i < 2; ++i) {
    answers[i].resize(512);
    AtaTaskFile tf = smartCommand(i == 0 ? ata::smartReadData : ata::smartReadThresholds);
    EXPECT_EQ(drive.execute(tf, answers[i].data(), 512), 512u);
  }
  AtaTaskFile tf = smartCommand(ata::smartReturnStatus);
  drive.execute(tf, nullptr, 0);
  return dmidecode::skdumpLoad(identify(drive, ata::identifyDevice), answers[0], answers[1],
                               tf.lbaMid == ata::smartLbaMid);
}

TEST(AtaDrive, SmartAnswersAsSkdumpReadsThem) {
  struct Case {
    int reallocated;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {100,
       {"Model: [OSTREL SATA 1TB 7200]", "SMART Disk Health Good: yes", "Extended Self-Test Polling Time: 300 min",
        "Conveyance Self-Test Polling Time: 5 min", "Temperature: 40.0 C",
        "Self-Test Execution Status: [The previous self-test routine completed without error",
        "  5 reallocated-sector-count    100   100    36   0 sectors", "Overall Status: GOOD"}},
      {30, {"SMART Disk Health Good: no", "Overall Status: BAD_STATUS", "  5 reallocated-sector-count     30   100    36"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reallocated);
    auto blobs = atadrive::buildFromXml(drives(c.reallocated));
    AtaDrive drive(ataData(blobs.at("disk"), blobs.at("smart"), blobs.at("thresholds")));
    const std::string out = skdump(drive);
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// A drive with one of its faults, on the scaled clock at `now`.
struct Timed {
  Built built;
  platform::StorageAta data = ataData(built.blobs.at("disk"), built.blobs.at("smart"), built.blobs.at("thresholds"));
  AtaDriveState state;

  // One command at `now`; the drive's state carried to the next, as the seam keeps it.
  AtaTaskFile run(std::uint64_t now, AtaTaskFile tf, Bytes* buffer = nullptr) {
    AtaDrive drive(data, state, now);
    drive.execute(tf, buffer ? buffer->data() : nullptr, buffer ? static_cast<std::uint32_t>(buffer->size()) : 0);
    state = drive.state();
    return tf;
  }
  std::uint8_t selfTestStatus(std::uint64_t now) {
    Bytes out(512);
    run(now, smartCommand(ata::smartReadData), &out);
    EXPECT_EQ(sum(out), 0);
    return out[363];
  }
  Bytes selfTestLog(std::uint64_t now) {
    Bytes out(512);
    AtaTaskFile tf = smartCommand(ata::smartReadLog);
    tf.count = 1;
    tf.lbaLow = ata::logSelfTest;
    EXPECT_EQ(run(now, tf, &out).command, ata::statusGood);
    EXPECT_EQ(sum(out), 0);
    return out;
  }
};

AtaTaskFile offline(std::uint8_t sub) {
  AtaTaskFile tf = smartCommand(ata::smartExecuteOffline);
  tf.lbaLow = sub;
  return tf;
}

// Off-line self tests run on the clock: byte 363 counts down the tenths left, then holds the outcome,
// and every end (done, aborted, failed at a block) is one entry in the self-test log.
TEST(AtaDrive, SelfTestsRunOnTheClockAndAreLogged) {
  struct Case {
    const char* name;
    std::uint8_t sub;
    void (*fault)(platform::StorageAta&);
    std::uint64_t abortAt;  // 0: not aborted
    std::uint8_t midway;    // byte 363 at 50 s
    std::uint8_t end;       // byte 363 after 2 minutes
    std::uint32_t lba;
  };
  const std::vector<Case> cases = {
      {"short", 1, [](platform::StorageAta&) {}, 0, 0xF6, 0x00, 0},
      {"aborted", 1, [](platform::StorageAta&) {}, 70000, 0xF6, 0x10, 0},
      {"fails", 1, [](platform::StorageAta& d) { d.failLba = 0x123456; }, 0, 0xF6, 0x70, 0x123456},
      {"ignores abort", 1, [](platform::StorageAta& d) { d.ignoresAbort = true; }, 70000, 0xF6, 0x00, 0},
      {"never starts", 1, [](platform::StorageAta& d) { d.testNeverStarts = true; }, 0, 0x00, 0x00, 0},
      {"extended", 2, [](platform::StorageAta&) {}, 0, 0xF9, 0xF9, 0},
      // A drive whose remaining work reads past ten, as damaged data does.
      {"remaining work 12", 1, [](platform::StorageAta& d) { d.remainingWork = 12; }, 0, 0xFC, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timed t;
    c.fault(t.data);
    EXPECT_EQ(t.run(1000, offline(c.sub)).command, ata::statusGood);
    // A second test is refused while one runs.
    if (!t.data.testNeverStarts) {
      EXPECT_EQ(t.run(2000, offline(1)).command, ata::statusError);
    }
    EXPECT_EQ(t.selfTestStatus(51000), c.midway);
    if (c.abortAt) {
      EXPECT_EQ(t.run(c.abortAt, offline(ata::abortSelfTest)).command, ata::statusGood);
    }
    EXPECT_EQ(t.selfTestStatus(122000), c.end);
    const Bytes log = t.selfTestLog(122000);
    const bool logged = !t.data.testNeverStarts && c.sub == 1;
    EXPECT_EQ(log[508], logged ? 1 : 0);
    if (logged) {
      EXPECT_EQ(log[2], c.sub);
      EXPECT_EQ(log[3], c.end);
      EXPECT_EQ(log[4] | log[5] << 8, 4660);  // power-on hours
      EXPECT_EQ(platform::readLe32(&log[7]), c.lba);
    }
  }
}

TEST(AtaDrive, CaptiveTestsEndBeforeTheCommandDoes) {
  Timed done;
  EXPECT_EQ(done.run(0, offline(0x81)).command, ata::statusGood);
  EXPECT_EQ(done.selfTestStatus(1), 0x00);
  Timed failing;
  failing.data.failLba = 77;
  EXPECT_EQ(failing.run(0, offline(0x82)).command, ata::statusError);
  EXPECT_EQ(failing.selfTestStatus(1), 0x70);
  EXPECT_EQ(platform::readLe32(&failing.selfTestLog(1)[7]), 77u);
  // Unknown sub-commands abort.
  EXPECT_EQ(done.run(0, offline(0x05)).command, ata::statusError);
  EXPECT_EQ(done.run(0, offline(0x85)).command, ata::statusError);
}

TEST(AtaDrive, LogsReadAndWriteByAddress) {
  Timed t;
  auto log = [&](std::uint8_t function, std::uint8_t address, std::uint8_t count, Bytes& data) {
    AtaTaskFile tf = smartCommand(function);
    tf.lbaLow = address;
    tf.count = count;
    return t.run(0, tf, &data).command == ata::statusGood;
  };
  Bytes sector(512, 0);
  ASSERT_TRUE(log(ata::smartReadLog, ata::logDirectory, 1, sector));
  EXPECT_EQ(sector[0], 1);
  EXPECT_EQ(sector[2 * 0x06], 1);
  EXPECT_EQ(sector[2 * 0x09], 1);
  EXPECT_EQ(sector[2 * 0x80], 16);
  EXPECT_EQ(sector[2 * 0xA0], 0);
  Bytes written(512);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
  struct Case {
    std::uint8_t function, address, count;
    std::size_t buffer;
    bool ok;
  };
  const std::vector<Case> cases = {
      {ata::smartWriteLog, 0x80, 1, 512, true},   {ata::smartWriteLog, 0x09, 1, 512, true},
      {ata::smartWriteLog, 0x06, 1, 512, false},  // the drive's own log
      {ata::smartWriteLog, 0x01, 1, 512, false},  {ata::smartWriteLog, 0x80, 1, 511, false},
      {ata::smartReadLog, 0x80, 17, 17 * 512, false}, {ata::smartReadLog, 0xA0, 1, 512, false},
      {ata::smartReadLog, 0x80, 0, 512, false},   {ata::smartReadLog, 0x80, 2, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.address));
    Bytes data = written;
    data.resize(c.buffer);
    EXPECT_EQ(log(c.function, c.address, c.count, data), c.ok);
  }
  // The host log keeps its other sectors; the selective self-test log is one sector.
  Bytes back(1024, 0);
  ASSERT_TRUE(log(ata::smartReadLog, 0x80, 2, back));
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), written);
  EXPECT_EQ(Bytes(back.begin() + 512, back.end()), Bytes(512, 0));
  back.assign(512, 0);
  ASSERT_TRUE(log(ata::smartReadLog, 0x09, 1, back));
  EXPECT_EQ(back, written);
  // The state carries across drives as "key value" lines, and a damaged one is refused.
  AtaDriveState copy;
  std::map<std::string, std::string> lines;
  for (const auto& [key, value] : t.state.lines()) lines[key] = value;
  ASSERT_TRUE(AtaDriveState::fromLines(lines, copy));
  EXPECT_EQ(copy.logs, t.state.logs);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"log-128", "abc"}, {"log-128", "00"}, {"run", "1,2"}, {"smart", "2"}, {"other", "1"}, {"log-999", "00"}}) {
    auto damaged = lines;
    damaged[key] = value;
    EXPECT_FALSE(AtaDriveState::fromLines(damaged, copy)) << key << " " << value;
  }
  // Failing log reads and writes.
  t.data.logReadFails = true;
  EXPECT_FALSE(log(ata::smartReadLog, 0x80, 1, sector));
  t.data.logReadFails = false;
  t.data.logWriteFails = true;
  EXPECT_FALSE(log(ata::smartWriteLog, 0x81, 1, sector));
}

}  // namespace
