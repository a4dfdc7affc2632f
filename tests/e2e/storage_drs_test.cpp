// The board disk's DRS self test and log check from the front end on the default machine, on a fast
// clock, each run a job of its own: a short routine passes and leaves its record in the drive's host log
// 80h, which the log check then finds clean; a drive whose routines end with status 5 fails the self test
// with byte 363 and the log check with the record; a cancel while polling aborts the routine first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "scsipassthrough.h"
#include "storage_sandbox.h"
#include "testsupport.h"
#include "vm/hardware/machinestorage.h"
#include "xmltestsupport.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// The board disk: port 1, target 0 of the embedded controller's legacy channel, PHYSICALDRIVE6.
const char* const boardDisk = "sataDisk0";
const char* const boardDrive = "\\\\.\\PHYSICALDRIVE6";

class DrsSandbox : public StorageSandbox {
 public:
  DrsSandbox(const std::string& name, const char* scale) : StorageSandbox(name) {
    setEnvironment("OSTRELTIMESCALE", scale);
  }

  // The default machine with the board disk's routines ending with `outcome`.
  void useBoardOutcome(int outcome) {
    machine_ = useDefaultMachineEdited([&](xml::XmlDocument& description) {
      for (xml::XmlElement* controller : description.selectElements("storage/controller[@kind='ide']"))
        for (xml::XmlElement* ata : controller->selectElements("target/ata")) ata->setIntAttribute("outcome", outcome);
    });
  }

  void identify() {
    const std::string id = start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(waitForEnd(id, std::chrono::seconds(120)).getAttribute("state"), "completed");
    xml::XmlDocument reply = result(id);
    ASSERT_NE(reply.toString().find(std::string("name=\"") + boardDisk + "\""), std::string::npos) << reply.toString();
  }

  // One test of the board disk as a job; its final status and its test result (null when it has none).
  xml::XmlDocument runOne(const std::string& test, const std::string& attributes, xml::XmlDocument& result) {
    const std::string id = start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                 std::string(boardDisk) + "\" test=\"" + test + "\" retries=\"0\" " + attributes +
                                 "/></diagRun>");
    xml::XmlDocument last = waitForEnd(id, std::chrono::seconds(120));
    result = this->result(id);
    return last;
  }

  const std::string& machine() const { return machine_; }

 private:
  std::string machine_ = (fs::path(OSTREL_BIN_DIR) / "machine").string();
};

// In a child process on the sandbox's machine and write directory: one SMART read of the board disk
// through ATA PASS-THROUGH(16), READ DATA (log 0) or READ LOG of that address; the byte at `at`.
int smartByteNow(const std::string& machine, const std::string& writeDir, std::uint8_t log, std::size_t at) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir);
  platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription(machine)));
  int error = 0;
  auto device = platform::openDevice(boardDrive, &error);
  if (!device) return 255;
  const std::vector<std::uint8_t> cdb = {0x85, 0x08, 0x0E, 0, static_cast<std::uint8_t>(log ? 0xD5 : 0xD0), 0, 1, 0, log,
                                         0,    0x4F, 0,    0xC2, 0xA0, 0xB0, 0};
  testsupport::ScsiAnswer answer = testsupport::sendRequest(*device, testsupport::passThroughRequest(cdb, storage::dataIn, 512));
  if (answer.error != 0 || answer.status != 0 || answer.data.size() <= at) return 255;
  return answer.data[at];
}

void expectSmartByte(DrsSandbox& sandbox, std::uint8_t log, std::size_t at, int expected) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string machine = sandbox.machine(), writeDir = sandbox.writeDir().string();
  EXPECT_EXIT(std::exit(smartByteNow(machine, writeDir, log, at)), ::testing::ExitedWithCode(expected), "")
      << "log " << int(log) << " byte " << at;
}

std::string stateOf(xml::XmlDocument& result, const std::string& test) {
  return result.getValue("diagOutput/testResult[@test='" + test + "']/@currentState");
}
std::string captionOf(xml::XmlDocument& result, const std::string& test) {
  return result.getValue("diagOutput/testResult[@test='" + test + "']/error/@caption");
}
std::string detailOf(xml::XmlDocument& result, const std::string& test) {
  xml::XmlElement* error = result.selectFirst("diagOutput/testResult[@test='" + test + "']/error");
  return error ? error->getText() : std::string();
}

}  // namespace

