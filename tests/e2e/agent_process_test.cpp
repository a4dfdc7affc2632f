// The process commands, run against job processes of the build's own agent: start, status, reply, cancel,
// result and clean-up, the busy refusal, and bad input that must leave nothing behind.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "agent_harness.h"
#include "job_harness.h"

using agenttest::AgentSandbox;
using agenttest::eventually;

namespace {

std::string attributeOf(const std::string& reply, const std::string& element, const std::string& name) {
  std::smatch match;
  std::regex pattern("<" + element + "[^>]*\\s" + name + "=\"([^\"]*)\"");
  return std::regex_search(reply, match, pattern) ? match[1].str() : std::string();
}

// No job process of the sandbox runs and none left a record, in shared memory or in a file.
void expectNothingLeft(AgentSandbox& sandbox) { jobtest::expectNothingLeftOf(sandbox); }

// The sandbox's agent processes (jobs run in the agent's twin where the build has one).
bool agentProcessesGone(AgentSandbox& sandbox) {
  for (const char* program : {"benchagent", "benchagent.dl"}) {
    const auto file = sandbox.installationDir() / program;
    if (std::filesystem::exists(file) && !jobtest::processesOf(sandbox, platform::realPath(file.string())).empty())
      return false;
  }
  return true;
}

std::string statusOf(AgentSandbox& sandbox, const std::string& id) {
  auto reply = sandbox.run("<getProcessStatus processID=\"" + id + "\"/>");
  EXPECT_EQ(reply.exitCode, 0) << reply.out;
  return attributeOf(reply.out, "processStatus", "state");
}

// The text of an element as the document writer escaped it.
std::string unescaped(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&#10;", "\n"}, {"&#13;", "\r"}, {"&#9;", "\t"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
      {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities)
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::string(entity).size(), plain);
  return text;
}

}  // namespace

TEST(AgentProcessCommands, EveryCommandAgainstAJobThatTheAgentDoesNotRun) {
  AgentSandbox sandbox("process", agenttest::BuiltAgent{});

  auto started = sandbox.run("<startProcess blockIfBusy=\"1\"><diagNothing language=\"en\"/></startProcess>");
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  EXPECT_EQ(attributeOf(started.out, "processStatus", "state"), "running");
  EXPECT_EQ(attributeOf(started.out, "processStatus", "percentComplete"), "0");
  std::string first = attributeOf(started.out, "processStatus", "processID");
  ASSERT_FALSE(first.empty()) << started.out;

  // A job command the agent does not run fails: the record ends crashed, not completed.
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, first) == "crashed"; }));

  // Without an id the one job process is reported.
  auto any = sandbox.run("<getProcessStatus/>");
  EXPECT_EQ(attributeOf(any.out, "processStatus", "processID"), first);

  // The first job still waits for its result to be fetched: busy.
  auto busy = sandbox.run("<startProcess blockIfBusy=\"1\"><diagNothing/></startProcess>");
  EXPECT_EQ(busy.exitCode, 0);
  EXPECT_EQ(busy.out, "<processStatus state=\"busy\"/>\n");

  // Without blockIfBusy a second job starts beside it.
  auto second = sandbox.run("<startProcess><diagOther/></startProcess>");
  ASSERT_EQ(second.exitCode, 0) << second.out;
  std::string other = attributeOf(second.out, "processStatus", "processID");
  ASSERT_FALSE(other.empty());
  ASSERT_NE(other, first);
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, other) == "crashed"; }));

  auto replied = sandbox.run("<sendProcessReply processID=\"" + other +
                             "\" promptID=\"\"><promptResponse value=\"yes\"/></sendProcessReply>");
  EXPECT_EQ(replied.exitCode, 0) << replied.out;
  EXPECT_EQ(attributeOf(replied.out, "processStatus", "processID"), other);

  // A cancel for a job that is no longer running changes nothing.
  auto canceled = sandbox.run("<cancelProcess processID=\"" + other + "\" timeout=\"5\"/>");
  EXPECT_EQ(canceled.exitCode, 0) << canceled.out;
  EXPECT_EQ(attributeOf(canceled.out, "processStatus", "state"), "crashed");

  // The result names the failure; fetching it lets the job process leave.
  auto result = sandbox.run("<getProcessResult processID=\"" + first + "\"/>");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(attributeOf(result.out, "processResult", "processID"), first);
  EXPECT_EQ(attributeOf(result.out, "error", "caption"), "Abnormal termination");
  EXPECT_EQ(attributeOf(result.out, "error", "errorCode"), "903001");
  EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, first) == "idle"; }));
  // Taken already, and of a process that never was a job: the empty answer still names the job.
  for (const std::string& id : {first, std::string("999999999")}) {
    auto again = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(attributeOf(again.out, "processResult", "processID"), id) << again.out;
    EXPECT_EQ(again.out.find("<error"), std::string::npos) << again.out;
  }

  auto secondResult = sandbox.run("<getProcessResult processID=\"" + other + "\"/>");
  EXPECT_NE(secondResult.out.find("Unknown job command: diagOther"), std::string::npos) << secondResult.out;

  // A third job, released by the clean-up once it waits for its result to be fetched (the clean-up gives a
  // job still at work only its prescribed pause, which a loaded machine can outlast).
  auto third = sandbox.run("<startProcess><diagRun/></startProcess>");
  ASSERT_EQ(third.exitCode, 0);
  const std::string thirdId = attributeOf(third.out, "processStatus", "processID");
  ASSERT_FALSE(thirdId.empty()) << third.out;
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, thirdId) == "completed"; }));
  auto cleanup = sandbox.run("<cleanUpProcess/>");
  EXPECT_EQ(cleanup.exitCode, 0);
  EXPECT_EQ(cleanup.out, "<processStatus cleanup=\"passed\"/>");

  auto none = sandbox.run("<getProcessStatus/>");
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "<processStatus/>\n");
  expectNothingLeft(sandbox);
}

