#include "platform/process/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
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
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The child says through this pipe why its program could not be run; a run closes it unheard.
  int report[2] = {-1, -1};
  if (input < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    const std::string why = "could not be run: " + lastErrorText();
    closeFile(input);
    closeFile(out);
    closeFile(err);
    return failed(request, why);
  }
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t caller = ::getpid();
  // No handler of this process may run in the child before its program does.
  sigset_t all, callerMask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &callerMask);
  // The child shares this process's memory until its exec, as a spawn's does: a copy of a large
  // caller's pages would cost a fault on each page the caller then writes.
  const pid_t pid = ::vfork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the program, none that returns from this function.
    ::close(report[0]);
    // Nobody would wait for the program once its caller is gone (a host killed at its cancel's time-out,
    // an agent its front end gave up on): it goes with the caller.
    if (!request.outlivesCaller && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != caller)) ::_exit(127);
    auto place = [](int from, int to) {
      return from == to ? ::fcntl(from, F_SETFD, 0) : ::dup2(from, to);
    };
    if (place(input, 0) < 0 || place(out, 1) < 0 || (!request.errorsToOwnStderr && place(err, 2) < 0)) {
      const int why = errno;
      (void)!::write(report[1], &why, sizeof why);
      ::_exit(127);
    }
    // The program starts as from a shell: with no signal blocked, and with the signals this process
    // ignores for itself (a file past the size limit, a closed pipe) back at their default.
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action{};
      if (::sigaction(signal, nullptr, &action) != 0) continue;
      const bool reset = signal == SIGXFSZ || signal == SIGPIPE;
      if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && !reset)) continue;
      struct sigaction standard{};
      standard.sa_handler = SIG_DFL;
      ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(argv[0], argv.data());
    const int why = errno;
    (void)!::write(report[1], &why, sizeof why);
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  ::close(report[1]);
  closeFile(input);
  closeFile(out);
  closeFile(err);
  int rc = pid < 0 ? forkError : 0;
  if (pid > 0) {
    int why = 0;
    ssize_t n;
    while ((n = ::read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof why)) rc = why;
  }
  ::close(report[0]);
  if (rc != 0 && pid > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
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
