// A child of the test that runs another program: it stands for a process that has taken over the id of
// one that is gone.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace testsupport {

class OtherProgramChild {
 public:
  OtherProgramChild() {
    platform::ChildProcessOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"600"};
    pid_ = platform::spawnSuspended(options, error_);
    if (pid_ == 0 || !platform::resumeChildProcess(pid_)) return;
    // Forked and not yet running its program, the child is still this program.
    while (platform::processExists(pid_) && platform::processExecutablePath(pid_) == platform::currentExecutablePath())
      std::this_thread::yield();
    program_ = platform::processExecutablePath(pid_);
  }
  ~OtherProgramChild() {
    if (pid_ == 0) return;
    platform::killProcess(pid_);
    while (platform::processExists(pid_)) std::this_thread::yield();
  }
  OtherProgramChild(const OtherProgramChild&) = delete;
  OtherProgramChild& operator=(const OtherProgramChild&) = delete;

  // 0 when it could not be started (the reason in error()), or when it ended before running its program.
  std::uint32_t pid() const { return program_.empty() ? 0 : pid_; }
  const std::string& program() const { return program_; }
  const std::string& error() const { return error_; }

 private:
  std::uint32_t pid_ = 0;
  std::string program_, error_;
};

}  // namespace testsupport
