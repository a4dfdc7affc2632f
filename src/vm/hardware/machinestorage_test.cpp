#include "vm/hardware/machinestorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "ipmisensors.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_layout.h"
#include "scsipassthrough.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::sendCdb;

const std::string defaultMachine = std::string(OSTREL_BIN_DIR) + "/machine";

struct DefaultStorage {
  testsupport::TempWriteDir write;
  std::shared_ptr<const platform::MachineStorage> tree;
  DefaultStorage() {
    vm::MachineDescription description(defaultMachine);
    tree = vm::loadMachineStorage(description);
    platform::setMachineStorage(tree);
  }
  ~DefaultStorage() { platform::setMachineStorage(nullptr); }
  std::unique_ptr<platform::Device> open(const char* name) {
    auto device = platform::openDevice(name);
    if (!device) ADD_FAILURE() << name;
    return device;
  }
  // The answer as a file, for the tools to read.
  std::string file(const Bytes& bytes, const char* name) {
    std::string path = write.file(name);
    dmidecode::writeBytes(path, bytes);
    return path;
  }
};

// The value sdparm prints after a field's acronym at the start of a line.
std::string field(const std::string& out, const std::string& name) {
  std::size_t at = out.find("\n  " + name + " ");
  if (at == std::string::npos) return {};
  std::size_t value = out.find_first_not_of(' ', at + 3 + name.size());
  return value == std::string::npos ? std::string() : out.substr(value, out.find_first_of(" \n", value) - value);
}

bool toolsInstalled() {
  for (const char* tool : {"sg_inq", "sg_vpd", "sg_logs", "sg_decode_sense", "sdparm"})
    if (!dmidecode::installed(tool)) return false;
  return true;
}

TEST(MachineStorage, DefaultMachineTree) {
  DefaultStorage s;
  ASSERT_TRUE(s.tree);
  ASSERT_EQ(s.tree->controllers.size(), 8u);
  // Nothing of the default is damaged.
  EXPECT_EQ(s.tree->descriptionErrors, std::vector<std::string>{});
  // The board's SATA function holds two ports: the AHCI one and a legacy IDE channel.
  EXPECT_EQ(s.tree->controllers[1].kind, "ide");
  EXPECT_EQ(s.tree->controllers[1].pciDevice, 31);
  EXPECT_EQ(s.tree->controllers[1].port, 1);
  EXPECT_EQ(s.tree->controllers[2].kind, "sas");
  EXPECT_EQ(s.tree->controllers[2].pciBus, 7);
  EXPECT_EQ(s.tree->controllers[2].port, 5);
  EXPECT_EQ(s.tree->controllers[3].kind, "fibreChannel");
  EXPECT_EQ(s.tree->controllers[4].pciFunction, 1);
  EXPECT_EQ(s.tree->controllers[5].kind, "usb");
  // The array controller's QACI firmware on port 6.
  EXPECT_EQ(s.tree->controllers[6].kind, "raid");
  EXPECT_EQ(s.tree->controllers[6].port, 6);
  ASSERT_EQ(s.tree->qaci.count(6), 1u);
  EXPECT_EQ(s.tree->qaci.at(6).boardId, 0x3245103Du);
  EXPECT_EQ(s.tree->qaci.at(6).serial, "PBKUC0ARH7R0AB");
  EXPECT_EQ(s.tree->csmi.at(6).vendorSignatures.at("DIRAVAD"), 4);
  // Fourteen targets (the drive cage's processor among them), the QACI controller's six drives (in bays
  // 1 to 6, seen by the controller alone), its backplane's processor and the disks of its two volumes,
  // then the LACI controller's eight drives and the disks of its three.
  ASSERT_EQ(s.tree->targets.size(), 34u);
  ASSERT_TRUE(s.tree->qaci.at(6).array);
  EXPECT_EQ(s.tree->qaci.at(6).array->volumes.size(), 2u);
  std::vector<int> bays;
  for (const platform::StorageTarget& t : s.tree->targets)
    if (t.port == 6 && t.arrayMember && t.type == platform::StorageTargetType::Disk) bays.push_back(t.bay);
  EXPECT_EQ(bays, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  for (const char* name : {"\\\\.\\SCSI0:", "\\\\.\\SCSI1:", "\\\\.\\SCSI5:", "\\\\.\\PHYSICALDRIVE1",
                           "\\\\.\\PHYSICALDRIVE4", "\\\\.\\PHYSICALDRIVE5", "\\\\.\\PHYSICALDRIVE6",
                           "\\\\.\\PHYSICALDRIVE7", "\\\\.\\CDROM0",
                           "\\\\.\\CDROM1", "\\\\.\\CDROM2", "\\\\.\\TAPE0", "\\\\.\\TAPE1", "\\\\.\\A:"})
    EXPECT_TRUE(platform::openDevice(name)) << name;
  // The USB tape drive answers as a sequential-access device.
  EXPECT_EQ(sendCdb(*s.open("\\\\.\\TAPE1"), {0x12, 0, 0, 0, 36, 0}, storage::dataIn, 36).data.at(0), 1);
  // The cartridge drive holds its 500 GB cartridge until an eject takes it out, for later opens too.
  const Bytes readCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sendCdb(*s.open("\\\\.\\PHYSICALDRIVE7"), readCapacity, storage::dataIn, 8).data,
            (Bytes{0x3A, 0x38, 0x60, 0x2F, 0, 0, 2, 0}));
  {
    auto rdx = s.open("\\\\.\\PHYSICALDRIVE7");
    EXPECT_EQ(sendCdb(*rdx, {0x1E, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0).status, 0);
    EXPECT_EQ(sendCdb(*rdx, {0x1B, 0, 0, 0, 0x02, 0}, storage::dataUnspecified, 0).status, 0);
  }
  EXPECT_EQ(sendCdb(*s.open("\\\\.\\PHYSICALDRIVE7"), readCapacity, storage::dataIn, 8).status, 2);
  // PHYSICALDRIVE0 is the QACI controller's RAID 1 volume: one member's 585937500 blocks in whole
  // stripes of 128, 585937408 (last block 22ECB1FFh).
  EXPECT_EQ(sendCdb(*s.open("\\\\.\\PHYSICALDRIVE0"), readCapacity, storage::dataIn, 8).data,
            (Bytes{0x22, 0xEC, 0xB1, 0xFF, 0, 0, 2, 0}));
  auto sas = s.open("\\\\.\\PHYSICALDRIVE1");
  EXPECT_EQ(sendCdb(*sas, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataIn, 8).data,
            (Bytes{0x45, 0xD9, 0x64, 0xB7, 0, 0, 2, 0}));
  // The media blob's partition table and stamps, zeros past them.
  Bytes block(512);
  ASSERT_EQ(sas->read(0, block.data(), 512, nullptr), 0);
  EXPECT_EQ(block[450], 0x83);
  EXPECT_EQ(block[510], 0x55);
  ASSERT_EQ(sas->read(2048ull * 512, block.data(), 512, nullptr), 0);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 22), "KORVANE SAS600 LBA 204");
  ASSERT_EQ(sas->read(1171874999ull * 512, block.data(), 512, nullptr), 0);
  EXPECT_EQ(block, Bytes(512, 0));
}

