// The memory component through the test-component host: a catalog, an identification of the default
// machine into the state file, and a test run in a later host process that restores that state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "dimmtemperaturelog.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/memory/machine_memory.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

namespace fs = std::filesystem;

// The build's own host in bin/, with the components and data files where the build put them, on the
// machine the test names; the factory tests alone run a private installation (factory mode is the
// configuration beside the host).
class RambenchHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::testWriteDirectory();
    root_ = ipctest::uniqueTempDirectory("rambenchhost");
    host_ = fs::path(OSTREL_BIN_DIR) / "ostreltc";
    useMachine(fs::path(OSTREL_BIN_DIR) / "machine");
    // The hosts inherit it: the word tests get 16 MB.
    platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(16u << 20));
  }
  void TearDown() override {
    platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
    // Other tests run the same host at the same time: only the hosts this one started are its own.
    EXPECT_TRUE(ipctest::waitFor([&] {
      platform::reapChildren();
      return std::none_of(started_.begin(), started_.end(),
                          [](std::uint32_t pid) { return platform::processExists(pid); });
    }, 10));
    fs::remove_all(root_);
  }
  // The hosts read the machine the variable names.
  void useMachine(const fs::path& directory) { platform::setEnvironmentVariable("OSTRELMACHINE", directory.string()); }
  // A copy of the installation as built (bin/ linked file by file, copied across file systems) whose
  // configuration beside the host is a factory one, a new file; the later runs start that host.
  void useFactoryInstallation() {
    const fs::path agent = root_ / "agent";
    std::error_code error;
    fs::copy(OSTREL_BIN_DIR, agent, fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
    if (error) fs::copy(OSTREL_BIN_DIR, agent, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(agent / "diagconfig.xml");
    testsupport::writeTextFile((agent / "diagconfig.xml").string(), "<diagConfig><factory/></diagConfig>");
    host_ = agent / "ostreltc";
  }
  std::string hostPath() const { return platform::realPath(host_.string()); }
  // Starts the controller's host, kept for the leftover check.
  void start(DiagnosticsProcessController& c) {
    c.start();
    started_.push_back(c.getProcessId());
  }
  xml::XmlDocument run(const std::string& command, int seconds = 30) {
    DiagnosticsProcessController c(hostPath(), testsupport::parseElement(command));
    start(c);
    EXPECT_TRUE(ipctest::waitFor([&] {
      const std::string s = c.getProcessStatus().getAttribute("state");
      return s == "completed" || s == "canceled" || s == "crashed";
    }, seconds)) << command;
    lastStatus_ = c.getProcessStatus().toString();
    return c.getProcessResult();
  }
  // Identifies into librambench.so.dat: the memory device's name, empty when there is none.
  std::string identifiedDevice() {
    xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>", 120);
    return id.getValue("idResult/device/@name");
  }
  // The component as a state file keeps it; the host writes state files in the write directory.
  std::unique_ptr<MemoryTestComponent> restore(const std::string& file) {
    iptstream in((fs::path(ipctest::testWriteDirectory()) / file).string());
    MemoryTestComponent* component = nullptr;
    in.readPersistentPointer(component);
    return std::unique_ptr<MemoryTestComponent>(component);
  }

  testsupport::EnvVarGuard machine_{"OSTRELMACHINE"};
  fs::path root_;
  fs::path host_;
  std::vector<std::uint32_t> started_;
  std::string lastStatus_;
};

// The catalog reads nothing of the machine's memory; only the firmware's offer of its memory test, which
// the default machine makes and a bare one cannot, places that test last.
TEST_F(RambenchHost, TheCatalogIsTheSameOnAnyMachine) {
  auto catalogOf = [&](bool firmwareTestLast) {
    xml::XmlDocument result = run("<catalog component='librambench.so' language='en'/>");
    xml::XmlElement* catalog = result.selectFirst("catResult");
    if (!catalog) return result.toString();
    xml::XmlElement* device = catalog->selectFirst("device");
    xml::XmlElement* firmwareTest = device ? device->selectFirst("test[@name='membistTest']") : nullptr;
    EXPECT_NE(firmwareTest, nullptr) << catalog->toString();
    if (firmwareTest && firmwareTestLast) {
      const xml::XmlElement moved = *firmwareTest;
      device->removeDescendant(firmwareTest);
      device->appendElement(moved);
    }
    return catalog->toString();
  };
  const std::string catalog = catalogOf(false);
  EXPECT_NE(catalog.find("caption=\"Total memory\""), std::string::npos) << catalog;
  testsupport::TempDir small("rambenchsmall");
  testsupport::writeTextFile(small.path + "/machine.xml", "<machine/>");
  useMachine(small.path);
  EXPECT_EQ(catalogOf(true), catalog);
}

TEST_F(RambenchHost, ATestRunRestoresTheIdentifiedRecordsInPlace) {
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>");
  EXPECT_EQ(id.getValue("idResult/device/@value"), "278528 Mbytes") << id.toString();
  EXPECT_EQ(id.getValue("idResult/device/property[@name='eccStatus']/@value"), "Yes");
  const std::string device = id.getValue("idResult/device/@name");
  ASSERT_FALSE(device.empty());
  // The address test over the 16 MB granted; the host saves the state it restored over the one it
  // loaded (a save goes only to the component's own state file, replaced whole: a new file).
  const fs::path saved = fs::path(ipctest::testWriteDirectory()) / "librambench.so.dat";
  struct stat identified{};
  ASSERT_EQ(::stat(saved.c_str(), &identified), 0);
  xml::XmlDocument result = run("<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' "
                                "tcSaveFilename='librambench.so.dat' device='" + device + "' test='addressTest' chunkSize='2M'/>");
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  struct stat afterRun{};
  ASSERT_EQ(::stat(saved.c_str(), &afterRun), 0);
  EXPECT_NE(afterRun.st_ino, identified.st_ino) << "the run saved its state";
  EXPECT_FALSE(fs::exists(fs::path(OSTREL_BIN_DIR) / "librambench.so.dat"));
  auto component = restore("librambench.so.dat");
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->GetArraySize(), 18u);
  ASSERT_EQ(component->MemDeviceCount, 18);
  EXPECT_EQ(component->GetTotalMemoryK(), 278528u * 1024);
  EXPECT_TRUE(component->eccInstalled);
  for (std::size_t k = 0; k < 18; ++k) {
    const MemDevice* record = component->GetRecord(k);
    ASSERT_NE(record, nullptr) << k;
    EXPECT_EQ(record->boardNumber, k < 9 ? 1 : 2) << k;
    EXPECT_EQ(record->dimmNumber, static_cast<int>(k % 9) + 1) << k;
    // The ninth socket of each processor is empty; processor 2's DIMM 8 holds 32 GB.
    EXPECT_EQ(record->size, k % 9 == 8 ? 0u : k == 16 ? 33554432u : 16777216u) << k;
  }
  ASSERT_EQ(component->DeviceList().size(), 1u);
  auto* memory = dynamic_cast<TotalMemoryDevice*>(component->DeviceList()[0]);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->Size, "278528 Mbytes");
  EXPECT_EQ(memory->SizeK, "285212672");
  EXPECT_EQ(memory->startText, "0");
  EXPECT_EQ(memory->lengthText, "272G");
  EXPECT_EQ(memory->firstDeviceEcc, 1);
  EXPECT_TRUE(memory->eccApparatus);
  ASSERT_EQ(memory->cardOnline.size(), 32u);
  EXPECT_TRUE(memory->cardOnline[0]);
  EXPECT_TRUE(memory->cardOnline[1]);
  EXPECT_FALSE(memory->cardOnline[2]);
  component->Uninitialize();
}

