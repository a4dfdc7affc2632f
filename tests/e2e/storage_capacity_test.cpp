// Disks past 2 TB on a described machine: a 3 TB disk on the board's IDE channel and a 4 TB disk on the
// SAS controller show the capacity their drives report (the IDE disk's as hdparm reads its IDENTIFY
// data), offer their tests, and a read across block 2^32 of the 4 TB disk passes. At the other end a
// SAS disk of one block (READ CAPACITY's last address 0) is a disk its access tests run on, and so is one
// of 520-byte blocks; the runs that write leave the data of both as they found it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "scsipassthrough.h"
#include "storage_disks.h"
#include "storage_sandbox.h"
#include "vm/hardware/machinestorage.h"

namespace {

using namespace jobtest;
using namespace storagedisks;
namespace fs = agenttest::fs;
using Bytes = std::vector<std::uint8_t>;

const fs::path defaultMachine = fs::path(OSTREL_BIN_DIR) / "machine";
constexpr std::uint64_t ideSectors = 5860533168;   // 3 TB
constexpr std::uint64_t sasBlocks = 7814037168;    // 4 TB

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The board disk's IDENTIFY data with `sectors` in words 100-103 and its checksum made again.
Bytes identifyWithSectors(std::uint64_t sectors) {
  const std::string original = readWhole(defaultMachine / "storage" / "board500.id");
  Bytes id(original.begin(), original.end());
  EXPECT_EQ(id.size(), 512u);
  id.resize(512);
  for (int i = 0; i < 8; ++i) id[200 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + id[i]);
  id[511] = static_cast<std::uint8_t>(-sum);
  return id;
}

// IDENTIFY data as hdparm --Istdin reads it: the words in hexadecimal.
std::string hdparmText(const Bytes& id) {
  std::string text;
  char word[8];
  for (std::size_t w = 0; w < 256; ++w) {
    std::snprintf(word, sizeof word, "%04x%c", id[2 * w] | id[2 * w + 1] << 8, w % 8 == 7 ? '\n' : ' ');
    text += word;
  }
  return text;
}

TEST(StorageCapacity, DisksPastTwoTerabytesShowTheirCapacityAndTheirTests) {
  StorageSandbox sandbox("storagecapacity");
  const fs::path dir = sandbox.root() / "machine-large";
  fs::copy(defaultMachine, dir, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  fs::remove(dir / "machine.xml");
  const Bytes identify = identifyWithSectors(ideSectors);
  agenttest::writeWholeFile(dir / "storage" / "board3t.id", std::string(identify.begin(), identify.end()));
  std::string xml = readWhole(defaultMachine / "machine.xml");
  replaceOnce(xml, "drive=\"6\" blocks=\"976773168\"", "drive=\"6\" blocks=\"" + std::to_string(ideSectors) + "\"");
  replaceOnce(xml, "identifyFile=\"storage/board500.id\"", "identifyFile=\"storage/board3t.id\"");
  replaceOnce(xml, "drive=\"2\" blocks=\"585937500\"", "drive=\"2\" blocks=\"" + std::to_string(sasBlocks) + "\"");
  agenttest::writeWholeFile(dir / "machine.xml", xml);
  sandbox.setEnvironment("OSTRELMACHINE", dir.string());

  // What hdparm reads of the IDE disk's IDENTIFY data: its size in millions of bytes.
  agenttest::writeWholeFile(sandbox.root() / "id.txt", hdparmText(identify));
  const std::string hdparm = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + (sandbox.root() / "id.txt").string() + "'"});
  unsigned long long megabytes = 0;
  const std::size_t at = hdparm.find("device size with M = 1000*1000:");
  ASSERT_NE(at, std::string::npos) << hdparm;
  ASSERT_EQ(std::sscanf(hdparm.c_str() + at, "device size with M = 1000*1000: %llu MBytes", &megabytes), 1) << hdparm;
  char expectedIde[32];
  std::snprintf(expectedIde, sizeof expectedIde, "%0.2f Gbytes", static_cast<double>(megabytes) / 1000.0);

  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
  xml::XmlElement* ide = nullptr;
  for (xml::XmlElement* device : devices)
    if (propertyOf(device, "Model").find("VK500SATA6") != std::string::npos && device->getAttribute("class") != "sasDisk")
      ide = device;
  ASSERT_NE(ide, nullptr) << reply.toString();
  EXPECT_EQ(propertyOf(ide, "capacity"), expectedIde) << reply.toString();
  for (const char* test : {"SeqReadTest", "RandReadTest"}) EXPECT_TRUE(has(testsOf(ide), test)) << test;
  xml::XmlElement* sas = sasDiskWithSerial(devices, freeSasDiskSerial);
  ASSERT_NE(sas, nullptr) << reply.toString();
  EXPECT_EQ(propertyOf(sas, "capacity"), "4000.8 Gbytes");
  for (const char* test : {"SeqReadTest", "SeqRwrcTest"}) EXPECT_TRUE(has(testsOf(sas), test)) << test;

