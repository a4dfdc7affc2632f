// The test-component host run as a process by the process controller: the build's own against the shipped
// inspection component, and against the example component and a bare fixture library one with a private
// agent directory for each test (a component must lie beside its host).
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "job_harness.h"
#include "common/config/buildversion.h"
#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

namespace fs = std::filesystem;
using ipctest::waitFor;

using testsupport::parseElement;

// Host commands run to their end by the process controller, as a job runs them.
class HostRuns : public ::testing::Test {
 protected:
  virtual std::string program(const char* name = "ostreltc") = 0;

  static std::string state(DiagnosticsProcessController& c) { return c.getProcessStatus().getAttribute("state"); }
  static bool finished(DiagnosticsProcessController& c) {
    return waitFor([&] {
      std::string s = state(c);
      return s == "completed" || s == "canceled" || s == "crashed";
    });
  }
  // Runs one host command to its end and returns the acknowledged result (processResult).
  xml::XmlDocument run(const std::string& commandText, const char* host = "ostreltc",
                       std::string* finalState = nullptr) {
    DiagnosticsProcessController c(program(host), parseElement(commandText));
    c.start();
    EXPECT_TRUE(finished(c)) << commandText;
    if (finalState) *finalState = state(c);
    return c.getProcessResult();
  }
  // A long test run by a command whose attributes `names` name its device and test, cancelled once its
  // body runs: only a cancel the test heard ends it at its step; one given up after the grace leaves no
  // result.
  void expectCancelHeard(const std::string& names) {
    DiagnosticsProcessController c(program(), parseElement("<runTest component='libexamplebench.so' "
                                                           "tcLoadFilename='libexamplebench.so.dat' " +
                                                           names + " steps='100' stepMs='1000'/>"));
    c.start();
    // Once a step is done the body runs: a cancel before it would end the test before the body began.
    ASSERT_TRUE(waitFor([&] {
      const std::string percent = c.getProcessStatus().getValue("diagUpdate/@percentComplete");
      return !percent.empty() && percent != "0";
    })) << c.getProcessStatus().toString();
    c.cancelProcess(30);
    ASSERT_TRUE(finished(c));
    EXPECT_EQ(state(c), "canceled");
    xml::XmlDocument result = c.getProcessResult();
    EXPECT_NE(result.toString().find("canceled at step"), std::string::npos) << result.toString();
  }
};

// The fixture components beside hosts of a private directory, where a component must lie.
class Host : public HostRuns {
 protected:
  void SetUp() override {
    ipctest::testWriteDirectory();
    root_ = ipctest::uniqueTempDirectory("hosttest");
    agent_ = root_ / "agent";
    fs::create_directories(agent_ / "test_components");
    link(fs::path(OSTREL_BIN_DIR) / "ostreltc", agent_ / "ostreltc");
    link(fs::path(OSTREL_BIN_DIR) / "ostrelcdm", agent_ / "ostrelcdm");
    link(fs::path(OSTREL_TEST_BIN_DIR) / "libexamplebench.so",
         agent_ / "test_components" / "libexamplebench.so");
    link(fs::path(OSTREL_TEST_BIN_DIR) / "libhostfixture.so", agent_ / "libhostfixture.so");
    // The hosts read the machine beside them: the example component's two disks.
    setMachine("<machine>" + agenttest::exampleDisksXml() + "</machine>");
    marker_ = (root_ / "loaded.marker").string();
    platform::setEnvironmentVariable("HOSTFIXTURE_MARKER", marker_);
  }
  void TearDown() override {
    platform::unsetEnvironmentVariable("HOSTFIXTURE_MARKER");
    for (const char* program : {"ostreltc", "ostrelcdm"}) {
      std::string path = platform::realPath((agent_ / program).string());
      bool gone = waitFor([&] {
        platform::reapChildren();
        return platform::listProcessesByPath(path).empty();
      }, 10);
      EXPECT_TRUE(gone) << program << " left running";
      for (auto id : platform::listProcessesByPath(path)) platform::killProcess(id);
    }
    fs::remove_all(root_);
  }
  static void link(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to);
  }
  void setMachine(const std::string& xml) { agenttest::writeWholeFile(agent_ / "machine" / "machine.xml", xml); }
  std::string program(const char* name = "ostreltc") override { return platform::realPath((agent_ / name).string()); }

  // Identifies the example component's devices into its state file; the first device's name.
  std::string identify() {
    return run("<id component='libexamplebench.so' tcSaveFilename='libexamplebench.so.dat'/>")
        .getValue("idResult/device/@name");
  }

  fs::path root_;
  fs::path agent_;
  std::string marker_;
};

