// The machine description's SMBIOS firmware, handed to the simulated firmware of the platform layer
// (platform/firmware/smbios_firmware.h). machines/default/README.md describes the section:
//   <smbios file="smbios.bin" entryPoint="0xF0400" tableAddress="0xF0450"/>   a table dump
//   <smbios source="host" sysfs="/sys"/>            this host's firmware/dmi/tables under sysfs
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/firmware/smbios_firmware.h"

namespace vm {

// The firmware of the description in `directory`; null (with the reason in the debug output and in
// `problem` when given) when it has no usable smbios section.
std::shared_ptr<const platform::SmbiosFirmware> loadSmbiosFirmware(const std::string& directory,
                                                                   std::string* problem = nullptr);

// The first damage of the table's structures, walked as the decoders walk them: a length below 4, a
// formatted area or string set that runs past the table's end (no double NUL), a string number of the
// system structure (type 1) beyond its strings. Empty for a sound table.
std::string smbiosTableDamage(const std::vector<std::uint8_t>& table);

}  // namespace vm
