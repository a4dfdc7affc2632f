/*
 * Turns the exampleDisks section of the machine description into disk entries and opens the
 * simulated controller over them. The first open in a process reads and installs the disks under a
 * once flag; later opens go straight to the device. A failure while reading is traced and not
 * thrown, so a caller sees it only through the result of the open.
 */
#include "vm/hardware/exampledisks.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "platform/storage/exampledisk_layout.h"
#include "vm/hardware/machine.h"

namespace vm {

std::vector<platform::ExampleDiskEntry> readExampleDisks(const xml::XmlElement& machine, bool& found) {
  std::vector<platform::ExampleDiskEntry> disks;
  const std::vector<const xml::XmlElement*> sections = childElementsNamed(machine, "exampleDisks");
  // A section without disks still counts as found and installs an empty list. Only the first
  // section is read.
  found = !sections.empty();
  if (!found) return disks;
  for (const xml::XmlElement* disk : childElementsNamed(*sections.front(), "disk")) {
    platform::ExampleDiskEntry entry;
    entry.model = disk->getAttribute("model").substr(0, exampledisk::modelSize);
    const std::string blocks = disk->getAttribute("blocks");
    char* end = nullptr;
    errno = 0;
    const unsigned long long count = std::strtoull(blocks.c_str(), &end, 10);
    // strtoull alone would turn "-1" into 18446744073709551615 and clamp a number too large,
    // reporting that only through errno, which is why errno is cleared first.
    if (blocks.empty() || blocks[0] == '-' || *end != '\0' || errno == ERANGE)
      throw std::runtime_error("exampleDisks: blocks=\"" + blocks + "\" is not a number of blocks");
    entry.blocks = count;
    entry.failing = disk->getAttribute("health") == "failing";
    disks.push_back(entry);
  }
  return disks;
}

std::unique_ptr<platform::Device> openExampleDiskController(int* error) {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      bool found = false;
      std::vector<platform::ExampleDiskEntry> disks = readExampleDisks(MachineDescription::current().root(), found);
      if (found) platform::setExampleDisks(disks);
    } catch (const std::exception& failure) {
      // The controller stays absent: opening it fails, as with a machine that has none.
      debugPrint("machine: %s; no example disk controller\n", failure.what());
    }
  });
  return platform::openDevice(exampledisk::deviceName, error);
}

}  // namespace vm
