// The machine description's `memory` section, handed to the DIMM store of the platform layer
// (platform/memory/machine_memory.h). machines/default/README.md describes it:
//   <memory>
//     <socket index="0" processor="1" dimm="1" handle="0x1100" spdFile="spd/p1-d1.bin" temperature="01 90"/>
//     <socket processor="1" dimm="2" present="0" handle="0x1101"/>
//     <socket ... busy="5" failRead="0x1B4" failWrite="0xB5" stuck="0x1B6"/>
//   </memory>
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/machine_memory.h"
#include "platform/memory/physical_pages.h"
#include "vm/hardware/machine.h"

namespace vm {

std::shared_ptr<const platform::MachineMemory> loadMachineMemory(const MachineDescription& description);
// The modules of the description in `directory`; none when it cannot be read.
std::shared_ptr<const platform::MachineMemory> loadMachineMemory(const std::string& directory);
// Installs the modules of this process's machine description, once per process and only when none are
// installed yet (a machine without a description has none).
void installMachineMemory();

// The physical ranges the memory tests' simulated frames are laid over: the SMBIOS table's memory
// mapped ranges (type 20) in table order, from `testBase` on, each address once (a range gives only
// what the ranges before it do not cover).
std::vector<platform::PhysicalRange> describedTestRanges(const std::vector<std::uint8_t>& table,
                                                         std::uint64_t testBase);
// The memory section's `testBase` (decimal or 0x-hexadecimal); 0 when absent or when it does not read.
std::uint64_t describedTestBase(const xml::XmlElement& memory);
// The memory section's stuck bit (`<stuckBit offset="0x10008" bit="3" value="1" try="1"/>`), if any;
// one that does not read, and every one after the first, is noted in `errors` when given.
std::optional<platform::StuckBit> describedStuckBit(const xml::XmlElement& memory,
                                                    std::vector<std::string>* errors = nullptr);
// Installs the frame source of this process's machine (the memory section's `testBase`, default 0;
// the host's page map when SMBIOS is this host's) and, for a simulated one, the operating system's
// physical memory (what its type-20 ranges map), once per process.
void installPhysicalFrames();

}  // namespace vm
