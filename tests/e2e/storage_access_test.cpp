// The access tests of the default machine's disks through the agent: what the identification and the
// catalog offer, read runs on a SAS and a SATA disk, a save-write-read-compare-restore run on a free
// simulated disk, whose blocks another process then reads back unchanged, a canceled whole-disk read and
// a medium error, and a read the disk recovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// The reply is well-formed to libxml2's own reader.
void expectWellFormed(StorageSandbox& sandbox, xml::XmlDocument& reply, const std::string& file) {
  const fs::path path = sandbox.root() / "scratch" / file;
  agenttest::writeWholeFile(path, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + path.string()).c_str()), 0) << reply.toString();
}

const std::vector<std::string> readTests = {"SeqReadTest", "RandReadTest", "BflyReadTest"};
const std::vector<std::string> writingTests = {"SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"};

// The default machine's SAS disks by target id: the system disk and a free one; then the SATA disks.
struct DefaultDisk {
  const char* target;
  const char* className;
  bool inUse;
  const char* rotation;     // null: not checked
  const char* temperature;  // null: not checked
};
const DefaultDisk defaultDisks[] = {
    {"0", "sasDisk", true, "15K RPM", "34 Degrees Celsius"},
    {"1", "sasDisk", false, "10K RPM", "Not available"},
    {"2", "sataDisk", false, nullptr, nullptr},
    {"3", "sataDisk", false, nullptr, nullptr},
};

TEST(StorageAccess, TheDiskCatalogsAreWellFormedAndOfferTheAccessTests) {
  StorageSandbox sandbox("storageaccesscat");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  expectWellFormed(sandbox, reply, "catalog.xml");
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput/catResult[@component='libdiskbench.so']");
  for (const char* kind : {"scsiDisk", "sataDisk", "sasDisk"}) {
    SCOPED_TRACE(kind);
    auto disk = std::find_if(devices.begin(), devices.end(),
                             [&](xml::XmlElement* device) { return device->getAttribute("name") == kind; });
    ASSERT_NE(disk, devices.end()) << reply.toString();
    // The catalog offers every access test, the writing ones too, each with its range.
    for (const std::vector<std::string>* names : {&readTests, &writingTests})
      for (const std::string& name : *names) {
        if (name == "scsiFormatTest") continue;
        xml::XmlElement* test = (*disk)->selectFirst("test[@name='" + name + "']");
        ASSERT_NE(test, nullptr) << name;
        for (const char* parameter : {"StartBlock", "blockCount"})
          EXPECT_NE(test->selectFirst(std::string("parameter[@name='") + parameter + "']"), nullptr)
              << name << " " << parameter;
      }
  }
  sandbox.expectNothingLeft();
}

TEST(StorageAccess, TheIdentificationOffersWritingTestsOnlyOnFreeDisks) {
  StorageSandbox sandbox("storageaccessid");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  expectWellFormed(sandbox, reply, "id.xml");
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
  for (const DefaultDisk& d : defaultDisks) {
    SCOPED_TRACE(d.target);
    xml::XmlElement* disk = diskAt(devices, d.target);
    ASSERT_NE(disk, nullptr) << reply.toString();
    EXPECT_EQ(disk->getAttribute("class"), d.className);
    if (d.rotation) {
      EXPECT_EQ(propertyOf(disk, "rotationRate"), d.rotation);
    }
    if (d.temperature) {
      EXPECT_EQ(propertyOf(disk, "temperature"), d.temperature);
    }
    EXPECT_NE(propertyOf(disk, "EOSTinfo"), "(none)");
    std::vector<std::string> tests = testsOf(disk);
    for (const std::string& name : readTests) EXPECT_TRUE(has(tests, name)) << name;
    for (const std::string& name : writingTests) EXPECT_EQ(has(tests, name), !d.inUse) << name;
  }
  sandbox.expectNothingLeft();
}

// An identification whose state the test runs then load.
xml::XmlDocument savedIdentification(StorageSandbox& sandbox) {
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  return sandbox.result(id);
}

// The device names the identification gave the disks, by target id.
std::vector<std::string> identifiedDiskNames(StorageSandbox& sandbox) {
  xml::XmlDocument reply = savedIdentification(sandbox);
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
  std::vector<std::string> names;
  for (const DefaultDisk& d : defaultDisks) {
    xml::XmlElement* disk = diskAt(devices, d.target);
    names.push_back(disk ? disk->getAttribute("name") : std::string());
  }
  return names;
}

// One run of the given tests; the states of their results in order.
std::vector<std::string> runTests(StorageSandbox& sandbox, const std::vector<std::string>& runTests,
                                  xml::XmlDocument& result) {
  std::string job = "<diagRun language=\"en\">";
  for (const std::string& test : runTests) job += "<runTest component=\"libdiskbench.so\" " + test + "/>";
  const std::string id = sandbox.start(job + "</diagRun>");
  xml::XmlDocument status = sandbox.waitForEnd(id, std::chrono::seconds(120));
  EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
  result = sandbox.result(id);
  std::vector<std::string> states;
  for (xml::XmlElement* test : result.selectElements("diagOutput/testResult"))
    states.push_back(test->getAttribute("currentState"));
  return states;
}

