// Faults of the processes a test starts. Agents, job processes and hosts write their standard error to
// /dev/null, and nobody reads a child's exit status for a leak, so a sanitized child's report would be
// lost. Pointed at a directory, every sanitizer writes its reports there instead ("<directory>/report.
// <pid>"), and the test fails on any fault report it finds.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/env.h"
#include "testsupport.h"

namespace testsupport {

// The sanitizers' option variables: each keeps what this process was given, with log_path added.
inline std::map<std::string, std::string> childReportEnvironment(const std::string& directory) {
  std::map<std::string, std::string> environment;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string options = platform::getEnvironmentVariable(name).value_or("");
    if (!options.empty()) options += ":";
    options += "log_path=" + directory + "/report";
    environment[name] = options;
  }
  return environment;
}

// Every child this process starts from now on (they inherit the environment) reports there.
inline void exportChildReportEnvironment(const std::string& directory) {
  for (const auto& [name, value] : childReportEnvironment(directory)) platform::setEnvironmentVariable(name, value);
}

// The text of every fault report in the directory, each headed by its file name; empty when there is none.
inline std::string collectChildReports(const std::string& directory) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("report.", 0) != 0) continue;
    const std::string report = readTextFile(entry.path());
    // A fault report says ERROR (or UBSan's "runtime error"); what else lands here are notices, such as
    // the leak checker's "Unable to get registers from thread" for a thread that ended during its check.
    if (report.find("ERROR") == std::string::npos && report.find("runtime error") == std::string::npos) continue;
    text += "== " + name + "\n" + report + "\n";
  }
  return text;
}

}  // namespace testsupport