TEST(MachineStorage, InquiryAndVpdPagesPassTheDecoder) {
  if (!toolsInstalled()) GTEST_SKIP() << "sg3-utils and sdparm are needed";
  DefaultStorage s;
  auto sas = s.open("\\\\.\\PHYSICALDRIVE1");
  auto inquiry = sendCdb(*sas, {0x12, 0, 0, 0, 96, 0}, storage::dataIn, 96);
  std::string text = dmidecode::runTool({"sg_inq", "--inhex=" + s.file(inquiry.data, "inq"), "--raw"});
  EXPECT_NE(text.find("Vendor identification: KORVANE"), std::string::npos) << text;
  EXPECT_NE(text.find("Product identification: KV0600SAS12"), std::string::npos) << text;
  EXPECT_NE(text.find("[SPC-4]"), std::string::npos) << text;
  const struct {
    std::uint8_t page;
    const char* expect;
  } pages[] = {{0x00, "Unit serial number"}, {0x80, "S6K0A1B2C3D4"}, {0x83, "0x5000c5004a1b2c3d"},
               {0xB1, "15000 rpm"}};
  for (const auto& p : pages) {
    auto vpd = sendCdb(*sas, {0x12, 1, p.page, 0, 255, 0}, storage::dataIn, 255);
    ASSERT_EQ(vpd.status, 0) << int(p.page);
    int status = -1;
    std::string out = dmidecode::runTool({"sg_vpd", "--inhex=" + s.file(vpd.data, "vpd"), "--raw"}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(p.expect), std::string::npos) << int(p.page) << ": " << out;
  }
}

