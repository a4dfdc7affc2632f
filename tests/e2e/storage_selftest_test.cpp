// The drives' own self tests from the front end on the default machine's simulated disks, on a fast
// clock: through the agent (whose runs go to the component host) and through the component host by
// itself. The short and extended routines of a SATA and a SAS disk pass with their progress and
// captions; a cancel midway ends a run canceled and leaves the routine aborted on the drive; the
// outcomes a drive can end with fail with their messages.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/windows/windowsdiagprocesscontroller.h"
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

// The clock of these runs: an extended ATA routine of 90 minutes takes some 10 s.
const char* const fastClock = "0.002";
// A canceled host gives its component 10 s on the clock to return, then ends the run without it: the
// runs that cancel keep that grace at 1 s of real time, longer than a loaded machine takes to get the
// cancel through.
const char* const cancelClock = "0.1";

std::string propertyOf(xml::XmlElement* device, const std::string& name) {
  xml::XmlElement* property = device->selectFirst("property[@name='" + name + "']");
  return property ? property->getAttribute("value") : std::string();
}

bool offers(xml::XmlElement* device, const std::string& test) {
  return device->selectFirst("test[@name='" + test + "']") != nullptr;
}

void collectDevices(xml::XmlElement* element, std::vector<xml::XmlElement*>& devices) {
  for (xml::XmlElement* device : element->selectElements("device")) {
    devices.push_back(device);
    collectDevices(device, devices);
  }
  for (xml::XmlElement* category : element->selectElements("category")) collectDevices(category, devices);
}

// A disk of the SAS controller as the identification names it, with its target id there.
struct Disk {
  std::string name;
  int target = -1;
};

// The default machine (or a description of the test's own) on the build's agent, identified.
class SelfTestSandbox : public StorageSandbox {
 public:
  // Identified at once: its disks are known.
  explicit SelfTestSandbox(const std::string& name) : StorageSandbox(name) {
    setEnvironment("OSTRELTIMESCALE", fastClock);
    identifyDisks();
  }
  const std::string& machine() const { return machine_; }

  // The default machine's description and blobs, linked into the sandbox's machine directory, with every
  // SATA disk of the SAS controller ending its self tests with `ataOutcome` and every SAS disk there with
  // the results value `scsiResult`.
  void useMachineWithOutcomes(int ataOutcome, int scsiResult) {
    machine_ = useDefaultMachineEdited([&](xml::XmlDocument& description) {
      for (xml::XmlElement* controller : description.selectElements("storage/controller[@kind='sas']"))
        for (xml::XmlElement* target : controller->selectElements("target[@type='disk']")) {
          if (xml::XmlElement* ata = target->selectFirst("ata"))
            ata->setIntAttribute("outcome", ataOutcome);
          else
            target->setIntAttribute("selfTestResult", scsiResult);
        }
    });
  }

  // Identifies the machine (its state saved for the runs): the first SATA disk and the first free SAS
  // disk of the SAS controller.
  void identifyDisks() {
    const std::string id = start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    xml::XmlDocument reply = result(id);
    std::vector<xml::XmlElement*> devices;
    if (xml::XmlElement* top = reply.selectFirst("diagOutput")) collectDevices(top, devices);
    for (xml::XmlElement* device : devices) {
      if (propertyOf(device, "ScsiController").find("SAS") == std::string::npos) continue;
      Disk* disk = nullptr;
      const std::string kind = device->getAttribute("class");
      if (kind == "sataDisk" && offers(device, "ideEOST")) disk = &sata;
      // Writing tests are offered on free disks only.
      if (kind == "sasDisk" && offers(device, "EOST") && offers(device, "SeqRwrcTest")) disk = &sas;
      if (!disk || !disk->name.empty()) continue;
      disk->name = device->getAttribute("name");
      disk->target = std::stoi(propertyOf(device, "ScsiDeviceId"));
    }
    ASSERT_FALSE(sata.name.empty()) << reply.toString();
    ASSERT_FALSE(sas.name.empty()) << reply.toString();
  }