TEST_F(RambenchHost, TheSixWordTestsAreInTheCatalogWithTheirParameters) {
  xml::XmlDocument result = run("<catalog component='librambench.so' language='en'/>");
  std::string tests;
  for (const char* name : {"addressTest", "randomAddressTest", "readTest", "marchTest", "noiseTest", "walkTest"}) {
    const std::string at = std::string("catResult/device/test[@name='") + name + "']";
    tests += std::string(name) + " quick=" + result.getValue(at + "/@quick") + " " +
             result.getValue(at + "/parameter[@name='chunkSize']/@defaultValue") + " " +
             result.getValue(at + "/parameter[@name='chunkSize']/@min") + " " +
             result.getValue(at + "/parameter[@name='chunkSize']/@max") + " " +
             result.getValue(at + "/parameter[@name='PctTestCoverage']/@defaultValue") + "/" +
             result.getValue(at + "/parameter[@name='PctTestCoverage']/@min") + "/" +
             result.getValue(at + "/parameter[@name='PctTestCoverage']/@max") + "\n";
  }
  const std::string row = " 32M 2097152 4294967296 90/1/90\n";
  EXPECT_EQ(tests, "addressTest quick=1" + row + "randomAddressTest quick=0" + row + "readTest quick=1" + row +
                       "marchTest quick=1" + row + "noiseTest quick=1" + row + "walkTest quick=1" + row)
      << result.toString();
}

