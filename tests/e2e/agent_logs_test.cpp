// The log commands: what they answer and what they do to the files in the write directory.
#include <gtest/gtest.h>

#include "agent_harness.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;
using agenttest::writeWholeFile;

namespace {

// Replies are compared with this text byte for byte, so a change to the banner's wording, version
// or architecture in the agent fails these tests.
const std::string replyHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--Pellix Diagnostics Version 1.0.0 (x86_64)-->\n"
    "<!--Copyright (c) 2024 Pellix Systems. All rights reserved.-->\n";
// The error log has a banner of its own: name and version stand in separate comments, which makes
// four lines where the other logs have three.
const std::string errorLogHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--Pellix Diagnostics-->\n"
    "<!--1.0.0 (x86_64) Version-->\n"
    "<!--Copyright (c) 2024 Pellix Systems. All rights reserved.-->\n";

// One row per log, so that a test can run the same checks on each kind and differ only in these
// values.
struct LogKind {
  const char* get;
  const char* clear;
  const char* file;
  const char* type;
  // Refers to one of the two constants above, which live as long as the table does.
  const std::string& header;
};
const LogKind kinds[] = {
    {"getTestLog", "clearTestLog", "testlog.xml", "testLog", replyHeader},
    {"getDiagnosisLog", "clearDiagnosisLog", "diagnosislog.xml", "diagnosisLog", replyHeader},
    {"getErrorLog", "clearErrorLog", "errorlog.xml", "errorLog", errorLogHeader},
};

}  // namespace

TEST(AgentLogCommands, MissingLogIsAnsweredEmptyAndNotCreated) {
  AgentSandbox sandbox("nolog");
  sandbox.useBuiltAgent();
  for (const LogKind& kind : kinds) {
    SCOPED_TRACE(kind.get);
    auto result = sandbox.run(std::string("<") + kind.get + "/>");
    EXPECT_EQ(result.exitCode, 0);
    // The whole reply is pinned: the banner, a self-closed root and one line end. For the first
    // row that root is diagOutput with type testLog.
    EXPECT_EQ(result.out, kind.header + "<diagOutput type=\"" + kind.type + "\"/>\n");
    EXPECT_FALSE(std::filesystem::exists(sandbox.writeDir() / kind.file));
  }
}

TEST(AgentLogCommands, ClearWritesTheEmptyLogAndAnswersIt) {
  AgentSandbox sandbox("clear");
  sandbox.useBuiltAgent();
  // Planted before the loop and given the error log's own type, so a clear that chose its files by
  // content instead of by name would show up here.
  writeWholeFile(sandbox.writeDir() / "surveydebuglog.xml", "<diagOutput type=\"errorLog\"><record/></diagOutput>");
  for (const LogKind& kind : kinds) {
    SCOPED_TRACE(kind.clear);
    // The old record makes the later comparison prove that the contents were replaced, not merely
    // that a file exists.
    writeWholeFile(sandbox.writeDir() / kind.file, "<diagOutput><record id=\"1\"/></diagOutput>");
    auto result = sandbox.run(std::string("<") + kind.clear + "/>");
    EXPECT_EQ(result.exitCode, 0);
    std::string empty = kind.header + "<diagOutput type=\"" + kind.type + "\"/>\n";
    EXPECT_EQ(result.out, empty);
    EXPECT_EQ(readWholeFile(sandbox.writeDir() / kind.file), empty);
  }
  // The error log's sibling is not touched by clearing the error log.
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "surveydebuglog.xml"),
            "<diagOutput type=\"errorLog\"><record/></diagOutput>");
}

TEST(AgentLogCommands, ExistingLogIsAnsweredUnderItsKindAndLeftAsItIs) {
  AgentSandbox sandbox("existing");
  sandbox.useBuiltAgent();
  // Root name and type differ on purpose from what the reply must carry: oldRoot of type other is
  // answered as diagOutput of type testLog, while the comment and the child element come through.
  const std::string stored =
      "<?xml version=\"1.0\"?>\n<!--kept-->\n<oldRoot type=\"other\"><testRecord name=\"a\"/></oldRoot>\n";
  writeWholeFile(sandbox.writeDir() / "testlog.xml", stored);
  auto result = sandbox.run("<getTestLog/>");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("<!--kept-->"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("<diagOutput type=\"testLog\">"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("<testRecord name=\"a\"/>"), std::string::npos) << result.out;
  // The root is renamed in the reply only; the stored bytes keep oldRoot.
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "testlog.xml"), stored);
}