// The build's own hosts in bin/ with the shipped components where the build put them, on a machine of
// the test's own (the example component's two disks). Other tests run the same hosts meanwhile: only
// those of this program's write directory are its own.
class BuiltHost : public HostRuns {
 protected:
  void SetUp() override {
    ipctest::testWriteDirectory();
    root_ = ipctest::uniqueTempDirectory("builthost");
    agenttest::writeWholeFile(root_ / "machine" / "machine.xml",
                              "<machine>" + agenttest::exampleDisksXml() + "</machine>");
    platform::setEnvironmentVariable("OSTRELMACHINE", (root_ / "machine").string());
  }
  void TearDown() override {
    const std::string write = platform::realPath(ipctest::testWriteDirectory());
    for (const char* name : {"ostreltc", "ostrelcdm"}) {
      auto ours = [&] {
        std::vector<std::uint32_t> found;
        for (auto pid : platform::listProcessesByPath(program(name)))
          if (jobtest::writeDirectoryOf(pid) == write) found.push_back(pid);
        return found;
      };
      bool gone = waitFor([&] {
        platform::reapChildren();
        return ours().empty();
      }, 10);
      EXPECT_TRUE(gone) << name << " left running";
      for (auto id : ours()) platform::killProcess(id);
    }
    fs::remove_all(root_);
  }
  std::string program(const char* name = "ostreltc") override {
    return platform::realPath((fs::path(OSTREL_BIN_DIR) / name).string());
  }

  testsupport::EnvVarGuard machine_{"OSTRELMACHINE"};
  fs::path root_;
};

TEST_F(Host, IdentifiesAndRunsTestsOfTheComponent) {
  std::string s;
  xml::XmlDocument id =
      run("<id component='libexamplebench.so' language='en' tcSaveFilename='libexamplebench.so.dat'/>", "ostreltc", &s);
  EXPECT_EQ(s, "completed");
  xml::XmlElement* result = id.selectFirst("idResult");
  ASSERT_NE(result, nullptr) << id.toString();
  // The component's version, which the survey lists, goes with its identification.
  EXPECT_EQ(result->getAttribute("diagVersion"), "4.20.1001A (x86_64)") << id.toString();
  std::string device = id.getValue("idResult/device/@name");
  ASSERT_FALSE(device.empty()) << id.toString();
  // The devices found live on in the state file in the write directory, for the test runs that follow.
  EXPECT_TRUE(fs::exists(fs::path(ipctest::testWriteDirectory()) / "libexamplebench.so.dat"));
  EXPECT_FALSE(fs::exists(agent_ / "libexamplebench.so.dat"));

  xml::XmlDocument quick =
      run("<runTest component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' device='" + device + "' test='quickTest' label='x'/>");
  EXPECT_EQ(quick.getValue("testResult/@currentState"), "passed") << quick.toString();
  EXPECT_NE(quick.toString().find("label=x"), std::string::npos) << quick.toString();

  xml::XmlDocument failing = run("<runTest component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' device='" + device + "' test='failingTest'/>");
  EXPECT_EQ(failing.getValue("testResult/@currentState"), "failed") << failing.toString();
  EXPECT_NE(failing.selectFirst("testResult/error"), nullptr) << failing.toString();
}

