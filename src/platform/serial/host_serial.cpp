// This host's serial ports, read only from the serial driver's reports; no tty is opened.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/files/fs.h"
#include "platform/machine/sysfs_attribute.h"
#include "platform/serial/machine_serial.h"

namespace platform {
namespace {

// Takes the text only if the whole of it parses and fits 32 bits; otherwise value keeps what it
// had. An overflow in strtoull returns the largest 64-bit value, which the range check refuses as
// well.
bool number(const std::string& text, int base, std::uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// "ttyS<n>" with a decimal n, else -1.
int lineOf(const std::string& name) {
  // The length limit leaves one to four digits, so the result fits an int: "ttyS12" gives 12,
  // "ttyS" gives -1.
  if (name.size() < 5 || name.compare(0, 4, "ttyS") != 0 || name.size() > 8) return -1;
  std::uint32_t n = 0;
  return number(name.substr(4), 10, n) ? static_cast<int>(n) : -1;
}

// tty/driver/serial: "<n>: uart:<type> port:<hex> irq:<n> ..." after its header line.
std::map<int, HostSerialPort> fromDriverReport(const std::string& proc) {
  std::map<int, HostSerialPort> ports;
  std::string content;
  ReadLimits limits;
  limits.maxBytes = 1 << 20;
  if (!readFile(joinPath(proc, "tty/driver/serial"), content, limits)) return ports;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, word;
    words >> first;
    std::uint32_t n = 0;
    // The header line is dropped here, as its first word is not a number followed by a colon.
    if (first.size() < 2 || first.back() != ':' || !number(first.substr(0, first.size() - 1), 10, n) || n > 255)
      continue;
    HostSerialPort p;
    p.line = static_cast<int>(n);
    bool found = false, uartKnown = false, haveType = false;
    while (words >> word) {
      const std::size_t colon = word.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = word.substr(0, colon), value = word.substr(colon + 1);
      if (key == "uart") haveType = true, uartKnown = value != "unknown";
      else if (key == "port") found = number(value, 16, p.port);
      else if (key == "irq") number(value, 10, p.irq);
    }
    if (!found || !haveType) continue;
    // The report names the UART where sysfs gives a number, so 1 stands for any known type;
    // callers can rely only on zero or not zero.
    p.type = uartKnown ? 1 : 0;
    ports[p.line] = p;
  }
  return ports;
}

}  // namespace

std::vector<HostSerialPort> readHostSerial(const std::string& sysfs, const std::string& proc) {
  std::map<int, HostSerialPort> ports = fromDriverReport(proc);
  // Sysfs is read only when the report yields no port at all. Ports of unknown type still count
  // here, because they are filtered out at the end.
  if (ports.empty()) {
    const std::string classDir = joinPath(sysfs, "class/tty");
    for (const std::string& name : attributeDirectoryNames(classDir)) {
      const int line = lineOf(name);
      if (line < 0) continue;
      const std::string dir = joinPath(classDir, name);
      std::string port, irq, type;
      HostSerialPort p;
      p.line = line;
      // The driver writes the base as "0x%lX".
      if (!readAttributeLine(joinPath(dir, "port"), port) || port.compare(0, 2, "0x") != 0 ||
          !number(port.substr(2), 16, p.port))
        continue;
      // A port without a readable type is skipped, while a missing irq leaves 0 and keeps the
      // port.
      if (!readAttributeLine(joinPath(dir, "type"), type) || !number(type, 10, p.type)) continue;
      if (readAttributeLine(joinPath(dir, "irq"), irq)) number(irq, 10, p.irq);
      ports[line] = p;
    }
  }
  std::vector<HostSerialPort> found;
  // The map is keyed by line number, so the result runs in that order: ttyS2 comes before ttyS10
  // however the directory lists them.
  for (const auto& [line, p] : ports)
    if (p.type != 0 && p.port != 0) found.push_back(p);
  return found;
}

}  // namespace platform
