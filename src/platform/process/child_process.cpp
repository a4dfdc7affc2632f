#include "platform/process/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/process/process.h"

namespace platform {
namespace {

struct Children {
  std::mutex mutex;
  std::map<pid_t, int> gates;  // pid -> our end of its start gate
  std::set<pid_t> started;     // children not yet reaped
};

Children& children() {
  static Children* instance = new Children;  // never destroyed: children may be reaped during exit
  return *instance;
}

bool validPid(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

// The state letter of /proc/<pid>/stat, or 0 when the process is unknown.
// Read with plain calls into the stack: every status query asks this, and a file stream would set up the
// C++ locale and a buffer of its own first.
char processState(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The line is far shorter: a name of at most 16 bytes and some fifty numbers.
  char line[4096];
  std::size_t length = 0;
  while (length < sizeof line) {
    const ssize_t got = ::read(fd, line + length, sizeof line - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // The name is in parentheses and may itself hold ")": the state follows the last one.
  const std::string_view text(line, length);
  const auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// Reaps a child of ours without waiting; true when it is gone (reaped now or earlier by someone else).
bool reapIfGone(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  return rc == pid || (rc < 0 && errno == ECHILD);
}

// Moves a descriptor above the standard ones, close-on-exec, so the child's dup2 calls cannot clobber it.
int highDescriptor(int fd) {
  if (fd < 0) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::uint32_t spawnSuspended(const ChildProcessOptions& options, std::string& error) {
  error.clear();
  struct stat st{};
  if (options.program.empty() || ::stat(options.program.c_str(), &st) != 0) {
    error = errorText(options.program.empty() ? ENOENT : errno);
    return 0;
  }
  if (!S_ISREG(st.st_mode) || ::access(options.program.c_str(), X_OK) != 0) {
    error = errorText(S_ISREG(st.st_mode) ? errno : EACCES);
    return 0;
  }

  // Everything the child touches is prepared here: after the fork it only makes async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int input = highDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int output = options.outputPath.empty() ? -1 : openForWriting(options.outputPath, WriteOpen::append);
  // The output file is only a log: one that cannot be opened (a link, a directory, no room) loses the
  // output, it never keeps the child from starting.
  if (output < 0) output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  output = highDescriptor(output);
  int gate[2] = {-1, -1};
  // A socket pair rather than a pipe: sending to a child that died never raises SIGPIPE in the parent.
  if (input < 0 || output < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) {
    error = lastErrorText();
    closeQuietly(input);
    closeQuietly(output);
    return 0;
  }
  gate[0] = highDescriptor(gate[0]);
  if (gate[0] < 0) {
    error = lastErrorText();
    closeQuietly(input);
    closeQuietly(output);
    closeQuietly(gate[1]);
    return 0;
  }
  sigset_t noSignals;
  sigemptyset(&noSignals);
  const bool newGroup = options.newProcessGroup;
  const char* program = options.program.c_str();
  const int gateRead = gate[0];
  const int gateWrite = gate[1];

  pid_t pid = ::fork();
  if (pid == 0) {
    if (newGroup) ::setpgid(0, 0);
    ::close(gateWrite);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::dup2(gateRead, 3);
    // Nothing of the parent's survives but the three standard descriptors and the gate.
    if (::close_range(4, ~0U, 0) != 0) {
      for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    }
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    char go = 0;
    ssize_t n;
    do {
      n = ::read(3, &go, 1);
    } while (n < 0 && errno == EINTR);
    // The parent left without opening the gate: the child has no record to run on.
    if (n != 1) ::_exit(127);
    ::close(3);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(gateRead);
  ::close(input);
  ::close(output);
  if (pid < 0) {
    ::close(gateWrite);
    error = errorText(forkError);
    return 0;
  }
  std::lock_guard<std::mutex> guard(children().mutex);
  children().gates[pid] = gateWrite;
  children().started.insert(pid);
  return static_cast<std::uint32_t>(pid);
}

bool resumeChildProcess(std::uint32_t pid) {
  int gate = -1;
  {
    std::lock_guard<std::mutex> guard(children().mutex);
    auto it = children().gates.find(static_cast<pid_t>(pid));
    if (it == children().gates.end()) return false;
    gate = it->second;
    children().gates.erase(it);
  }
  const char go = 1;
  ssize_t n;
  do {
    n = ::send(gate, &go, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  ::close(gate);
  return n == 1;
}

bool processExists(std::uint32_t pid) {
  if (!validPid(pid)) return false;
  const pid_t p = static_cast<pid_t>(pid);
  {
    std::lock_guard<std::mutex> guard(children().mutex);
    if (children().started.count(p)) {
      if (reapIfGone(p)) {
        children().started.erase(p);
        auto it = children().gates.find(p);
        if (it != children().gates.end()) {
          ::close(it->second);
          children().gates.erase(it);
        }
        return false;
      }
      return true;
    }
  }
  if (::kill(p, 0) != 0) return false;
  char state = processState(p);
  return state != 0 && state != 'Z' && state != 'X';
}

bool killProcess(std::uint32_t pid) {
  if (!validPid(pid)) return false;
  const pid_t p = static_cast<pid_t>(pid);
  bool sent = ::kill(p, SIGKILL) == 0;
  std::lock_guard<std::mutex> guard(children().mutex);
  auto it = children().gates.find(p);
  if (it != children().gates.end()) {
    ::close(it->second);
    children().gates.erase(it);
  }
  if (children().started.count(p) && reapIfGone(p)) children().started.erase(p);
  return sent;
}

bool killProcessTree(std::uint32_t pid) {
  if (!validPid(pid)) return false;
  const pid_t p = static_cast<pid_t>(pid);
  if (::getpgid(p) == p) ::kill(-p, SIGKILL);
  return killProcess(pid);
}

void reapChildren() {
  std::lock_guard<std::mutex> guard(children().mutex);
  auto& started = children().started;
  for (auto it = started.begin(); it != started.end();) {
    if (reapIfGone(*it))
      it = started.erase(it);
    else
      ++it;
  }
}

namespace {

// The program behind an executable link's text: a file replaced since it started is marked deleted, and
// the twin is the program.
std::string programOfImage(std::string path) {
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return withoutTwinSuffix(std::move(path));
}

}  // namespace

std::string processExecutablePath(std::uint32_t pid) {
  if (!validPid(pid)) return {};
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return programOfImage(std::string(buffer, static_cast<std::size_t>(n)));
}

bool processRunsProgram(std::uint32_t pid, const std::string& programPath) {
  // The path may be a process's own, as the kernel gave it to that process (its file replaced since).
  return !programPath.empty() && processExists(pid) && processExecutablePath(pid) == programOfImage(programPath);
}

std::vector<std::uint32_t> listProcessesByPath(const std::string& programPath) {
  std::vector<std::uint32_t> ids;
  if (programPath.empty()) return ids;
  std::string wanted = realPath(programPath);
  if (wanted.empty()) wanted = absolutePath(programPath);
  DIR* proc = ::opendir("/proc");
  if (!proc) return ids;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    unsigned long value = std::strtoul(name, &end, 10);
    if (*end != '\0' || value > static_cast<unsigned long>(INT_MAX)) continue;
    const auto pid = static_cast<std::uint32_t>(value);
    if (processExecutablePath(pid) != wanted) continue;
    char state = processState(static_cast<pid_t>(pid));
    if (state == 0 || state == 'Z' || state == 'X') continue;
    ids.push_back(pid);
  }
  ::closedir(proc);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace platform