  Disk sata, sas;

 private:
  std::string machine_ = (fs::path(OSTREL_BIN_DIR) / "machine").string();
};

std::string runTestOf(const Disk& disk, const std::string& test) {
  return "<runTest component=\"libdiskbench.so\" device=\"" + disk.name + "\" test=\"" + test + "\" retries=\"0\"/>";
}

// What the status polls of a running job saw of one test: its percentages and operation captions.
struct Seen {
  std::vector<int> percentages;
  std::vector<std::string> captions;
};

void noteStatus(xml::XmlDocument& status, Seen& seen) {
  for (xml::XmlElement* host : hostStatuses(status)) {
    xml::XmlElement* update = host->selectFirst("diagUpdate");
    if (!update) continue;
    const std::string percent = update->getAttribute("percentComplete");
    if (!percent.empty()) seen.percentages.push_back(std::stoi(percent));
    const std::string caption = update->getAttribute("OperationCaption");
    if (!caption.empty() && (seen.captions.empty() || seen.captions.back() != caption)) seen.captions.push_back(caption);
  }
}

// Starts the job and polls it to its end (or until `stop` holds, then cancels it); the last status.
template <typename Stop>
xml::XmlDocument follow(SelfTestSandbox& sandbox, const std::string& id, Seen& seen, Stop stop) {
  xml::XmlDocument status;
  bool canceled = false;
  EXPECT_TRUE(agenttest::eventually(
      [&] {
        status = sandbox.status(id);
        if (isFinal(status.getAttribute("state"))) return true;
        noteStatus(status, seen);
        if (!canceled && stop(seen)) {
          sandbox.cancel(id);
          canceled = true;
        }
        return false;
      },
      std::chrono::seconds(180)))
      << status.toString();
  return status;
}

// In a child process, on the sandbox's machine and write directory: the self-test status the disk at
// that target id of the SAS controller gives now (an ATA drive's byte 363 of its SMART data, a SCSI disk's
// newest entry of page 10h); 255 when it cannot be read.
int selfTestStatusNow(const std::string& machine, const std::string& writeDir, int targetId, bool ata) {
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir);
  platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription(machine)));
  std::shared_ptr<const platform::MachineStorage> tree = platform::machineStorage();
  int drive = -1;
  for (const platform::StorageTarget& target : tree->targets)
    for (const platform::StorageController& controller : tree->controllers)
      if (controller.kind == "sas" && controller.port == target.port && target.target == targetId &&
          target.type == platform::StorageTargetType::Disk && (target.ata != nullptr) == ata)
        drive = target.driveNumber;
  int error = 0;
  auto device = platform::openDevice("\\\\.\\PHYSICALDRIVE" + std::to_string(drive), &error);
  if (drive < 0 || !device) return 255;
  // SMART READ DATA through ATA PASS-THROUGH(16); LOG SENSE of page 10h.
  const std::vector<std::uint8_t> cdb =
      ata ? std::vector<std::uint8_t>{0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}
          : std::vector<std::uint8_t>{0x4D, 0, 0x50, 0, 0, 0, 0, 0x01, 0x94, 0};
  testsupport::ScsiAnswer answer =
      testsupport::sendRequest(*device, testsupport::passThroughRequest(cdb, storage::dataIn, ata ? 512 : 404));
  const std::size_t at = ata ? 363 : 8;
  if (answer.error != 0 || answer.status != 0 || answer.data.size() <= at) return 255;
  return answer.data[at];
}

void expectStatusNow(SelfTestSandbox& sandbox, const Disk& disk, bool ata, int expected) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string machine = sandbox.machine(), writeDir = sandbox.writeDir().string();
  EXPECT_EXIT(std::exit(selfTestStatusNow(machine, writeDir, disk.target, ata)), ::testing::ExitedWithCode(expected),
              "")
      << disk.name;
}