TEST(StorageDrsTests, AShortRoutinePassesAndItsRecordReadsClean) {
  DrsSandbox sandbox("drspass", "0.002");
  sandbox.identify();
  ASSERT_FALSE(HasFatalFailure());
  xml::XmlDocument result;
  xml::XmlDocument last = sandbox.runOne("ideDRS", "DRStype=\"TT_SHORT\"", result);
  EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
  EXPECT_EQ(stateOf(result, "ideDRS"), "passed") << result.toString();
  // The record: version 1, signature 5Ah, the short routine (1) that ended with status 0.
  expectSmartByte(sandbox, 0x80, 0, 0x01);
  expectSmartByte(sandbox, 0x80, 2, 0x5A);
  expectSmartByte(sandbox, 0x80, 17, 1);
  expectSmartByte(sandbox, 0x80, 18, 0);
  sandbox.runOne("CheckDRSLogTest", "", result);
  EXPECT_EQ(stateOf(result, "CheckDRSLogTest"), "passed") << result.toString();
  sandbox.expectNothingLeft();
}

TEST(StorageDrsTests, AFailedRoutineIsRecordedAndTheLogCheckFindsIt) {
  DrsSandbox sandbox("drsfail", "0.002");
  sandbox.useBoardOutcome(5);
  sandbox.identify();
  ASSERT_FALSE(HasFatalFailure());
  xml::XmlDocument result;
  sandbox.runOne("ideDRS", "DRStype=\"TT_SHORT\"", result);
  EXPECT_EQ(stateOf(result, "ideDRS"), "failed") << result.toString();
  EXPECT_EQ(captionOf(result, "ideDRS"), "DRS test failed") << result.toString();
  EXPECT_NE(detailOf(result, "ideDRS").find("Error Value = 50"), std::string::npos) << result.toString();
  expectSmartByte(sandbox, 0x80, 18, 5);
  sandbox.runOne("CheckDRSLogTest", "", result);
  EXPECT_EQ(stateOf(result, "CheckDRSLogTest"), "failed") << result.toString();
  EXPECT_EQ(captionOf(result, "CheckDRSLogTest"), "Drive selftest failed previously") << result.toString();
  EXPECT_NE(detailOf(result, "CheckDRSLogTest").find("Error Value = 173702"), std::string::npos);
  // The self test will not start over a failure on record.
  sandbox.runOne("ideDRS", "DRStype=\"TT_EXTEN\"", result);
  EXPECT_EQ(captionOf(result, "ideDRS"), "Drive selftest failed previously") << result.toString();
  sandbox.expectNothingLeft();
}

// A cancel once the countdown shows: the job ends canceled, the routine aborted on the drive (status 1),
// nothing recorded.
TEST(StorageDrsTests, ACancelWhilePollingAbortsTheRoutineFirst) {
  DrsSandbox sandbox("drscancel", "0.002");
  sandbox.identify();
  ASSERT_FALSE(HasFatalFailure());
  // Slow enough for the cancel to come while the routine is polled.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.1");
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                       std::string(boardDisk) +
                                       "\" test=\"ideDRS\" retries=\"0\" DRStype=\"TT_EXTEN\"/></diagRun>");
  bool canceled = false;
  xml::XmlDocument status;
  EXPECT_TRUE(agenttest::eventually(
      [&] {
        status = sandbox.status(id);
        if (isFinal(status.getAttribute("state"))) return true;
        for (xml::XmlElement* host : hostStatuses(status)) {
          xml::XmlElement* update = host->selectFirst("diagUpdate");
          if (!canceled && update && update->getAttribute("OperationCaption").rfind("Will timeout in", 0) == 0) {
            sandbox.cancel(id);
            canceled = true;
          }
        }
        return false;
      },
      std::chrono::seconds(180)))
      << status.toString();
  EXPECT_TRUE(canceled);
  EXPECT_EQ(status.getAttribute("state"), "canceled") << status.toString();
  sandbox.result(id);
  expectSmartByte(sandbox, 0, 363, 0x10);
  expectSmartByte(sandbox, 0x80, 2, 0);
  sandbox.expectNothingLeft();
}
