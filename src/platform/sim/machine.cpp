#include "platform/machine.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/named_lock.h"
#include "platform/process.h"

namespace platform {

namespace {

std::string resolveMachineDirectory() {
  auto named = getEnvironmentVariable("OSTRELMACHINE");
  if (named && !named->empty()) return absolutePath(*named);
  std::string program = currentExecutablePath();
  auto slash = program.rfind(pathSeparator);
  std::string directory = slash == std::string::npos ? currentDirectory() : program.substr(0, slash);
  return joinPath(directory, "machine");
}

// A relative name that stays inside its directory.
bool isContainedName(const std::string& name) {
  if (name.empty() || name.front() == pathSeparator) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find(pathSeparator, start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name.find(pathSeparator) == std::string::npos && name != "." && name != "..";
}

// Fixes the directory while the current directory is still the one the program was started in.
[[maybe_unused]] const bool directoryFixedAtStart = (machineDirectory(), true);

}  // namespace

std::string machineDirectory() {
  static const std::string directory = resolveMachineDirectory();
  return directory;
}

std::string machineFilePath(const std::string& name) {
  if (!isContainedName(name)) return {};
  return joinPath(machineDirectory(), name);
}

bool readMachineFile(const std::string& name, std::string& content) {
  std::string path = machineFilePath(name);
  return !path.empty() && readFile(path, content);
}

std::string machineStateDirectory(const std::string& writeDirectory) {
  return joinPath(writeDirectory, "machine-state");
}

bool readMachineState(const std::string& writeDirectory, const std::string& item, std::string& content) {
  if (!isPlainName(item)) return false;
  return readFile(joinPath(machineStateDirectory(writeDirectory), item), content);
}

bool updateMachineState(const std::string& writeDirectory, const std::string& item,
                        const std::function<bool(std::string& content, bool exists)>& change) {
  if (!isPlainName(item)) return false;
  std::string directory = machineStateDirectory(writeDirectory);
  if (!makeDirectories(directory)) return false;
  NamedLock lock(joinPath(writeDirectory, "locks"), "machine-state");
  if (!lock.ok() || lock.lock(0) != NamedLock::Result::Obtained) return false;
  std::string path = joinPath(directory, item);
  std::string content;
  bool exists = readFile(path, content);
  if (!exists) content.clear();
  bool ok = true;
  if (change(content, exists)) ok = writeFileAtomic(path, content);
  lock.unlock();
  return ok;
}

}  // namespace platform