std::string joined(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += " " + std::to_string(v);
  return text;
}

// The run's own steps (1-3 %) come first, then the drive's progress rises; a SCSI disk done with its
// routine reports none (0 %) in the poll that reads the result.
bool climbs(std::vector<int> percentages) {
  percentages.erase(std::remove(percentages.begin(), percentages.end(), 0), percentages.end());
  auto drive = std::find_if(percentages.begin(), percentages.end(), [](int p) { return p > 3; });
  return std::is_sorted(drive, percentages.end());
}

xml::XmlElement* testResultOf(xml::XmlDocument& result, const std::string& test) {
  return result.selectFirst("diagOutput/testResult[@test='" + test + "']");
}

// Each routine in a job of its own: it passes, its percentage climbs to 100 and the extended ones count
// down to their time limit and end with the share of the expected time they took.
TEST(StorageSelfTests, ShortAndExtendedRoutinesPassWithProgressAndCaptions) {
  SelfTestSandbox sandbox("selftestpass");
  ASSERT_FALSE(HasFatalFailure());
  const Disk &sata = sandbox.sata, &sas = sandbox.sas;
  const struct {
    const Disk& disk;
    const char* test;
    bool extended;
  } runs[] = {{sata, "ideSOST", false}, {sata, "ideEOST", true}, {sas, "SOST", false}, {sas, "EOST", true}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.test);
    const std::string id = sandbox.start("<diagRun language=\"en\">" + runTestOf(r.disk, r.test) + "</diagRun>");
    Seen seen;
    xml::XmlDocument last = follow(sandbox, id, seen, [](const Seen&) { return false; });
    EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
    xml::XmlDocument result = sandbox.result(id);
    xml::XmlElement* test = testResultOf(result, r.test);
    ASSERT_NE(test, nullptr) << result.toString();
    EXPECT_EQ(test->getAttribute("currentState"), "passed") << result.toString();
    ASSERT_FALSE(seen.percentages.empty());
    EXPECT_TRUE(climbs(seen.percentages)) << joined(seen.percentages);
    EXPECT_LE(seen.percentages.front(), 3);
    EXPECT_EQ(last.getValue("processStatus/diagUpdate/@percentComplete"), "100") << last.toString();
    const std::string ended = test->getAttribute("OperationCaption");
    if (r.extended) {
      // The routine was seen under way, counting down.
      EXPECT_TRUE(std::any_of(seen.percentages.begin(), seen.percentages.end(), [](int p) { return p > 3 && p < 100; }));
      std::vector<int> minutes;
      for (const std::string& caption : seen.captions) {
        int n = 0;
        if (std::sscanf(caption.c_str(), "Will timeout in %d minutes", &n) == 1) minutes.push_back(n);
      }
      ASSERT_GE(minutes.size(), 2u) << testing::PrintToString(seen.captions);
      EXPECT_TRUE(std::is_sorted(minutes.rbegin(), minutes.rend()));
      EXPECT_EQ(ended.rfind("Test completed in ", 0), 0u) << ended;
      EXPECT_NE(ended.find("% of the expected time"), std::string::npos) << ended;
    }
  }
  sandbox.expectNothingLeft();
}

