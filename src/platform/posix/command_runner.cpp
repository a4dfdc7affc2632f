#include "platform/command_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace platform {
namespace {

int spawnAndWait(const CommandRequest& request) {
  if (request.argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = request.stdoutPath.empty() ? "/dev/null" : request.stdoutPath;
  const std::string err = request.stderrPath.empty() ? "/dev/null" : request.stderrPath;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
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
  return runner ? runner(request) : spawnAndWait(request);
}

CommandRunner setCommandRunner(CommandRunner runner) {
  std::lock_guard<std::mutex> guard(runnerMutex());
  CommandRunner previous = std::move(currentRunner());
  currentRunner() = std::move(runner);
  return previous;
}

}  // namespace platform