  // A read across block 2^32 of the 4 TB disk, and up to its last block.
  const std::string run = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + sas->getAttribute("name") +
      "\" test=\"SeqReadTest\" retries=\"0\" StartBlock=\"4294966796\" EndBlock=\"4294967796\" blockCount=\"1000\"/>"
      "<runTest component=\"libdiskbench.so\" device=\"" + sas->getAttribute("name") +
      "\" test=\"SeqReadTest\" retries=\"0\" StartBlock=\"" + std::to_string(sasBlocks - 1000) + "\" EndBlock=\"" +
      std::to_string(sasBlocks) + "\" blockCount=\"1000\"/></diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(run, std::chrono::seconds(120)).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(run);
  xml::ElementList tests = result.selectElements("diagOutput/testResult");
  ASSERT_EQ(tests.size(), 2u) << result.toString();
  for (xml::XmlElement* test : tests) EXPECT_EQ(test->getAttribute("currentState"), "passed") << result.toString();
  sandbox.expectNothingLeft();
}

// In this process, with the machine and write directory of the agent's runs: the disk's blocks of `size`
// bytes, read through the seam, are the medium's bytes, zeros past its end.
bool readsAsItsMedium(const fs::path& machine, const std::string& writeDir, int drive, std::uint32_t size,
                      std::uint32_t blocks) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir);
  auto storage = vm::loadMachineStorage(vm::MachineDescription(machine.string()));
  std::string medium;
  for (const platform::StorageTarget& target : storage->targets)
    if (target.type == platform::StorageTargetType::Disk && target.driveNumber == drive) medium = target.mediaFile;
  std::string bytes = readWhole(medium);
  bytes.resize(static_cast<std::size_t>(size) * blocks, '\0');
  platform::setMachineStorage(storage);
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE" + std::to_string(drive));
  if (!disk) return false;
  for (std::uint32_t lba = 0; lba < blocks; ++lba) {
    const Bytes cdb = {0x28, 0, 0, 0, static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, 1, 0};
    testsupport::ScsiAnswer answer = testsupport::sendCdb(*disk, cdb, storage::dataIn, size);
    if (answer.error != 0 || answer.status != 0 ||
        std::string(answer.data.begin(), answer.data.end()) != bytes.substr(std::size_t{lba} * size, size))
      return false;
  }
  return true;
}

// The free SAS disk made small: of one block (READ CAPACITY's last address 0), and of 1003 blocks of 520
// bytes, whose steps of 7 blocks leave a tail of 2. Its access tests run over its blocks (not a parameter
// list refused for a disk of unknown size), the read to its last block, and its save-write-read-compare-
// restore runs leave its data as they found it.
TEST(StorageCapacity, SmallSasDisksAreTestedOverTheirBlocksAndKeepTheirData) {
  const struct {
    const char* name;
    std::uint32_t blocks, size;
    const char* capacity;
    const char* settings;
    const char* range;
  } cases[] = {
      {"oneblock", 1, 512, "0 Mbytes", "", "Block: 0-1 (1)"},
      // 521,560 bytes.
      {"520", 1003, 520, "1 Mbytes", " BlocksPerAccess=\"7\" SkipFactor=\"0\"", "Block: 0-1003 (1003) @ 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageSandbox sandbox(std::string("storage") + c.name);
    const fs::path dir = sandbox.root() / ("machine-" + std::string(c.name));
    fs::copy(defaultMachine, dir, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    fs::remove(dir / "machine.xml");
    std::string xml = readWhole(defaultMachine / "machine.xml");
    replaceOnce(xml, "drive=\"2\" blocks=\"585937500\" blockSize=\"512\"",
                "drive=\"2\" blocks=\"" + std::to_string(c.blocks) + "\" blockSize=\"" + std::to_string(c.size) + "\"");
    agenttest::writeWholeFile(dir / "machine.xml", xml);
    sandbox.setEnvironment("OSTRELMACHINE", dir.string());

    const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
    ASSERT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
    xml::XmlDocument reply = sandbox.result(id);
    std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
    xml::XmlElement* sas = sasDiskWithSerial(devices, freeSasDiskSerial);
    ASSERT_NE(sas, nullptr) << reply.toString();
    EXPECT_EQ(propertyOf(sas, "capacity"), c.capacity) << reply.toString();

    std::string tests;
    for (const char* test : {"SeqRwrcTest", "RandRwrcTest", "RandReadTest", "SeqReadTest"})
      tests += "<runTest component=\"libdiskbench.so\" device=\"" + sas->getAttribute("name") + "\" test=\"" + test +
               "\" retries=\"0\"" + c.settings + "/>";
    const std::string run = sandbox.start("<diagRun language=\"en\">" + tests + "</diagRun>");
    EXPECT_EQ(sandbox.waitForEnd(run, std::chrono::seconds(120)).getAttribute("state"), "completed");
    xml::XmlDocument result = sandbox.result(run);
    xml::ElementList results = result.selectElements("diagOutput/testResult");
    ASSERT_EQ(results.size(), 4u) << result.toString();
    for (xml::XmlElement* test : results) {
      EXPECT_EQ(test->getAttribute("currentState"), "passed") << result.toString();
      xml::ElementList output = test->selectElements("output");
      ASSERT_EQ(output.size(), 1u) << result.toString();
      EXPECT_NE(output[0]->getText().find(c.range), std::string::npos) << result.toString();
    }
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string writeDir = sandbox.writeDir().string();
    EXPECT_EXIT(std::exit(readsAsItsMedium(dir, writeDir, 2, c.size, c.blocks) ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
    sandbox.expectNothingLeft();
  }
}

}  // namespace
