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
