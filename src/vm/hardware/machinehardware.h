// The machine description's ports, physical memory and PCI functions, handed to the simulated buses of
// the platform layer (platform/machine/machine_hardware.h). machines/default/README.md describes the sections:
//   <pci><function bus="0" device="31" function="0" config="86 80 ..."/></pci>   (or configFile="blob")
//   <ioPorts><port address="0x80" value="0x00"/></ioPorts>
//   <physicalMemory><region address="0xF0000" file="bios.bin"/></physicalMemory>  (or bytes="hex ...")
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine_hardware.h"
#include "platform/sysman/machine_health.h"

namespace vm {

// Reads the sections of the description in `directory` (a missing or unreadable description describes
// nothing, so every read gets the neutral answer).
std::shared_ptr<const platform::MachineHardware> loadMachineHardware(const std::string& directory);
// The health driver's answers (the `healthDriver` section, the `bmc` section's variables and the
// `memory` section's SPD images; machines/default/README.md describes them).
std::shared_ptr<const platform::HealthDriverDescription> loadHealthDriverDescription(const std::string& directory);
// A number of the description, decimal or 0x-hexadecimal; false for anything else.
bool parseNumber(const std::string& text, std::uint64_t& value);
// Blank-separated hexadecimal bytes ("86 80 20 20" or "86802020"), appended; false for anything else.
bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes);
// "its a, b and c do not read" ("its a does not read" for one): the values of a described entry that do
// not read, as its error names them.
std::string unreadValuesText(const std::vector<std::string>& names);
// Keeps the text naming what the description got wrong, for the identification that shows the device
// ("Damaged machine description"), and writes it to the debug output.
void noteDescriptionError(std::vector<std::string>& errors, std::string text);
// A blob of the description in `dir`; names that would leave the directory give an empty path.
std::string blobPath(const std::string& dir, const std::string& name);
// The largest blob of a kind the description says nothing more about.
inline constexpr std::size_t maxBlobBytes = 16u << 20;
// A whole blob of the description in `dir`, refused before it is read when it is larger than `maxBytes`
// (what the blob's kind can be); false with `error` naming the file and why.
bool readBlob(const std::string& dir, const std::string& name, std::size_t maxBytes, std::string& content,
              std::string& error);
// Makes the kernel driver's service part of a never-changed machine when the description's
// `kernelDriver` section says it is installed (service "running", the default, or "stopped"); once per
// process, silently.
void installPreinstalledServices();
// Installs the hardware of this process's machine description (and its services), once per process.
void installMachineHardware();

}  // namespace vm
