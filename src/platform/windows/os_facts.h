// What the running operating system tells about itself, read-only: the kernel's names, the boot time,
// the processes, the loaded kernel modules, the distribution's release file and the services. The
// operating system under the simulated machine is this host's; the machine description may name other
// proc, etc and sys directories (fixture trees) to read instead. Nothing here throws, and every read is
// bounded: a missing or unreadable file gives an empty fact.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct OsRoots {
  std::string proc = "/proc";
  std::string etc = "/etc";
  std::string sys = "/sys";
};
void setOsRoots(const OsRoots& roots);
OsRoots osRoots();

struct KernelFacts {
  std::string type;     // sys/kernel/ostype ("Linux")
  std::string release;  // sys/kernel/osrelease
  std::string version;  // sys/kernel/version
  std::string hostName;
  std::string domainName;  // empty for the kernel's "(none)"
  std::string machine;     // sys/kernel/arch ("x86_64"); empty when the kernel does not say
};
KernelFacts kernelFacts();

// Seconds since 1970 at boot (proc/stat "btime"), or -1.
std::int64_t bootTime();

// etc/os-release as key and unquoted value.
std::map<std::string, std::string> osRelease();

// The canonical name that etc/hosts gives the host name (it or an alias on a line, without regard to
// case); empty when no line names it. No name service is asked.
std::string hostsCanonicalName(const std::string& hostName);

// The computer's names as the system asks for them: the NetBIOS name is the host name's first label in
// upper case, at most 15 characters; the fully qualified name is the etc/hosts canonical name, else the
// host name with the kernel's domain name. Empty when the kernel gives no host name.
std::string netBiosComputerName();
std::string dnsComputerName();

struct ProcessFact {
  int pid = 0;
  std::string comm;  // as the kernel keeps it (any bytes)
  std::string exe;   // the link's target, empty when it cannot be read
  std::uint64_t virtualSize = 0;
};
// At most this many processes are read; one that ends while it is read is left out.
inline constexpr std::size_t maxProcessFacts = 4096;
std::vector<ProcessFact> processes();

struct ModuleFact {
  std::string name;
  std::string state;    // "Live", "Loading", "Unloading"
  std::string version;  // sys/module/<name>/version, empty when the module has none
  std::string path;     // sys/module/<name>
};
std::vector<ModuleFact> kernelModules();

struct ServiceFact {
  std::string name;
  std::string description;
  std::string state;  // "Running", "Stopped" or "Unknown"
  std::string path;   // the init script, empty when not known
};
// systemd's units when systemctl answers within its bound (through the command runner), else the
// init scripts of etc/init.d, each "Unknown".
inline constexpr int serviceQuerySeconds = 5;
std::vector<ServiceFact> services();

// The version a file carries, "%u.%u.%u.%u": for a module's sys directory its version's leading numbers;
// empty for anything else (this platform's executables carry no version resource).
std::string fileVersionText(const std::string& path);

}  // namespace platform