// A host killed while it saved the component's state left the save's temporary; the next command that
// names the state file removes it, never the temporary of a save still running.
TEST_F(Host, AStateSaveLeftByAKilledHostGoesAtTheNextCommandNamingTheFile) {
  const std::string device = identify();
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const fs::path state = fs::path(ipctest::testWriteDirectory()) / "libexamplebench.so.dat";
  const fs::path abandoned = state.string() + ".tmp." + std::to_string(gone) + ".5eed";
  const fs::path saving = state.string() + ".tmp." + std::to_string(::getpid()) + ".5eed";
  for (const fs::path& temporary : {abandoned, saving}) agenttest::writeWholeFile(temporary, "half a state");
  xml::XmlDocument quick =
      run("<runTest component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' device='" + device + "' test='quickTest'/>");
  EXPECT_EQ(quick.getValue("testResult/@currentState"), "passed") << quick.toString();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(saving));
  fs::remove(saving);
}

// A component's answer reaches the job as the tree it parses to, its root renamed, whether it passes
// the host as text or is parsed there (a comment, a reference only the lenient parse takes, an element
// left open, a bare error, answers whose tags share lines, one of them between a declaration and
// blank lines).
TEST_F(Host, AnAnswerReachesTheJobAsTheTreeItParsesTo) {
  const fs::path answerFile = root_ / "answer.xml";
  platform::setEnvironmentVariable("HOSTFIXTURE_ANSWER", answerFile.string());
  const std::string answers[] = {
      "<discovery currentState=\"passed\">\n  <output a=\"x &gt; y &amp; z\">ok</output>\n  \n  <empty>\n  </empty>\n"
      "</discovery>\n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testResult currentState=\"passed\">\n  <a b=\"1\"/>\n</testResult>",
      "<testResult currentState=\"passed\">\n  <!-- a note -->\n  <a/>\n</testResult>\n",
      "<testResult note=\"a & b\">\n  <a/>\n</testResult>\n",
      "<testResult currentState=\"passed\">\n  <a>\n",
      "<testResult currentState=\"passed\"><a>text\n</a>\n</testResult>\n",
      "<testResult>\n  <a/>\n</testResult>\n<second/>\n",
      "<?xml version=\"1.0\"?>\n<testResult>\n  <a/><b>x</b>\n</testResult>\n  \n",
      "<error caption=\"Failed\" text=\"no\" errorCode=\"1\"/>",
  };
  for (const std::string& answer : answers) {
    agenttest::writeWholeFile(answerFile, answer);
    std::string finalState;
    xml::XmlDocument result =
        run("<runTest component='libhostfixture.so' device='fixture0' test='answerTest'/>", "ostreltc", &finalState);
    EXPECT_EQ(finalState, "completed") << answer;
    xml::XmlElement expected;
    expected.parseString(answer, false);
    if (expected.getName() != "error") expected.setName("testResult");
    const xml::ElementList got = result.childElements();
    ASSERT_EQ(got.size(), 1u) << answer << result.toString();
    if (expected.getName() == "error")
      EXPECT_EQ(got.front()->getValue("error/@text"), "no") << result.toString();
    else
      EXPECT_EQ(xml::XmlElement(*got.front()).toString(), expected.toString()) << answer;
  }
  platform::unsetEnvironmentVariable("HOSTFIXTURE_ANSWER");
}

TEST_F(BuiltHost, TheInspectionComponentGathersTheInventory) {
  std::string s;
  xml::XmlDocument id = run("<id component='libinventorybench.so' language='en'/>", "ostreltc", &s);
  EXPECT_EQ(s, "completed");
  for (const char* section : {"systemSummary", "SMBIOS", "cmosDump", "osHWResources", "miscOSInfo"})
    EXPECT_NE(id.selectFirst(std::string("idResult/structure[@name='") + section + "']"), nullptr) << section;
  // Its answer passes the host as text; the version goes into its root all the same.
  EXPECT_EQ(id.getValue("idResult/@diagVersion"), "4.20.1001A (x86_64)");
  xml::XmlDocument catalog = run("<catalog component='libinventorybench.so' language='en'/>", "ostreltc", &s);
  EXPECT_EQ(s, "completed");
  EXPECT_NE(catalog.selectFirst("catResult"), nullptr) << catalog.toString();
}

