// Input that the agent must refuse whole, and error replies that must stay readable: a command or a
// log cut off before its end, and hostile bytes echoed back from a parse error.
#include <gtest/gtest.h>

#include <sstream>

#include "agent_harness.h"
#include "job_harness.h"
#include "common/xml/xmldocument.h"
#include "platform/process/child_process.h"

using agenttest::AgentSandbox;

namespace {

xml::XmlElement parsedReply(const agenttest::RunResult& result) {
  xml::XmlElement reply;
  reply.parseString(result.out);
  return reply;
}

TEST(AgentReplies, ACommandCutOffBeforeItsEndIsRefusedAndStartsNothing) {
  AgentSandbox sandbox("cutcommand");
  sandbox.useBuiltAgent();
  for (const char* command : {"<startProcess><diagCatalog>", "<startProcess><diagCatalog/>", "<getProcessStatus"}) {
    SCOPED_TRACE(command);
    auto result = sandbox.run(command);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    xml::XmlElement reply = parsedReply(result);
    EXPECT_EQ(reply.getName(), "error") << result.out;
    EXPECT_NE(result.err.find("XML parsing error"), std::string::npos) << result.err;
  }
  // Other tests run the same agent meanwhile: a job of this sandbox runs with its write directory.
  const std::string write = platform::realPath(sandbox.writeDir().string());
  for (const char* program : {"benchagent", "benchagent.dl"})
    for (auto pid : platform::listProcessesByPath(platform::realPath((sandbox.installationDir() / program).string())))
      EXPECT_NE(jobtest::writeDirectoryOf(pid), write) << "a job started: " << program << " " << pid;
}

TEST(AgentReplies, ALogCutOffBeforeItsEndIsAnErrorNotAShorterLog) {
  AgentSandbox sandbox("cutlog");
  sandbox.useBuiltAgent();
  agenttest::writeWholeFile(sandbox.writeDir() / "testlog.xml",
                            "<diagOutput type=\"testLog\"><testLogRecord id=\"1\"/><testLogRecord id=\"2\"/>");
  auto result = sandbox.run("<getTestLog/>");
  EXPECT_EQ(result.exitCode, 1);
  xml::XmlElement reply = parsedReply(result);
  EXPECT_EQ(reply.getName(), "error") << result.out;
  EXPECT_NE(reply.getText().find("Missing end tag of element 'diagOutput'"), std::string::npos) << result.out;
  EXPECT_NE(reply.getText().find("testlog.xml"), std::string::npos) << result.out;
}

// The echo of the offending line holds bytes that XML 1.0 cannot carry and bytes that are not UTF-8, on
// a line of megabytes: the reply is small, well-formed (the harness checks every reply) and its caret
// still stands under the offending character.
TEST(AgentReplies, AParseErrorEchoesABoundedReadableWindow) {
  AgentSandbox sandbox("echo");
  sandbox.useBuiltAgent();
  auto result = sandbox.run("<getProcessStatus processID=\"" + std::string(3000000, '7') + "\xE9\xFF" + "12\x01\x02\"/>");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_LT(result.out.size(), 1000u);
  xml::XmlElement reply = parsedReply(result);
  ASSERT_EQ(reply.getName(), "error") << result.out;
  std::istringstream lines(reply.getText());
  std::string line, echo, caret;
  while (std::getline(lines, line)) {
    if (line.find('^') != std::string::npos) {
      caret = line;
      break;
    }
    echo = line;
  }
  ASSERT_GT(caret.size(), 1u) << reply.getText();
  ASSERT_LE(caret.size(), echo.size() + 1) << reply.getText();
  // One "?" per byte that XML cannot carry, the other bytes as they were: the caret lines up.
  EXPECT_EQ(echo.substr(caret.size() - 6, 5), "\xE9\xFF" "12?") << echo;
}

}  // namespace

namespace {

// The front end knows the direct commands' failures by one source file, whichever file holds the
// handler.
TEST(AgentReplies, DirectCommandFailuresCarryThePositionOfTheirHandlersFile) {
  AgentSandbox sandbox("handlers");
  sandbox.useBuiltAgent();
  const struct {
    const char* command;
    const char* file;
  } cases[] = {{"<makeDirectory>../escaped</makeDirectory>", "filecommands"},
               {"<scheduleProcess/>", "schedulecommands"},
               {"<compareSurveyFiles leftFilename=\"nothere.xml\" rightFilename=\"nothere.xml\"/>", "surveycommands"},
               {"<imlGetLog/>", "logcommands"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto result = sandbox.run(c.command);
    EXPECT_EQ(result.exitCode, 1);
    xml::XmlElement reply = parsedReply(result);
    EXPECT_EQ(reply.getText().rfind("src/frontend/benchagent/" + std::string(c.file) + "(line ", 0), 0u) << result.out;
  }
}

}  // namespace
