// The file and system commands through the agent. Commands that would change the machine (mount,
// unmount) are recorded by the platform runner's recording mode instead of run.
#include <gtest/gtest.h>

#include "agent_harness.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;

namespace {

namespace fs = std::filesystem;

TEST(AgentFileCommands, MakeDirectoryTakesTheNameAsOneArgument) {
  AgentSandbox sandbox("mkdir");
  sandbox.useBuiltAgent();
  // An absolute name: a relative one is made beside the programs (the command's unit test holds that),
  // and the build's bin/ is only read.
  const fs::path made = sandbox.writeDir() / "reports; touch pwned";
  const std::string command = "<makeDirectory>" + made.string() + "</makeDirectory>";
  auto result = sandbox.run(command);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out,
            "<systemCallOutput returnStatus=\"0\">\n  <command>mkdir '" + made.string() + "'</command>\n"
            "  <stdout/>\n  <stderr/>\n</systemCallOutput>\n<success/>");
  EXPECT_TRUE(fs::is_directory(made));
  for (const fs::path& place : {sandbox.installationDir(), sandbox.writeDir()})
    EXPECT_FALSE(fs::exists(place / "pwned")) << place;
  // The capture files go to the write directory; the programs' directory is only read.
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "systemcall.stdout.txt"));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "systemcall.stdout.txt"));

  // Again: the complaint of mkdir, then the success mark all the same.
  result = sandbox.run(command);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("returnStatus=\"1\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("File exists"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - 10), "<success/>");

  // Laid out over lines, as a front end may write it: the line ends and indentation are not the name's.
  const fs::path indented = sandbox.writeDir() / "indented reports";
  result = sandbox.run("<makeDirectory>\n    " + indented.string() + "\n</makeDirectory>");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("returnStatus=\"0\""), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_directory(indented));
}

TEST(AgentFileCommands, PathsLeavingTheAgentsPlacesAreRefused) {
  AgentSandbox sandbox("refuse");
  sandbox.useBuiltAgent();
  for (const char* command : {"<makeDirectory>../escaped</makeDirectory>", "<removeDirectory>/etc</removeDirectory>",
                              "<copyFile><source>/etc/passwd</source><destination>p</destination></copyFile>"}) {
    SCOPED_TRACE(command);
    auto result = sandbox.run(command);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("refused the path"), std::string::npos) << result.out;
  }
  EXPECT_FALSE(fs::exists(sandbox.installationDir().parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "p"));
}

TEST(AgentFileCommands, MountIsRecordedNotRun) {
  AgentSandbox sandbox("mount");
  sandbox.useBuiltAgent();
  const fs::path record = sandbox.writeDir() / "commands.txt";
  const std::string mountPoint = (sandbox.writeDir() / "usb").string();
  auto result = sandbox.run("<mountDevice fat=\"1\"><device>/dev/sdz1</device><directory>" + mountPoint +
                                "</directory></mountDevice>",
                            {}, {{"OSTRELRECORDCOMMANDS", record.string()}});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, "<systemCallOutput returnStatus=\"0\">\n  <command>mount -t vfat /dev/sdz1 " + mountPoint +
                            "</command>\n  <stdout/>\n  <stderr/>\n</systemCallOutput>\n");
  result = sandbox.run("<unmountDevice>" + mountPoint + "</unmountDevice>", {},
                       {{"OSTRELRECORDCOMMANDS", record.string()}});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(readWholeFile(record), "\"mount\" \"-t\" \"vfat\" \"/dev/sdz1\" \"" + mountPoint + "\"\n\"umount\" \"" +
                                       mountPoint + "\"\n");
}

// The record file is named as the caller means it: a relative name in the caller's directory, never
// beside the programs; one that cannot be written runs nothing and says so, naming the file.
TEST(AgentFileCommands, TheRecordOfCommandsIsTheCallersFileAndOneThatCannotBeWrittenIsNamed) {
  AgentSandbox sandbox("recordplace");
  sandbox.useBuiltAgent();
  // Started from a directory of the caller's own.
  const fs::path caller = sandbox.root() / "caller";
  fs::create_directories(caller);
  auto result = agenttest::runProgram(
      "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\"", "sh", caller.string(), sandbox.agentPath()},
      "<systemCall>echo hi</systemCall>",
      {{"OSTRELWRITEDIR", sandbox.writeDir().string()}, {"OSTRELMACHINE", sandbox.machineDir().string()},
       {"OSTRELTIMESCALE", "0.05"}, {"OSTRELRECORDCOMMANDS", "commands.txt"}},
      sandbox.captureDirectory());
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("returnStatus=\"0\""), std::string::npos) << result.out;
  EXPECT_EQ(readWholeFile(caller / "commands.txt"), "\"echo\" \"hi\"\n");
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "commands.txt"));

  const fs::path nowhere = sandbox.root() / "no-such-directory" / "commands.txt";
  result = sandbox.run("<systemCall>echo hi</systemCall>", {}, {{"OSTRELRECORDCOMMANDS", nowhere.string()}});
  EXPECT_NE(result.out.find("returnStatus=\"-1\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("not run: the record file " + nowhere.string() + " (OSTRELRECORDCOMMANDS) cannot be written"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("could not be run"), std::string::npos) << result.out;
}

TEST(AgentFileCommands, SystemCallRunsInTheAgentDirectory) {
  AgentSandbox sandbox("systemcall");
  sandbox.useBuiltAgent();
  auto result = sandbox.run("<systemCall>ls</systemCall>");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("<command>ls</command>"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("benchagent&#10;"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("returnStatus=\"0\""), std::string::npos);
}

}  // namespace
