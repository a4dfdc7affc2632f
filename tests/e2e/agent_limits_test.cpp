// The agent run under the limits and with the standard streams a caller may give it: closed streams, a
// file-size limit below a job's record, a small stack. Every run ends with a reply or an exit code and a
// message, never a crash; nothing it writes lands in a file of the write directory, and the job's record
// stays whole for the next command.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "job_harness.h"

namespace {

namespace fs = std::filesystem;
using agenttest::RunResult;
using jobtest::JobSandbox;

const fs::path shippedMachine = fs::path(OSTREL_BIN_DIR) / "machine";

// The built agent with the disk component alone, on the shipped default machine, its devices identified.
struct DiskSandbox : JobSandbox {
  explicit DiskSandbox(const std::string& name)
      : JobSandbox(name, jobtest::componentConfig("<tc name=\"libdiskbench.so\" load=\"1\"/>"), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", shippedMachine.string());
    const std::string id = start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    result(id);
    waitForNoJob();
  }
  // A job whose result was taken holds its record until it has left: until then a status query without
  // an id finds it (the lowest id), not the job started next.
  void waitForNoJob() {
    EXPECT_TRUE(agenttest::eventually([&] { return run("<getProcessStatus/>").out == "<processStatus/>\n"; }))
        << "a job stayed";
  }
  // One agent run through the shell, which applies `setup` (limits, redirections) to the agent alone, with
  // the sandbox's environment and the input on standard input. The agent's reply reaches the shell through
  // a pipe, which no file-size limit holds.
  RunResult runUnder(const std::string& setup, const std::string& input) {
    const std::string script = "out=$(" + setup + "; exec \"$0\"); status=$?; printf '%s' \"$out\"; exit $status";
    std::map<std::string, std::string> environment{{"OSTRELWRITEDIR", writeDir().string()},
                                                   {"OSTRELMACHINE", shippedMachine.string()},
                                                   {"OSTRELTIMESCALE", "0.05"}};
    return agenttest::runProgram("/bin/sh", {"-c", script, agentPath()}, input, environment, captureDirectory());
  }
  std::string startCommand(const std::string& job) const {
    return "<startProcess>" + withConfigFile(job) + "</startProcess>";
  }
};

// Every file under the directory that holds the text.
std::vector<std::string> filesHolding(const fs::path& directory, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file() && agenttest::readWholeFile(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// A read of the whole disk, a block at a time: it runs until it is canceled.
const std::string longRun =
    "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"sataDisk2\" test=\"SeqReadTest\" "
    "BlocksPerAccess=\"1\"/></diagRun>";

TEST(AgentLimits, AClosedStandardStreamIsAFailureAndTheReplyNeverLandsInAFile) {
  DiskSandbox sandbox("limitsstreams");
  struct Case {
    const char* setup;
    bool told;  // standard error is open to tell why
  };
  for (const Case& c : {Case{"exec 1>&-", true}, Case{"exec 1>&- 2>&-", false}}) {
    SCOPED_TRACE(c.setup);
    const RunResult started = sandbox.runUnder(c.setup, sandbox.startCommand(longRun));
    EXPECT_EQ(started.exitCode, 1) << started.err;
    if (c.told) {
      EXPECT_NE(started.err.find("The reply cannot be written to standard output"), std::string::npos) << started.err;
    }
    // Files the agent opened took the closed numbers: the reply and the error text went into them.
    EXPECT_EQ(filesHolding(sandbox.writeDir(), "processStatus").size(), 0u);
    EXPECT_EQ(filesHolding(sandbox.writeDir(), "The reply cannot").size(), 0u);
    // The job started all the same; a front end finds it and ends it.
    const xml::XmlDocument found = sandbox.command("<getProcessStatus/>");
    const std::string id = found.getAttribute("processID");
    ASSERT_FALSE(id.empty()) << found.toString();
    sandbox.command("<cancelProcess processID=\"" + id + "\" timeout=\"60\"/>");
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
    sandbox.result(id);
    sandbox.waitForNoJob();
  }
  sandbox.expectNothingLeft();
}

// The record of a job lies in shared memory that its process grew without a limit; a front end that runs
// under a file-size limit below the record's end must not leave it half rewritten.
TEST(AgentLimits, AFileSizeLimitBelowAJobsRecordLeavesTheRecordWhole) {
  DiskSandbox sandbox("limitsrecord");
  const std::string limited = "ulimit -f 16";

  // A cancel refused whole: the job runs on and a later cancel ends it.
  const std::string running = sandbox.start(longRun);
  sandbox.waitForHost(running);
  const RunResult refused = sandbox.runUnder(limited, "<cancelProcess processID=\"" + running + "\" timeout=\"60\"/>");
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_NE(refused.out.find("File too large"), std::string::npos) << refused.out;
  EXPECT_EQ(sandbox.status(running).getAttribute("state"), "running");
  sandbox.command("<cancelProcess processID=\"" + running + "\" timeout=\"60\"/>");
  EXPECT_EQ(sandbox.waitForEnd(running).getAttribute("state"), "canceled");
  sandbox.result(running);

  // A result longer than the limit: the reply is the one document, the acknowledgment fails after it and
  // the result stays for the next query, which takes it as a whole.
  const std::string id = sandbox.start("<diagID language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  const RunResult taken = sandbox.runUnder(limited, "<getProcessResult processID=\"" + id + "\"/>");
  EXPECT_EQ(taken.exitCode, 1) << taken.err;
  EXPECT_NE(taken.err.find("File too large"), std::string::npos) << taken.err;
  const xml::XmlDocument first = jobtest::parseReply(taken.out);
  ASSERT_EQ(first.getName(), "processResult") << taken.out;
  ASSERT_GT(taken.out.size(), 16u * 1024u) << "the result must reach past the limit";
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "completed");
  const xml::XmlDocument again = sandbox.result(id);
  EXPECT_EQ(again.toString(), first.toString());
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "idle");
  sandbox.expectNothingLeft();
}

// A host's record grows as its result needs: one the limit stops must still tell the job why the
// component gave it nothing, rather than leave a host that ended without a word. (The shell counts the
// limit in 512-byte blocks: 100 KB, above a fresh record, below the disk identification.)
TEST(AgentLimits, AFileSizeLimitBelowAHostsResultFailsItsCommandWithTheReason) {
  DiskSandbox sandbox("limitshost");
  const RunResult started = sandbox.runUnder("ulimit -f 200", sandbox.startCommand("<diagID language=\"en\"/>"));
  ASSERT_EQ(started.exitCode, 0) << started.err;
  const std::string id = jobtest::parseReply(started.out).getAttribute("processID");
  ASSERT_FALSE(id.empty()) << started.out;
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument limited = sandbox.result(id);
  xml::XmlElement* storage = limited.selectFirst("diagOutput/category[@name='overview']/structure[@name='storage']");
  ASSERT_NE(storage, nullptr) << limited.toString();
  EXPECT_TRUE(storage->childElements().empty()) << limited.toString();
  xml::XmlDocument debugLog;
  debugLog.loadFile((sandbox.writeDir() / "surveydebuglog.xml").string());
  xml::XmlElement* error = debugLog.selectFirst("errorLogRecord[@component='libdiskbench.so']/error");
  ASSERT_NE(error, nullptr) << debugLog.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Abnormal termination");
  EXPECT_NE(error->getText().find("could not be left in the host's process record"), std::string::npos)
      << debugLog.toString();
  EXPECT_NE(error->getText().find("File too large"), std::string::npos) << debugLog.toString();
  sandbox.waitForNoJob();

  // Without the limit the same identification finds the disks again.
  const std::string again = sandbox.start("<diagID language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(again).getAttribute("state"), "completed");
  xml::XmlDocument found = sandbox.result(again);
  storage = found.selectFirst("diagOutput/category[@name='overview']/structure[@name='storage']");
  ASSERT_NE(storage, nullptr) << found.toString();
  EXPECT_FALSE(storage->childElements().empty()) << found.toString();
  sandbox.waitForNoJob();
  sandbox.expectNothingLeft();
}

TEST(AgentLimits, ASmallStackStillGetsEveryKindOfReply) {
  DiskSandbox sandbox("limitsstack");
  const std::string small = "ulimit -s 80";
  const RunResult status = sandbox.runUnder(small, "<getProcessStatus/>");
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(jobtest::parseReply(status.out).getName(), "processStatus") << status.out;
  const RunResult direct = sandbox.runUnder(small, "<getSurveyList/>");
  EXPECT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_EQ(jobtest::parseReply(direct.out).getName(), "surveyList") << direct.out;
  const RunResult started = sandbox.runUnder(small, sandbox.startCommand(longRun));
  EXPECT_EQ(started.exitCode, 0) << started.err;
  const std::string id = jobtest::parseReply(started.out).getAttribute("processID");
  ASSERT_FALSE(id.empty()) << started.out;
  sandbox.command("<cancelProcess processID=\"" + id + "\" timeout=\"60\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
  sandbox.result(id);
  sandbox.expectNothingLeft();
}

}  // namespace