TEST(MachineStorage, LogAndModePagesPassTheDecoders) {
  if (!toolsInstalled()) GTEST_SKIP() << "sg3-utils and sdparm are needed";
  DefaultStorage s;
  auto sas = s.open("\\\\.\\PHYSICALDRIVE1");
  auto supported = sendCdb(*sas, {0x4D, 0, 0x00, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  std::string out = dmidecode::runTool({"sg_logs", "--in=" + s.file(supported.data, "log0"), "--raw"});
  EXPECT_NE(out.find("Temperature"), std::string::npos) << out;
  EXPECT_NE(out.find("Informational exceptions"), std::string::npos) << out;
  auto temperature = sendCdb(*sas, {0x4D, 0, 0x0D, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  out = dmidecode::runTool({"sg_logs", "--in=" + s.file(temperature.data, "log0d"), "--raw"});
  EXPECT_NE(out.find("Current temperature = 34 C"), std::string::npos) << out;
  EXPECT_NE(out.find("Reference temperature = 65 C"), std::string::npos) << out;
  auto caching = sendCdb(*sas, {0x5A, 0x08, 0x08, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  out = dmidecode::runTool({"sdparm", "--inhex=" + s.file(caching.data, "mode08"), "--raw"});
  EXPECT_NE(out.find("Caching (SBC) mode page"), std::string::npos) << out;
  EXPECT_EQ(field(out, "WCE"), "1") << out;
  EXPECT_EQ(field(out, "RCD"), "0") << out;
  EXPECT_EQ(field(out, "DISC"), "1") << out;
  auto dvd = s.open("\\\\.\\CDROM0");
  auto capabilities = sendCdb(*dvd, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  out = dmidecode::runTool({"sdparm", "--inhex=" + s.file(capabilities.data, "mode2a"), "--raw", "--pdt=5"});
  EXPECT_NE(out.find("CD/DVD (MM) capabilities and mechanical status (MMC) mode page"), std::string::npos) << out;
  EXPECT_EQ(field(out, "D_ROM_R"), "1") << out;
  EXPECT_EQ(field(out, "EJECT"), "1") << out;
}

TEST(MachineStorage, SensePassesTheDecoder) {
  if (!toolsInstalled()) GTEST_SKIP() << "sg3-utils and sdparm are needed";
  DefaultStorage s;
  auto dvd = s.open("\\\\.\\CDROM0");
  ASSERT_EQ(dvd->control(storage::ioctlStorageEjectMedia, nullptr, 0, nullptr, 0, nullptr), 0);
  const struct {
    Bytes cdb;
    std::uint8_t direction;
    const char* expect;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, storage::dataUnspecified, "Medium not present - tray open"},
      {{0xC5, 0, 0, 0, 0, 0}, storage::dataUnspecified, "Invalid command operation code"},
  };
  for (const auto& c : cases) {
    auto answer = sendCdb(*dvd, c.cdb, c.direction, 0);
    ASSERT_EQ(answer.status, 2);
    std::string out = dmidecode::runTool({"sg_decode_sense", "--binary=" + s.file(answer.sense, "sense"), });
    EXPECT_NE(out.find("Fixed format"), std::string::npos) << out;
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
  }
  ASSERT_EQ(dvd->control(storage::ioctlStorageLoadMedia, nullptr, 0, nullptr, 0, nullptr), 0);
  auto attention = sendCdb(*dvd, {0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0);
  std::string out = dmidecode::runTool({"sg_decode_sense", "--binary=" + s.file(attention.sense, "sense"), });
  EXPECT_NE(out.find("Sense key: Unit Attention"), std::string::npos) << out;
  EXPECT_NE(out.find("Not ready to ready change, medium may have changed"), std::string::npos) << out;
}

// The SAS tape's answers as sg3-utils and sdparm read them for a sequential-access device.
TEST(MachineStorage, TheTapesPagesAndSensePassTheDecoders) {
  if (!toolsInstalled()) GTEST_SKIP() << "sg3-utils and sdparm are needed";
  DefaultStorage s;
  auto tape = s.open("\\\\.\\TAPE0");
  auto inquiry = sendCdb(*tape, {0x12, 0, 0, 0, 96, 0}, storage::dataIn, 96);
  std::string out = dmidecode::runTool({"sg_inq", "--inhex=" + s.file(inquiry.data, "inq"), "--raw", "-d"});
  EXPECT_NE(out.find("Peripheral device type: tape"), std::string::npos) << out;
  EXPECT_NE(out.find("RMB=1"), std::string::npos) << out;
  EXPECT_NE(out.find("Product identification: KVLT6-SAS"), std::string::npos) << out;
  EXPECT_NE(out.find("SSC-3 (no version claimed)"), std::string::npos) << out;
  const struct {
    std::uint8_t page;
    std::vector<std::pair<const char*, const char*>> fields;
    const char* title;
  } modePages[] = {
      {0x0F, {{"DCE", "1"}, {"DCC", "1"}, {"DDE", "1"}, {"COMPR_A", "1"}, {"DCOMPR_A", "1"}}, "Data compression"},
      {0x10, {{"LOIS", "1"}, {"SEW", "1"}, {"SDCA", "1"}}, "Device configuration"},
      {0x11, {{"MFR", "3"}, {"PART_U", "9"}, {"P_SZ", "2500"}}, "Medium partition"},
  };
  for (const auto& p : modePages) {
    auto answer = sendCdb(*tape, {0x5A, 0x08, p.page, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
    ASSERT_EQ(answer.status, 0) << int(p.page);
    // The header's device-specific byte: buffered mode 1, not write protected.
    ASSERT_GE(answer.data.size(), 8u);
    EXPECT_EQ(answer.data[3], 0x10);
    out = dmidecode::runTool({"sdparm", "--inhex=" + s.file(answer.data, "mode"), "--raw", "--pdt=1"});
    EXPECT_NE(out.find(p.title), std::string::npos) << out;
    for (const auto& [name, value] : p.fields) EXPECT_EQ(field(out, name), value) << name << "\n" << out;
  }
  auto supported = sendCdb(*tape, {0x4D, 0, 0x00, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  out = dmidecode::runTool({"sg_logs", "--in=" + s.file(supported.data, "log0"), "--raw", "--pdt=1"});
  EXPECT_NE(out.find("Sequential access device"), std::string::npos) << out;
  EXPECT_NE(out.find("Tape alert"), std::string::npos) << out;
  auto sequential = sendCdb(*tape, {0x4D, 0, 0x0C, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  out = dmidecode::runTool({"sg_logs", "--in=" + s.file(sequential.data, "log0c"), "--raw", "--pdt=1"});
  EXPECT_NE(out.find("Data bytes received with WRITE commands: 320 GB"), std::string::npos) << out;
  EXPECT_NE(out.find("Cleaning action not required"), std::string::npos) << out;
  auto alerts = sendCdb(*tape, {0x4D, 0, 0x2E, 0, 0, 0, 0, 1, 0, 0}, storage::dataIn, 256);
  out = dmidecode::runTool({"sg_logs", "--in=" + s.file(alerts.data, "log2e"), "--raw", "--pdt=1"});
  EXPECT_NE(out.find("Read warning: 0"), std::string::npos) << out;
  EXPECT_NE(out.find("Cleaning required: 0"), std::string::npos) << out;
  // The sense an empty drive and a read past the end of data answer.
  auto unload = sendCdb(*tape, {0x1B, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0);
  ASSERT_EQ(unload.status, 0);
  auto empty = sendCdb(*tape, {0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0);
  ASSERT_EQ(empty.status, 2);
  out = dmidecode::runTool({"sg_decode_sense", "--binary=" + s.file(empty.sense, "sense")});
  EXPECT_NE(out.find("Sense key: Not Ready"), std::string::npos) << out;
  EXPECT_NE(out.find("Medium not present"), std::string::npos) << out;
  ASSERT_EQ(sendCdb(*tape, {0x1B, 0, 0, 0, 1, 0}, storage::dataUnspecified, 0).status, 0);
  auto attention = sendCdb(*tape, {0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0);
  out = dmidecode::runTool({"sg_decode_sense", "--binary=" + s.file(attention.sense, "sense")});
  EXPECT_NE(out.find("Not ready to ready change, medium may have changed"), std::string::npos) << out;
  auto blank = sendCdb(*tape, {0x08, 0, 0, 0, 64, 0}, storage::dataIn, 64);
  ASSERT_EQ(blank.status, 2);
  out = dmidecode::runTool({"sg_decode_sense", "--binary=" + s.file(blank.sense, "sense")});
  EXPECT_NE(out.find("Sense key: Blank Check"), std::string::npos) << out;
  EXPECT_NE(out.find("End-of-data detected"), std::string::npos) << out;
  EXPECT_NE(out.find("Info fld=0x40 [64]"), std::string::npos) << out;
}

// Every page the default machine describes, each held to its own lengths and read by the independent
// decoder of its kind where one reads it: INQUIRY (sg_inq), VPD (sg_vpd), mode (sdparm), log (sg_logs),
// SES (sg_ses); the GET CONFIGURATION lists, tapes' partitions and ATA drives' capacities against
// their own pages (sdparm, hdparm). A page none of them reads is named in the known differences.
std::string hexText(std::uint8_t code) { return formatString("%02Xh", unsigned{code}); }

TEST(MachineStorage, EveryDescribedPageIsWholeAndReadsAsTheDecodersReadIt) {
  if (!toolsInstalled() || !dmidecode::installed("sg_ses") || !dmidecode::installed("hdparm"))
    GTEST_SKIP() << "sg3-utils, sdparm and hdparm are needed";
  DefaultStorage s;
  // Known differences: pages whose decoder complains by design, with why.
  const std::map<std::string, std::string> known = {
      {"1-0-0-0 inquiry", "sg_inq reads a disk's standard INQUIRY that claims no version (bytes 0-2 zero) as VPD page 00h"}};
  int decoded = 0;
  auto decode = [&](const std::string& what, const std::vector<std::string>& argv, const std::string& expect) {
    int status = -1;
    const std::string out = dmidecode::runTool(argv, &status);
    if (known.count(what)) return out;
    EXPECT_EQ(status, 0) << what << ": " << out;
    for (const char* complaint : {"malformed", "truncated", "too short", "too long", "bad length", "Unable to decode"})
      EXPECT_EQ(out.find(complaint), std::string::npos) << what << ": " << out;
    if (!expect.empty()) {
      EXPECT_NE(out.find(expect), std::string::npos) << what << ": " << out;
    }
    ++decoded;
    return out;
  };
  for (const platform::StorageTarget& t : s.tree->targets) {
    const std::string key = t.key();
    if (!t.inquiry.empty()) {
      ASSERT_GE(t.inquiry.size(), 36u) << key;
      EXPECT_LE(t.inquiry[4] + 5u, std::max<std::size_t>(t.inquiry.size(), 36)) << key;
      const std::string vendor(t.inquiry.begin() + 8, t.inquiry.begin() + 16);
      decode(key + " inquiry", {"sg_inq", "--inhex=" + s.file(t.inquiry, "inq"), "--raw"},
             "Vendor identification: " + vendor.substr(0, vendor.find_last_not_of(' ') + 1));
    }
    for (const auto& [code, page] : t.vpdPages) {
      const std::string what = key + " VPD " + hexText(code);
      ASSERT_GE(page.size(), 4u) << what;
      EXPECT_EQ(4u + (page[2] << 8 | page[3]), page.size()) << what;
      decode(what, {"sg_vpd", "--inhex=" + s.file(page, "vpd"), "--raw"}, "");
    }
    const int pdt = t.inquiry.empty() ? 0 : t.inquiry[0] & 0x1F;
    for (const auto& [code, page] : t.modePages) {
      const std::string what = key + " mode " + hexText(code);
      ASSERT_GE(page.size(), 2u) << what;
      EXPECT_EQ(2u + page[1], page.size()) << what;
      Bytes answer = {0, 0, 0, 0, 0, 0, 0, 0};
      answer.insert(answer.end(), page.begin(), page.end());
      answer[1] = static_cast<std::uint8_t>(answer.size() - 2);
      const std::string out = decode(what, {"sdparm", "--inhex=" + s.file(answer, "mode"), "--raw",
                                            "--pdt=" + std::to_string(pdt)}, "mode page");
      // A tape's partitions are those its medium partition page allows.
      if (code == 0x11 && t.tape) {
        EXPECT_EQ(field(out, "MAX_AP"), std::to_string(t.tape->maximumPartitions - 1)) << out;
      }
    }
    for (const auto& [code, page] : t.logPages) {
      const std::string what = key + " log " + hexText(code);
      ASSERT_GE(page.size(), 4u) << what;
      EXPECT_EQ(4u + (page[2] << 8 | page[3]), page.size()) << what;
      decode(what, {"sg_logs", "--in=" + s.file(page, "log"), "--raw", "--pdt=" + std::to_string(pdt)}, "");
    }
    // GET CONFIGURATION: the header's length holds the features end to end, the profile list's
    // descriptors are whole and the current profile is the one flagged current.
    if (!t.configuration.empty()) {
      const Bytes& c = t.configuration;
      ASSERT_GE(c.size(), 8u) << key;
      EXPECT_EQ(4u + (std::size_t{c[0]} << 24 | c[1] << 16 | c[2] << 8 | c[3]), c.size()) << key;
      std::size_t at = 8;
      while (at + 4 <= c.size()) {
        const unsigned feature = c[at] << 8 | c[at + 1], length = c[at + 3];
        ASSERT_LE(at + 4 + length, c.size()) << key << " feature " << feature;
        if (feature == 0) {
          EXPECT_EQ(length % 4, 0u) << key << " profile list";
          std::vector<unsigned> current;
          for (std::size_t d = at + 4; d + 4 <= at + 4 + length; d += 4)
            if (c[d + 2] & 1) current.push_back(c[d] << 8 | c[d + 1]);
          EXPECT_EQ(current, (std::vector<unsigned>{static_cast<unsigned>(c[6] << 8 | c[7])})) << key;
        }
        at += 4 + length;
      }
      EXPECT_EQ(at, c.size()) << key;
    }
    // An ATA drive's capacity is its IDENTIFY's, as hdparm reads it.
    if (t.ata && t.ata->identify.size() >= 512 && t.type == platform::StorageTargetType::Disk) {
      std::string words;
      for (std::size_t i = 0; i < 512; i += 2)
        words += formatString("%04x ", static_cast<unsigned>(t.ata->identify[i] | t.ata->identify[i + 1] << 8));
      const std::string path = s.write.file("identify.txt");
      std::ofstream(path) << words << "\n";
      const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < " + path});
      const std::size_t lba48 = out.find("LBA48  user addressable sectors:");
      ASSERT_NE(lba48, std::string::npos) << key << ": " << out;
      EXPECT_EQ(std::strtoull(out.c_str() + lba48 + 32, nullptr, 10), t.blocks) << key << ": " << out;
    }
  }
  for (const auto& [port, q] : s.tree->qaci)
    for (const platform::StorageSesDevice& d : q.sesDevices) {
      if (d.pages.empty()) continue;
      Bytes pages;
      std::size_t elements = 0;
      for (const auto& [code, page] : d.pages) pages.insert(pages.end(), page.begin(), page.end());
      const std::string file = s.file(pages, "ses");
      const std::string what = formatString("ses %04x", unsigned{d.handle});
      // The configuration page's type headers count the elements the descriptor page names.
      const Bytes& config = d.pages.at(0x01);
      std::size_t at = 8;
      unsigned headers = 0;
      for (unsigned e = 0; e <= config[1] && at + 4 <= config.size(); ++e) {
        headers += config[at + 2];
        at += 4u + config[at + 3];
      }
      for (unsigned h = 0; h < headers && at + 4 <= config.size(); ++h, at += 4) elements += config[at + 1];
      decode(what + " configuration", {"sg_ses", "--inhex=" + file, "-rr", "--status", "--page=cf"},
             "number of type descriptor headers: " + std::to_string(headers));
      if (d.pages.count(0x02)) decode(what + " status", {"sg_ses", "--inhex=" + file, "-rr", "--status", "--page=es"}, "");
      if (d.pages.count(0x07)) {
        const std::string out =
            decode(what + " descriptors", {"sg_ses", "--inhex=" + file, "-rr", "--status", "--page=ed"}, "");
        static const std::regex element(R"(Element [0-9]+ descriptor)");
        const auto named = static_cast<std::size_t>(
            std::distance(std::sregex_iterator(out.begin(), out.end(), element), std::sregex_iterator()));
        EXPECT_EQ(named, elements) << what << ": " << out;
      }
    }
  EXPECT_GT(decoded, 60);
}

TEST(MachineStorage, DamagedEntriesAreLeftOut) {
  testsupport::TempDir dir;
  Bytes mode = {0x08, 0x12, 0x14, 0};  // says 18 bytes, holds 2
  dmidecode::writeBytes(dir.file("cut.mode"), mode);
  Bytes vpd = {0, 0x80, 0, 4, 'S', 'N', '0', '1'};
  dmidecode::writeBytes(dir.file("good.vpd"), vpd);
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage>
    <controller kind="sas" port="1">
      <target bus="0" target="0" type="disk" drive="0" blocks="100" modeFile="cut.mode" vpdFile="good.vpd">
        <fault command="0x28" sense="3 11"/>
        <fault command="0x28" sense="3 11 0" lba="5" count="1"/>
        <fault control="0x2D4808"/>
      </target>
      <target bus="0" target="1" type="printer"/>
      <target bus="0" target="2" type="disk" mediaFile="../outside.img"/>
      <target bus="0" target="3" type="disk" inquiry="12 3"/>
      <target bus="0" target="4" type="disk" blockSize="100"/>
      <target bus="0" target="5" type="disk" inquiryFile="gone.inq"/>
      <target bus="0" target="6" type="disk" mediaFile="gone.img"/>
      <target bus="0" target="7" type="disk"><ata identifyFile="gone.id"/></target>
      <target bus="0" target="8" type="disk" blocks="12x"/>
      <target bus="0" target="0" lun="0" type="disk" drive="9" blocks="200"/>
      <target bus="0" target="9" type="disk" drive="0" blocks="300"/>
      <target bus="0" target="10" type="tape" drive="0"/>
    </controller>
    <controller kind="sas"><target bus="0" target="0" type="disk"/></controller>
    <controller kind="sas" port="300" device="7"/>
    <target type="disk" bus="0" target="0"/>
  </storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->controllers.size(), 1u);
  // A tape may share a disk's drive number: they open by names of their own.
  ASSERT_EQ(tree->targets.size(), 2u);
  EXPECT_EQ(tree->targets[1].type, platform::StorageTargetType::Tape);
  EXPECT_EQ(tree->targets[1].driveNumber, 0);
  const platform::StorageTarget& t = tree->targets[0];
  EXPECT_EQ(t.blocks, 100u);
  EXPECT_TRUE(t.modePages.empty());
  EXPECT_EQ(t.vpdPages.size(), 1u);
  ASSERT_EQ(t.faults.size(), 1u);
  EXPECT_EQ(t.faults[0].lba, 5u);
  // The damaged mode pages are named with the page and its offset, a fault that does not read with its
  // place among the target's faults, a file or a value that cannot be read with its target and why, a
  // controller that cannot be read with the targets it takes out, a second target at one address (which
  // would be a second drive sharing the first one's state) as such, and so a second disk with one drive
  // number (whose name opens the first).
  EXPECT_EQ(tree->descriptionErrors,
            (std::vector<std::string>{
                "cut.mode: the mode pages of storage target 1-0-0-0: page 08h at offset 0 (0x0) claims 18 bytes, "
                "running past the end of the file (4 bytes); it answers none",
                "machine.xml: fault 1 of storage target 1-0-0-0 cannot be read; the target answers without it",
                "machine.xml: fault 3 of storage target 1-0-0-0 cannot be read; the target answers without it",
                "machine.xml: storage target 1-0-1-0 cannot be read: its type does not read; it is left out",
                "../outside.img: storage target 1-0-2-0 cannot be read: the name leaves the description's directory; "
                "it is left out",
                "machine.xml: storage target 1-0-3-0 cannot be read: its inquiry does not read; it is left out",
                "machine.xml: storage target 1-0-4-0 cannot be read: its blockSize does not read; it is left out",
                "gone.inq: storage target 1-0-5-0 cannot be read: No such file or directory; it is left out",
                "gone.img: storage target 1-0-6-0 cannot be read: No such file or directory; it is left out",
                "gone.id: storage target 1-0-7-0 cannot be read: No such file or directory; it is left out",
                "machine.xml: storage target 1-0-8-0 cannot be read: its blocks does not read; it is left out",
                "machine.xml: storage target 1-0-0-0 cannot be read: another target is at its address; it is left out",
                "machine.xml: storage target 1-0-9-0 cannot be read: another target of its kind is drive 0; it is "
                "left out",
                "machine.xml: storage controller \"\" at PCI 0:0.0 cannot be read: its port or PCI function does not "
                "read; it is left out with its targets (1)",
                "machine.xml: storage controller \"300\" at PCI 0:7.0 cannot be read: its port or PCI function does not "
                "read; it is left out with its targets (0)"}));
  // Host storage takes its settings and nothing else.
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage source="host" sysfs="/x" dev="/y"/></machine>)";
  tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->host);
  EXPECT_EQ(tree->sysfs, "/x");
  EXPECT_EQ(tree->dev, "/y");
}

// What a drive negotiated: a serial drive's link at 6.0 Gbit/s and any drive's SPI bus at Ultra-320,
// wide, unless the description says otherwise; a value no link or bus runs at leaves the drive out.
// A disk's blocks may be any multiple of 4 bytes from 512 to 65536: 520 and 528 are the sizes of disks
// formatted with protection or array bytes; the others are left out and named.
TEST(MachineStorage, ADisksBlockSizeIsAnyMultipleOfFourFrom512To65536) {
  const struct {
    const char* size;
    bool taken;
  } cases[] = {{"512", true},   {"520", true},   {"524", true},    {"528", true},   {"4096", true},
               {"4160", true},  {"65536", true}, {"508", false},   {"514", false},  {"522", false},
               {"65540", false}, {"0", false},   {"-520", false},  {"520x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testsupport::TempDir dir;
    std::ofstream(dir.file("machine.xml")) << "<machine><storage><controller kind=\"sas\" port=\"1\">"
                                              "<target bus=\"0\" target=\"0\" type=\"disk\" drive=\"0\" blocks=\"7\" "
                                              "blockSize=\"" << c.size << "\"/></controller></storage></machine>";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    if (!c.taken) {
      EXPECT_TRUE(tree->targets.empty());
      EXPECT_EQ(tree->descriptionErrors,
                (std::vector<std::string>{"machine.xml: storage target 1-0-0-0 cannot be read: its blockSize does not "
                                          "read; it is left out"}));
      continue;
    }
    ASSERT_EQ(tree->targets.size(), 1u);
    EXPECT_TRUE(tree->descriptionErrors.empty());
    const std::uint32_t size = static_cast<std::uint32_t>(std::stoul(c.size));
    EXPECT_EQ(tree->targets[0].blockSize, size);
    // READ CAPACITY answers the last block and the size; a READ of the last block moves that size, one past it
    // is refused.
    testsupport::TempWriteDir write;
    platform::setMachineStorage(tree);
    auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    ASSERT_TRUE(disk);
    const Bytes readCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(sendCdb(*disk, readCapacity, storage::dataIn, 8).data,
              (Bytes{0, 0, 0, 6, static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)}));
    testsupport::ScsiAnswer last = sendCdb(*disk, {0x28, 0, 0, 0, 0, 6, 0, 0, 1, 0}, storage::dataIn, size);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.data.size(), size);
    EXPECT_EQ(sendCdb(*disk, {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, storage::dataIn, size).status, 2);
    disk.reset();
    platform::setMachineStorage(nullptr);
  }
}

// The system plans the disks of IDE, USB and SCSI-bus controllers with 512-byte sectors: a disk of
// blocks that are no multiple of 512 there is left out and named, as it would fail every access; on the
// SAS, SATA and array controllers it is taken, and 4096-byte blocks everywhere.
TEST(MachineStorage, BlocksThatAreNoMultipleOf512AreLeftOutWhereTheDisksRoadMovesSectors) {
  const struct {
    const char* kind;
    const char* type;
    const char* size;
    bool taken;
  } cases[] = {{"ide", "disk", "520", false},  {"usb", "disk", "528", false},   {"scsi", "disk", "520", false},
               {"fibreChannel", "disk", "520", false}, {"sas", "disk", "520", true}, {"sata", "disk", "528", true},
               {"raid", "disk", "520", true},  {"ide", "disk", "4096", true},   {"usb", "disk", "512", true},
               {"ide", "tape", "520", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.type + " " + c.size);
    testsupport::TempDir dir;
    std::ofstream(dir.file("machine.xml")) << "<machine><storage><controller kind=\"" << c.kind
                                           << "\" port=\"1\"><target bus=\"0\" target=\"0\" type=\"" << c.type
                                           << "\" drive=\"0\" blocks=\"7\" blockSize=\"" << c.size
                                           << "\"/></controller></storage></machine>";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    if (c.taken) {
      ASSERT_EQ(tree->targets.size(), 1u);
      EXPECT_EQ(tree->targets[0].blockSize, static_cast<std::uint32_t>(std::stoul(c.size)));
      EXPECT_TRUE(tree->descriptionErrors.empty());
      continue;
    }
    EXPECT_TRUE(tree->targets.empty());
    EXPECT_EQ(tree->descriptionErrors,
              (std::vector<std::string>{std::string("machine.xml: storage target 1-0-0-0 cannot be read: its blockSize ") +
                                        c.size + " is no multiple of 512, as a disk on its controller needs; it is "
                                                 "left out"}));
  }
}

TEST(MachineStorage, ADrivesNegotiatedTransferIsDescribedOrTheFastest) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage>
    <controller kind="sas" port="1">
      <target bus="0" target="0" type="disk" sasAddress="5000c50000000000"/>
      <target bus="0" target="1" type="disk"/>
      <target bus="0" target="2" type="disk" phy="2"/>
      <target bus="0" target="3" type="disk" sasAddress="5000c50000000003" linkRate="3.0" busSpeed="40" busWidth="8"/>
      <target bus="0" target="4" type="disk" sasAddress="5000c50000000004" linkRate="0" busSpeed="0"/>
      <target bus="0" target="5" type="disk" sasAddress="5000c50000000005" linkRate="2.0"/>
      <target bus="0" target="6" type="disk" busSpeed="33"/>
      <target bus="0" target="7" type="disk" busWidth="32"/>
    </controller>
  </storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  const struct {
    std::uint8_t linkRate;
    std::uint16_t busSpeed;
    std::uint8_t busWidth;
  } want[] = {{10, 320, 16}, {0, 320, 16}, {10, 320, 16}, {9, 40, 8}, {0, 0, 16}};
  ASSERT_EQ(tree->targets.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const platform::StorageTarget& t = tree->targets[i];
    SCOPED_TRACE(t.key());
    EXPECT_EQ(t.target, i);
    EXPECT_EQ(t.linkRate, want[i].linkRate);
    EXPECT_EQ(t.busSpeed, want[i].busSpeed);
    EXPECT_EQ(t.busWidth, want[i].busWidth);
  }
}

// A QACI controller's drives are named by LUN (buses from 1, at most 128 positions): one it cannot name,
// or a volume it cannot read, leaves it with no drives rather than showing them to the system.
TEST(MachineStorage, AQaciControllersDrivesAndVolumesAreReadWholeOrNotAtAll) {
  const struct {
    const char* drive;
    const char* volume;
    bool kept;
  } cases[] = {{"bus=\"1\" target=\"0\"", "level=\"1\" members=\"1:0 1:1\"", true},
               {"bus=\"0\" target=\"1\"", "level=\"1\" members=\"1:0 1:1\"", false},
               {"bus=\"8\" target=\"0\"", "level=\"1\" members=\"1:0 1:1\"", false},
               {"bus=\"1\" target=\"16\"", "level=\"1\" members=\"1:0 1:1\"", false},
               {"bus=\"1\" target=\"0\"", "level=\"1\" members=\"1:0\"", false},
               {"bus=\"1\" target=\"0\"", "level=\"5\" members=\"1:0 1:1 1:16\"", false}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("machine.xml")) << "<machine><storage><controller kind=\"raid\" port=\"2\">"
                                              "<array board=\"0x3245103D\" vendor=\"ORVID\"><volume "
                                           << c.volume << "/></array><target " << c.drive
                                           << " bay=\"4\" type=\"disk\" blocks=\"1024\"/>"
                                              "<target bus=\"1\" target=\"1\" type=\"disk\" blocks=\"1024\"/>"
                                              "</controller></storage></machine>";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->qaci.count(2), 1u) << c.drive;
    EXPECT_EQ(static_cast<bool>(tree->qaci.at(2).array), c.kept) << c.drive << " " << c.volume;
    if (!c.kept) {
      EXPECT_TRUE(tree->targets.empty()) << c.drive << " " << c.volume;
      continue;
    }
    // Two hidden drives, the first in bay 4, and the volume's disk at 64 + unit named by the maker.
    ASSERT_EQ(tree->targets.size(), 3u);
    EXPECT_TRUE(tree->targets[0].arrayMember && tree->targets[1].arrayMember);
    EXPECT_EQ(tree->targets[0].bay, 4);
    EXPECT_EQ(tree->targets[2].target, 64);
    EXPECT_EQ(std::string(tree->targets[2].inquiry.begin() + 8, tree->targets[2].inquiry.begin() + 30),
              "ORVID   LOGICAL VOLUME");
  }
}

// A volume whose drive number a disk before it holds keeps its place in its array with no drive of its
// own, and is named: its drive name would open that disk.
TEST(MachineStorage, AVolumeWithAnotherDisksDriveNumberHasNoDrive) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage>
    <controller kind="sas" port="1"><target bus="0" target="0" type="disk" drive="3" blocks="100"/></controller>
    <controller kind="raid" port="2">
      <array board="0x3245103D" vendor="ORVID"><volume level="1" members="1:0 1:1" drive="3"/></array>
      <target bus="1" target="0" type="disk" blocks="1024"/><target bus="1" target="1" type="disk" blocks="1024"/>
    </controller>
  </storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->qaci.count(2) && tree->qaci.at(2).array);
  ASSERT_EQ(tree->targets.size(), 4u);
  EXPECT_EQ(tree->targets[0].driveNumber, 3);
  EXPECT_EQ(tree->targets[3].target, 64);
  EXPECT_TRUE(tree->targets[3].arrayVolume);
  EXPECT_EQ(tree->targets[3].driveNumber, -1);
  EXPECT_EQ(tree->descriptionErrors,
            std::vector<std::string>{"machine.xml: logical volume 0 of storage controller 2: another target of its "
                                     "kind is drive 3; it has no drive"});
}

// An enclosure's damaged SES pages fail that device's pages alone: the controller keeps its drives, its
// volume and its other enclosure, and the error names the file, the page and its offset.
TEST(MachineStorage, DamagedSesPagesFailThatDeviceAloneAndSayWhere) {
  testsupport::TempDir dir;
  // A configuration page, then a status page that claims 0x40 bytes and holds 4.
  dmidecode::writeBytes(dir.file("cut.ses"), Bytes{0x01, 0, 0, 4, 0, 0, 0, 0, 0x02, 0, 0, 0x40, 0, 0, 0, 0});
  dmidecode::writeBytes(dir.file("good.ses"), Bytes{0x01, 0, 0, 4, 0, 0, 0, 0});
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage><controller kind="raid" port="2">
      <array board="0x3245103D" vendor="ORVID"><volume level="1" members="1:0 1:1"/>
        <ses kind="0x2006" handle="0x0001" pagesFile="good.ses"/>
        <ses kind="0x0006" handle="0x0010" pagesFile="cut.ses"/>
        <ses kind="0x0006" handle="0x0011" pages="01 00 00 09"/>
      </array>
      <target bus="1" target="0" type="disk" blocks="1024"/><target bus="1" target="1" type="disk" blocks="1024"/>
    </controller></storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->qaci.count(2), 1u);
  const platform::StorageQaci& q = tree->qaci.at(2);
  EXPECT_TRUE(q.array);
  EXPECT_EQ(tree->targets.size(), 3u);
  ASSERT_EQ(q.sesDevices.size(), 3u);
  EXPECT_EQ(q.sesDevices[0].pages.size(), 1u);
  EXPECT_TRUE(q.sesDevices[1].pages.empty());
  EXPECT_TRUE(q.sesDevices[2].pages.empty());
  EXPECT_EQ(tree->descriptionErrors,
            (std::vector<std::string>{"cut.ses: SES page 02h at offset 8 (0x8) claims 64 bytes, running past the end "
                                      "of the file (16 bytes); the device answers no pages",
                                      "machine.xml (ses pages): SES page 01h at offset 0 (0x0) claims 9 bytes, running "
                                      "past the end of the file (4 bytes); the device answers no pages"}));
}

// The enclosure pages of testdata/ses (the disk enclosure's, then cut, overlong, empty and with a page of an
// unknown code) as an enclosure device takes them and as sg_ses reads the same file: which pages each
// gives. Where the two differ by design is listed in testdata/sg_ses-differences.txt
// ("blob|page|ours|sg_ses's"); a new difference fails, and so does a listed one that is gone.
TEST(MachineStorage, DamagedAndEdgeSesPagesAreTakenAsSgSesReadsThem) {
  if (!dmidecode::installed("sg_ses")) GTEST_SKIP() << "sg3-utils is needed";
  const std::string data = std::string(OSTREL_SOURCE_DIR) + "/src/vm/hardware/testdata";
  // The page code, the option that asks sg_ses for it and the first line it decodes it with.
  const struct {
    std::uint8_t code;
    const char* option;
    const char* title;
  } pages[] = {{0x01, "cf", "Configuration diagnostic page:"},
               {0x02, "es", "Enclosure Status diagnostic page:"},
               {0x07, "ed", "Element Descriptor In diagnostic page:"},
               {0x2E, "0x2e", "Cannot decode response from diagnostic page: dpage 0x2e"}};
  const std::vector<std::string> blobs = testsupport::sortedFileNames(data + "/ses");
  ASSERT_GE(blobs.size(), 5u);
  std::set<std::string> found;
  for (const std::string& name : blobs) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    std::filesystem::copy_file(data + "/ses/" + name, dir.file(name));
    std::ofstream(dir.file("machine.xml")) << R"(<machine><storage><controller kind="raid" port="2">
        <array board="0x3245103D" vendor="ORVID"><ses kind="0x0006" handle="0x0010" pagesFile=")"
                                           << name << R"("/></array></controller></storage></machine>)";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->qaci.count(2), 1u);
    ASSERT_EQ(tree->qaci.at(2).sesDevices.size(), 1u);
    const platform::StorageSesDevice& device = tree->qaci.at(2).sesDevices[0];
    // A file whose pages are refused is named among the errors; an empty one holds no pages to refuse.
    const bool refused = device.pages.empty() && std::filesystem::file_size(dir.file(name)) > 0;
    EXPECT_EQ(tree->descriptionErrors.size(), refused ? 1u : 0u);
    for (const auto& page : pages) {
      const std::string ours = device.pages.count(page.code) ? "given" : "none";
      const std::string out =
          dmidecode::runTool({"sg_ses", "--inhex=" + dir.file(name), "-rr", "--status", "--page=" + std::string(page.option)});
      const std::string theirs = out.rfind(page.title, 0) == 0 ? "given" : "none";
      if (ours != theirs) found.insert(name + "|" + hexText(page.code) + "|" + ours + "|" + theirs);
      // What the device gives is the file's page whole.
      if (ours == "given") {
        const Bytes& p = device.pages.at(page.code);
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p.size(), 4u + (p[2] << 8 | p[3]));
      }
    }
  }
  EXPECT_EQ(found, ipmisensors::listedDifferences(data + "/sg_ses-differences.txt"));
}

// A firmware diagnostic that switches LEDs names them and the state they show; one without its state
// leaves the controller out.
TEST(MachineStorage, AQaciDiagnosticsLedsComeWithTheirState) {
  const struct {
    const char* attributes;
    bool kept;
    const char* leds;
    std::uint8_t state;
  } cases[] = {{"", true, "", 0},
               {"leds=\"drives\" ledState=\"0x82\"", true, "drives", 0x82},
               {"leds=\"drives\"", false, "", 0},
               {"leds=\"drives\" ledState=\"0x100\"", false, "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    testsupport::TempDir dir;
    std::ofstream(dir.file("machine.xml")) << "<machine><storage><controller kind=\"raid\" port=\"2\">"
                                              "<array board=\"0x3245103D\" vendor=\"ORVID\"><diagnostic test=\"15\" "
                                              "subtest=\"1\" "
                                           << c.attributes << "/></array></controller></storage></machine>";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->qaci.count(2), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    ASSERT_EQ(tree->qaci.at(2).diagnostics.size(), 1u);
    EXPECT_EQ(tree->qaci.at(2).diagnostics[0].leds, c.leds);
    EXPECT_EQ(tree->qaci.at(2).diagnostics[0].ledState, c.state);
  }
}

// The drive backplanes' processors: the SAS cage's answers its INQUIRY as sg_inq reads a processor; the
// array controller's is among its drives. A backplane that cannot be read leaves its processor out.
TEST(MachineStorage, BackplaneProcessorsAnswerAsProcessorsAndAreReadWholeOrNotAtAll) {
  {
    DefaultStorage s;
    const platform::StorageTarget* qaci = nullptr;
    for (const auto& t : s.tree->targets)
      if (t.type == platform::StorageTargetType::Processor && t.port == 6) qaci = &t;
    ASSERT_NE(qaci, nullptr);
    EXPECT_TRUE(qaci->arrayMember);
    EXPECT_EQ(qaci->backplane->slots, 8);
    EXPECT_EQ(qaci->backplane->serial, "SGH8ZZZZ41K2");
    EXPECT_EQ(qaci->backplane->alarm.size(), 12u);
    if (dmidecode::installed("sg_inq")) {
      auto port = s.open("\\\\.\\SCSI5:");
      auto inquiry = testsupport::sendRequest(
          *port, testsupport::passThroughRequest({0x12, 0, 0, 0, 96, 0}, storage::dataIn, 96, {}, 32, 0, 7, 0));
      ASSERT_EQ(inquiry.status, 0);
      std::string out = dmidecode::runTool({"sg_inq", "--inhex=" + s.file(inquiry.data, "inq"), "--raw"});
      EXPECT_NE(out.find("Peripheral device type: processor"), std::string::npos) << out;
      EXPECT_NE(out.find("Vendor identification: KORVANE"), std::string::npos) << out;
      EXPECT_NE(out.find("Product identification: KVC8 CAGE SEP"), std::string::npos) << out;
      EXPECT_NE(out.find("Product revision level: 0204"), std::string::npos) << out;
    }
  }
  // A backplane that does not read leaves its processor out, named with the value that does not read
  // (or its reach past the pages: more than 32 slots, a bay past 255).
  const struct {
    const char* backplane;
    const char* why;  // empty: kept
  } cases[] = {{"<backplane slots=\"8\" unusable=\"7\" serial=\"123456789012345678901234567890\"/>", ""},
               {"", "it has no backplane"},
               {"<backplane slots=\"33\"/>", "its backplane's slots does not read"},
               {"<backplane slots=\"64\" firstBay=\"1\"/>", "its backplane's slots does not read"},
               {"<backplane firstBay=\"256\"/>", "its backplane's firstBay does not read"},
               {"<backplane slots=\"8\" unusable=\"8\"/>", "its backplane's unusable does not read"},
               {"<backplane alarm=\"00 00 00 00 00 00 00 00 00 00 00\"/>", "its backplane's alarm does not read"},
               {"<backplane alarm=\"0G\"/>", "its backplane's alarm does not read"},
               {"<backplane serial=\"1234567890123456789012345678901\"/>", "its backplane's serial does not read"},
               {"<backplane><fault page=\"0x81\"/><fault page=\"0x81\" kind=\"short\"/></backplane>",
                "its backplane's fault 2 does not read"},
               {"<backplane><fault page=\"0x81\" command=\"both\"/></backplane>", "its backplane's fault 1 does not read"},
               {"<backplane><i2c address=\"0xA0\" size=\"257\"/></backplane>", "its backplane's i2c does not read"}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("machine.xml")) << "<machine><storage><controller kind=\"scsi\" port=\"1\">"
                                              "<target bus=\"0\" target=\"7\" type=\"processor\">"
                                           << c.backplane << "</target></controller></storage></machine>";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    const bool kept = *c.why == 0;
    EXPECT_EQ(tree->targets.size(), kept ? 1u : 0u) << c.backplane;
    EXPECT_EQ(tree->descriptionErrors,
              kept ? std::vector<std::string>{}
                   : std::vector<std::string>{std::string("machine.xml: storage target 1-0-7-0 cannot be read: ") +
                                              c.why + "; it is left out"})
        << c.backplane;
  }
}

// The page tool's damaged blobs: a log blob cut inside its second page, a VPD blob cut inside its header.
TEST(MachineStorage, TheToolsDamagedBlobsAreRefusedWhole) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("pages.txt")) << "blob good.log\nlog 0D 0000=0028\nlog 2F 0000=00002800\n"
                                          "blob cut.log\nlog 0D 0000=0028\nlog 2F 0000=00002800\ncut 14\n"
                                          "blob cut.vpd\nvpd-serial ABC\ncut 3\n";
  int status = -1;
  std::string out = dmidecode::runTool({std::string(OSTREL_BIN_DIR) + "/../tools/ostrelscsipages",
                                        dir.file("pages.txt"), dir.path}, &status);
  ASSERT_EQ(status, 0) << out;
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage><controller kind="sas" port="0">
    <target bus="0" target="0" type="disk" logFile="good.log"/>
    <target bus="0" target="1" type="disk" logFile="cut.log" vpdFile="cut.vpd"/>
  </controller></storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->targets.size(), 2u);
  EXPECT_EQ(tree->targets[0].logPages.size(), 2u);
  EXPECT_TRUE(tree->targets[1].logPages.empty());
  EXPECT_TRUE(tree->targets[1].vpdPages.empty());
}

// A target's ATA drive: its blobs, logs and faults; one that cannot be read leaves its target out.
TEST(MachineStorage, AtaDrivesAndTheirFaults) {
  testsupport::TempDir dir;
  dmidecode::writeBytes(dir.file("log.bin"), Bytes(1024, 0x11));
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage><controller kind="sata" port="0">
    <target bus="0" target="0" type="disk"><ata identify="40 00" smart="10 00" faults="identify status hang"
        failLba="4096"><log address="0x80" dataFile="log.bin"/></ata></target>
    <target bus="0" target="1" type="disk"><ata identify="40 00" faults=" noStart  ignoreAbort readLog writeLog "
        remaining="12"/></target>
    <target bus="0" target="2" type="disk"/>
    <target bus="0" target="3" type="disk"><ata faults="melt"/></target>
    <target bus="0" target="4" type="disk"><ata><log address="0x80" data="00 01"/></ata></target>
    <target bus="0" target="5" type="disk"><ata failLba="0x10000000"/></target>
    <target bus="0" target="7" type="disk"><ata remaining="16"/></target>
    <target bus="0" target="6" type="disk"><ata identifyFile="missing.bin"/></target>
  </controller></storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->targets.size(), 3u);
  const auto& first = tree->targets[0].ata;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->identify, (Bytes{0x40, 0}));
  EXPECT_EQ(first->smartData, (Bytes{0x10, 0}));
  EXPECT_TRUE(first->identifyAborted && first->statusFails && first->hangs);
  EXPECT_FALSE(first->testNeverStarts || first->ignoresAbort || first->logReadFails || first->logWriteFails);
  EXPECT_EQ(first->failLba, 4096);
  EXPECT_EQ(first->remainingWork, -1);
  ASSERT_EQ(first->logs.count(0x80), 1u);
  EXPECT_EQ(first->logs.at(0x80), Bytes(1024, 0x11));
  const auto& second = tree->targets[1].ata;
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->testNeverStarts && second->ignoresAbort && second->logReadFails && second->logWriteFails);
  EXPECT_FALSE(second->identifyAborted || second->hangs);
  EXPECT_EQ(second->failLba, -1);
  EXPECT_EQ(second->remainingWork, 12);
  EXPECT_FALSE(tree->targets[2].ata);
}

