// The CPU that one imlGetLog of a 10,000-entry maintenance log costs the agent, per entry: the default
// machine with that many entries in its health driver's log, read through the management processor's
// event-log script, sorted and written as the reply.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../../../tests/e2e/agent_harness.h"

namespace {

constexpr int entryCount = 10000;

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  agenttest::AgentSandbox sandbox("imlbench");
  // The management processor's channel and its driver library.
  for (const char* library : {"dranex_dl.dll", "kvnci.dll"}) sandbox.linkFromBin(library);
  // The default machine, its health driver's log replaced by the long one.
  const agenttest::fs::path source = agenttest::fs::path(OSTREL_BIN_DIR) / "machine";
  agenttest::fs::copy(source, sandbox.machineDir(),
                      agenttest::fs::copy_options::recursive | agenttest::fs::copy_options::overwrite_existing);
  std::string machine = agenttest::readWholeFile(source / "machine.xml");
  std::string entries;
  const char* severities[] = {"2", "3", "4", "6"};
  for (int i = 0; i < entryCount; ++i)
    entries += "    <iml class=\"" + std::to_string(2 + i % 30) + "\" code=\"" + std::to_string(i % 9) +
               "\" severity=\"" + severities[i % 4] + "\" time=\"2026-11-" + std::to_string(10 + i % 18) +
               " 0" + std::to_string(i % 10) + ":15\" text=\"Diagnostic entry " + std::to_string(i) +
               " with a text of some length\"/>\n";
  const std::size_t first = machine.find("<iml ");
  const std::size_t last = machine.rfind("<iml ");
  if (first == std::string::npos) {
    std::fprintf(stderr, "the default machine has no maintenance log\n");
    return 1;
  }
  machine.replace(first, machine.find('\n', last) + 1 - first, entries);
  sandbox.setMachine(machine);

  constexpr int runs = 5;
  double best = 1e9;
  std::size_t replyBytes = 0;
  std::size_t shown = 0;
  for (int i = 0; i < runs; ++i) {
    const double before = childCpuSeconds();
    auto result = sandbox.run("<imlGetLog/>");
    const double used = childCpuSeconds() - before;
    if (result.exitCode != 0) {
      std::fprintf(stderr, "imlGetLog failed: %s\n", result.out.substr(0, 400).c_str());
      return 1;
    }
    replyBytes = result.out.size();
    shown = 0;
    for (std::size_t at = 0; (at = result.out.find("<structure", at)) != std::string::npos; ++at) ++shown;
    best = std::min(best, used);
  }
  std::printf("imlGetLog of %d entries (%zu in the reply): %.1f ms of CPU, %.1f us per entry; reply %zu bytes\n",
              entryCount, shown, best * 1e3, best * 1e6 / entryCount, replyBytes);
  return 0;
}