// No two devices of the default machine decode the same I/O or memory addresses, as no configured
// machine's do: the resource summary shows each range under one device only.
TEST_F(BuiltHost, TheDefaultMachinesDevicesShareNoAddressRange) {
  platform::setEnvironmentVariable("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  std::string s;
  xml::XmlDocument id = run("<id component='libinventorybench.so' language='en'/>", "ostreltc", &s);
  ASSERT_EQ(s, "completed");
  struct Range {
    std::string device, kind;
    unsigned long long start, end;
  };
  std::vector<Range> ranges;
  const xml::XmlElement* summary = id.selectFirst("idResult/structure[@name='osHWResources']");
  ASSERT_NE(summary, nullptr) << id.toString();
  for (xml::XmlElement* device : summary->childElements())
    for (xml::XmlElement* property : device->childElements()) {
      const std::string kind = property->getAttribute("class");
      if (kind != "IO" && kind != "MEM") continue;
      Range range{device->getAttribute("caption"), kind, 0, 0};
      ASSERT_EQ(std::sscanf(property->getAttribute("value").c_str(), "%llxh-%llxh", &range.start, &range.end), 2)
          << property->getAttribute("value");
      ranges.push_back(range);
    }
  ASSERT_GT(ranges.size(), 10u) << id.toString();
  for (std::size_t a = 0; a < ranges.size(); ++a)
    for (std::size_t b = a + 1; b < ranges.size(); ++b)
      EXPECT_FALSE(ranges[a].device != ranges[b].device && ranges[a].kind == ranges[b].kind &&
                   ranges[a].start <= ranges[b].end && ranges[b].start <= ranges[a].end)
          << ranges[a].device << " and " << ranges[b].device << " share " << ranges[a].kind << " " << std::hex
          << ranges[b].start << "-" << ranges[b].end;
}

TEST_F(Host, RelaysAPromptAndPassesTheAnswerBack) {
  std::string device = identify();
  DiagnosticsProcessController c(
      program(), parseElement("<runTest component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' device='" + device + "' test='promptTest'/>"));
  c.start();
  std::uint32_t pid = c.getProcessId();
  std::string promptId;
  ASSERT_TRUE(waitFor([&] {
    promptId = c.getProcessStatus().getValue("diagPrompt/@promptID");
    return !promptId.empty();
  })) << c.getProcessStatus().toString();
  EXPECT_EQ(promptId.rfind(std::to_string(pid) + "-", 0), 0u) << promptId;
  EXPECT_EQ(c.getProcessStatus().getAttribute("state"), "running");
  c.sendPromptResponse("0", promptId);
  ASSERT_TRUE(finished(c));
  EXPECT_EQ(state(c), "completed");
  xml::XmlDocument result = c.getProcessResult();
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  EXPECT_NE(result.toString().find("answer=0"), std::string::npos) << result.toString();
}

// The LED selection asks on a thread of its own while the body reports each blink: the host is called
// back from both threads at once, and the question still gets its answer.
TEST_F(Host, AQuestionOnAThreadOfItsOwnIsAnsweredWhileTheBodyReportsProgress) {
  std::string device = identify();
  DiagnosticsProcessController c(
      program(), parseElement("<runTest component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' device='" + device + "' test='ledSelectTest'/>"));
  c.start();
  std::string promptId;
  ASSERT_TRUE(waitFor([&] {
    xml::XmlDocument status = c.getProcessStatus();
    promptId = status.getValue("diagPrompt/@promptID");
    return !promptId.empty() && !status.getValue("diagUpdate/@percentComplete").empty();
  })) << c.getProcessStatus().toString();
  // Option 1 is the hard drive.
  c.sendPromptResponse("1", promptId);
  ASSERT_TRUE(finished(c));
  EXPECT_EQ(state(c), "completed");
  xml::XmlDocument result = c.getProcessResult();
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed") << result.toString();
  EXPECT_NE(result.toString().find("answer=Hard Drive"), std::string::npos) << result.toString();
}

TEST_F(Host, ACancelRequestReachesTheRunningTest) {
  expectCancelHeard("device='" + identify() + "' test='longTest'");
}

// The component reads a command's attributes in any case; the cancel must name the same device and test.
TEST_F(Host, ACancelReachesATestWhoseCommandSpellsItsAttributesInAnotherCase) {
  expectCancelHeard("Device='" + identify() + "' TEST='longTest'");
}

// A name given again in another case is read by the component with its later value: the cancel names
// that device, and a failure of the host's own names the device and test the component would have run.
TEST_F(Host, ANameSpeltTwiceInOtherCasesIsReadWithItsLaterValue) {
  expectCancelHeard("device='elsewhere' Device='" + identify() + "' test='other' TEST='longTest'");
  if (HasFatalFailure()) return;
  xml::XmlDocument failed = run("<runTest component='libnosuch.so' device='elsewhere' Device='disk9' TEST='t1'/>");
  EXPECT_EQ(failed.getValue("testResult/@device"), "disk9") << failed.toString();
  EXPECT_EQ(failed.getValue("testResult/@test"), "t1") << failed.toString();
}

TEST_F(Host, AHostWhoseJobIsKilledGivesUpItsTestAndEnds) {
  std::string device = identify();
  const std::string command = "<runTest component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' "
                              "device='" + device + "' test='longTest' steps='100000' stepMs='1000'/>";
  // A stand-in job process starts the host, sees it running and is killed.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t job = ::fork();
  if (job == 0) {
    ::close(fds[0]);
    DiagnosticsProcessController c(program(), parseElement(command));
    c.start();
    waitFor([&] { return !c.getProcessStatus().getValue("diagUpdate/@percentComplete").empty(); });
    std::uint32_t host = c.getProcessId();
    (void)!::write(fds[1], &host, sizeof host);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(fds[1]);
  std::uint32_t host = 0;
  ASSERT_EQ(::read(fds[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
  ::close(fds[0]);
  ::waitpid(job, nullptr, 0);
  ASSERT_NE(host, 0u);
  // Without its job the host cancels the test and, after its (scaled) wait for an acknowledgment, ends.
  EXPECT_TRUE(waitFor([&] { return !platform::processExists(host); }, 20));
}

TEST_F(Host, AComponentThatKillsItsProcessIsReportedCrashed) {
  std::string s;
  run("<runTest component='libhostfixture.so' device='fixture0' test='crashTest'/>", "ostreltc", &s);
  EXPECT_EQ(s, "crashed");
  EXPECT_TRUE(fs::exists(marker_));
}

TEST_F(Host, RefusesComponentNamesThatAreNotPlainLibraryNames) {
  // A copy of the fixture outside the agent's folders: loading it would leave the marker.
  link(agent_ / "libhostfixture.so", root_ / "libhostfixture.so");
  const std::string outside = (root_ / "libhostfixture.so").string();
  const char* names[] = {"../libhostfixture.so", "test_components/../../libhostfixture.so", "..", "",
                         "test_components/libexamplebench.so", "nosuch.so"};
  std::vector<std::string> cases(std::begin(names), std::end(names));
  cases.push_back(outside);
  for (const auto& name : cases) {
    std::string s;
    xml::XmlDocument r = run("<runTest component='" + name + "' device='fixture0' test='okTest'/>", "ostreltc", &s);
    EXPECT_EQ(s, "completed") << name;
    EXPECT_EQ(r.getValue("testResult/@currentState"), "failed") << name << ": " << r.toString();
    EXPECT_NE(r.selectFirst("testResult/error"), nullptr) << name;
    EXPECT_FALSE(fs::exists(marker_)) << name << " was loaded";
  }
  // State files outside the agent's directory are refused the same way.
  xml::XmlDocument r = run("<id component='libhostfixture.so' tcSaveFilename='../evil.dat'/>");
  EXPECT_NE(r.selectFirst("idResult/error"), nullptr) << r.toString();
  EXPECT_FALSE(fs::exists(root_ / "evil.dat"));

  // The plain name of the same library is loaded and answers.
  r = run("<runTest component='libhostfixture.so' device='fixture0' test='okTest'/>");
  EXPECT_EQ(r.getValue("testResult/@currentState"), "passed") << r.toString();
  EXPECT_TRUE(fs::exists(marker_));
}

// A command that never returns in its component still ends the run once canceled: after its grace
// (scaled) the host finishes "canceled" and leaves, whatever the command was.
TEST_F(Host, ACanceledCommandThatNeverReturnsEndsCanceledAfterItsGrace) {
  const std::string hanging = (root_ / "hanging.marker").string();
  testsupport::EnvVarGuard hangOn("HOSTFIXTURE_HANG_ON");
  testsupport::EnvVarGuard hangMarker("HOSTFIXTURE_HANG_MARKER");
  platform::setEnvironmentVariable("HOSTFIXTURE_HANG_MARKER", hanging);
  const struct {
    const char* tag;
    const char* command;
  } cases[] = {
      {"runDiagnosis", "<runDiagnosis component='libhostfixture.so' device='fixture0'/>"},
      {"diagRunBegin", "<diagRunBegin component='libhostfixture.so'><diagRun/></diagRunBegin>"},
      {"id", "<id component='libhostfixture.so'/>"},
      {"catalog", "<catalog component='libhostfixture.so'/>"},
      {"runTest", "<runTest component='libhostfixture.so' device='fixture0' test='okTest'/>"},
  };
  for (const auto& c : cases) {
    fs::remove(hanging);
    platform::setEnvironmentVariable("HOSTFIXTURE_HANG_ON", c.tag);
    DiagnosticsProcessController controller(program(), parseElement(c.command));
    controller.start();
    ASSERT_TRUE(waitFor([&] { return fs::exists(hanging); })) << c.tag;
    controller.cancelProcess(0);
    EXPECT_TRUE(finished(controller)) << c.tag << " still " << state(controller);
    EXPECT_EQ(state(controller), "canceled") << c.tag;
    controller.getProcessResult();
    EXPECT_TRUE(waitFor([&] { return platform::listProcessesByPath(program()).empty(); })) << c.tag;
  }
}

// The end of a command is published at once, not after the cancel watcher's next look (here, with
// a timescale of 50, five seconds away).
TEST_F(Host, ACommandsEndIsPublishedAtOnce) {
  (void)platform::timeScale();  // this process keeps the scale it read first
  testsupport::EnvVarGuard scale("OSTRELTIMESCALE");
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "50");
  // The command lasts a moment (real time), so the watcher has begun its wait when it ends.
  DiagnosticsProcessController c(program(),
                                 parseElement("<runDiagnosis component='libhostfixture.so' device='fixture0' holdMs='100'/>"));
  const auto started = std::chrono::steady_clock::now();
  c.start();
  ASSERT_TRUE(finished(c));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(c.getProcessResult().getValue("diagnosisResult/@currentState"), "passed");
}

// Started by hand, with no process record of its own, the host says so and ends (within the test's
// deadline, where it would wait for ever for a command).
TEST_F(BuiltHost, StartedByHandWithoutARecordItSaysSoAndEnds) {
  agenttest::RunResult answer = agenttest::runProgram(program(), {"-runprimary"}, "", {}, root_, std::chrono::seconds(20));
  EXPECT_EQ(answer.exitCode, 1);
  EXPECT_NE(answer.err.find("no process record for process"), std::string::npos) << answer.err;
}

// The survey lists the host's version from its answer to -diagversion.
TEST_F(BuiltHost, AnswersItsVersion) {
  agenttest::RunResult answer = agenttest::runProgram(program(), {"-diagversion"}, "", {}, root_);
  EXPECT_EQ(answer.exitCode, 0);
  xml::XmlElement version = parseElement(answer.out);
  EXPECT_EQ(version.getName(), "diagVersion") << answer.out;
  EXPECT_EQ(version.getText(), getBuildVersionText()) << answer.out;

  // One that cannot be written is no answer: said, with a failing exit code.
  agenttest::RunResult lost = agenttest::runProgram(program(), {"-diagversion"}, "", {}, root_,
                                                    std::chrono::seconds(60), "/dev/full");
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_NE(lost.err.find("the version cannot be written to standard output"), std::string::npos) << lost.err;
}

// The example component's devices are the disks of the machine description, read through its
// simulated controller.
TEST_F(Host, TheExampleComponentFindsItsDisksInTheMachineDescription) {
  setMachine("<machine><exampleDisks><disk model='Bay 1 Disk' blocks='4096'/>"
             "<disk model='Bay 2 Disk' blocks='8192' health='failing'/>"
             "<disk model='Bay 3 Disk' blocks='16384'/></exampleDisks></machine>");
  xml::XmlDocument id = run("<id component='libexamplebench.so' tcSaveFilename='libexamplebench.so.dat'/>");
  xml::ElementList devices = id.selectElements("idResult/device");
  ASSERT_EQ(devices.size(), 3u) << id.toString();
  EXPECT_EQ(devices[1]->getAttribute("caption"), "Bay 2 Disk");
  EXPECT_EQ(id.getValue("idResult/device[@name='exdisk2']/property[@name='blocks']/@value"), "16384")
      << id.toString();
  xml::XmlDocument failing = run("<runDiagnosis component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' "
                                 "device='exdisk1'/>");
  EXPECT_EQ(failing.getValue("diagnosisResult/@currentState"), "failed") << failing.toString();
  xml::XmlDocument healthy = run("<runDiagnosis component='libexamplebench.so' tcLoadFilename='libexamplebench.so.dat' "
                                 "device='exdisk0'/>");
  EXPECT_EQ(healthy.getValue("diagnosisResult/@currentState"), "passed") << healthy.toString();

  // A machine without the controller has no example disks: the identification says why.
  setMachine("<machine/>");
  xml::XmlDocument none = run("<id component='libexamplebench.so'/>");
  EXPECT_EQ(none.getValue("idResult/error/@caption"), "Example disk controller not found") << none.toString();
}

// A description that cannot be read when a host starts (damaged while its job ran) fails the command,
// naming the file, instead of leaving the component a machine without its hardware.
TEST_F(Host, ADamagedDescriptionFailsTheCommandNamingTheFile) {
  const struct {
    const char* machine;
    const char* why;
  } cases[] = {{"<machine><exampleDisks><disk model='Bay 1 Disk'", "machine.xml is not well-formed"},
               // Cut where a whole element or a comment was read: the rest of the machine is lost all the same.
               {"<machine><exampleDisks><disk model='Bay 1 Disk' blocks='4096'/>", "machine.xml is not well-formed"},
               {"<machine><exampleDisks/><!-- the disks of bay 2", "machine.xml is not well-formed"},
               {"<machine/><machine><exampleDisks/></machine>", "machine.xml is not well-formed"},
               {"<computer/>", "machine.xml has no root element machine"}};
  for (const auto& c : cases) {
    setMachine(c.machine);
    for (const std::string command : {"<id component='libexamplebench.so'/>",
                                      "<runTest component='libhostfixture.so' device='fixture0' test='okTest'/>"}) {
      xml::XmlDocument r = run(command);
      const xml::XmlElement* error = r.selectFirst("*/error");
      ASSERT_NE(error, nullptr) << c.machine << ", " << command << ": " << r.toString();
      EXPECT_EQ(error->getAttribute("caption"), "Abnormal termination") << r.toString();
      EXPECT_NE(error->getText().find(c.why), std::string::npos) << r.toString();
      EXPECT_EQ(r.getValue("*/@currentState"), "failed") << r.toString();
    }
  }
}

TEST_F(Host, TheCdmHostRunsTheCdmLibrary) {
  link(agent_ / "libhostfixture.so", agent_ / "test_components" / "libcdm.so");
  xml::XmlDocument r = run("<cdmID component='cdm'/>", "ostrelcdm");
  EXPECT_EQ(r.getValue("idResult/device/@name"), "fixture0") << r.toString();
}

// Asked to save, every component leaves its state in the write directory, a fresh file or one over an
// earlier save, and the result says nothing of it; a state that could not be saved is an error of the
// result naming the file and why, the devices found still reported.
TEST_F(Host, AStateThatCannotBeSavedIsAnErrorOfTheResultNamingItsFile) {
  const fs::path write = ipctest::testWriteDirectory();
  const std::string unsaved = "idResult/error[@caption='Component state not saved']";
  for (const std::string component : {"libexamplebench.so", "libhostfixture.so"}) {
    const fs::path file = write / (component + ".dat");
    fs::remove_all(file);
    std::string version;
    for (int save = 0; save < 2; ++save) {
      xml::XmlDocument id = run("<id component='" + component + "' tcSaveFilename='" + component + ".dat'/>");
      EXPECT_EQ(id.selectFirst(unsaved), nullptr) << component << " save " << save << ": " << id.toString();
      EXPECT_TRUE(fs::is_regular_file(file)) << component;
      version = id.getValue("idResult/@diagVersion");
    }
    // The fixture gives no version of its own.
    EXPECT_EQ(version.empty(), component == "libhostfixture.so") << component;
    fs::remove(file);
    fs::create_directory(file);
    xml::XmlDocument id = run("<id component='" + component + "' tcSaveFilename='" + component + ".dat'/>");
    const xml::XmlElement* error = id.selectFirst(unsaved);
    ASSERT_NE(error, nullptr) << component << ": " << id.toString();
    EXPECT_EQ(error->getText(),
              "The component's state file " + file.string() + " was not written: a directory stands in its place");
    EXPECT_NE(id.selectFirst("idResult/device"), nullptr) << id.toString();
    // The error joins a result the host had already given the component's version.
    EXPECT_EQ(id.getValue("idResult/@diagVersion"), version) << id.toString();
    fs::remove_all(file);
  }
  // A component that failed to initialise saved nothing: its own error says why, not the write directory.
  const fs::path file = write / "libhostfixture.so.dat";
  fs::remove_all(file);
  xml::XmlDocument id =
      run("<id component='libhostfixture.so' tcSaveFilename='libhostfixture.so.dat' uninitialized='1'/>");
  EXPECT_EQ(id.getValue("idResult/error/@caption"), "Uninitialized Test Component") << id.toString();
  const xml::XmlElement* error = id.selectFirst(unsaved);
  ASSERT_NE(error, nullptr) << id.toString();
  EXPECT_EQ(error->getText(), "The component's state file " + file.string() +
                                  " was not written: the component wrote no file there after the error it reported");
}

// A library that cannot be loaded is refused with the loader's own reason after its path: the missing
// dependency, a file that is no library, a program.
TEST_F(Host, ALibraryThatCannotBeLoadedIsRefusedWithTheLoadersReason) {
  agenttest::writeWholeFile(agent_ / "libtext.so", std::string(100, 'x') + "\n");
  link(fs::path(OSTREL_TEST_BIN_DIR) / "libhostneedsdependency.so", agent_ / "libhostneedsdependency.so");
  link(fs::path(OSTREL_BIN_DIR) / "ostreltc", agent_ / "libprogram.so");
  const struct {
    const char* component;
    const char* reason;
  } cases[] = {
      {"libhostneedsdependency.so", "libhostdependency.so: cannot open shared object file"},
      {"libtext.so", "invalid ELF header"},
      // "executable", or "position-independent executable" where the build makes the host one.
      {"libprogram.so", "cannot dynamically load "},
  };
  for (const auto& c : cases) {
    xml::XmlDocument r = run(std::string("<runTest component='") + c.component + "' device='d' test='t'/>");
    const std::string path = (agent_ / c.component).string();
    const xml::XmlElement* error = r.selectFirst("testResult/error");
    ASSERT_NE(error, nullptr) << r.toString();
    EXPECT_EQ(error->getAttribute("caption"), "Test component could not be loaded") << r.toString();
    const std::string text = error->getText();
    EXPECT_EQ(text.rfind(path + " (error 193): ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

}  // namespace