// A cancel while the extended routine runs ends the job canceled, and the drive is left with its routine
// aborted by the host (status 1), not running on.
TEST(StorageSelfTests, ACancelMidwayAbortsTheRoutineOnTheDrive) {
  SelfTestSandbox sandbox("selftestcancel");
  sandbox.setEnvironment("OSTRELTIMESCALE", cancelClock);
  ASSERT_FALSE(HasFatalFailure());
  const Disk &sata = sandbox.sata, &sas = sandbox.sas;
  const struct {
    const Disk& disk;
    const char* test;
    bool ata;
    int left;  // the drive's status afterwards: byte 363, or the newest entry of page 10h
  } runs[] = {{sata, "ideEOST", true, 0x10}, {sas, "EOST", false, 0x41}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.test);
    const std::string id = sandbox.start("<diagRun language=\"en\">" + runTestOf(r.disk, r.test) + "</diagRun>");
    Seen seen;
    // Once the routine is started.
    xml::XmlDocument last = follow(sandbox, id, seen, [](const Seen& s) {
      return !s.percentages.empty() && s.percentages.back() >= 3;
    });
    EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
    EXPECT_TRUE(sandbox.result(id).selectElements("diagOutput/testResult").empty());
    expectStatusNow(sandbox, r.disk, r.ata, r.left);
  }
  sandbox.expectNothingLeft();
}

// Drives that end their self tests with an outcome 3 to 7, or never: the short routines of both
// families fail with the outcome's message.
TEST(StorageSelfTests, TheOutcomesOfAFailingDriveFailWithTheirMessages) {
  SelfTestSandbox sandbox("selftestfail");
  ASSERT_FALSE(HasFatalFailure());
  const Disk &sata = sandbox.sata, &sas = sandbox.sas;
  const struct {
    int outcome;
    const char* message;
  } cases[] = {
      {3, "A fatal error or unknown test error occurred while the hdd was executing the selftest routine and the hdd "
          "is unable to complete the selftest routine."},
      {4, "The selftest completed having a test element that failed and the test element that failed is not known."},
      {5, "The selftest completed having the electrical element of the test failed."},
      {6, "The selftest completed having the servo (and/or seek) test element of the test failed."},
      {7, "The selftest completed having the read element of the test failed."},
      {15, "Selftest was aborted for taking too long to complete."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    sandbox.useMachineWithOutcomes(c.outcome, c.outcome);
    const std::string id = sandbox.start("<diagRun language=\"en\">" + runTestOf(sata, "ideSOST") +
                                         runTestOf(sas, "SOST") + "</diagRun>");
    xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(120));
    EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
    xml::XmlDocument result = sandbox.result(id);
    for (const char* name : {"ideSOST", "SOST"}) {
      SCOPED_TRACE(name);
      xml::XmlElement* test = testResultOf(result, name);
      ASSERT_NE(test, nullptr) << result.toString();
      EXPECT_EQ(test->getAttribute("currentState"), "failed");
      EXPECT_EQ(test->getValue("error/@caption"), c.message) << result.toString();
    }
  }
  sandbox.expectNothingLeft();
}

// The default self test (SEND DIAGNOSTIC with the self-test bit) made by the disks' class names passes on
// both SAS disks of the default machine, and fails on disks that end their self tests with a failed
// element.
TEST(StorageSelfTests, TheDefaultSelfTestPassesOnBothSasDisksAndFailsOnFailingOnes) {
  SelfTestSandbox sandbox("selftestdefault");
  ASSERT_FALSE(HasFatalFailure());
  for (int result : {0, 5}) {
    SCOPED_TRACE(result);
    if (result) sandbox.useMachineWithOutcomes(0, result);
    const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
    ASSERT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
    xml::XmlDocument reply = sandbox.result(id);
    std::vector<xml::XmlElement*> devices;
    if (xml::XmlElement* top = reply.selectFirst("diagOutput")) collectDevices(top, devices);
    std::string job = "<diagRun language=\"en\">";
    int disks = 0;
    for (xml::XmlElement* device : devices) {
      // The array controller's drives are its own: only the SAS controller's disks.
      if (device->getAttribute("class") != "sasDisk" ||
          device->getAttribute("caption").find("SAS Hard Drive") != 0)
        continue;
      EXPECT_TRUE(offers(device, "scsidfltselftest")) << device->getAttribute("name");
      job += runTestOf({device->getAttribute("name"), -1}, "scsidfltselftest");
      ++disks;
    }
    ASSERT_EQ(disks, 2) << reply.toString();
    const std::string run = sandbox.start(job + "</diagRun>");
    EXPECT_EQ(sandbox.waitForEnd(run, std::chrono::seconds(120)).getAttribute("state"), "completed");
    xml::XmlDocument outcome = sandbox.result(run);
    xml::ElementList tests = outcome.selectElements("diagOutput/testResult[@test='scsidfltselftest']");
    ASSERT_EQ(tests.size(), 2u) << outcome.toString();
    for (xml::XmlElement* test : tests) {
      EXPECT_EQ(test->getAttribute("currentState"), result ? "failed" : "passed") << outcome.toString();
      if (result) {
        EXPECT_EQ(test->getValue("error/@caption"), "Firmware predicts imminent drive failure");
      }
    }
  }
  sandbox.expectNothingLeft();
}