// A SATA disk without `blocks` takes its capacity from IDENTIFY: the 48-bit count when the drive has
// the feature set, else the 28-bit one.
TEST(MachineStorage, AtaDiskCapacityFromIdentify) {
  testsupport::TempDir dir;
  // The small drive has no 48-bit feature set, and a 48-bit count that must not be taken.
  std::ofstream(dir.file("drives.xml")) << "<ataDrives><identify blob='big.id' sectors='3907029168'/>"
                                           "<identify blob='small.id' sectors='1000000'>"
                                           "<word index='83' value='0x4000'/><word index='101' value='0x0100'/>"
                                           "</identify></ataDrives>";
  int status = -1;
  std::string out = dmidecode::runTool({std::string(OSTREL_BIN_DIR) + "/../tools/ostrelatadrive", dir.file("drives.xml"),
                                        dir.path}, &status);
  ASSERT_EQ(status, 0) << out;
  std::ofstream(dir.file("machine.xml")) << R"(<machine><storage><controller kind="sata" port="0">
    <target bus="0" target="0" type="disk"><ata identifyFile="big.id"/></target>
    <target bus="0" target="1" type="disk"><ata identifyFile="small.id"/></target>
    <target bus="0" target="2" type="disk" blocks="77"><ata identifyFile="big.id"/></target>
  </controller></storage></machine>)";
  auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->targets.size(), 3u);
  EXPECT_EQ(tree->targets[0].blocks, 3907029168u);
  EXPECT_EQ(tree->targets[1].blocks, 1000000u);
  EXPECT_EQ(tree->targets[2].blocks, 77u);
}

}  // namespace

