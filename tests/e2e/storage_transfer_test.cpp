// The access tests of a disk whose READs answer another status than GOOD, or move fewer bytes than
// asked: each read and writing test fails on every such row and passes only where the disk answers GOOD
// with the whole count, and a writing test whose save read failed leaves its blocks as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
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

const fs::path machineDir = fs::path(OSTREL_TEST_BIN_DIR) / "machine-transferfaults";

// The rows of the disk (fixtures/transferfaults): what READ(10) of blocks row*100 to row*100+99 answers.
const struct Row {
  const char* answer;
  bool passes;
} rows[] = {
    {"CHECK CONDITION", false}, {"BUSY", false},   {"RESERVATION CONFLICT", false}, {"TASK SET FULL", false},
    {"0 bytes", false},         {"1 byte", false}, {"511 bytes", false},            {"GOOD", true},
};
const char* const tests[] = {"SeqReadTest", "RandReadTest", "BflyReadTest", "SeqRwrcTest", "RandRwrcTest"};

// In this process, with the agent's write directory: the disk's first 800 blocks read with READ(16)
// (which the rows' faults leave alone) are the medium's.
bool readsAsItsMedium(const std::string& writeDir) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir);
  auto storage = vm::loadMachineStorage(vm::MachineDescription(machineDir.string()));
  platform::setMachineStorage(storage);
  int error = 0;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE2", &error);
  if (!drive) return false;
  for (std::uint64_t lba = 0; lba < 800; lba += 100) {
    const Bytes cdb = {0x88, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba),
                       0, 0, 0, 100, 0, 0};
    testsupport::ScsiAnswer answer =
        testsupport::sendRequest(*drive, testsupport::passThroughRequest(cdb, storage::dataIn, 100 * 512));
    if (answer.error != 0 || answer.status != 0 || answer.data != fileBlocks((machineDir / "storage" / "rows.img").string(), lba, 100))
      return false;
  }
  return true;
}

TEST(StorageTransfers, OnlyGoodWithTheFullCountPassesAndAFailedSaveReadWritesNothing) {
  StorageSandbox sandbox("storagetransfers");
  sandbox.setEnvironment("OSTRELMACHINE", machineDir.string());
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument identified = sandbox.result(id);
  std::vector<xml::XmlElement*> devices = devicesOf(identified, "diagOutput");
  xml::XmlElement* disk = sasDiskWithSerial(devices, freeSasDiskSerial);
  ASSERT_NE(disk, nullptr) << identified.toString();
  const std::string name = disk->getAttribute("name");
  std::string job = "<diagRun language=\"en\">";
  // Each result is found by its test and the first block its header names (the results are not kept in
  // the order they ran).
  std::map<std::string, std::string> expected, seen;
  for (std::size_t row = 0; row < std::size(rows); ++row)
    for (const char* test : tests) {
      const std::string start = std::to_string(row * 100);
      job += "<runTest component=\"libdiskbench.so\" device=\"" + name + "\" test=\"" + test +
             "\" retries=\"0\" StartBlock=\"" + start + "\" EndBlock=\"" + std::to_string(row * 100 + 100) +
             "\" blockCount=\"100\" BlocksPerAccess=\"100\"/>";
      expected[start + " " + test] = std::string(rows[row].answer) + (rows[row].passes ? " passed" : " failed");
    }
  const std::string run = sandbox.start(job + "</diagRun>");
  xml::XmlDocument status = sandbox.waitForEnd(run, std::chrono::seconds(240));
  ASSERT_EQ(status.getAttribute("state"), "completed") << status.toString();
  xml::XmlDocument result = sandbox.result(run);
  for (xml::XmlElement* test : result.selectElements("diagOutput/testResult")) {
    const std::string output = test->getValue("output");
    const std::size_t at = output.find("Block: ");
    const std::string start = at == std::string::npos ? "?" : output.substr(at + 7, output.find('-', at) - at - 7);
    const std::size_t row = std::strtoul(start.c_str(), nullptr, 10) / 100;
    seen[start + " " + test->getAttribute("test")] =
        std::string(row < std::size(rows) ? rows[row].answer : "?") + " " + test->getAttribute("currentState");
  }
  EXPECT_EQ(seen, expected) << result.toString();
  // Another process reads every row back unchanged: no failed save read was written back.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string writeDir = sandbox.writeDir().string();
  EXPECT_EXIT(std::exit(readsAsItsMedium(writeDir) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  sandbox.expectNothingLeft();
}

}  // namespace