// A reply that standard output does not take (a full disk) fails the command, and a result whose reply
// did not get through is still the job's: the job waits on, and the next fetch gets the result.
TEST(AgentProcessCommands, AReplyThatCannotBeWrittenFailsAndLeavesTheResult) {
  AgentSandbox sandbox("process", agenttest::BuiltAgent{});
  auto started = sandbox.run("<startProcess><diagNothing/></startProcess>");
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  const std::string id = attributeOf(started.out, "processStatus", "processID");
  ASSERT_TRUE(eventually([&] { return statusOf(sandbox, id) == "crashed"; }));

  const std::string cannotWrite = "The reply cannot be written to standard output: No space left on device";
  for (const std::string& command : {"<getProcessStatus processID=\"" + id + "\"/>", std::string("<getTestLog/>"),
                                     "<getProcessResult processID=\"" + id + "\"/>"}) {
    SCOPED_TRACE(command);
    auto full = sandbox.run(command, {}, {}, "/dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find(cannotWrite), std::string::npos) << full.err;
  }
  EXPECT_EQ(statusOf(sandbox, id), "crashed") << "the job was let go on a result that did not get through";

  auto result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, id) == "idle"; }));
  expectNothingLeft(sandbox);
}

// A job command that the agent takes reaches its job whatever markup it holds: the record it is copied
// into reads back, so the job starts, runs and leaves a result.
TEST(AgentProcessCommands, AJobCommandWithInstructionsStartsItsJob) {
  AgentSandbox sandbox("process", agenttest::BuiltAgent{});
  auto started =
      sandbox.run("<startProcess><diagNothing><?note ?><step><?mark\n?></step></diagNothing></startProcess>");
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  const std::string id = attributeOf(started.out, "processStatus", "processID");
  ASSERT_FALSE(id.empty()) << started.out;
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, id) == "crashed"; }));
  auto result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, id) == "idle"; }));
  expectNothingLeft(sandbox);
}

