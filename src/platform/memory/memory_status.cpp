#include "platform/memory/memory_status.h"

#include <sys/resource.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/memory/physical_pages.h"
#include "platform/windows/os_facts.h"

namespace platform {
namespace {

// The kilobyte figure of the line "<key>: <n> kB" of a proc file; false when there is none.
bool kilobytesOf(const std::string& path, const std::string& key, std::uint64_t& bytes, bool& readable) {
  std::ifstream file(path);
  readable = static_cast<bool>(file);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::uint64_t kilobytes = 0;
    if (!(fields >> kilobytes)) return false;
    bytes = kilobytes * 1024;
    return true;
  }
  return false;
}

std::mutex describedLock;
std::optional<std::uint64_t> described;

}  // namespace

void setDescribedPhysicalMemory(std::optional<std::uint64_t> bytes) {
  std::lock_guard<std::mutex> guard(describedLock);
  described = bytes;
}

bool memoryStatus(MemoryStatus& status) {
  const std::string proc = osRoots().proc;
  bool readable = false;
  kilobytesOf(proc + "/meminfo", "MemTotal", status.totalPhysical, readable);
  kilobytesOf(proc + "/meminfo", "MemAvailable", status.availablePhysical, readable);
  const bool meminfo = readable;
  std::optional<std::uint64_t> machine;
  {
    std::lock_guard<std::mutex> guard(describedLock);
    machine = described;
  }
  if (machine) {
    // The same processes run on the simulated system: what they take of this host they take of it.
    const std::uint64_t used =
        status.totalPhysical > status.availablePhysical ? status.totalPhysical - status.availablePhysical : 0;
    status.totalPhysical = *machine;
    status.availablePhysical = *machine > used ? *machine - used : 0;
  }
  status.totalVirtual = highestApplicationAddress() - lowestApplicationAddress() + 1;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < status.totalVirtual)
    status.totalVirtual = limit.rlim_cur;
  std::uint64_t used = 0;
  kilobytesOf(proc + "/self/status", "VmSize", used, readable);
  status.availableVirtual = used < status.totalVirtual ? status.totalVirtual - used : 0;
  return meminfo;
}

}  // namespace platform