TEST(StorageAccess, ReadTestsPassOnASasAndASataDisk) {
  StorageSandbox sandbox("storageaccessread");
  std::vector<std::string> names = identifiedDiskNames(sandbox);
  ASSERT_FALSE(names[0].empty());
  ASSERT_FALSE(names[2].empty());
  std::vector<std::string> tests;
  for (const std::string& disk : {names[0], names[2]})
    for (const std::string& test : readTests)
      tests.push_back("device=\"" + disk + "\" test=\"" + test + "\" retries=\"0\" StartBlock=\"0\" EndBlock=\"2000\" "
                      "blockCount=\"2000\"");
  xml::XmlDocument result;
  std::vector<std::string> states = runTests(sandbox, tests, result);
  EXPECT_EQ(states, std::vector<std::string>(tests.size(), "passed")) << result.toString();
  // Each run reports its header, its range and its error summary.
  for (xml::XmlElement* test : result.selectElements("diagOutput/testResult")) {
    const std::string output = test->getValue("output");
    EXPECT_NE(output.find(" READ Access Test\nBlock: 0-"), std::string::npos) << output;
    EXPECT_NE(output.find("(2000) @ 250\nHard Errors: 0 (Max 0)\nSoft Errors: 0 (Max 0)"), std::string::npos) << output;
  }
  sandbox.expectNothingLeft();
}

Bytes blobBlocks(const std::string& blob, std::uint64_t first, std::uint32_t count) { return fileBlocks(blob, first, count); }

// In this process, with the agent's machine and write directory: the disk's blocks read through the
// seam, 100 at a time, are the blob's.
bool readsAsTheBlob(const std::string& writeDir, const std::string& blob, std::uint64_t first, std::uint32_t count) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir);
  auto storage = vm::loadMachineStorage(vm::MachineDescription((fs::path(OSTREL_BIN_DIR) / "machine").string()));
  // The disk by its medium, whatever number the machine gives it.
  int number = -1;
  for (const platform::StorageTarget& target : storage->targets)
    if (fs::path(target.mediaFile).filename() == fs::path(blob).filename()) number = target.driveNumber;
  platform::setMachineStorage(storage);
  int error = 0;
  auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE" + std::to_string(number), &error);
  if (!drive) return false;
  for (std::uint32_t at = 0; at < count; at += 100) {
    const std::uint64_t lba = first + at;
    const Bytes cdb = {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                       static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, 100, 0};
    testsupport::ScsiAnswer answer =
        testsupport::sendRequest(*drive, testsupport::passThroughRequest(cdb, storage::dataIn, 100 * 512));
    if (answer.error != 0 || answer.status != 0 || answer.data != blobBlocks(blob, lba, 100)) return false;
  }
  return true;
}

