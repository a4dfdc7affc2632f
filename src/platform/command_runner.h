// Runs external commands. Tests replace the runner and check what would have run, so nothing here ever
// mounts, ejects or reboots a test machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct CommandRequest {
  // The program and its arguments; each element reaches the program as one argument, untouched by any
  // shell.
  std::vector<std::string> argv;
  // Where standard output and standard error go; empty means /dev/null.
  std::string stdoutPath;
  std::string stderrPath;
};

// Returns the program's exit code, or -1 when it could not be started or did not exit normally.
using CommandRunner = std::function<int(const CommandRequest&)>;

int runCommand(const CommandRequest& request);
// Installs a runner and returns the one it replaces; an empty runner restores the real one.
CommandRunner setCommandRunner(CommandRunner runner);

}  // namespace platform
