// Helpers shared by the test programs of every folder: a directory of the test's own, a guard that puts
// an environment variable back as it was, and whole-file reads and writes.
#pragma once

#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/env.h"

namespace testsupport {

// What runOnReadOnlyDirectory answers besides the check's own failure bits (0 to 63).
inline constexpr int noReadOnlyNamespace = 77;  // no mount namespace of its own for a child here
inline constexpr int stayedWritable = 78;       // the bind mount was writable
inline constexpr int checkDidNotEnd = 79;       // the child ended by a signal or unwound out of the check

// Runs the check in a child process in a mount namespace of its own, where the directory is a
// read-only bind mount (as a file system remounted read-only after an error), and answers the check's
// result, its failure bits; the namespace goes with the child.
inline int runOnReadOnlyDirectory(const std::string& directory, const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(noReadOnlyNamespace);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      ::_exit(noReadOnlyNamespace);
    if (::access(directory.c_str(), W_OK) == 0 || errno != EROFS) ::_exit(stayedWritable);
    // Unwound out of the check, the child would carry on with the caller's test and the rest of the
    // program, and its end would pass for the check's.
    int found = checkDidNotEnd;
    try {
      found = check();
    } catch (...) {
    }
    ::_exit(found);
  }
  if (child < 0) return checkDidNotEnd;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return checkDidNotEnd;
  return WEXITSTATUS(status);
}

// A new, empty directory under the system's temporary directory, its name starting with the prefix.
inline std::string makeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

// The temporary directories of this process that are still there, removed when the process ends: a
// death test's child runs its test's fixture and ends by exit(), which destroys no fixture. Only the
// process that made a directory removes it so, never a child forked with a copy of the list.
class LiveTempDirs {
 public:
  static LiveTempDirs& instance() {
    static LiveTempDirs live;
    return live;
  }
  void add(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    dirs_[path] = ::getpid();
  }
  void drop(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    dirs_.erase(path);
  }
  ~LiveTempDirs() {
    std::error_code ignored;
    for (const auto& [path, owner] : dirs_)
      if (owner == ::getpid()) std::filesystem::remove_all(path, ignored);
  }

 private:
  std::mutex lock_;
  std::map<std::string, pid_t> dirs_;
};

// A temporary directory that goes, with everything in it, when the object does (or, should the object
// never be destroyed, when the process that made it ends normally).
struct TempDir {
  explicit TempDir(const std::string& prefix = "ostreltest") : path(makeTempDir(prefix)) {
    LiveTempDirs::instance().add(path);
  }
  ~TempDir() {
    LiveTempDirs::instance().drop(path);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // A file directly in the directory.
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A temporary directory that OSTRELWRITEDIR names while it lives; the variable is put back afterwards,
// so a program's own write directory (ProcessWriteDir) stands again for the tests that follow.
struct TempWriteDir : TempDir {
  explicit TempWriteDir(const std::string& prefix = "ostrelwrite")
      : TempDir(prefix), previous(platform::getEnvironmentVariable("OSTRELWRITEDIR")) {
    platform::setEnvironmentVariable("OSTRELWRITEDIR", path);
  }
  ~TempWriteDir() {
    if (previous) platform::setEnvironmentVariable("OSTRELWRITEDIR", *previous);
    else platform::unsetEnvironmentVariable("OSTRELWRITEDIR");
  }
  std::optional<std::string> previous;
};

// Whether this process is a death test's re-run of the test program, which ends without destroying its
// objects. Told by its arguments: it may be asked before the test framework has read them.
inline bool inDeathTestChild() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0'))
    if (argument.rfind("--gtest_internal_run_death_test=", 0) == 0) return true;
  return false;
}

// A write directory for the whole test program, for code that reads OSTRELWRITEDIR once per process:
// the variable names it from the start, and it is removed when the program ends by the process that
// made it (not by a child that inherits the object). A death test's re-run, which could not remove
// one, keeps the directory the test gave it.
struct ProcessWriteDir {
  explicit ProcessWriteDir(const std::string& prefix) : owner(::getpid()) {
    const std::optional<std::string> given = platform::getEnvironmentVariable("OSTRELWRITEDIR");
    if (given && !given->empty() && inDeathTestChild()) {
      path = *given;
      owner = 0;
      return;
    }
    path = makeTempDir(prefix);
    platform::setEnvironmentVariable("OSTRELWRITEDIR", path);
  }
  ~ProcessWriteDir() {
    std::error_code ignored;
    if (::getpid() == owner) std::filesystem::remove_all(path, ignored);
  }
  ProcessWriteDir(const ProcessWriteDir&) = delete;
  ProcessWriteDir& operator=(const ProcessWriteDir&) = delete;
  std::string path;
  pid_t owner;
};

// Puts an environment variable back as it was when the guard was made (unset if it was unset).
class EnvVarGuard {
 public:
  explicit EnvVarGuard(std::string name)
      : name_(std::move(name)), saved_(platform::getEnvironmentVariable(name_)) {}
  ~EnvVarGuard() {
    if (saved_)
      platform::setEnvironmentVariable(name_, *saved_);
    else
      platform::unsetEnvironmentVariable(name_);
  }
  EnvVarGuard(const EnvVarGuard&) = delete;
  EnvVarGuard& operator=(const EnvVarGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The message of the std::runtime_error that the call throws; "no exception" when it throws none.
inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

// The names of a fixture directory's entries, sorted: the cases of a table kept as files.
inline std::vector<std::string> sortedFileNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The whole file, byte for byte; empty when it cannot be read.
inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's content with the text.
inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// What may stand where the programs read a file of their own kind: each is refused with its name and
// why, never read as a missing or empty file.
enum class Unreadable { fifo, directory, danglingLink };
struct UnreadableKind {
  Unreadable kind;
  const char* name;
  // Words of the refusal's why (platform::readRefusalText).
  const char* why;
};
inline constexpr UnreadableKind unreadableKinds[] = {{Unreadable::fifo, "a FIFO", "not a regular file"},
                                                      {Unreadable::directory, "a directory", "a directory"},
                                                      {Unreadable::danglingLink, "a link to nothing", ""}};
// Puts the kind at `file`, whose directory exists and which does not.
inline void plantUnreadable(Unreadable kind, const std::filesystem::path& file) {
  switch (kind) {
    case Unreadable::fifo:
      if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + file.string());
      break;
    case Unreadable::directory: std::filesystem::create_directory(file); break;
    case Unreadable::danglingLink: std::filesystem::create_symlink(file.parent_path() / "nothing-here", file); break;
  }
}

// Drops root's file-access overrides from this process (a forked child's), so that a file's mode binds
// it as it binds another user; false when the system refuses.
inline bool dropFileAccessOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace testsupport