TEST(StorageAccess, SaveWriteReadCompareRestoreLeavesTheFreeDiskAsItWas) {
  StorageSandbox sandbox("storageaccessrwrc");
  std::vector<std::string> names = identifiedDiskNames(sandbox);
  ASSERT_FALSE(names[2].empty());
  const std::string blob = (fs::path(OSTREL_BIN_DIR) / "machine" / "storage" / "sata1t.img").string();
  constexpr std::uint64_t first = 0;
  // The blob's stamped blocks (0 and 2048) and some past its end.
  constexpr std::uint32_t count = 2100;
  const Bytes before = blobBlocks(blob, first, count);
  std::vector<std::string> tests;
  for (const char* test : {"SeqRwrcTest", "RandRwrcTest"})
    tests.push_back("device=\"" + names[2] + "\" test=\"" + test + "\" retries=\"0\" StartBlock=\"0\" EndBlock=\"" +
                    std::to_string(count) + "\" blockCount=\"" + std::to_string(count) + "\"");
  xml::XmlDocument result;
  std::vector<std::string> states = runTests(sandbox, tests, result);
  EXPECT_EQ(states, std::vector<std::string>(tests.size(), "passed")) << result.toString();
  // The blob itself is never written: the writes went to the disk's state in the write directory.
  EXPECT_EQ(blobBlocks(blob, first, count), before);
  std::string overlay;
  EXPECT_TRUE(platform::readMachineState(sandbox.writeDir().string(), "storage-5-0-2-0", overlay));
  // Another process reads the range back through the seam.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string writeDir = sandbox.writeDir().string();
  EXPECT_EXIT(std::exit(readsAsTheBlob(writeDir, blob, first, count) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  sandbox.expectNothingLeft();
}

// The name the identification gave the free SAS disk.
std::string freeSasDiskName(StorageSandbox& sandbox) {
  xml::XmlDocument reply = savedIdentification(sandbox);
  std::vector<xml::XmlElement*> devices = devicesOf(reply, "diagOutput");
  xml::XmlElement* disk = sasDiskWithSerial(devices, freeSasDiskSerial);
  EXPECT_NE(disk, nullptr) << reply.toString();
  return disk ? disk->getAttribute("name") : std::string();
}

std::string readRange(const std::string& disk, std::uint64_t start, std::uint64_t count) {
  return "device=\"" + disk + "\" test=\"SeqReadTest\" retries=\"0\" StartBlock=\"" + std::to_string(start) +
         "\" EndBlock=\"" + std::to_string(start + count) + "\" blockCount=\"" + std::to_string(count) + "\"";
}

// A read of the whole disk, canceled once it shows progress, ends canceled; the disk is not left held:
// the next run on it starts and passes.
TEST(StorageAccess, AWholeDiskReadCanceledMidwayEndsCanceledAndFreesTheDisk) {
  StorageSandbox sandbox("storageaccesscancel");
  const std::string disk = freeSasDiskName(sandbox);
  ASSERT_FALSE(disk.empty());
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                       disk + "\" test=\"SeqReadTest\" retries=\"0\"/></diagRun>");
  xml::XmlDocument status;
  ASSERT_TRUE(agenttest::eventually(
      [&] {
        status = sandbox.status(id);
        const std::string percent = status.getValue("processStatus[@state='running']/diagUpdate/@percentComplete");
        return !percent.empty() && percent != "0";
      },
      std::chrono::seconds(120)))
      << status.toString();
  sandbox.cancel(id);
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(60));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  EXPECT_EQ(last.getValue("processStatus/@state"), "canceled") << last.toString();
  EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult[@currentState='passed']").empty());
  xml::XmlDocument result;
  EXPECT_EQ(runTests(sandbox, {readRange(disk, 0, 2000)}, result), std::vector<std::string>{"passed"})
      << result.toString();
  sandbox.expectNothingLeft();
}

// The machine's disk answers READ of block 1234567 with a medium error: a read across it fails with the
// device's sense and names the block; one that ends just before it passes.
TEST(StorageAccess, AMediumErrorFailsTheReadAndNamesItsBlock) {
  StorageSandbox sandbox("storageaccessmedium");
  sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_TEST_BIN_DIR) / "machine-mediumerror").string());
  const std::string disk = freeSasDiskName(sandbox);
  ASSERT_FALSE(disk.empty());
  xml::XmlDocument result;
  EXPECT_EQ(runTests(sandbox, {readRange(disk, 1232567, 2000), readRange(disk, 1234000, 2000)}, result),
            (std::vector<std::string>{"passed", "failed"}))
      << result.toString();
  xml::ElementList results = result.selectElements("diagOutput/testResult");
  ASSERT_EQ(results.size(), 2u);
  xml::XmlElement* error = results[1]->selectFirst("error");
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Check Condition");
  const std::string text = results[1]->getValue("error");
  EXPECT_NE(text.find("Medium Error"), std::string::npos) << text;
  EXPECT_NE(text.find("UNRECOVERED READ ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find(disk + " [LBA=1234567]: Check Condition: "), std::string::npos) << text;
  sandbox.expectNothingLeft();
}

// A read the free SAS disk recovers by itself (RECOVERED ERROR on READ of block 1234567) is a soft
// error, not a failed transfer: the run stops at the error limit, 0 by default, and passes when the
// limit allows it, with the soft error in its summary.
TEST(StorageAccess, ARecoveredReadCountsASoftErrorAgainstItsLimit) {
  StorageSandbox sandbox("storageaccesssoft");
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    for (xml::XmlElement* t : description.selectElements("storage/controller/target"))
      if (t->getAttribute("mediaFile") == "storage/sas300.img") {
        xml::XmlElement fault("fault");
        fault.setAttribute("command", "0x28");
        fault.setAttribute("lba", "1234567");
        fault.setAttribute("count", "1");
        fault.setAttribute("sense", "1 17 1");
        t->appendElement(fault);
      }
  });
  const std::string disk = freeSasDiskName(sandbox);
  ASSERT_FALSE(disk.empty());
  xml::XmlDocument result;
  const std::string across = readRange(disk, 1234000, 2000);
  EXPECT_EQ(runTests(sandbox, {across, across + " MaxSoftErrors=\"1\""}, result),
            (std::vector<std::string>{"failed", "passed"}))
      << result.toString();
  xml::ElementList results = result.selectElements("diagOutput/testResult");
  ASSERT_EQ(results.size(), 2u);
  xml::XmlElement* error = results[0]->selectFirst("error");
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Error limit exceeded");
  const std::string output = results[1]->getValue("output");
  EXPECT_NE(output.find("Hard Errors: 0 (Max 0)\nSoft Errors: 1 (Max 1)"), std::string::npos) << output;
  sandbox.expectNothingLeft();
}

}  // namespace
