// The SMBIOS document (the WMI road: decode the table, write the text) against `dmidecode --from-dump`
// on the same bytes, in one run: the default machine's table (2.8) and generated tables of 2,000 and
// 20,000 structures (3.0, the default's structures over and over). dmidecode is timed as the process it
// is, less the cost of starting a trivial process; ours in this process, from the firmware's bytes to
// the text. Memory, per table byte: what the heap holds after the text is built and returned, in all
// and beyond the returned text itself (what the process keeps for later calls and the firmware's own
// copy of the table); and the time of a second call, which writes the text again from what was kept.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/fs.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/machine_hardware.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "smbiostable.h"
#include "vm/hardware/machinehardware.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default description's structures repeated up to `count` structures; `count` 0 is the default
// table as it is.
std::string description(std::size_t count) {
  const std::string text = readText(std::string(OSTREL_SOURCE_DIR) + "/machines/default/smbios.xml");
  return count == 0 ? text : smbiostable::repeatedDescription(text, count);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best of `runs` wall times of a program run to its end.
double processSeconds(const std::string& program, const std::vector<std::string>& arguments, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    platform::ChildProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t pid = platform::spawnSuspended(options, why);
    if (pid == 0 || !platform::resumeChildProcess(pid)) return -1;
    while (platform::processExists(pid)) std::this_thread::yield();
    best = std::min(best, seconds(start));
  }
  return best;
}

long long heapInUse() { return static_cast<long long>(mallinfo2().uordblks); }

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / ("ostrel-smbiosbench-" + std::to_string(::getpid()))).string();
  platform::makeDirectories(dir);
  std::ofstream(platform::joinPath(dir, "machine.xml")) << "<machine><smbios file=\"table.bin\"/></machine>";
  platform::setEnvironmentVariable("OSTRELMACHINE", dir);
  platform::setEnvironmentVariable("OSTRELWRITEDIR", dir);
  vm::installMachineHardware();
  const double trivial = processSeconds("/bin/true", {}, 20);
  std::printf("trivial process: %.2f ms\n", trivial * 1e3);
  for (std::size_t count : {std::size_t{0}, std::size_t{2000}, std::size_t{20000}}) {
    const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(description(count));
    const std::string dumpPath = platform::joinPath(dir, "table.bin");
    {
      std::ofstream out(dumpPath, std::ios::binary);
      out.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
    }
    const int runs = count >= 20000 ? 3 : 10;
    const double dmidecodeWall = processSeconds("/usr/sbin/dmidecode", {"--from-dump", dumpPath}, runs);
    const double dmidecode = dmidecodeWall - trivial;

    double ours = 1e9;
    double again = 1e9;
    long long held = 0;
    std::size_t textSize = 0;
    std::size_t textRoom = 0;
    for (int i = 0; i < runs; ++i) {
      vm::detail::resetSmbiosForTests();
      platform::setSmbiosFirmware(nullptr);
      const long long before = heapInUse();
      const auto start = std::chrono::steady_clock::now();
      platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir));
      const std::string text = GetSmbiosXmlText();
      ours = std::min(ours, seconds(start));
      held = heapInUse() - before;
      textSize = text.size();
      textRoom = text.capacity();
      const auto second = std::chrono::steady_clock::now();
      if (GetSmbiosXmlText() != text) std::printf("a second call wrote another text\n");
      again = std::min(again, seconds(second));
    }
    const double tableBytes = static_cast<double>(dump.size() - 0x20);
    std::printf("%5zu structures, %7zu table bytes: ours %.2f ms, dmidecode %.2f ms (%.2f ms beyond process start), "
                "ratio %.2f (%.2f to the whole process); text %zu bytes; heap held %.1f bytes per table byte, "
                "%.1f beyond the returned text; second call %.2f ms\n",
                count ? count : std::size_t{131}, dump.size() - 0x20, ours * 1e3, dmidecodeWall * 1e3, dmidecode * 1e3,
                ours / dmidecode, ours / dmidecodeWall, textSize, static_cast<double>(held) / tableBytes,
                static_cast<double>(held - static_cast<long long>(textRoom)) / tableBytes, again * 1e3);
  }
  vm::detail::resetSmbiosForTests();
  platform::setSmbiosFirmware(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
