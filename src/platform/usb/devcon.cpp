// The device console tool "devcon.exe" as the command runner finds it: "enable" and "disable" with
// "@" instance-id patterns ("*" any run of characters, letters in either case) switch the simulated
// machine's USB devices on and off in its state. Nothing of a host's devices is ever switched.
#include <cctype>
#include <functional>

#include "platform/machine/sim_devices.h"
#include "platform/usb/machine_usb.h"

namespace platform::sim {
namespace {

// The tool's exit codes.
constexpr int devconSucceeded = 0;
constexpr int devconFailed = 2;
constexpr int devconUsage = 3;

bool matches(const char* pattern, const char* text) {
  for (; *pattern; ++pattern, ++text) {
    if (*pattern == '*') {
      for (const char* rest = text;; ++rest) {
        if (matches(pattern + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*text || std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*text)))
      return false;
  }
  return !*text;
}

void collect(const std::vector<UsbDevice>& devices, const std::vector<std::string>& patterns, int depth,
             std::vector<std::string>& found) {
  if (depth > 32) return;
  for (const UsbDevice& d : devices) {
    for (const std::string& p : patterns)
      if (!d.instanceId.empty() && matches(p.c_str(), d.instanceId.c_str())) {
        found.push_back(d.instanceId);
        break;
      }
    collect(d.devices, patterns, depth + 1, found);
  }
}

}  // namespace

bool isDevconCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string& program = argv[0];
  const std::size_t slash = program.find_last_of("/\\");
  std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "devcon.exe";
}

int runDevcon(const std::vector<std::string>& argv) {
  if (argv.size() < 3 || (argv[1] != "enable" && argv[1] != "disable")) return devconUsage;
  std::vector<std::string> patterns;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    if (argv[i].size() < 2 || argv[i][0] != '@') return devconUsage;
    patterns.push_back(argv[i].substr(1));
  }
  auto tree = machineUsb();
  if (!tree || tree->host) return devconFailed;
  std::vector<std::string> found;
  for (const UsbController& c : tree->controllers) collect(c.devices, patterns, 0, found);
  return setUsbDevicesEnabled(found, argv[1] == "enable") ? devconSucceeded : devconFailed;
}

}  // namespace platform::sim
