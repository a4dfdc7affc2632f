// The runner's recording mode, which end-to-end tests use in place of commands that would change the
// machine they run on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/process/command_runner.h"
#include "testsupport.h"

TEST(CommandRecording, RecordsEveryArgumentInsteadOfRunning) {
  const testsupport::TempDir temp("cmdrecord");
  const std::string& dir = temp.path;
  const std::string record = platform::joinPath(dir, "commands.txt");
  const std::string out = platform::joinPath(dir, "out.txt");
  const std::string marker = platform::joinPath(dir, "made");
  ASSERT_TRUE(platform::writeFileAtomic(out, "old output"));
  ASSERT_TRUE(platform::setEnvironmentVariable("OSTRELRECORDCOMMANDS", record));
  EXPECT_EQ(platform::runCommand({{"mkdir", marker}, out, ""}), 0);
  EXPECT_EQ(platform::runCommand({{"mount", "a \"b\"", "c\\d", "e\nf"}, "", ""}), 0);
  // An installed runner still takes precedence.
  auto previous = platform::setCommandRunner([](const platform::CommandRequest&) { return 3; });
  EXPECT_EQ(platform::runCommand({{"reboot"}, "", ""}), 3);
  platform::setCommandRunner(previous);
  ASSERT_TRUE(platform::unsetEnvironmentVariable("OSTRELRECORDCOMMANDS"));

  EXPECT_FALSE(platform::directoryExists(marker));
  std::string content;
  ASSERT_TRUE(platform::readFile(out, content));
  EXPECT_EQ(content, "");
  ASSERT_TRUE(platform::readFile(record, content));
  EXPECT_EQ(content, "\"mkdir\" \"" + marker + "\"\n\"mount\" \"a \\\"b\\\"\" \"c\\\\d\" \"e\\nf\"\n");
}

// A record file that cannot be written runs nothing, and the request's error output says so, naming the
// file: its capture file, or this process's own standard error when the request keeps errors there.
TEST(CommandRecording, AnUnwritableRecordFileIsNamedWhereTheErrorsGo) {
  const testsupport::TempDir temp("cmdrecordfail");
  const std::string record = platform::joinPath(platform::joinPath(temp.path, "missing"), "commands.txt");
  const std::string marker = platform::joinPath(temp.path, "made");
  const std::string capture = platform::joinPath(temp.path, "err.txt");
  const std::string expected = "not run: the record file " + record + " (OSTRELRECORDCOMMANDS) cannot be written";
  ASSERT_TRUE(platform::setEnvironmentVariable("OSTRELRECORDCOMMANDS", record));
  struct Case {
    const char* name;
    bool ownStderr;
  } cases[] = {{"capture file", false}, {"own standard error", true}};
  for (const Case& c : cases) {
    platform::removeFile(capture);
    platform::CommandRequest request{{"mkdir", marker}, "", capture};
    request.errorsToOwnStderr = c.ownStderr;
    testing::internal::CaptureStderr();
    const int status = platform::runCommand(request);
    const std::string ownStderr = testing::internal::GetCapturedStderr();
    std::string captured;
    platform::readFile(capture, captured);
    EXPECT_EQ(status, -1) << c.name;
    EXPECT_FALSE(platform::directoryExists(marker)) << c.name;
    EXPECT_NE((c.ownStderr ? ownStderr : captured).find(expected), std::string::npos)
        << c.name << ": own \"" << ownStderr << "\", captured \"" << captured << "\"";
  }
  ASSERT_TRUE(platform::unsetEnvironmentVariable("OSTRELRECORDCOMMANDS"));
}
