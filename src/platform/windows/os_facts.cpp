/*
 * Gathers facts about a Linux system by parsing small text files below the proc, sys and etc
 * roots, and by asking systemctl for the services. The roots are shared state behind a mutex;
 * readers work from a copy, so setOsRoots() can point the file-based facts at another tree. A file
 * that cannot be read counts as empty text and ends up as an empty string, a shorter list or -1,
 * not as an error. The computer names are built from kernelFacts() and the hosts file.
 */
#include "platform/windows/os_facts.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/process/command_runner.h"

namespace platform {
namespace {

std::mutex rootsMutex;
OsRoots currentRoots;

// Small files of proc, sys and etc; longer ones are not facts this layer reads.
constexpr std::size_t maxFactBytes = 1024 * 1024;

// An unreadable file and an empty one look the same to the caller.
std::string readSmall(const std::string& path) {
  std::string text;
  ReadLimits limits;
  limits.maxBytes = maxFactBytes;
  if (!readFile(path, text, limits)) return "";
  return text;
}

std::string firstLine(const std::string& path) {
  std::string text = readSmall(path);
  // The files of proc end in a newline, which must not become part of the value; text without one
  // is kept whole.
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isNumber(const std::string& text) {
  // At most nine digits, so 999999999 is the largest value and std::stoi cannot overflow on it.
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name that stays one step below its directory.
bool isPlainName(const std::string& name) {
  // Accepted names are joined into paths, where ".." or a slash would lead out of the directory.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string readLinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink adds no terminating zero, so the length has to come from n. A failure, such as a
  // kernel thread's exe link or one the user may not read, gives an empty string.
  if (n <= 0) return "";
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::string unquote(std::string value) {
  // Quotes go only as a matching pair, and the size check keeps a lone quote from matching itself.
  // Backslashes are resolved only inside quotes: "a \"b\"" becomes a "b".
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      plain += value[i];
    }
    return plain;
  }
  return value;
}

// An empty result stands for no services and for a failed query alike; services() takes it as the
// sign to fall back on init.d.
std::vector<ServiceFact> systemdServices() {
  // The answer is captured in the write directory, where everything the programs write goes, in an
  // owner-only folder of its own that nobody else can plant a name in.
  const std::string folder = makePrivateDirectory(currentWriteDirectory(), "services.");
  if (folder.empty()) return {};
  const std::string path = joinPath(folder, "list-units");
  CommandRequest request;
  // A service manager that does not answer is given up after the bound.
  request.argv = {"timeout", "-k", "1", std::to_string(serviceQuerySeconds), "systemctl", "list-units",
                  "--type=service", "--all", "--no-legend", "--no-pager", "--plain"};
  request.stdoutPath = path;
  int code = runCommand(request);
  std::string output;
  ReadLimits limits;
  limits.maxBytes = maxFactBytes;
  // A link found in place of the output file is not followed.
  limits.followLinks = false;
  if (!readFile(path, output, limits)) output.clear();
  // The file goes before its folder, which can only be removed empty. Both go before the exit code
  // is looked at, so a failed query leaves nothing behind either.
  removeFile(path);
  removeEmptyDirectory(folder);
  std::vector<ServiceFact> result;
  // timeout ends with a non-zero code when the bound is reached, so a partly written list is not
  // used.
  if (code != 0) return result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // unit load active sub description...
    std::vector<std::string> w = words(line);
    // The description may be missing, but the first four columns must be there. "cron.service
    // loaded active running Regular jobs" gives the name cron, the state Running and the
    // description "Regular jobs".
    if (w.size() < 4) continue;
    std::string unit = w[0];
    std::size_t dot = unit.rfind(".service");
    // A dot at 0 would leave an empty name.
    if (dot == std::string::npos || dot == 0) continue;
    ServiceFact fact;
    fact.name = unit.substr(0, dot);
    // Only the active column counts: a unit that is active but exited is still Running, while one
    // that is activating is Unknown.
    fact.state = w[2] == "active" ? "Running" : w[2] == "inactive" || w[2] == "failed" ? "Stopped" : "Unknown";
    for (std::size_t i = 4; i < w.size(); ++i) fact.description += (i > 4 ? " " : "") + w[i];
    result.push_back(std::move(fact));
  }
  return result;
}

}  // namespace

void setOsRoots(const OsRoots& roots) {
  std::lock_guard<std::mutex> lock(rootsMutex);
  currentRoots = roots;
}

// Returns a copy taken under the lock, so a caller's paths all belong to one set of roots even if
// they are replaced meanwhile.
OsRoots osRoots() {
  std::lock_guard<std::mutex> lock(rootsMutex);
  return currentRoots;
}

KernelFacts kernelFacts() {
  OsRoots roots = osRoots();
  std::string kernel = joinPath(roots.proc, "sys/kernel");
  KernelFacts facts;
  facts.type = firstLine(joinPath(kernel, "ostype"));
  facts.release = firstLine(joinPath(kernel, "osrelease"));
  facts.version = firstLine(joinPath(kernel, "version"));
  facts.hostName = firstLine(joinPath(kernel, "hostname"));
  facts.domainName = firstLine(joinPath(kernel, "domainname"));
  // The kernel writes "(none)" when no domain is set; left in, dnsComputerName() would append it
  // to the host name.
  if (facts.domainName == "(none)") facts.domainName.clear();
  facts.machine = firstLine(joinPath(kernel, "arch"));
  return facts;
}

// Reads the "btime" line of proc's stat, which is in seconds since 1970; -1 when there is none.
std::int64_t bootTime() {
  std::istringstream lines(readSmall(joinPath(osRoots().proc, "stat")));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> w = words(line);
    // Up to 18 digits always fit in 64 bits, so std::stoll cannot throw.
    if (w.size() == 2 && w[0] == "btime" && w[1].size() < 19 &&
        std::all_of(w[1].begin(), w[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::stoll(w[1]);
  }
  return -1;
}

std::map<std::string, std::string> osRelease() {
  std::map<std::string, std::string> result;
  std::istringstream lines(readSmall(joinPath(osRoots().etc, "os-release")));
  for (std::string line; std::getline(lines, line);) {
    std::size_t equals = line.find('=');
    // Only the first '=' separates, so a value may hold more of them. A key that occurs twice
    // keeps its later value.
    if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0) continue;
    result[line.substr(0, equals)] = unquote(line.substr(equals + 1));
  }
  return result;
}

// Looks for the name without regard to case and returns the first name of the matching line as
// written there: where a line names box.lan and then box, asking for BOX gives box.lan.
std::string hostsCanonicalName(const std::string& hostName) {
  if (hostName.empty()) return "";
  std::string wanted = lower(hostName);
  std::istringstream lines(readSmall(joinPath(osRoots().etc, "hosts")));
  for (std::string line; std::getline(lines, line);) {
    // Without a '#' the find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string> w = words(line);
    if (w.size() < 2) continue;
    // Word 0 is the address, so the names start at 1.
    for (std::size_t i = 1; i < w.size(); ++i)
      if (lower(w[i]) == wanted) return w[1];
  }
  return "";
}

std::string netBiosComputerName() {
  std::string name = kernelFacts().hostName;
  // NetBIOS names have no domain part and at most 15 characters: web-frontend-server-01.lan
  // becomes WEB-FRONTEND-SE.
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string dnsComputerName() {
  KernelFacts facts = kernelFacts();
  if (facts.hostName.empty()) return "";
  // The hosts file has the first say. After it a host name that already has a dot is used as it
  // is, and only a bare one gets the kernel's domain name appended.
  std::string canonical = hostsCanonicalName(facts.hostName);
  if (!canonical.empty()) return canonical;
  if (facts.domainName.empty() || facts.hostName.find('.') != std::string::npos) return facts.hostName;
  return facts.hostName + "." + facts.domainName;
}

std::vector<ProcessFact> processes() {
  std::string proc = osRoots().proc;
  std::vector<int> pids;
  for (const DirectoryEntry& entry : listDirectory(proc))
    if (entry.isDirectory && isNumber(entry.name)) pids.push_back(std::stoi(entry.name));
  // Sorting comes before the cut, so the lowest process ids are the ones kept, whatever order the
  // directory was listed in.
  std::sort(pids.begin(), pids.end());
  if (pids.size() > maxProcessFacts) pids.resize(maxProcessFacts);
  std::vector<ProcessFact> result;
  for (int pid : pids) {
    std::string dir = joinPath(proc, std::to_string(pid));
    std::string stat = readSmall(joinPath(dir, "stat"));
    // "pid (comm) state ..." where comm may hold blanks and parentheses: the fields follow the last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;  // gone while it was read
    std::vector<std::string> fields = words(stat.substr(close + 1));
    ProcessFact fact;
    fact.pid = pid;
    // The name between the parentheses is the kernel's own name of the process, as its "comm" file
    // gives it: read here from the line already read.
    std::size_t open = stat.find('(');
    // From the first '(' to the last ')', so a parenthesis in the name survives: "12 (a) b) S"
    // gives "a) b".
    if (open != std::string::npos && open < close) fact.comm = stat.substr(open + 1, close - open - 1);
    // vsize is field 23 of the line, the 21st after the command.
    if (fields.size() > 20) {
      // Word 0 here is field 3, the state, so field 23 is at index 20.
      const std::string& size = fields[20];
      // Nineteen digits are below 2 to the power 64, so std::stoull cannot overflow.
      if (!size.empty() && size.size() < 20 &&
          std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fact.virtualSize = std::stoull(size);
    }
    // Only the link is read: its target is never opened, so a dead mount cannot stall the walk.
    fact.exe = readLinkTarget(joinPath(dir, "exe"));
    result.push_back(std::move(fact));
  }
  return result;
}

std::vector<ModuleFact> kernelModules() {
  OsRoots roots = osRoots();
  std::vector<ModuleFact> result;
  std::istringstream lines(readSmall(joinPath(roots.proc, "modules")));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> w = words(line);
    // The name becomes part of a path under sys, so one that is not plain is skipped with its
    // line.
    if (w.size() < 3 || !isPlainName(w[0])) continue;
    ModuleFact fact;
    fact.name = w[0];
    // The columns are name, size, use count, users and state, which puts a state such as "Live" at
    // index 4.
    fact.state = w.size() > 4 ? w[4] : "";
    fact.path = joinPath(joinPath(roots.sys, "module"), fact.name);
    // A module without a version file gets an empty version.
    fact.version = firstLine(joinPath(fact.path, "version"));
    result.push_back(std::move(fact));
  }
  return result;
}

// The init.d scripts are listed only when systemd gave nothing. They are not run, so their state
// stays Unknown.
std::vector<ServiceFact> services() {
  std::vector<ServiceFact> result = systemdServices();
  if (!result.empty()) return result;
  std::string initd = joinPath(osRoots().etc, "init.d");
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : listDirectory(initd))
    if (!entry.isDirectory && isPlainName(entry.name) && entry.name[0] != '.' && entry.name != "README")
      names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    ServiceFact fact;
    fact.name = name;
    fact.state = "Unknown";
    fact.path = joinPath(initd, name);
    result.push_back(std::move(fact));
  }
  return result;
}

std::string fileVersionText(const std::string& path) {
  // The closing slash makes the prefix end at a whole directory name. What follows must be a
  // single plain name, so a file inside a module's directory gives an empty string.
  std::string modules = joinPath(osRoots().sys, "module") + "/";
  if (path.compare(0, modules.size(), modules) != 0 || !isPlainName(path.substr(modules.size()))) return "";
  std::string version = firstLine(joinPath(path, "version"));
  unsigned parts[4] = {0, 0, 0, 0};
  std::size_t count = 0, i = 0;
  while (count < 4 && i < version.size() && std::isdigit(static_cast<unsigned char>(version[i]))) {
    unsigned long value = 0;
    // Reading stops once the value passes 0xFFFF, so it never exceeds 655359 and cannot overflow.
    // "20230101" stops at 202301 and gives an empty string.
    while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) && value <= 0xFFFF)
      value = value * 10 + static_cast<unsigned>(version[i++] - '0');
    if (value > 0xFFFF) return "";
    parts[count++] = static_cast<unsigned>(value);
    if (i >= version.size() || version[i] != '.') break;
    ++i;
  }
  // The text did not start with a digit, as in "v1.2", or was empty.
  if (count == 0) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

}  // namespace platform