// The SCSI port of the machine's SAS controller; -1 without one.
int sasPort(const std::string& machine) {
  std::shared_ptr<const platform::MachineStorage> tree = vm::loadMachineStorage(vm::MachineDescription(machine));
  for (const platform::StorageController& controller : tree->controllers)
    if (controller.kind == "sas") return controller.port;
  return -1;
}

// The SMART setting of a simulated ATA drive in its state item: "smart N" (1 on, 0 off, -1 as its
// IDENTIFY data says).
std::string smartLine(const std::string& writeDir, const std::string& item) {
  std::string content;
  if (!platform::readMachineState(writeDir, item, content)) return {};
  const std::size_t at = content.find("smart ");
  return at == std::string::npos ? std::string() : content.substr(at, content.find('\n', at) - at);
}

// The user had SMART off on the drive; a host killed while the extended routine ran left it on, as the
// run had it for the routine, with the run's note. The drive's next identification switches it off again
// and drops the note, rather than leave SMART on until the drive's next self test.
TEST(StorageSelfTests, TheIdentificationDisablesTheSmartAHostKilledInTheRoutineLeftEnabled) {
  SelfTestSandbox sandbox("selftestkilled");
  sandbox.setEnvironment("OSTRELTIMESCALE", cancelClock);
  ASSERT_FALSE(HasFatalFailure());
  const std::string state = sandbox.writeDir().string();
  const int port = sasPort(sandbox.machine());
  ASSERT_GE(port, 0);
  const std::string address = std::to_string(port) + "-0-" + std::to_string(sandbox.sata.target) + "-0";
  const std::string item = "ata-" + address;
  ASSERT_TRUE(platform::updateMachineState(state, item, [](std::string& content, bool exists) {
    if (!exists) return false;
    const std::size_t at = content.find("smart ");
    if (at == std::string::npos) return false;
    content.replace(at, content.find('\n', at) - at, "smart 0");
    return true;
  }));
  const std::string id = sandbox.start("<diagRun language=\"en\">" + runTestOf(sandbox.sata, "ideEOST") + "</diagRun>");
  // Once the routine is started, SMART enabled for it.
  Seen seen;
  const bool killed = sandbox.killHostWhen(id, [&](xml::XmlDocument& status) {
    noteStatus(status, seen);
    return !seen.percentages.empty() && seen.percentages.back() >= 3;
  });
  sandbox.result(id);
  ASSERT_TRUE(killed) << joined(seen.percentages);
  std::string noteName = "diskbench.selftestsmart." + address;
  std::replace(noteName.begin(), noteName.end(), '-', 'x');
  const fs::path note = sandbox.writeDir() / noteName;
  ASSERT_TRUE(fs::exists(note));
  ASSERT_EQ(smartLine(state, item), "smart 1");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(smartLine(state, item), "smart 0");
  EXPECT_FALSE(fs::exists(note));
  sandbox.expectNothingLeft();
}

