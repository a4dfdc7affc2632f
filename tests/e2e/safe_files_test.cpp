// The agent run as an attacker would try it: links planted in the write directory, hostile bytes from a
// component, inputs that never end or are far too long, a file-size limit. Nothing outside the
// installation may change, nothing may hang and every failure gets its reply. The tests that need a
// fixture component run a private agent directory with it; the others run the build's own agent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "agent_harness.h"
#include "job_harness.h"
#include "filemodes.h"
#include "platform/process/child_process.h"
#include "testsupport.h"

namespace {

using agenttest::AgentSandbox;
using agenttest::readWholeFile;
using agenttest::writeWholeFile;
namespace fs = std::filesystem;

const std::string secret = "password=hunter2\n";

// A directory outside the installation with one secret file, which must stay as it is.
struct Outside {
  Outside() : dir("ostrel-outside") {
    writeWholeFile(file(), secret);
    ::chmod(file().c_str(), 0600);
  }
  std::string file() const { return dir.path + "/victim"; }
  void expectUntouched() const {
    EXPECT_EQ(readWholeFile(file()), secret);
    struct stat st{};
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << "nothing is created outside";
  }
  testsupport::TempDir dir;
};

TEST(SafeFiles, LinksPlantedInTheWriteDirectoryAreNeitherReadNorWrittenThrough) {
  AgentSandbox sandbox("safelinks", agenttest::BuiltAgent{});
  Outside outside;
  for (const char* log : {"testlog.xml", "errorlog.xml", "diagnosislog.xml"})
    fs::create_symlink(outside.file(), sandbox.writeDir() / log);
  for (const char* command : {"<getTestLog/>", "<getErrorLog/>", "<getDiagnosisLog/>"}) {
    SCOPED_TRACE(command);
    auto reply = sandbox.run(command);
    EXPECT_EQ(reply.exitCode, 1) << reply.out;
    EXPECT_EQ(reply.out.find("hunter2"), std::string::npos) << reply.out;
    EXPECT_NE(reply.out.find("a link"), std::string::npos) << reply.out;
  }
  // A clear replaces the link with a log of its own.
  auto cleared = sandbox.run("<clearTestLog/>");
  EXPECT_EQ(cleared.exitCode, 0) << cleared.out;
  EXPECT_FALSE(fs::is_symlink(sandbox.writeDir() / "testlog.xml"));
  outside.expectUntouched();

  // The lock directory as a link: refused with a clear error, nothing created where it points.
  fs::remove_all(sandbox.writeDir() / "locks");
  fs::create_directory_symlink(outside.dir.path, sandbox.writeDir() / "locks");
  auto locked = sandbox.run("<clearErrorLog/>");
  EXPECT_EQ(locked.exitCode, 1) << locked.out;
  EXPECT_NE(locked.out.find("is a link"), std::string::npos) << locked.out;
  outside.expectUntouched();
}

TEST(SafeFiles, ALogsParseErrorNamesTheFileAndQuotesOnlyAShortExcerpt) {
  AgentSandbox sandbox("safeparse", agenttest::BuiltAgent{});
  // One long line of private content, then the fault.
  writeWholeFile(sandbox.writeDir() / "testlog.xml",
                 "<diagOutput note=\"" + std::string(200000, 's') + "hunter2\" <<</diagOutput>");
  auto reply = sandbox.run("<getTestLog/>");
  EXPECT_EQ(reply.exitCode, 1);
  EXPECT_LT(reply.out.size(), 2000u) << reply.out.substr(0, 300);
  EXPECT_NE(reply.out.find("testlog.xml"), std::string::npos) << reply.out;
  EXPECT_NE(reply.out.find("Line 1"), std::string::npos) << reply.out;
  EXPECT_EQ(reply.out.find(std::string(100, 's')), std::string::npos);
}

TEST(SafeFiles, InputsThatNeverEndOrAreTooLongAreRefusedQuickly) {
  AgentSandbox sandbox("safeinput", agenttest::BuiltAgent{});
  const auto begun = std::chrono::steady_clock::now();
  // A command longer than a process record holds.
  auto longCommand = sandbox.run("<getTestLog note=\"" + std::string(17 * 1024 * 1024, 'x') + "\"/>");
  EXPECT_EQ(longCommand.exitCode, 1);
  EXPECT_NE(longCommand.out.find("larger than"), std::string::npos) << longCommand.out.substr(0, 300);
  EXPECT_LT(longCommand.out.size(), 2000u);

  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {"a FIFO as machine.xml",
       [&] {
         fs::remove(sandbox.machineDir() / "machine.xml");
         ASSERT_EQ(::mkfifo((sandbox.machineDir() / "machine.xml").c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a link as machine.xml, to a sound description",
       [&] {
         fs::remove(sandbox.machineDir() / "machine.xml");
         writeWholeFile(sandbox.root() / "elsewhere.xml", agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B"));
         fs::create_symlink(sandbox.root() / "elsewhere.xml", sandbox.machineDir() / "machine.xml");
       },
       "machine.xml cannot be read: a link, which is not followed"},
      {"a machine description above 16 MB",
       [&] {
         fs::remove(sandbox.machineDir() / "machine.xml");
         sandbox.setMachine(agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B") +
                            std::string(17 * 1024 * 1024, ' '));
       },
       "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    auto reply = sandbox.run("<getTestLog/>");
    EXPECT_NE(reply.exitCode, -1) << "killed at the deadline: it waited on the input";
    if (*c.says != '\0') {
      EXPECT_EQ(reply.exitCode, 1) << reply.out;
      EXPECT_NE(reply.out.find(c.says), std::string::npos) << reply.out;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
}

// A configuration that is there but cannot be read never passes for a missing one (every component
// loaded, factory mode off): a job's own configuration crashes the job with the reason, and the
// agent's configuration refuses the start.
TEST(SafeFiles, AConfigurationThatIsALinkIsRefusedNamingTheFile) {
  jobtest::JobSandbox sandbox("safeconfiglink", jobtest::configWith(""));
  const fs::path config = sandbox.agentDir() / "diagconfig.xml";
  // A factory configuration that a link would make the agent's.
  writeWholeFile(sandbox.agentDir() / "planted.xml", "<diagConfig anySystem=\"1\"><factory/></diagConfig>\n");
  fs::create_symlink(sandbox.agentDir() / "planted.xml", sandbox.agentDir() / "jobconfig.xml");
  const std::string id = sandbox.start("<diagCatalog language=\"en\" configFile=\"jobconfig.xml\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "crashed");
  const std::string said = sandbox.result(id).getValue("error");
  EXPECT_NE(said.find("/jobconfig.xml cannot be read: a link"), std::string::npos) << said;

  fs::remove(config);
  fs::create_symlink(sandbox.agentDir() / "planted.xml", config);
  auto refused = sandbox.run("<startProcess><diagCatalog language=\"en\"/></startProcess>");
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_NE(refused.out.find("/diagconfig.xml cannot be read: a link, which is not followed"), std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("processID"), std::string::npos) << refused.out;
  sandbox.expectNothingLeft();
}

// An empty configFile names no file: the job reads the agent's configuration, as without the attribute,
// rather than failing on the agent's directory taken for one.
TEST(SafeFiles, AnEmptyConfigFileReadsTheAgentsConfiguration) {
  jobtest::JobSandbox sandbox("safeconfigempty", jobtest::configWith(""));
  const std::string catalog = sandbox.start("<diagCatalog language=\"en\" configFile=\"\"/>");
  EXPECT_EQ(sandbox.waitForEnd(catalog).getAttribute("state"), "completed");
  xml::XmlDocument tests = sandbox.result(catalog);
  EXPECT_NE(tests.selectFirst("diagOutput/catResult[@component='libexamplebench.so']/device"), nullptr)
      << tests.toString();
  const std::string run = sandbox.start("<diagRun language=\"en\" configFile=\"\">" +
                                        jobtest::runTest("device=\"exdisk0\" test=\"longTest\" steps=\"1\"") +
                                        "</diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(run).getAttribute("state"), "completed");
  xml::XmlDocument output = sandbox.result(run);
  EXPECT_EQ(output.getValue("diagOutput/testResult[@test='longTest']/@currentState"), "passed") << output.toString();
  sandbox.expectNothingLeft();
}

TEST(SafeFiles, AFileSizeLimitGetsAnErrorReplyInsteadOfASilentDeath) {
  AgentSandbox sandbox("safefsize", agenttest::BuiltAgent{});
  // The limit holds for the agent alone (no file of it may grow at all); its reply comes through a pipe.
  const char* script = "out=$(ulimit -f 0; \"$0\"); status=$?; printf '%s' \"$out\"; exit $status";
  auto reply = agenttest::runProgram("/bin/sh", {"-c", script, sandbox.agentPath()},
                                     "<clearTestLog/>",
                                     {{"OSTRELWRITEDIR", sandbox.writeDir().string()},
                                      {"OSTRELMACHINE", sandbox.machineDir().string()}},
                                     sandbox.writeDir().parent_path() / "scratch");
  EXPECT_EQ(reply.exitCode, 1) << reply.out << reply.err;
  EXPECT_NE(reply.out.find("<error>"), std::string::npos) << reply.out;
  EXPECT_NE(reply.out.find("File too large"), std::string::npos) << reply.out;
}

TEST(SafeFiles, OneUnreadableHostAnswerIsThatTestsFailureNeverTheJobsEnd) {
  jobtest::JobSandbox sandbox("safehost", jobtest::configWith(""));
  const std::string id = sandbox.start(
      "<diagRun><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"badBytesTest\" caption=\"Bad\"/>" +
      jobtest::runTest("device=\"exdisk0\" test=\"quickTest\" caption=\"Quick\"") + "</diagRun>");
  xml::XmlDocument last = sandbox.waitForEnd(id);
  EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
  xml::XmlDocument output = sandbox.result(id);
  EXPECT_NE(output.selectFirst("diagOutput/testResult[@component='libexamplebench.so']"), nullptr)
      << output.toString();
  // The logs stay readable, and the bad answer's test is in them whatever became of its bytes.
  xml::XmlDocument testLog = sandbox.log("testlog.xml");
  EXPECT_NE(testLog.selectFirst("testLogRecord[@test='badBytesTest']"), nullptr) << testLog.toString();
  EXPECT_NE(testLog.selectFirst("testLogRecord[@test='quickTest']"), nullptr) << testLog.toString();
  sandbox.log("errorlog.xml");
  sandbox.expectNothingLeft();
}

}  // namespace

namespace {

TEST(SafeFiles, AGarbageMachineDescriptionIsAClearErrorWhenTheSystemCheckIsOff) {
  jobtest::JobSandbox sandbox("safemachine", "<diagConfig anySystem=\"1\"><tc name=\"libexamplebench.so\" load=\"1\"/></diagConfig>\n");
  sandbox.setMachine("this is not a machine <<<");
  const std::string id = sandbox.start("<diagID language=\"en\"/>");
  xml::XmlDocument last = sandbox.waitForEnd(id);
  EXPECT_EQ(last.getAttribute("state"), "crashed") << last.toString();
  xml::XmlDocument output = sandbox.result(id);
  const std::string said = output.getValue("error");
  EXPECT_NE(said.find("machine.xml"), std::string::npos) << output.toString();
  EXPECT_NE(said.find("not well-formed"), std::string::npos) << output.toString();
  xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
  xml::XmlElement* logged = errorLog.selectFirst("errorLogRecord[@test='diagID']/error");
  ASSERT_NE(logged, nullptr) << errorLog.toString();
  EXPECT_NE(logged->getText().find("not well-formed"), std::string::npos) << errorLog.toString();
  sandbox.expectNothingLeft();
}

}  // namespace

namespace {

TEST(SafeFiles, AWriteDirectoryThatCannotBeUsedIsTheAnswerAndNothingGoesBesideThePrograms) {
  AgentSandbox sandbox("safewritedir", agenttest::BuiltAgent{});
  writeWholeFile(sandbox.root() / "plain", "x");
  const auto installed = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.installationDir()))
      names.insert(fs::relative(entry.path(), sandbox.installationDir()).string());
    return names;
  };
  const std::set<std::string> before = installed();
  struct Case { fs::path directory; std::string said; };
  const Case cases[] = {{sandbox.root() / "missing", "does not exist"},
                        {sandbox.root() / "plain", "is not a directory"},
                        {sandbox.root() / std::string(300, 'w'), "cannot be reached: File name too long"}};
  // A direct command, a job's start and a front end's poll (answered by the static agent).
  for (const auto& c : cases) {
    for (const char* command : {"<clearTestLog/>", "<startProcess><diagCatalog language=\"en\"/></startProcess>",
                                "<getProcessStatus processID=\"1\"/>"}) {
      SCOPED_TRACE(c.directory.string() + " " + command);
      auto reply = sandbox.run(command, {}, {{"OSTRELWRITEDIR", c.directory.string()}});
      EXPECT_EQ(reply.exitCode, 1) << reply.out << reply.err;
      const std::string said = "The write directory " + c.directory.string() + ", which OSTRELWRITEDIR names, " + c.said;
      EXPECT_NE(reply.out.find("<error>"), std::string::npos) << reply.out;
      EXPECT_NE(reply.out.find(said), std::string::npos) << reply.out;
      EXPECT_NE(reply.err.find(said), std::string::npos) << reply.err;
    }
  }
  EXPECT_FALSE(fs::exists(sandbox.root() / "missing"));
  EXPECT_EQ(readWholeFile(sandbox.root() / "plain"), "x");
  EXPECT_EQ(installed(), before) << "nothing is written beside the programs";
  EXPECT_EQ(sandbox.run("-diagversion", {"-diagversion"}, {{"OSTRELWRITEDIR", (sandbox.root() / "missing").string()}}).exitCode, 0);
}

// A relative write directory is the caller's: the agent moves to its own directory, and its locks,
// machine state and jobs' records still go where the caller meant, never beside the programs.
TEST(SafeFiles, ARelativeWriteDirectoryIsTheCallersForTheAgentAndItsJobs) {
  AgentSandbox sandbox("safereldir", agenttest::BuiltAgent{});
  const fs::path caller = sandbox.root() / "caller";
  fs::create_directories(caller / "relative");
  // The runs start in the caller's directory (this process's, for the test).
  struct InDirectory {
    explicit InDirectory(const fs::path& directory) : previous(fs::current_path()) { fs::current_path(directory); }
    ~InDirectory() { fs::current_path(previous); }
    fs::path previous;
  } inCaller(caller);
  const std::map<std::string, std::string> relative{{"OSTRELWRITEDIR", "relative"}};
  const std::string started = sandbox.run("<startProcess><diagCatalog language=\"en\"/></startProcess>", {}, relative).out;
  const std::size_t at = started.find("processID=\"");
  ASSERT_NE(at, std::string::npos) << started;
  const std::string id = started.substr(at + 11, started.find('"', at + 11) - at - 11);
  std::string state;
  for (int i = 0; i < 600 && state != "completed"; ++i) {
    const std::string status = sandbox.run("<getProcessStatus processID=\"" + id + "\"/>", {}, relative).out;
    const std::size_t s = status.find("state=\"");
    state = s == std::string::npos ? "" : status.substr(s + 7, status.find('"', s + 7) - s - 7);
    if (state == "crashed" || state == "idle") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state, "completed");
  const std::string result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>", {}, relative).out;
  EXPECT_NE(result.find("type=\"catalogResult\""), std::string::npos) << result.substr(0, 300);
  EXPECT_TRUE(fs::exists(caller / "relative" / "locks"));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "relative"));
  // The job leaves after its result was taken, taking a last lock there: gone before the sandbox is,
  // or it makes the caller's directory again.
  const auto pid = static_cast<std::uint32_t>(std::stoul(id));
  EXPECT_TRUE(agenttest::eventually([&] { return !platform::processExists(pid); })) << "the job stayed";
}

TEST(SafeFiles, EveryFileTheProgramsCreateIsOwnerReadAndWriteOnly) {
  // Whatever the caller's umask lets through, the system's files are the owner's alone; whatever it
  // takes away, their directories are 0755 and their files 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask ? "umask 077" : "umask 0");
    const mode_t previous = ::umask(mask);
    jobtest::JobSandbox sandbox("safemodes" + std::to_string(mask), jobtest::configWith(""));
    const std::string id = sandbox.start(
        "<diagRun><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"crashTest\" caption=\"Crash\"/>" +
        jobtest::runTest("device=\"exdisk0\" test=\"quickTest\" caption=\"Quick\"") + "</diagRun>");
    sandbox.waitForEnd(id);
    sandbox.result(id);
    const std::string survey = sandbox.start("<diagID language=\"en\" surveyCapture=\"1\"/>");
    sandbox.waitForEnd(survey);
    sandbox.result(survey);
    for (const char* command : {"<clearErrorLog/>", "<getTestLog/>", "<systemCall>true</systemCall>"})
      EXPECT_EQ(sandbox.run(command).exitCode, 0) << command;
    ::umask(previous);

    std::map<std::string, testsupport::EntryMode> created = testsupport::listFileModes(sandbox.writeDir());
    for (const auto& [name, entry] : testsupport::listFileModes(sandbox.agentDir())) {
      // The installation the harness made: the programs, their data and the configuration.
      static const std::set<std::string> installed = {"benchagent",     "benchagent.dl",      "supportedsystems.dat",
                                                      "diagconfig.xml", "ostreltc",           "ostrelcdm",
                                                      "libexamplebench.so", "libhostfixture.so"};
      if (installed.count(name) == 0) created.emplace("agent/" + name, entry);
    }
    ASSERT_FALSE(created.empty());
    for (const auto& [name, entry] : created) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(entry.link);
      EXPECT_EQ(entry.mode, entry.directory ? 0755u : 0600u);
    }
    for (const char* expected : {"testlog.xml", "errorlog.xml", "locks", "systemcall.stdout.txt"})
      EXPECT_EQ(created.count(expected), 1u) << expected;
  }
}

}  // namespace