TEST_F(RambenchHost, AMarchOverTwoMegabyteChunksPassesAndACancelEndsALongerOne) {
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>");
  const std::string device = id.getValue("idResult/device/@name");
  ASSERT_FALSE(device.empty());
  const std::string command = "<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' "
                              "device='" + device + "' test='marchTest' chunkSize='2M' retries='0'/>";
  xml::XmlDocument passed = run(command);
  EXPECT_EQ(passed.getValue("testResult/@currentState"), "passed") << passed.toString();
  EXPECT_EQ(passed.getValue("testResult/@percentComplete"), "100") << passed.toString();

  // 256 MB in 128 chunks: progress after every third, a cancel noticed at the next one. This host runs in
  // real time: letting go of 256 MB can take longer than a shrunk grace after the cancel.
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(256u << 20));
  const std::string scale = platform::getEnvironmentVariable("OSTRELTIMESCALE").value_or("");
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "1");
  DiagnosticsProcessController c(hostPath(), testsupport::parseElement(command));
  start(c);
  if (scale.empty())
    platform::unsetEnvironmentVariable("OSTRELTIMESCALE");
  else
    platform::setEnvironmentVariable("OSTRELTIMESCALE", scale);
  ASSERT_TRUE(ipctest::waitFor([&] {
    const std::string percent = c.getProcessStatus().getValue("diagUpdate/@percentComplete");
    return !percent.empty() && percent != "0";
  })) << c.getProcessStatus().toString();
  c.cancelProcess(30);
  ASSERT_TRUE(ipctest::waitFor([&] {
    const std::string s = c.getProcessStatus().getAttribute("state");
    return s == "completed" || s == "canceled" || s == "crashed";
  }));
  xml::XmlDocument canceled = c.getProcessResult();
  EXPECT_NE(canceled.toString().find("Test canceled by user."), std::string::npos)
      << canceled.toString() << c.getProcessStatus().toString();
}

// The firmware's memory test across processes: identification offers it, the request run asks for the
// restart (the operator answers OK), the firmware's pass raises runMeNow at the next identification, the
// result run passes and leaves nothing pending.
TEST_F(RambenchHost, TheFirmwaresMemoryTestSpansARestart) {
  // The machine state starts afresh, so the firmware variables hold nothing yet.
  const std::string state = platform::machineStateDirectory(platform::currentWriteDirectory());
  std::error_code ignored;
  fs::remove_all(state, ignored);
  const std::string idCommand = "<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>";
  const std::string membist = "idResult/device/test[@name='membistTest']";
  // Identification collects every DIMM's SPD through the management processor: slow on a loaded machine.
  const int deadline = 180;
  xml::XmlDocument id = run(idCommand, deadline);
  ASSERT_EQ(id.getValue(membist + "/@romTest"), "1") << id.toString() << lastStatus_;
  EXPECT_EQ(id.getValue(membist + "/@runMeNow"), "");
  const std::string runCommand = "<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' "
                                 "device='" + id.getValue("idResult/device/@name") + "' test='membistTest'/>";
  DiagnosticsProcessController request(hostPath(), testsupport::parseElement(runCommand));
  start(request);
  std::string promptId;
  ASSERT_TRUE(ipctest::waitFor([&] {
    promptId = request.getProcessStatus().getValue("diagPrompt/@promptID");
    return !promptId.empty();
  }, deadline)) << request.getProcessStatus().toString();
  request.sendPromptResponse("0", promptId);
  ASSERT_TRUE(ipctest::waitFor([&] { return request.getProcessStatus().getAttribute("state") == "completed"; }, deadline));
  EXPECT_EQ(request.getProcessResult().getValue("testResult/@currentState"), "passed");
  std::string restarts;
  ASSERT_TRUE(platform::readFile((fs::path(state) / "restart-requests").string(), restarts));
  EXPECT_EQ(restarts, "2 40001\n");

  id = run(idCommand, deadline);
  EXPECT_EQ(id.getValue(membist + "/@runMeNow"), "1") << id.toString();
  xml::XmlDocument result = run(runCommand, deadline);
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  id = run(idCommand, deadline);
  EXPECT_EQ(id.getValue(membist + "/@runMeNow"), "");
}

