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
  // Standard error is this process's own (stderrPath is then not used).
  bool errorsToOwnStderr = false;
  // The program runs on when this process ends while it runs; otherwise it is killed then.
  bool outlivesCaller = false;
  // When set, a result of -1 leaves here why: the program could not be started (and the system's
  // reason), was ended by a signal, or was not run at all.
  std::string* failure = nullptr;
};

// Returns the program's exit code, or -1 when it could not be started or did not exit normally.
using CommandRunner = std::function<int(const CommandRequest&)>;

// Without an installed runner, and with OSTRELRECORDCOMMANDS naming a file, nothing is run: each request is
// appended to that file as one line (every argument in double quotes, with \\, \" and \n escaped,
// separated by blanks), its output files are left empty and the result is 0. End-to-end tests use it
// for commands that would mount, eject or reboot the machine they run on.
int runCommand(const CommandRequest& request);
// The line that the recording mode writes for an argument vector (without its line end).
std::string recordedCommandLine(const std::vector<std::string>& argv);
// Installs a runner and returns the one it replaces; an empty runner restores the real one.
CommandRunner setCommandRunner(CommandRunner runner);

}  // namespace platform
