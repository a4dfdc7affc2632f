// Test support for the process-record tests (included by *_test.cpp only): a private write directory
// shared by the test process and its children, a private program directory per test, and the checks
// that a test left no record object and no process behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "common/xml/xmldocument.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace ipctest {

namespace fs = std::filesystem;

inline fs::path uniqueTempDirectory(const std::string& stem) {
  static std::atomic<int> counter{0};
  fs::path dir = fs::temp_directory_path() /
                 (stem + "." + std::to_string(platform::currentProcessId()) + "." + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The write directory is read once per process, so every test of a process shares one; the children get
// the same one through the environment.
inline std::string testWriteDirectory() {
  static const std::string dir = [] {
    if (!platform::getEnvironmentVariable("OSTRELWRITEDIR")) {
      static const std::string made = uniqueTempDirectory("ipcwrite").string();
      platform::setEnvironmentVariable("OSTRELWRITEDIR", made);
      std::atexit([] {
        std::error_code ignored;
        fs::remove_all(made, ignored);
      });
    }
    // Prescribed waits (100 ms polls, the 300 s acknowledgment wait) shrink a hundredfold, in the
    // children for certain and here when nothing read the clock before.
    platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.01");
    return getWriteDirectory();
  }();
  // In one process running many tests, the directory read first may be one an earlier test made and has
  // removed since, and a test's guard may have put the variable back: the children must still get this
  // one, or they write beside the programs.
  platform::setEnvironmentVariable("OSTRELWRITEDIR", dir);
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    static const std::uint32_t maker = [] {
      std::atexit([] {
        std::error_code ignored;
        if (platform::currentProcessId() == maker) fs::remove_all(dir, ignored);
      });
      return platform::currentProcessId();
    }();
  }
  return dir;
}

// What a refusal says, a parsing error's file name beside its text (as the agent's reply prints it);
// "<no error>" when the action succeeds.
inline std::string refusalOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const xml::XmlParsingError& error) {
    return std::string(error.what()) + " in " + error.fileName;
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

template <typename Predicate>
bool waitFor(Predicate predicate, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

// Shared-memory objects whose names start with the given prefix.
inline std::vector<std::string> sharedMemoryObjects(const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
  }
  return found;
}

// A private program directory: records of its programs cannot meet those of another test.
class ProgramDirectory {
 public:
  ProgramDirectory() : dir_(uniqueTempDirectory("ipcprog")) { testWriteDirectory(); }
  ~ProgramDirectory() { fs::remove_all(dir_); }

  // The test child, hard-linked (or copied) here so its processes are this test's own.
  std::string childProgram(const std::string& name = "ipcchild") {
    fs::path target = dir_ / name;
    if (!fs::exists(target)) {
      fs::path source = fs::path(OSTREL_TEST_BIN_DIR) / "ipcchild";
      std::error_code error;
      fs::create_hard_link(source, target, error);
      if (error) fs::copy_file(source, target);
    }
    return platform::realPath(target.string());
  }
  // A file standing for a program, for records without a process.
  std::string plainProgram(const std::string& name = "prog") {
    fs::path target = dir_ / name;
    if (!fs::exists(target)) {
      std::FILE* f = std::fopen(target.c_str(), "w");
      if (f) std::fclose(f);
    }
    return platform::realPath(target.string());
  }
  const fs::path& path() const { return dir_; }
  // The start of every mapping name of this directory's programs.
  std::string mappingPrefix() const { return makeValidObjectName(platform::realPath(dir_.string())); }

  // Fails the test for every process or record object left behind, and removes them.
  void expectNothingLeft(const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
      bool gone = waitFor([&] {
        platform::reapChildren();
        return platform::listProcessesByPath(program).empty();
      }, 10);
      EXPECT_TRUE(gone) << "processes of " << program << " left";
      for (auto id : platform::listProcessesByPath(program)) platform::killProcess(id);
      waitFor([&] {
        platform::reapChildren();
        return platform::listProcessesByPath(program).empty();
      }, 10);
    }
    auto objects = sharedMemoryObjects(mappingPrefix());
    EXPECT_TRUE(objects.empty()) << "shared memory left: " << (objects.empty() ? "" : objects.front());
    for (const auto& name : objects) fs::remove(fs::path("/dev/shm") / name);
  }

 private:
  fs::path dir_;
};

}  // namespace ipctest