TEST(AgentProcessCommands, BadInputGivesTheErrorReplyAndLeavesNothing) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;  // a part of the reply's text
    bool directoryInput = false;  // standard input is a directory, which no read takes
    std::vector<std::string> arguments = {};
  };
  const Case cases[] = {
      {"malformed document", "<startProcess><diagID></startProces>", "XML parsing error"},
      {"text that is no XML", "not xml at all", "XML parsing error"},
      {"empty input", "", "missing command"},
      {"unknown root tag", "<startprocess><diagID/></startprocess>", "Invalid command"},
      {"start without a job", "<startProcess blockIfBusy=\"1\"/>", "missing process command"},
      {"status with a bad id", "<getProcessStatus processID=\"abc\"/>", "Invalid processID attribute"},
      {"result without id", "<getProcessResult/>", "Missing processID attribute"},
      {"reply without id", "<sendProcessReply promptID=\"1\"/>", "Missing processID attribute"},
      {"cancel with id 0", "<cancelProcess processID=\"0\"/>", "Missing processID attribute"},
      // Read to its first bad digit, a minus or a 40-digit number would name some other process.
      {"status with id -1", "<getProcessStatus processID=\"-1\"/>",
       "Invalid processID attribute \"-1\": a process ID is a decimal number"},
      {"result with id -1", "<getProcessResult processID=\"-1\"/>", "a process ID is a decimal number"},
      {"status with a 40-digit id", "<getProcessStatus processID=\"" + std::string(40, '9') + "\"/>",
       "larger than any process ID"},
      {"cancel with a 40-digit id", "<cancelProcess processID=\"1" + std::string(39, '0') + "\"/>",
       "larger than any process ID"},
      {"reply with id 0x10", "<sendProcessReply processID=\"0x10\" promptID=\"1\"/>", "a process ID is a decimal number"},
      // A second command in the same input is refused, never dropped unseen.
      {"a second root element", "<getProcessStatus/><getProcessStatus/>",
       "A second root element follows the root element"},
      {"a second job", "<startProcess><diagID/></startProcess>\n<startProcess><diagCatalog/></startProcess>",
       "A second root element follows the root element"},
      {"text after the root", "<getProcessStatus/> trailing", "Text follows the root element"},
      // Never taken for an empty command. Without arguments the agent reads the input itself; with any
      // argument it hands the run to its twin, which reads it.
      {"a directory as input", "", "the standard input cannot be read: Is a directory", true},
      {"a directory as the twin's input", "", "the standard input cannot be read: Is a directory", true, {"plain"}},
  };
  AgentSandbox sandbox("badinput", agenttest::BuiltAgent{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = sandbox.run(c.input, c.arguments, {}, {}, c.directoryInput ? sandbox.root().string() : "");
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(result.out.rfind("<error>", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(c.error), std::string::npos) << result.out;
    // The writer's line end, then the reply's; standard error has the same text and one line end.
    const std::string close = "</error>\n\n";
    ASSERT_GE(result.out.size(), 7 + close.size());
    EXPECT_EQ(result.out.substr(result.out.size() - close.size()), close) << result.out;
    std::string text = unescaped(result.out.substr(7, result.out.size() - 7 - close.size()));
    EXPECT_EQ(result.err, text + "\n");
    // A parsing error is its printed form whole, the caret line with its line end included.
    if (c.error == "XML parsing error") {
      EXPECT_EQ(text.substr(text.size() - 2), "^\n") << text;
    }
  }
  expectNothingLeft(sandbox);
}

TEST(AgentProcessCommands, QuotedCommandIsReadAsUnquoted) {
  AgentSandbox sandbox("quoted", agenttest::BuiltAgent{});
  auto result = sandbox.run("\"<getProcessStatus/>\"");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, "<processStatus/>\n");

  // Bare, and as a shell's echo passes it: the closing quote followed by a line end. A status poll is
  // answered by the agent itself, any other command by its twin; both read it the same way.
  const struct {
    const char* input;
    const char* replyHolds;
  } lineEnded[] = {
      {"\"<getProcessStatus/>\"\n", "<processStatus/>"},
      {"\"<getProcessStatus/>\"\r\n", "<processStatus/>"},
      {"\"<getTestLog/>\"\n", "<diagOutput type=\"testLog\"/>"},
      {"\"<getTestLog/>\"", "<diagOutput type=\"testLog\"/>"},
  };
  for (const auto& c : lineEnded) {
    SCOPED_TRACE(c.input);
    auto reply = sandbox.run(c.input);
    EXPECT_EQ(reply.exitCode, 0) << reply.out;
    EXPECT_NE(reply.out.find(c.replyHolds), std::string::npos) << reply.out;
  }
}