// The component host run by itself, as the agent runs it: a short routine passes with its progress; a
// cancel of the SAS disk's extended routine ends the host canceled with the routine aborted on the disk.
// Run in a process of its own (below): the process is thrown away after it.
void runTheHostByItself(const ::testing::TestPartResultArray& gathered) {
  SelfTestSandbox sandbox("selftesthost");
  for (int i = 0; i < gathered.size(); ++i)
    if (gathered.GetTestPartResult(i).fatally_failed()) return;
  const Disk &sata = sandbox.sata, &sas = sandbox.sas;
  testsupport::EnvVarGuard machine("OSTRELMACHINE"), scale("OSTRELTIMESCALE"), write("OSTRELWRITEDIR");
  platform::setEnvironmentVariable("OSTRELMACHINE", sandbox.machine());
  platform::setEnvironmentVariable("OSTRELTIMESCALE", fastClock);
  platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
  const std::string host = platform::realPath((sandbox.installationDir() / "ostreltc").string());
  auto command = [&](const Disk& disk, const char* test) {
    return testsupport::parseElement("<runTest component='libdiskbench.so' tcLoadFilename='libdiskbench.so.dat' "
                                     "device='" + disk.name + "' test='" + test + "' retries='0'/>");
  };
  auto percentOf = [](DiagnosticsProcessController& c) {
    const std::string percent = c.getProcessStatus().getValue("diagUpdate/@percentComplete");
    return percent.empty() ? -1 : std::stoi(percent);
  };
  auto ended = [](DiagnosticsProcessController& c) {
    const std::string state = c.getProcessStatus().getAttribute("state");
    return state == "completed" || state == "canceled" || state == "crashed";
  };
  {
    DiagnosticsProcessController c(host, command(sata, "ideSOST"));
    c.start();
    std::vector<int> percentages;
    EXPECT_TRUE(agenttest::eventually([&] {
      if (ended(c)) return true;
      percentages.push_back(percentOf(c));
      return false;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(c.getProcessStatus().getAttribute("state"), "completed");
    xml::XmlDocument result = c.getProcessResult();
    EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
    EXPECT_TRUE(std::any_of(percentages.begin(), percentages.end(), [](int p) { return p >= 1 && p <= 3; }));
  }
  {
    platform::setEnvironmentVariable("OSTRELTIMESCALE", cancelClock);
    DiagnosticsProcessController c(host, command(sas, "EOST"));
    c.start();
    ASSERT_TRUE(agenttest::eventually([&] { return percentOf(c) > 3 || ended(c); }, std::chrono::seconds(60)));
    // A grace of 30,000 s on this process's clock (60 s at the least): the host ends as soon as it has
    // sent the abort, and a machine loaded by a whole test run can take seconds to get it there.
    c.cancelProcess(30000);
    EXPECT_TRUE(agenttest::eventually([&] { return ended(c); }, std::chrono::seconds(120)));
    EXPECT_EQ(c.getProcessStatus().getAttribute("state"), "canceled");
    EXPECT_EQ(c.getProcessResult().getValue("testResult/@currentState"), "canceled");
    EXPECT_EQ(selfTestStatusNow(sandbox.machine(), sandbox.writeDir().string(), sas.target, false), 0x41);
  }
  sandbox.expectNothingLeft();
}

// A death test's process reports its failures to nobody: they are gathered and shown on standard error,
// which the death test prints.
int failuresOfTheHostRunByItself() {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter gather(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    runTheHostByItself(results);
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i)
    if (const ::testing::TestPartResult& r = results.GetTestPartResult(i); r.failed() && ++failures)
      std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  std::fflush(nullptr);
  return failures;
}

// The controller here names the host's records after the write directory this process used first, which
// an earlier test of a whole run may have fixed to its own: the run goes in a process started afresh (the
// death test's threadsafe form runs the program again for this test alone).
TEST(StorageSelfTests, TheComponentHostRunsThemByItself) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(failuresOfTheHostRunByItself() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
