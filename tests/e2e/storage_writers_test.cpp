// The tests that write to a disk, through the agent on the default machine: a disk that came into use
// after the identification refuses every writing test, as a disk holding a mounted volume is offered
// none. (One writer per device across jobs: one_writer_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The identified disks: the free SAS disk (target 1) and the first SATA disk (target 2).
struct Disks {
  std::string sas, sata;
  std::vector<std::string> sasTests, sataTests;
};

Disks identify(StorageSandbox& sandbox) {
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
  Disks disks;
  if (xml::XmlElement* sas = diskAt(devices, "1")) {
    disks.sas = sas->getAttribute("name");
    disks.sasTests = testsOf(sas);
  }
  if (xml::XmlElement* sata = diskAt(devices, "2")) {
    disks.sata = sata->getAttribute("name");
    disks.sataTests = testsOf(sata);
  }
  return disks;
}

std::string runTest(const std::string& disk, const std::string& test, const std::string& more = "") {
  return "<runTest component=\"libdiskbench.so\" device=\"" + disk + "\" test=\"" + test + "\" retries=\"0\" " + more +
         "/>";
}

// The default machine's description, linked into the sandbox's own machine directory, with the free SAS
// disk's target given more attributes and children.
void useMachineWithFreeSasDisk(StorageSandbox& sandbox, const std::string& attributes, const std::string& children) {
  const fs::path dir = sandbox.root() / "machine-edited";
  fs::remove_all(dir);
  fs::copy(defaultMachine, dir, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  fs::remove(dir / "machine.xml");
  std::ifstream in(defaultMachine / "machine.xml");
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string from = "logFile=\"storage/sas300.log\" mediaFile=\"storage/sas300.img\"/>";
  const std::size_t at = xml.find(from);
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, from.size(), "logFile=\"storage/sas300.log\" mediaFile=\"storage/sas300.img\" " + attributes + ">" +
                                   children + "</target>");
  agenttest::writeWholeFile(dir / "machine.xml", xml);
  sandbox.setEnvironment("OSTRELMACHINE", dir.string());
}

// The free SAS disk's blocks [0, count) read through the seam in another process, 100 at a time.
Bytes diskBlocks(const std::string& writeDir, std::uint32_t count) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir);
  platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription(defaultMachine.string())));
  int error = 0;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE2", &error);
  Bytes all;
  if (!drive) return all;
  for (std::uint32_t lba = 0; lba < count; lba += 100) {
    const Bytes cdb = {0x28, 0, 0, 0, static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, 100, 0};
    testsupport::ScsiAnswer answer =
        testsupport::sendRequest(*drive, testsupport::passThroughRequest(cdb, storage::dataIn, 100 * 512));
    if (answer.error || answer.status) return {};
    all.insert(all.end(), answer.data.begin(), answer.data.end());
  }
  return all;
}

// The disk's first blocks are the same now as `before` (a hash compared in a child process).
void expectBlocksAre(StorageSandbox& sandbox, const Bytes& before, std::uint32_t count) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string writeDir = sandbox.writeDir().string();
  EXPECT_EXIT(std::exit(diskBlocks(writeDir, count) == before ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The blob's blocks, which a disk nothing was written to reads as.
Bytes blobBlocks(std::uint32_t count) { return fileBlocks((defaultMachine / "storage" / "sas300.img").string(), 0, count); }

TEST(StorageWriters, ADiskThatCameIntoUseAfterTheIdentificationRefusesEveryWritingTest) {
  StorageSandbox sandbox("storagewritersinuse");
  Disks disks = identify(sandbox);
  ASSERT_FALSE(disks.sas.empty());
  for (const char* test : {"SeqRwrcTest", "RandRwrcTest"}) EXPECT_TRUE(has(disks.sasTests, test)) << test;
  // Since the identification, the system holds the disk.
  useMachineWithFreeSasDisk(sandbox, "inUse=\"1\"", "");
  std::string job = "<diagRun language=\"en\">";
  const char* const writing[] = {"SeqRwrcTest", "RandRwrcTest"};
  for (const char* test : writing)
    job += runTest(disks.sas, test, "StartBlock=\"0\" EndBlock=\"2100\" blockCount=\"2100\"");
  const std::string id = sandbox.start(job + "</diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(120)).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(id);
  xml::ElementList results = result.selectElements("diagOutput/testResult");
  ASSERT_EQ(results.size(), std::size(writing)) << result.toString();
  for (xml::XmlElement* test : results) {
    EXPECT_EQ(test->getAttribute("currentState"), "failed") << result.toString();
    EXPECT_EQ(test->getValue("error/@caption"), "Device in use") << result.toString();
  }
  expectBlocksAre(sandbox, blobBlocks(2100), 2100);
  sandbox.expectNothingLeft();
}

// The host ends a question that is open when its run is canceled with an empty answer, which reads as
// the first button: at the format's confirmation that is "OK", and it is no consent.
TEST(StorageWriters, ARunCanceledAtTheFormatConfirmationLeavesTheDiskAlone) {
  StorageSandbox sandbox("storagewriterscanceled");
  Disks disks = identify(sandbox);
  ASSERT_FALSE(disks.sas.empty());
  ASSERT_TRUE(has(disks.sasTests, "scsiFormatTest"));
  const std::string id = sandbox.start("<diagRun language=\"en\">" +
                                       runTest(disks.sas, "scsiFormatTest", "FormatType=\"KGL\" interactive=\"1\"") +
                                       "</diagRun>");
  std::vector<std::string> asked;
  xml::XmlDocument last =
      runWithOperator(sandbox, id, [](const std::string&, const std::vector<std::string>&) { return ""; }, asked);
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("A low-level format will destroy the content"), std::string::npos) << asked[0];
  EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
  EXPECT_TRUE(sandbox.log("testlog.xml").selectElements("testLogRecord").empty());
  expectBlocksAre(sandbox, blobBlocks(2100), 2100);
  sandbox.expectNothingLeft();
}

TEST(StorageWriters, ADiskHoldingAMountedVolumeOffersNoWritingTest) {
  StorageSandbox sandbox("storagewritersvolume");
  useMachineWithFreeSasDisk(sandbox, "",
                            "<volume letter=\"E\" label=\"Scratch\" fileSystem=\"NTFS\" size=\"1073741824\" free=\"0\"/>");
  Disks disks = identify(sandbox);
  ASSERT_FALSE(disks.sas.empty());
  for (const char* test : {"SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"}) EXPECT_FALSE(has(disks.sasTests, test)) << test;
  for (const char* test : {"SeqReadTest", "RandReadTest"}) EXPECT_TRUE(has(disks.sasTests, test)) << test;
  // The SATA disk beside it still offers them.
  EXPECT_TRUE(has(disks.sataTests, "SeqRwrcTest"));
  sandbox.expectNothingLeft();
}

}  // namespace