// A job that cannot leave the copy of its record (a file stands where processinfo/ belongs) holds its
// record on when its wait for the acknowledgment runs out, saying why in its debug log: it reads
// "crashed" with its result, never "idle" with an empty one, until the result is collected.
TEST(AgentProcessCommands, AJobThatCannotCopyItsRecordHoldsItUntilTheResultIsCollected) {
  AgentSandbox sandbox("nocopy", agenttest::BuiltAgent{});
  // 300 s of waiting take 3.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  const std::string records = (sandbox.writeDir() / "processinfo").string();
  agenttest::writeWholeFile(records, "no folder");
  auto started = sandbox.run("<startProcess><diagNothing debugging=\"1\"/></startProcess>");
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  const std::string id = attributeOf(started.out, "processStatus", "processID");
  ASSERT_FALSE(id.empty()) << started.out;
  const auto log = sandbox.writeDir() / "benchagent.debug.log";
  const std::string told = "Process " + id + " cannot leave the copy of its record";
  EXPECT_TRUE(eventually([&] { return agenttest::readWholeFile(log).find(told) != std::string::npos; }))
      << agenttest::readWholeFile(log);
  EXPECT_NE(agenttest::readWholeFile(log).find(records + " is not a directory"), std::string::npos);
  EXPECT_EQ(statusOf(sandbox, id), "crashed");
  auto result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  EXPECT_TRUE(eventually([&] { return agentProcessesGone(sandbox); }));
  // Gone, the job is looked for among the record files, which cannot be read: the query says why.
  auto refused = sandbox.run("<getProcessStatus processID=\"" + id + "\"/>");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find(records + " is not a directory"), std::string::npos) << refused.out;
  std::filesystem::remove(records);
  EXPECT_EQ(statusOf(sandbox, id), "idle");
  expectNothingLeft(sandbox);
}

// A job gone before its result was taken leaves its record in a file; whatever stands at that name in
// its place (a directory, a link to nothing) is the job's record that cannot be read: both queries say
// so, never "idle" with an empty result, and the record put back is taken as it was.
TEST(AgentProcessCommands, AnythingInPlaceOfARecordFileIsRefusedByBothQueriesNeverAnsweredIdle) {
  AgentSandbox sandbox("norecordfile", agenttest::BuiltAgent{});
  // 300 s of waiting for the acknowledgment take 3.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  auto started = sandbox.run("<startProcess><diagNothing/></startProcess>");
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  const std::string id = attributeOf(started.out, "processStatus", "processID");
  ASSERT_FALSE(id.empty()) << started.out;
  const auto records = sandbox.writeDir() / "processinfo";
  std::filesystem::path record;
  ASSERT_TRUE(eventually([&] {
    if (!agentProcessesGone(sandbox) || !std::filesystem::is_directory(records)) return false;
    for (const auto& entry : std::filesystem::directory_iterator(records))
      if (entry.path().filename().string().find("." + id + ".xml") != std::string::npos) record = entry.path();
    return !record.empty();
  })) << "no record file was left";
  const auto aside = sandbox.root() / "record.xml";
  std::filesystem::rename(record, aside);
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"a directory", [&] { std::filesystem::create_directory(record); }},
      {"a link to nothing", [&] { std::filesystem::create_symlink(sandbox.root() / "nothing.xml", record); }},
  };
  for (const auto& [what, plant] : plants) {
    SCOPED_TRACE(what);
    plant();
    for (const char* query : {"getProcessStatus", "getProcessResult"}) {
      SCOPED_TRACE(query);
      auto refused = sandbox.run(std::string("<") + query + " processID=\"" + id + "\"/>");
      EXPECT_EQ(refused.exitCode, 1) << refused.out;
      EXPECT_NE(refused.out.find(record.string()), std::string::npos) << refused.out;
    }
    std::filesystem::remove(record);
  }
  std::filesystem::rename(aside, record);
  auto result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  expectNothingLeft(sandbox);
}

// A debug job's output goes to benchagent.debug.log; where that cannot be written (a link to a file
// elsewhere, a folder) the job runs all the same, the link never followed.
TEST(AgentProcessCommands, ADebugLogThatCannotBeWrittenNeverKeepsAJobFromRunning) {
  AgentSandbox sandbox("debuglog", agenttest::BuiltAgent{});
  const auto log = sandbox.writeDir() / "benchagent.debug.log";
  const auto outside = sandbox.root() / "outside.txt";
  agenttest::writeWholeFile(outside, "kept");
  const std::function<void()> plants[] = {[&] { std::filesystem::create_symlink(outside, log); },
                                          [&] { std::filesystem::create_directory(log); }};
  for (const auto& plant : plants) {
    std::filesystem::remove_all(log);
    plant();
    auto started = sandbox.run("<startProcess><diagNothing debugging=\"1\"/></startProcess>");
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    const std::string id = attributeOf(started.out, "processStatus", "processID");
    ASSERT_FALSE(id.empty()) << started.out;
    EXPECT_TRUE(eventually([&] { return statusOf(sandbox, id) == "crashed"; }));
    auto result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
    EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  }
  EXPECT_EQ(agenttest::readWholeFile(outside), "kept");
  std::filesystem::remove_all(log);
  expectNothingLeft(sandbox);
}