TEST_F(RambenchHost, TheDefaultMachinesSpdErrorLogsAndTheirSignature) {
  // The modules' bytes as the description has them; the management processor's channel library and the
  // hardware summary beside the host, so the processor's memory-module command reaches them.
  std::error_code ignored;
  fs::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>");
  const std::string device = id.getValue("idResult/device/@name");
  ASSERT_FALSE(device.empty());
  const auto runTest = [&](const std::string& test) {
    xml::XmlDocument result = run("<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' "
                                  "device='" + device + "' test='" + test + "' retries='0'/>");
    return result.getValue("testResult/@currentState") + " " + result.toString();
  };
  // Processor 1 DIMM 3 and processor 2 DIMM 6 have both kinds of error logged.
  const std::string bitErrors = runTest("BitErrorTest");
  EXPECT_EQ(bitErrors.rfind("failed ", 0), 0u) << bitErrors;
  for (const char* part : {"Uncorrectable Error Detected", "2 DIMMs failed for Uncorrectable Error, 2 DIMMs failed for "
                           "Correctable Error", " Card 1 Dimm 3, Error - ", " Card 2 Dimm 6, Error - "})
    EXPECT_NE(bitErrors.find(part), std::string::npos) << part << bitErrors;
  // The signature at 18Eh is cleared once; a second clear finds it gone; the write test's defaults restore it.
  const std::string cleared = runTest("spdByteLoggingTest");
  EXPECT_EQ(cleared.rfind("passed ", 0), 0u) << cleared;
  const std::string again = runTest("spdByteLoggingTest");
  EXPECT_NE(again.find("Invalid ROM Signature in DIMM SPD"), std::string::npos) << again;
  const std::string written = runTest("spdWriteTest");
  EXPECT_EQ(written.rfind("passed ", 0), 0u) << written;
  const std::string clearedAgain = runTest("spdByteLoggingTest");
  EXPECT_EQ(clearedAgain.rfind("passed ", 0), 0u) << clearedAgain;
}

