// The access tests of the storage component run by the test-component host as a job starts it: one
// host identifies the default machine's disks into the component's state file, and one host per run
// loads it and runs a test on a SAS disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "job_harness.h"
#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "storage_disks.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace storagedisks;
using ipctest::waitFor;
using testsupport::parseElement;

class StorageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::testWriteDirectory();
    platform::setEnvironmentVariable("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // Other tests run the same host at the same time: only those with this process's write directory are
  // this test's.
  std::vector<std::uint32_t> ownHosts() const {
    const std::string writeDir = platform::realPath(ipctest::testWriteDirectory());
    std::vector<std::uint32_t> own;
    for (auto id : platform::listProcessesByPath(program()))
      if (jobtest::writeDirectoryOf(id) == writeDir) own.push_back(id);
    return own;
  }
  void TearDown() override {
    bool gone = waitFor(
        [&] {
          platform::reapChildren();
          return ownHosts().empty();
        },
        20);
    EXPECT_TRUE(gone) << "ostreltc left running";
    for (auto id : ownHosts()) platform::killProcess(id);
  }

  // The build's own host, with the component and what its identification reads where the build put them.
  static std::string program() { return platform::realPath((fs::path(OSTREL_BIN_DIR) / "ostreltc").string()); }
  static std::string state(DiagnosticsProcessController& c) { return c.getProcessStatus().getAttribute("state"); }
  static bool finished(DiagnosticsProcessController& c, int seconds = 120) {
    return waitFor(
        [&] {
          const std::string s = state(c);
          return s == "completed" || s == "canceled" || s == "crashed";
        },
        seconds);
  }
  // One host command to its end: its final state and its result.
  std::pair<std::string, xml::XmlDocument> run(const std::string& command) {
    DiagnosticsProcessController c(program(), parseElement(command));
    c.start();
    EXPECT_TRUE(finished(c)) << command;
    const std::string final = state(c);
    return {final, c.getProcessResult()};
  }
  // Identifies the disks into the state file; the name given to the free SAS disk.
  std::string identifyFreeSasDisk() {
    auto [final, reply] =
        run("<id component='libdiskbench.so' language='en' tcSaveFilename='libdiskbench.so.dat'/>");
    EXPECT_EQ(final, "completed");
    EXPECT_TRUE(fs::exists(fs::path(ipctest::testWriteDirectory()) / "libdiskbench.so.dat"));
    std::vector<xml::XmlElement*> devices = devicesOf(reply, "idResult");
    xml::XmlElement* disk = sasDiskWithSerial(devices, freeSasDiskSerial);
    EXPECT_NE(disk, nullptr) << reply.toString();
    return disk ? disk->getAttribute("name") : std::string();
  }
  static std::string runTest(const std::string& disk, const std::string& test, const std::string& parameters) {
    return "<runTest component='libdiskbench.so' tcLoadFilename='libdiskbench.so.dat' language='en' device='" + disk +
           "' test='" + test + "' retries='0' " + parameters + "/>";
  }
  static constexpr const char* firstBlocks = "StartBlock='0' EndBlock='2000' blockCount='2000'";

  testsupport::EnvVarGuard machine_{"OSTRELMACHINE"};
};

TEST_F(StorageHost, ReadTestsPassOnASasDiskWithHeaderAndSummary) {
  const std::string disk = identifyFreeSasDisk();
  ASSERT_FALSE(disk.empty());
  const struct {
    const char* test;
    const char* header;
  } cases[] = {
      {"SeqReadTest", "SEQUENTIAL READ Access Test\nBlock: 0-2000 (2000) @ 250\n"},
      {"RandReadTest", "RANDOM READ Access Test\nBlock: 0-2000 (2000) @ 250\n"},
      // The butterfly is offered no end block: its range ends at the disk's end.
      {"BflyReadTest", "BUTTERFLY READ Access Test\nBlock: 0-585937500 (2000) @ 250\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    auto [final, result] = run(runTest(disk, c.test, firstBlocks));
    EXPECT_EQ(final, "completed");
    EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
    EXPECT_EQ(result.getValue("testResult/@percentComplete"), "100") << result.toString();
    const std::string output = result.getValue("testResult/output");
    EXPECT_EQ(output.rfind(c.header, 0), 0u) << output;
    EXPECT_NE(output.find("@ 250\nHard Errors: 0 (Max 0)\nSoft Errors: 0 (Max 0)"), std::string::npos) << output;
  }
}

// A read of the whole disk, canceled once its progress shows, ends canceled, and the disk is not left
// held: the next host's run on it starts and passes.
TEST_F(StorageHost, AWholeDiskReadCanceledMidwayEndsCanceledAndFreesTheDisk) {
  const std::string disk = identifyFreeSasDisk();
  ASSERT_FALSE(disk.empty());
  {
    DiagnosticsProcessController c(program(), parseElement(runTest(disk, "SeqReadTest", "")));
    c.start();
    std::string percent;
    ASSERT_TRUE(waitFor(
        [&] {
          percent = c.getProcessStatus().getValue("diagUpdate/@percentComplete");
          return !percent.empty() && percent != "0";
        },
        120))
        << c.getProcessStatus().toString();
    EXPECT_NE(percent, "100");
    c.cancelProcess(30);
    ASSERT_TRUE(finished(c, 60));
    EXPECT_EQ(state(c), "canceled");
    xml::XmlDocument result = c.getProcessResult();
    EXPECT_EQ(result.getValue("testResult/@currentState"), "canceled") << result.toString();
  }
  auto [final, result] = run(runTest(disk, "SeqReadTest", firstBlocks));
  EXPECT_EQ(final, "completed");
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
}

}  // namespace
