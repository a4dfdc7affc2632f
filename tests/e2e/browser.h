// Headless Chromium as the e2e tests drive it: found on PATH, one run per page with a profile of its own.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_harness.h"

namespace browsertest {

namespace fs = agenttest::fs;

// Chromium on PATH, or empty.
inline std::string findChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path candidate = fs::path(dir) / name;
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return {};
}

// One headless browser run over a local page, with a profile of its own.
inline agenttest::RunResult runChromium(const std::string& chromium, const fs::path& scratch, const std::string& profile,
                                        std::vector<std::string> arguments) {
  std::vector<std::string> flags{"--headless",
                                 "--disable-gpu",
                                 "--disable-quic",
                                 "--no-first-run",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync",
                                 "--user-data-dir=" + (scratch / profile).string()};
  if (::geteuid() == 0) flags.push_back("--no-sandbox");
  flags.insert(flags.end(), arguments.begin(), arguments.end());
  return agenttest::runProgram(chromium, flags, "", {{"HOME", scratch.string()}}, scratch, std::chrono::seconds(120));
}

}  // namespace browsertest