// The default machine offers the DIMM temperature test (its memory is processor-based) and reads every
// installed module's sensor by the management processor's memory-module request, as its sockets
// describe them; a maximum below one of them fails naming that module.
TEST_F(RambenchHost, TheDefaultMachinesDimmTemperaturesComeByTheMemoryModuleRequest) {
  std::error_code ignored;
  fs::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>", 180);
  ASSERT_NE(id.selectFirst("idResult/device/test[@name='DimmTemperatureTest']"), nullptr) << id.toString() << lastStatus_;
  const std::string debugLog = (fs::path(platform::currentWriteDirectory()) / "ostreltc.debug.log").string();
  const auto runTest = [&](const std::string& attributes) {
    fs::remove(debugLog, ignored);
    xml::XmlDocument result =
        run("<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' device='" +
            id.getValue("idResult/device/@name") + "' test='DimmTemperatureTest' debugging='1' " + attributes + "/>");
    std::string log;
    platform::readFile(debugLog, log);
    return std::make_pair(result, dimmtemperature::roadOf(log));
  };
  const std::vector<std::string> described =
      dimmtemperature::describedReadings((fs::path(OSTREL_BIN_DIR) / "machine" / "machine.xml").string());
  ASSERT_EQ(described.size(), 16u);

  auto [passed, road] = runTest("");
  EXPECT_EQ(passed.getValue("testResult/@currentState"), "passed") << passed.toString();
  EXPECT_EQ(road.moduleCommand, 16);
  EXPECT_EQ(road.i2c, 0);
  EXPECT_EQ(road.ipmi, 0);
  EXPECT_EQ(road.readings, described);

  // Processor 1 DIMM 7 is the first at 24 degrees: the run ends there.
  auto [failed, cut] = runTest("VerifyDimmTempMax='23'");
  const std::string text = failed.toString();
  EXPECT_EQ(failed.getValue("testResult/@currentState"), "failed") << text;
  for (const char* part : {"Error DIMM Temperature out of range",
                           ": DIMM = PROC 1 DIMM 7, expected temperature range 20 - 23, actual temperature 24"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(cut.readings, std::vector<std::string>(described.begin(), described.begin() + 7));
}

// A word test over 2 MB chunks with the tries asked for, on the device the state file keeps.
std::string wordTest(const std::string& device, const std::string& name, int retries) {
  return "<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' device='" + device +
         "' test='" + name + "' chunkSize='2M' retries='" + std::to_string(retries) + "'/>";
}

// The default machine with `fault` at the start of its memory section, in a directory of the test's own.
class FaultyMachine {
 public:
  explicit FaultyMachine(const std::string& fault) : FaultyMachine("<memory>", "<memory>" + fault) {}
  // The default machine with the first `from` of its description replaced by `to`.
  FaultyMachine(const std::string& from, const std::string& to) : dir("rambenchfault") {
    fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", dir.path, fs::copy_options::recursive);
    const std::string file = dir.file("machine.xml");
    std::string text = testsupport::readTextFile(file);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    testsupport::writeTextFile(file, text);
  }
  testsupport::TempDir dir;
};

// Processor 1 DIMM 4's image is cut to 300 bytes: the identification ends with that socket's failure,
// and every other module, those after it included, is in the survey.
TEST_F(RambenchHost, ADamagedSpdImageInTheMiddleFailsOnlyItsSocket) {
  FaultyMachine faulty("spdFile=\"spd/rdimm.bin\" temperature=\"01 79\"", "spdFile=\"spd/short.bin\" temperature=\"01 79\"");
  std::string image;
  ASSERT_TRUE(platform::readFile(faulty.dir.file("spd/rdimm.bin"), image));
  testsupport::writeTextFile(faulty.dir.file("spd/short.bin"), image.substr(0, 300));
  useMachine(faulty.dir.path);
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>", 120);
  xml::XmlElement* device = id.selectFirst("idResult/device");
  ASSERT_NE(device, nullptr) << id.toString();
  std::string modules;
  for (const xml::XmlElement* child : device->childElements())
    if (child->getName() == "structure" && child->getAttribute("name").rfind("serialPresenceDetect_", 0) == 0)
      modules += child->getAttribute("name") + " ";
  EXPECT_EQ(modules, "serialPresenceDetect_1_1 serialPresenceDetect_1_2 serialPresenceDetect_1_3 serialPresenceDetect_1_5 "
                     "serialPresenceDetect_1_6 serialPresenceDetect_1_7 serialPresenceDetect_1_8 serialPresenceDetect_2_1 "
                     "serialPresenceDetect_2_2 serialPresenceDetect_2_3 serialPresenceDetect_2_4 serialPresenceDetect_2_5 "
                     "serialPresenceDetect_2_6 serialPresenceDetect_2_7 serialPresenceDetect_2_8 ")
      << id.toString();
  EXPECT_EQ(id.getValue("idResult/device/error/@caption") + ": " + id.getValue("idResult/device/error"),
            "DIMM SPD not decoded: Card 1 DIMM 4: SPD read failed")
      << id.toString();
}

// A state file whose records do not add up (more in use than the array holds) is refused by its name
// and what is wrong with it, as a stream cut short is, not as an exception nobody can place.
TEST_F(RambenchHost, ADamagedStateFileIsNamedInTheRunsError) {
  const std::string device = identifiedDevice();
  ASSERT_FALSE(device.empty()) << lastStatus_;
  const std::string state = (fs::path(ipctest::testWriteDirectory()) / "librambench.so.dat").string();
  std::string bytes;
  ASSERT_TRUE(platform::readFile(state, bytes));
  // The 16-bit count of records in use stands before the array size, written twice as 64-bit words.
  const std::string sizes = std::string("\x12\0\0\0\0\0\0\0\x12\0\0\0\0\0\0\0", 16);
  const std::size_t at = bytes.find(sizes);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at - 2, 2, std::string("\xFF\xFF", 2));
  fs::remove(state);
  testsupport::writeTextFile(state, bytes);
  xml::XmlDocument result = run(wordTest(device, "readTest", 0));
  EXPECT_EQ(result.getValue("testResult/@currentState"), "failed") << result.toString();
  EXPECT_EQ(result.getValue("testResult/error"),
            "The component's state file " + platform::realPath(state) +
                " is damaged: memory records: 65535 in use, 18 entries, array of 18")
      << result.toString();
}

// A bit stuck at 1 in the first page set's byte 1000h: each word test that writes a 0 there fails and
// names the word; the read test cannot see it. Every output says what was tested.
TEST_F(RambenchHost, AStuckBitFailsEveryWordTestThatCanSeeItAndEachSaysWhatItTested) {
  FaultyMachine faulty("<stuckBit offset='0x1000' bit='3' value='1'/>");
  useMachine(faulty.dir.path);
  const std::string device = identifiedDevice();
  ASSERT_FALSE(device.empty()) << lastStatus_;
  for (const char* name : {"addressTest", "randomAddressTest", "readTest", "marchTest", "noiseTest", "walkTest"}) {
    SCOPED_TRACE(name);
    xml::XmlDocument result =
        run(wordTest(device, name, 0));
    const std::string output = result.getValue("testResult/output");
    EXPECT_EQ(result.getValue("testResult/@currentState"), std::string(name) == "readTest" ? "passed" : "failed")
        << result.toString();
    EXPECT_NE(output.find("Memory granted: 16M (16777216 bytes), locked "), std::string::npos) << output;
    EXPECT_NE(output.find("Memory tested: 16M (16777216 bytes), 8 chunks of 2M (2097152 bytes)\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Patterns: "), std::string::npos) << output;
    EXPECT_NE(output.find("Only a capped share of the memory was tested: 16M (16777216 bytes) of "), std::string::npos)
        << output;
    if (std::string(name) != "readTest") {
      EXPECT_NE(result.toString().find("Memory compare mismatch"), std::string::npos) << result.toString();
      // The error names the device by its description.
      EXPECT_EQ(result.getValue("testResult/error").rfind("Test all available memory, ", 0), 0u) << result.toString();
    }
  }
}

// A memory limit of 0 grants no page: the run fails saying what it asked for and that nothing was granted.
TEST_F(RambenchHost, AMemoryLimitOfZeroFailsSayingNothingWasGranted) {
  const std::string device = identifiedDevice();
  ASSERT_FALSE(device.empty()) << lastStatus_;
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", "0");
  xml::XmlDocument result = run(wordTest(device, "addressTest", 0));
  EXPECT_EQ(result.getValue("testResult/@currentState"), "failed") << result.toString();
  EXPECT_EQ(result.getValue("testResult/error/@caption"), "Cannot allocate physical pages") << result.toString();
  const std::string error = result.getValue("testResult/error");
  EXPECT_NE(error.find(", Memory asked for: "), std::string::npos) << error;
  EXPECT_NE(error.find("; Memory granted: 0 bytes"), std::string::npos) << error;
  EXPECT_NE(result.getValue("testResult/output").find("\nMemory granted: 0 bytes\n"), std::string::npos)
      << result.toString();
}

// The component's logs go to the write directory, never beside the programs: neither a run that passes
// nor one that fails adds or changes a file of bin/. A stuck bit's failed zero check dumps its 2 MB chunk
// (some 2.9 MB of text), bounded by the setting, with the line that says what was left out.
TEST_F(RambenchHost, TheLogAndTheBoundedDumpGoToTheWriteDirectoryNotBesideThePrograms) {
  FaultyMachine faulty("<stuckBit offset='0x1000' bit='3' value='1'/>");
  useMachine(faulty.dir.path);
  const std::string device = identifiedDevice();
  ASSERT_FALSE(device.empty()) << lastStatus_;
  const fs::path write = ipctest::testWriteDirectory();
  for (const char* name : {"rambench-details.log", "memorydump.txt"}) fs::remove(write / name);
  // Each entry of the programs' directory with its size and time of change.
  const auto listing = [&] {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> entries;
    for (const auto& entry : fs::directory_iterator(OSTREL_BIN_DIR))
      entries[entry.path().filename().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                                   entry.last_write_time()};
    return entries;
  };
  const auto before = listing();
  platform::setEnvironmentVariable("OSTRELMEMORYDUMPLIMIT", "1");
  xml::XmlDocument passed = run(wordTest(device, "readTest", 0));
  xml::XmlDocument failed = run(wordTest(device, "randomAddressTest", 0));
  platform::unsetEnvironmentVariable("OSTRELMEMORYDUMPLIMIT");
  EXPECT_EQ(passed.getValue("testResult/@currentState"), "passed") << passed.toString();
  EXPECT_EQ(failed.getValue("testResult/@currentState"), "failed") << failed.toString();
  const auto after = listing();
  std::string changed;
  for (const auto& [name, entry] : after)
    if (!before.count(name) || before.at(name) != entry) changed += " " + name;
  for (const auto& [name, entry] : before)
    if (!after.count(name)) changed += " " + name + " (gone)";
  EXPECT_TRUE(changed.empty()) << "changed beside the programs:" << changed;

  const std::string details = testsupport::readTextFile(write / "rambench-details.log");
  EXPECT_NE(details.find("error from Random Address algorithm\n[checkfor0] "), std::string::npos) << details;
  const std::string dump = testsupport::readTextFile(write / "memorydump.txt");
  EXPECT_EQ(dump.rfind("000000:\n", 0), 0u);
  EXPECT_LE(dump.size(), (1u << 20) + 200);
  const std::string line = dump.substr(dump.rfind('\n', dump.size() - 2) + 1);
  const std::string head = "dump stopped at its limit of 1048576 bytes (the setting OSTRELMEMORYDUMPLIMIT, in megabytes): words ";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  EXPECT_NE(line.find(" to 3ffff, "), std::string::npos) << line;
  EXPECT_NE(line.find(" of 262144, left out\n"), std::string::npos) << line;
}

// The bit stuck in the first try only: the second try passes, and its output names the first try's
// mismatch with the DIMM, the word's address, the expected and the actual value.
TEST_F(RambenchHost, AMismatchOfTheFirstTryIsNamedWhenTheSecondPasses) {
  FaultyMachine faulty("<stuckBit offset='0x1000' bit='3' value='1' try='1'/>");
  useMachine(faulty.dir.path);
  const std::string device = identifiedDevice();
  ASSERT_FALSE(device.empty()) << lastStatus_;
  xml::XmlDocument result =
      run(wordTest(device, "marchTest", 1));
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  const std::string output = result.getValue("testResult/output");
  EXPECT_EQ(output.rfind("Try 1: Memory compare mismatch: ", 0), 0u) << output;
  for (const char* part : {" - ", ", Failed address 0x", ", Expected 0x0, Actual 0x8,"})
    EXPECT_NE(output.substr(0, output.find('\n')).find(part), std::string::npos) << part << "\n" << output;
}

// The test's pages lie in order over the machine's mapped ranges from its testBase on: a stuck bit's word
// is named by the physical address its page lies at and the DIMM whose range holds it; a page that no
// range holds (testBase past the memory) has no address and names no DIMM, never the first one's.
TEST_F(RambenchHost, AMismatchNamesTheAddressAndTheDimmItsPageLiesAt) {
  const struct {
    const char* memory;
    const char* named;
  } cases[] = {
      {"<memory>", "Bank 1 - DIMM 1, Failed address 0x1100, "},
      {"<memory testBase='0x400000000'>", "Bank 1 - DIMM 2, Failed address 0x400001100, "},
      {"<memory testBase='0x10000000000'>", ", Failed address 0x0, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    FaultyMachine faulty("<memory>", std::string(c.memory) + "<stuckBit offset='0x1103' bit='3' value='1'/>");
    useMachine(faulty.dir.path);
    const std::string device = identifiedDevice();
    ASSERT_FALSE(device.empty()) << lastStatus_;
    xml::XmlDocument result = run(wordTest(device, "marchTest", 0));
    EXPECT_EQ(result.getValue("testResult/@currentState"), "failed") << result.toString();
    EXPECT_EQ(result.getValue("testResult/error/@caption"), "Memory compare mismatch") << result.toString();
    EXPECT_EQ(result.getValue("testResult/error"),
              std::string("Test all available memory, ") + c.named + "Expected 0x0, Actual 0x8000000,Seed: 0")
        << result.toString();
  }
}

// The shipped table fits the shipped rules: in factory mode the default machine's DDR4 modules get the
// assembly numbers their spare part numbers map to, written into SPD bytes 402-410 without the dash.
TEST_F(RambenchHost, ThePartNumberWriteTestProgramsTheDefaultMachinesModules) {
  std::error_code ignored;
  const fs::path state = platform::machineStateDirectory(platform::currentWriteDirectory());
  fs::remove_all(state, ignored);
  useFactoryInstallation();
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>", 180);
  ASSERT_NE(id.selectFirst("idResult/device/test[@name='PartNumberWriteTest']"), nullptr) << id.toString() << lastStatus_;
  xml::XmlDocument result =
      run("<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' device='" +
              id.getValue("idResult/device/@name") + "' test='PartNumberWriteTest' retries='0'/>",
          180);
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  std::string written;
  ASSERT_TRUE(platform::readFile((state / platform::dimmSpdItem).string(), written));
  // Processor 1 DIMM 1 holds 16 GB, processor 2 DIMM 8 32 GB; byte 411 is the origin, factory (2).
  const std::string sixteen = "AS2416001", thirtyTwo = "AS3216001";
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_NE(written.find(formatString("1 1 %zu %u\n", 402 + k, unsigned{static_cast<unsigned char>(sixteen[k])})),
              std::string::npos)
        << k << "\n" << written;
    EXPECT_NE(written.find(formatString("2 8 %zu %u\n", 402 + k, unsigned{static_cast<unsigned char>(thirtyTwo[k])})),
              std::string::npos)
        << k << "\n" << written;
  }
  EXPECT_NE(written.find("1 1 411 2\n"), std::string::npos) << written;
}

// A host killed at the LED panel test's first question leaves the panel dark; the identification that
// follows lights it as the run found it (C00h held 5Ah), rather than leaving it dark until the test runs
// again, and nothing stays kept.
TEST_F(RambenchHost, TheIdentificationAfterAHostKilledAtTheLedPanelsQuestionPutsThePanelBack) {
  std::error_code ignored;
  const fs::path write = platform::currentWriteDirectory();
  fs::remove_all(platform::machineStateDirectory(write.string()), ignored);
  FaultyMachine faulty("<port address=\"0xC00\" value=\"0x00\"", "<port address=\"0xC00\" value=\"0x5A\"");
  useMachine(faulty.dir.path);
  useFactoryInstallation();
  const auto panelPort = [&] {
    std::string ports;
    platform::readFile((fs::path(platform::machineStateDirectory(write.string())) / "ports").string(), ports);
    const std::size_t at = ports.find("c00 ");
    return at == std::string::npos ? std::string("none") : ports.substr(at, ports.find('\n', at) - at);
  };
  const std::string device = identifiedDevice();
  ASSERT_FALSE(device.empty()) << lastStatus_;
  DiagnosticsProcessController c(
      hostPath(), testsupport::parseElement("<runTest component='librambench.so' language='en' "
                                            "tcLoadFilename='librambench.so.dat' device='" + device +
                                            "' test='ledPanelTest' retries='0'/>"));
  start(c);
  ASSERT_TRUE(ipctest::waitFor([&] { return c.getProcessStatus().selectFirst("diagPrompt") != nullptr; }, 60))
      << c.getProcessStatus().toString();
  ASSERT_EQ(::kill(static_cast<pid_t>(c.getProcessId()), SIGKILL), 0);
  ASSERT_TRUE(ipctest::waitFor([&] {
    platform::reapChildren();
    return !platform::processExists(c.getProcessId());
  }, 30));
  ASSERT_EQ(panelPort(), "c00 0");
  ASSERT_TRUE(fs::exists(write / "rambench.ledpanels"));
  EXPECT_EQ(identifiedDevice(), device) << lastStatus_;
  EXPECT_EQ(panelPort(), "c00 5a");
  EXPECT_FALSE(fs::exists(write / "rambench.ledpanels"));
}

// In factory mode identification offers the size test; the default machine's 272 GB installed are all
// mapped, so it passes with no loss allowed.
TEST_F(RambenchHost, TheFactorySizeTestFindsTheDefaultMachinesMemoryAllMapped) {
  useFactoryInstallation();
  xml::XmlDocument id = run("<id component='librambench.so' language='en' tcSaveFilename='librambench.so.dat'/>", 180);
  ASSERT_NE(id.selectFirst("idResult/device/test[@name='MemSizeTest']"), nullptr) << id.toString() << lastStatus_;
  const std::string debugLog = (fs::path(platform::currentWriteDirectory()) / "ostreltc.debug.log").string();
  std::error_code ignored;
  fs::remove(debugLog, ignored);
  xml::XmlDocument result =
      run("<runTest component='librambench.so' language='en' tcLoadFilename='librambench.so.dat' device='" +
          id.getValue("idResult/device/@name") + "' test='MemSizeTest' debugging='1' VerifyMaxMemorySizeLoss='0'/>");
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  std::string log;
  platform::readFile(debugLog, log);
  EXPECT_NE(log.find("totalMemorySize = 272, expectedMemorySize = 272.000000, actualMemorySize = 272.000000"),
            std::string::npos)
      << log;
}

}  // namespace