// One installation run with two write directories at once (as two front ends, or two test runs, may):
// each sees, waits for and cleans up only its own jobs.
TEST(AgentProcessCommands, AnotherWriteDirectoryOfTheSameInstallationNeverSeesNorTouchesTheJobs) {
  AgentSandbox sandbox("twodirs", agenttest::BuiltAgent{});
  // Real time: the first job must hold its record, waiting for its result to be collected, throughout.
  sandbox.setEnvironment("OSTRELTIMESCALE", "1");
  const auto other = sandbox.root() / "other-write";
  std::filesystem::create_directories(other);
  const std::map<std::string, std::string> inOther{{"OSTRELWRITEDIR", other.string()}};
  auto started = sandbox.run("<startProcess><diagNothing/></startProcess>");
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  const std::string id = attributeOf(started.out, "processStatus", "processID");
  ASSERT_FALSE(id.empty()) << started.out;
  // The job waits for its result to be collected, holding its record.
  ASSERT_TRUE(eventually([&] { return statusOf(sandbox, id) == "crashed"; }));

  EXPECT_EQ(sandbox.run("<getProcessStatus/>", {}, inOther).out, "<processStatus/>\n");
  auto second = sandbox.run("<startProcess blockIfBusy=\"1\"><diagOther/></startProcess>", {}, inOther);
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(attributeOf(second.out, "processStatus", "state"), "running") << "busy with another directory's job";
  const std::string otherId = attributeOf(second.out, "processStatus", "processID");
  // Once it waits for its result to be fetched: the clean-up gives a job still at work only its pause.
  ASSERT_TRUE(eventually([&] {
    return attributeOf(sandbox.run("<getProcessStatus processID=\"" + otherId + "\"/>", {}, inOther).out,
                       "processStatus", "state") == "crashed";
  }));
  auto cleanup = sandbox.run("<cleanUpProcess/>", {}, inOther);
  EXPECT_EQ(cleanup.out, "<processStatus cleanup=\"passed\"/>");
  EXPECT_TRUE(eventually([&] {
    return attributeOf(sandbox.run("<getProcessStatus processID=\"" + otherId + "\"/>", {}, inOther).out,
                       "processStatus", "state") == "idle";
  })) << "the clean-up did not release its own job";

  // The first directory's job is as it was: not let go, its result still to be collected.
  EXPECT_EQ(statusOf(sandbox, id), "crashed");
  EXPECT_EQ(attributeOf(sandbox.run("<getProcessStatus/>").out, "processStatus", "processID"), id);
  EXPECT_EQ(sandbox.run("<startProcess blockIfBusy=\"1\"><diagOther/></startProcess>").out,
            "<processStatus state=\"busy\"/>\n");
  auto result = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
  EXPECT_TRUE(eventually([&] { return statusOf(sandbox, id) == "idle"; }));
  EXPECT_TRUE(!std::filesystem::exists(other / "processinfo") || std::filesystem::is_empty(other / "processinfo"));
  expectNothingLeft(sandbox);
}

