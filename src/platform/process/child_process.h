// Child processes started "suspended", and the process queries that go with them.
//
// A suspended child is forked and waits on a start gate (a pipe) before it runs its program, so the
// parent can prepare what the child will read (its process record, keyed by the pid) first. Between the
// fork and the exec the child makes only async-signal-safe calls. Its standard input, output and error
// never reach the parent's pipes. Parents reap the children started here; a zombie counts as gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ChildProcessOptions {
  // The program to run (a path) and its arguments after argv[0] (argv[0] is the program path).
  std::string program;
  std::vector<std::string> arguments;
  // The child leads a process group of its own.
  bool newProcessGroup = false;
  // Standard output and error are appended to this file; empty, or a file that cannot be opened for
  // appending (a link there is never followed), means /dev/null. Input is /dev/null.
  std::string outputPath;
};

// Starts the child suspended and returns its pid, or 0 with the reason in `error`.
std::uint32_t spawnSuspended(const ChildProcessOptions& options, std::string& error);
// Opens the start gate of a child started suspended; false when there is no such gate.
bool resumeChildProcess(std::uint32_t pid);
// True while the process runs; false for 0, for a process we may not query, and for a zombie (a child
// of ours is reaped on the way).
bool processExists(std::uint32_t pid);
// Kills the process (SIGKILL); false when it cannot be signalled. A child of ours is reaped when it is
// gone already.
bool killProcess(std::uint32_t pid);
// Kills the process and, when it leads a process group of its own, every process of that group (the
// hosts that a job started); false when the process cannot be signalled.
bool killProcessTree(std::uint32_t pid);
// Reaps the children started here that have exited, without waiting.
void reapChildren();
// The executable behind a running process, empty when unknown.
std::string processExecutablePath(std::uint32_t pid);
// Whether the process runs the program (a path as processExecutablePath gives it): a process of another
// program that has taken over the id of one that is gone is not it.
bool processRunsProgram(std::uint32_t pid, const std::string& programPath);
// The running processes (zombies excepted) whose executable is the given program; the path is compared
// after both sides are made canonical. Ascending ids.
std::vector<std::uint32_t> listProcessesByPath(const std::string& programPath);

}  // namespace platform
