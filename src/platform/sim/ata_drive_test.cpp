#include "platform/sim/ata_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "atadrive.h"
#include "dmidecode.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::sim::AtaDrive;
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
         "<smart data='smart' thresholds='thresholds' extended='300' conveyance='5' selfTest='0x00'>"
         "<attribute id='1' flags='0x000f' value='117' worst='99' raw='158911936' threshold='6'/>"
         "<attribute id='5' flags='0x0033' value='" + std::to_string(reallocatedValue) +
         "' worst='100' raw='0' threshold='36'/>"
         "<attribute id='194' flags='0x0022' value='" + std::to_string(temperatureValue) +
         "' worst='45' raw='40' threshold='60'/>"
         "<attribute id='199' flags='0x003e' value='200' raw='0' threshold='0'/>"
         "</smart></ataDrives>";
}

std::uint8_t sum(const Bytes& b) {
  std::uint8_t s = 0;
  for (auto x : b) s = static_cast<std::uint8_t>(s + x);
  return s;
}

struct Built {
  std::map<std::string, Bytes> blobs = atadrive::buildFromXml(drives());
  AtaDrive drive(const std::string& identify) {
    return AtaDrive({blobs.at(identify), blobs.at("smart"), blobs.at("thresholds")});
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
  for (const char* xml : {"<other/>", "<ataDrives><identify model='0123456789012345678901234567890123456789X'/>"
                                      "</ataDrives>",
                          "<ataDrives><identify blob='a' udma='1' udmaMode='3'/></ataDrives>",
                          "<ataDrives><identify blob='../a'/></ataDrives>",
                          "<ataDrives><identify blob='a'/><identify blob='a'/></ataDrives>",
                          "<ataDrives><smart data='s'><attribute id='0'/></smart></ataDrives>",
                          "<ataDrives><smart data='s' extended='-1'/></ataDrives>",
                          "<ataDrives><identify blob='a' damage='wet'/></ataDrives>"}) {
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
    AtaDrive drive({blobs.at("disk"), blobs.at("smart"), blobs.at("thresholds")});
    AtaTaskFile tf = smartCommand(ata::smartReturnStatus);
    EXPECT_EQ(drive.execute(tf, nullptr, 0), 0u);
    EXPECT_EQ(tf.command, ata::statusGood);
    EXPECT_EQ(tf.lbaMid, c.exceeded ? ata::exceededLbaMid : ata::smartLbaMid);
    EXPECT_EQ(tf.lbaHigh, c.exceeded ? ata::exceededLbaHigh : ata::smartLbaHigh);
    EXPECT_EQ(drive.thresholdExceeded(), c.exceeded);
  }
}

// skdump reads the drive's answers as one blob of tagged sections (a big-endian tag and size, then
// the bytes); the status section holds 1 for a drive whose thresholds hold.
std::string skdump(AtaDrive& drive) {
  Bytes blob;
  auto section = [&blob](const char* tag, const Bytes& bytes) {
    blob.insert(blob.end(), tag, tag + 4);
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<std::uint8_t>(bytes.size() >> shift));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
  };
  section("IDFY", identify(drive, ata::identifyDevice));
  for (auto [tag, function] : {std::pair{"SMDT", ata::smartReadData}, {"SMTH", ata::smartReadThresholds}}) {
    Bytes out(512);
    AtaTaskFile tf = smartCommand(function);
    EXPECT_EQ(drive.execute(tf, out.data(), 512), 512u);
    section(tag, out);
  }
  AtaTaskFile tf = smartCommand(ata::smartReturnStatus);
  drive.execute(tf, nullptr, 0);
  section("SMST", {0, 0, 0, tf.lbaMid == ata::smartLbaMid ? std::uint8_t{1} : std::uint8_t{0}});
  testsupport::TempDir dir("atadrive");
  const std::string path = dir.path + "/drive.blob";
  dmidecode::writeBytes(path, blob);
  return dmidecode::runTool({"skdump", "--load=" + path});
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
    AtaDrive drive({blobs.at("disk"), blobs.at("smart"), blobs.at("thresholds")});
    const std::string out = skdump(drive);
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