// An installation, or a write directory, deep in the tree: the names of the records and of their locks,
// made from those paths, would be longer than a name may be. A job starts, reports and is collected all
// the same, the record a killed job leaves in a file included, and its locks go with it.
TEST(AgentProcessCommands, RecordsOfAnInstallationOrAWriteDirectoryDeepInTheTreeWork) {
  const std::string deep(200, 'd');
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AgentSandbox>()> make;
    std::function<agenttest::fs::path(AgentSandbox&)> writeDir;
  };
  const Case cases[] = {
      {"installation", [&] { return std::make_unique<AgentSandbox>(deep); },
       [](AgentSandbox& sandbox) { return sandbox.writeDir(); }},
      {"write directory",
       [&] {
         auto sandbox = std::make_unique<AgentSandbox>("deepwrite", agenttest::BuiltAgent{});
         agenttest::fs::create_directories(sandbox->root() / deep);
         sandbox->setEnvironment("OSTRELWRITEDIR", (sandbox->root() / deep).string());
         return sandbox;
       },
       [&](AgentSandbox& sandbox) { return sandbox.root() / deep; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AgentSandbox> sandbox = c.make();
    const agenttest::fs::path writeDir = c.writeDir(*sandbox);
    auto start = [&] {
      auto started = sandbox->run("<startProcess><diagNothing language=\"en\"/></startProcess>");
      EXPECT_EQ(started.exitCode, 0) << started.out << started.err;
      return attributeOf(started.out, "processStatus", "processID");
    };
    const std::string killed = start();
    ASSERT_FALSE(killed.empty());
    EXPECT_TRUE(eventually([&] { return statusOf(*sandbox, killed) == "crashed"; }));
    // Killed while it waits for its result to be taken: the next start keeps its record in a file.
    const auto pid = static_cast<std::uint32_t>(std::stoul(killed));
    platform::killProcess(pid);
    EXPECT_TRUE(eventually([&] {
      platform::reapChildren();
      return !platform::processExists(pid);
    }));
    const std::string second = start();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(statusOf(*sandbox, killed), "crashed");
    auto kept = sandbox->run("<getProcessResult processID=\"" + killed + "\"/>");
    EXPECT_EQ(kept.exitCode, 0) << kept.out;
    EXPECT_NE(kept.out.find("Unknown job command: diagNothing"), std::string::npos) << kept.out;
    EXPECT_EQ(statusOf(*sandbox, killed), "idle");
    EXPECT_TRUE(eventually([&] { return statusOf(*sandbox, second) == "crashed"; }));
    auto result = sandbox->run("<getProcessResult processID=\"" + second + "\"/>");
    EXPECT_NE(result.out.find("Unknown job command: diagNothing"), std::string::npos) << result.out;
    EXPECT_TRUE(eventually([&] { return agentProcessesGone(*sandbox); }));
    // The clean-up removes the locks of processes that are gone.
    auto cleaned = sandbox->run("<cleanUpProcess/>");
    EXPECT_EQ(cleaned.out, "<processStatus cleanup=\"passed\"/>") << cleaned.err;
    const std::string key = writeDirectoryKeyOf(writeDir.string());
    for (const auto& entry : agenttest::fs::directory_iterator("/dev/shm"))
      EXPECT_EQ(entry.path().filename().string().find(key), std::string::npos) << entry.path();
    EXPECT_FALSE(agenttest::fs::exists(writeDir / "processinfo") &&
                 !agenttest::fs::is_empty(writeDir / "processinfo"));
    for (const auto& entry : agenttest::fs::directory_iterator(writeDir / "locks")) {
      const std::string name = entry.path().filename().string();
      for (const std::string& id : {killed, second})
        EXPECT_FALSE(name.ends_with("_" + id + "_semaphore") || name.ends_with("." + id + ".xml")) << name;
    }
  }
}

// A record file left by a job or host that is gone, whose process id another program has taken over since
// (this test's own process stands for it): the clean-up removes it as it removes one of an id nobody holds.
// Before, it stayed through every clean-up for as long as that other program ran.
TEST(AgentProcessCommands, TheCleanUpRemovesTheRecordFileOfAnIdThatAnotherProgramTookOver) {
  AgentSandbox sandbox("orphans", agenttest::BuiltAgent{});
  const std::string taken = std::to_string(::getpid());
  const auto records = sandbox.writeDir() / "processinfo";
  std::filesystem::create_directories(records);
  // Each holds a result, as a finished job's left copy does: a status query leaves such a file in place.
  for (const char* program : {"benchagent", "ostreltc"})
    agenttest::writeWholeFile(records / (std::string(program) + "." + taken + ".xml"),
                              "<processInfo processID=\"" + taken + "\">\n  <processStatus processID=\"" + taken +
                                  "\" percentComplete=\"100\" state=\"completed\"/>\n  <processResult processID=\"" +
                                  taken + "\"><testResult currentState=\"passed\"/></processResult>\n</processInfo>\n");
  // The file is the job's record: its last status is told from it, and it stays for its result.
  EXPECT_EQ(statusOf(sandbox, taken), "completed");
  ASSERT_TRUE(std::filesystem::exists(records / ("benchagent." + taken + ".xml")));

  auto cleanup = sandbox.run("<cleanUpProcess/>");
  EXPECT_EQ(cleanup.exitCode, 0) << cleanup.err;
  EXPECT_EQ(cleanup.out, "<processStatus cleanup=\"passed\"/>");
  for (const char* program : {"benchagent", "ostreltc"})
    EXPECT_FALSE(std::filesystem::exists(records / (std::string(program) + "." + taken + ".xml"))) << program;
  EXPECT_EQ(statusOf(sandbox, taken), "idle");
  expectNothingLeft(sandbox);
}