TEST(MachineStorage, DefaultMachineCsmiControllerAndVolumes) {
  DefaultStorage s;
  ASSERT_TRUE(s.tree);
  ASSERT_EQ(s.tree->csmi.count(5), 1u);
  const platform::StorageCsmi& sas = s.tree->csmi.at(5);
  EXPECT_EQ(sas.phys, 8);
  EXPECT_EQ(sas.flags, 1u);
  EXPECT_EQ(sas.controllerClass, 5);
  std::vector<int> phys;
  for (const platform::StorageTarget& t : s.tree->targets)
    if (t.port == 5) phys.push_back(t.ata ? 100 + t.phy : t.phy);
  // The drive cage's processor is on no phy.
  EXPECT_EQ(phys, (std::vector<int>{0, 1, 104, 105, -1, 6}));
  const std::vector<platform::StorageVolume>& volumes = s.tree->targets[3].volumes;
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].letter, 'C');
  EXPECT_EQ(volumes[1].letter, 'D');
  EXPECT_EQ(volumes[0].size, 214748364800ull);
  EXPECT_EQ(volumes[0].fileSystem, "NTFS");
  // Only the disk holding the system's volumes is held by it; every other target is free.
  for (const platform::StorageTarget& t : s.tree->targets) EXPECT_EQ(t.inUse, !t.volumes.empty()) << t.key();
  EXPECT_TRUE(platform::storageInUse("\\\\.\\PHYSICALDRIVE1"));
  EXPECT_FALSE(platform::storageInUse("\\\\.\\PHYSICALDRIVE2"));
}

