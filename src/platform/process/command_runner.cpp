#include "platform/process/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/sim_devices.h"
#include "platform/os/env.h"

extern char** environ;

namespace platform {
namespace {

int failed(const CommandRequest& request, const std::string& why) {
  if (request.failure) *request.failure = why;
  return -1;
}

int spawnAndWait(const CommandRequest& request) {
  if (request.argv.empty()) return failed(request, "no program was named");
  // The output files are opened here, through the one safe open, and handed over as descriptors: a link
  // planted at a capture file's name is never followed.
  auto openOutput = [](const std::string& path) {
    return path.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : openForWriting(path, WriteOpen::replace);
  };
  int out = openOutput(request.stdoutPath);
  // Errors kept on the caller's own standard error need no capture file.
  int err = request.errorsToOwnStderr ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : openOutput(request.stderrPath);
  if (out < 0 || err < 0) {
    const std::string why = "its output file cannot be opened: " + lastErrorText();
    closeFile(out);
    closeFile(err);
    return failed(request, why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (!request.errorsToOwnStderr) posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program starts as from a shell: with no signal blocked, and with the signals this process
  // ignores for itself (a file past the size limit, a closed pipe) back at their default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  sigaddset(&reset, SIGXFSZ);
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  closeFile(out);
  closeFile(err);
  if (rc != 0) return failed(request, "could not be run: " + errorText(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failed(request, "could not be waited for: " + lastErrorText());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));  // unlike strsignal, safe beside other threads
    return failed(request, "was ended by signal " + std::to_string(WTERMSIG(status)) +
                               (name ? " (" + std::string(name) + ")" : std::string()));
  }
  return failed(request, "did not end normally");
}

// Creates (or empties) an output file the way a run would have.
void touchOutput(const std::string& path) {
  if (!path.empty()) writeFile(path, "", WriteOpen::replace);
}

int recordInstead(const std::string& recordPath, const CommandRequest& request) {
  touchOutput(request.stdoutPath);
  touchOutput(request.stderrPath);
  std::string line = recordedCommandLine(request.argv) + "\n";
  // One write per line, so records of runs at the same time do not interleave.
  if (writeFile(recordPath, line, WriteOpen::append)) return 0;
  // Nothing ran: the capture says so, and why, in place of a program's own words.
  const std::string note =
      "not run: the record file " + recordPath + " (OSTRELRECORDCOMMANDS) cannot be written: " + lastErrorText() + "\n";
  // A request that keeps its errors on this process's own standard error is told there.
  if (request.errorsToOwnStderr)
    std::fputs(note.c_str(), stderr);
  else if (!request.stderrPath.empty())
    writeFile(request.stderrPath, note, WriteOpen::replace);
  return failed(request, "was not run: its record file cannot be written");
}

std::mutex& runnerMutex() {
  static std::mutex m;
  return m;
}
CommandRunner& currentRunner() {
  static CommandRunner runner;
  return runner;
}

}  // namespace

int runCommand(const CommandRequest& request) {
  CommandRunner runner;
  {
    std::lock_guard<std::mutex> guard(runnerMutex());
    runner = currentRunner();
  }
  if (runner) return runner(request);
  // The device console is a stand-in of the simulated machine: nothing here has one to run.
  if (sim::isDevconCommand(request.argv)) return sim::runDevcon(request.argv);
  auto record = getEnvironmentVariable("OSTRELRECORDCOMMANDS");
  if (record && !record->empty()) return recordInstead(*record, request);
  return spawnAndWait(request);
}

std::string recordedCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : argument) {
      if (c == '\\' || c == '"') line += '\\';
      if (c == '\n')
        line += "\\n";
      else
        line += c;
    }
    line += '"';
  }
  return line;
}

CommandRunner setCommandRunner(CommandRunner runner) {
  std::lock_guard<std::mutex> guard(runnerMutex());
  CommandRunner previous = std::move(currentRunner());
  currentRunner() = std::move(runner);
  return previous;
}

}  // namespace platform