TEST(AgentLogCommands, BrokenLogOrUnwritableDirectoryIsAnErrorReply) {
  AgentSandbox sandbox("broken");
  sandbox.useBuiltAgent();
  writeWholeFile(sandbox.writeDir() / "errorlog.xml", "<diagOutput><unclosed attr=></diagOutput>");
  auto broken = sandbox.run("<getErrorLog/>");
  EXPECT_EQ(broken.exitCode, 1);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the reply begins with the error element.
  EXPECT_EQ(broken.out.rfind("<error>", 0), 0u) << broken.out;
  // A log that fails to parse is neither repaired nor emptied by reading it.
  EXPECT_EQ(readWholeFile(sandbox.writeDir() / "errorlog.xml"), "<diagOutput><unclosed attr=></diagOutput>");

  // A log path that cannot be written: nothing but the error reply reaches standard output.
  std::filesystem::create_directories(sandbox.writeDir() / "diagnosislog.xml");
  // A directory at the log's name refuses the write even for root, which permission bits would
  // not.
  auto unwritable = sandbox.run("<clearDiagnosisLog/>");
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_EQ(unwritable.out.rfind("<error>", 0), 0u) << unwritable.out;
}

TEST(AgentLogCommands, CommandNamesAreExact) {
  AgentSandbox sandbox("names");
  sandbox.useBuiltAgent();
  // Differs from the valid getTestLog only in the case of one letter.
  auto result = sandbox.run("<gettestLog/>");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("Invalid command"), std::string::npos);
}

// The logs are the system's own files and only grow: one past the 16 MB of a file from outside is
// answered whole, within the limit the jobs that write it read it in (OSTRELOWNFILELIMIT).
TEST(AgentLogCommands, ALogLargerThanAnOutsideFileIsAnsweredWithinTheOwnFileLimit) {
  AgentSandbox sandbox("largelog");
  sandbox.useBuiltAgent();
  std::string log = "<diagOutput type=\"testLog\">\n";
  const std::string completion = "<testCompletion completionTime=\"1/1/2027 3:19:42 PM\" result=\"passed\"/>\n";
  while (log.size() <= (17u << 20)) log += completion;
  // Being the last child, this element appears in the reply only if the log was not cut short.
  log += "<last/>\n</diagOutput>\n";
  writeWholeFile(sandbox.writeDir() / "testlog.xml", log);
  auto whole = sandbox.run("<getTestLog/>");
  // Only the first 500 characters are printed on failure, since the reply can exceed 17 MB.
  EXPECT_EQ(whole.exitCode, 0) << whole.out.substr(0, 500) << whole.err;
  EXPECT_NE(whole.out.find("<last/>"), std::string::npos);
  // The same log with the limit lowered to 16 for this run: it holds just over 17 MB, so it is
  // refused, and the reply must name the setting.
  auto refused = sandbox.run("<getTestLog/>", {}, {{"OSTRELOWNFILELIMIT", "16"}});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("OSTRELOWNFILELIMIT"), std::string::npos) << refused.out;
}

// A write directory whose path is longer than a file name may be holds its logs as any other does.
TEST(AgentLogCommands, ADeepWriteDirectoryKeepsItsLogs) {
  AgentSandbox sandbox("deeplog");
  sandbox.useBuiltAgent();
  // Each component of 200 characters fits the usual 255-byte limit on a name, but the two together
  // do not, so the directory can be created while a single name built from its path could not.
  const std::filesystem::path deep = sandbox.writeDir() / std::string(200, 'd') / std::string(200, 'e');
  std::filesystem::create_directories(deep);
  // From here on the agent writes to the deep directory, so the check below reads there and not in
  // the sandbox's default one.
  sandbox.setEnvironment("OSTRELWRITEDIR", deep.string());
  for (const LogKind& kind : kinds) {
    SCOPED_TRACE(kind.clear);
    auto result = sandbox.run(std::string("<") + kind.clear + "/>");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(readWholeFile(deep / kind.file), kind.header + "<diagOutput type=\"" + kind.type + "\"/>\n");
  }
}