namespace {

// A LACI member's readable counters, error-log entries and failure reason; a value too large for its
// field leaves the drive out.
TEST(MachineStorage, LaciMemberCountersAndErrorEntries) {
  const struct {
    const char* member;
    bool kept;
  } cases[] = {
      {"failureReason=\"0x07\"><counters powerOnMinutes=\"1728000\" abortedCommands=\"3\"/><errorEntries "
       "serviceTime=\"99\"><entry kind=\"2\" senseKey=\"0x0B\" asc=\"0x47\" time=\"100\"/></errorEntries></target>",
       true},
      {"><counters abortedCommands=\"65536\"/></target>", false},
      {"><errorEntries><entry senseKey=\"256\"/></errorEntries></target>", false},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("machine.xml"))
        << "<machine><storage><controller kind=\"raid\" port=\"7\"><laci chips=\"1\" drivesPerBus=\"7\"/>"
           "<target bus=\"0\" target=\"3\" type=\"disk\" blocks=\"1024\" "
        << c.member << "</controller></storage></machine>";
    auto tree = vm::loadMachineStorage(vm::MachineDescription(dir.path));
    ASSERT_TRUE(tree);
    const platform::StorageTarget* member = nullptr;
    for (const platform::StorageTarget& t : tree->targets)
      if (t.port == 7 && t.target == 3) member = &t;
    EXPECT_EQ(member != nullptr, c.kept) << c.member;
    if (!member) continue;
    EXPECT_EQ(member->failureReason, 7);
    ASSERT_EQ(member->counters.size(), 2u);
    EXPECT_EQ(member->counters[0].value, 1728000u);
    EXPECT_EQ(member->counters[1].offset, laci::mnpAbortedCommandFailures);
    ASSERT_TRUE(member->hasErrorEntries);
    ASSERT_EQ(member->errorEntries.size(), 1u);
    EXPECT_EQ(member->errorEntries[0].kind, 2);
    EXPECT_EQ(member->errorEntries[0].asc, 0x47);
    EXPECT_EQ(member->errorEntries[0].time, 100u);
    EXPECT_EQ(member->serviceTime, 99u);
  }
}

}  // namespace
