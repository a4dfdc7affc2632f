// The running operating system as the simulated platform serves it: the description's proc, etc and
// sys directories (this host's by default), its version record (`operatingSystem`), and the WMI classes
// Win32_OperatingSystem, Win32_Process, Win32_Service and Win32_SystemDriver of root\cimv2 made from
// what that system tells (platform/windows/os_facts.h). What only Windows keeps (service pack, Windows
// directory, registered user, suite) comes from the description's own Win32_OperatingSystem object,
// merged into the one the host's facts make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/sound_card.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/windows/os_version.h"
#include "platform/windows/wmi.h"

namespace vm {

class MachineDescription;

// Installs the roots, the version record, the mixer devices, the described WMI objects and the classes
// above.
void installOperatingSystem(const MachineDescription& description);

// The version record the description gives: `<operatingSystem version="5.2.3790" servicePack=""
// servicePackMajor="0" servicePackMinor="0" suite="0" productType="3" versionQuery="basic"/>`, each
// attribute optional (NT 5.2, build 3790, a server, by default); `versionQuery` "basic" gives only the
// basic record, "fail" none.
platform::OsVersionInfo describedOsVersion(const MachineDescription& description, platform::OsVersionQuery& query);

// The mixer devices the description's `sound` section gives, in order: `<sound><mixer destinations="2"/>
// </sound>` (destinations 1 when not given; one that does not read gives none); no devices without the
// section.
std::vector<platform::MixerDevice> describedMixers(const MachineDescription& description);
// The rest of the `sound` section: its `waveOut` devices, the `microphone`, the `recorder` and the
// `speaker` (machines/default/README.md); a value that does not read is left out with a debug line.
platform::SoundCardDescription describedSoundCards(const MachineDescription& description);

// The registry as the installed description has it (its `registry` section): keys, and values of
// keys. False before any installation.
bool osRegistryKeyExists(const std::string& fullPath);
bool osRegistryValue(const std::string& fullPath, const std::string& name, std::string& data);
// A key's direct subkey names and its values; false when the key does not open.
bool osRegistrySubkeys(const std::string& fullPath, std::vector<std::string>& names);
bool osRegistryValues(const std::string& fullPath, std::vector<std::pair<std::string, std::string>>& values);
// The same values with their registry types (REG_SZ for the described ones), data as the bytes stored.
struct RegistryValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};
bool osRegistryTypedValues(const std::string& fullPath, std::vector<RegistryValue>& values);

// The directory that stands for the system drive "C:\" (`<operatingSystem systemDrive="name"/>`, a
// directory of the description); empty when the machine describes none.
std::string systemDriveDirectory();

// A time in seconds since 1970 as a WMI datetime, "yyyymmddHHMMSS.000000+UUU": local time and its
// offset from UTC in minutes.
std::string wmiDateTime(long long seconds);

// The classes' objects from the facts as they are now.
platform::WmiObject operatingSystemObject(const std::vector<std::pair<std::string, platform::WmiValue>>& described);
std::vector<platform::WmiObject> processObjects();
std::vector<platform::WmiObject> serviceObjects();
std::vector<platform::WmiObject> systemDriverObjects();

}  // namespace vm
