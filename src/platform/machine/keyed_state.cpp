#include "platform/machine/keyed_state.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/process/library.h"

namespace platform::sim {
namespace {

KeyedStateItem::Lines parseLines(const std::string& content) {
  KeyedStateItem::Lines lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos || space == 0) continue;
    // A later line of a key stands, as in items written before they kept one line per key.
    lines[line.substr(0, space)] = line.substr(space + 1);
  }
  return lines;
}

std::string linesText(const KeyedStateItem::Lines& lines) {
  std::string text;
  for (const auto& [key, value] : lines) text += key + " " + value + "\n";
  return text;
}

std::mutex refusalsMutex;
std::vector<std::string> refusals;

std::vector<std::string> takeOwnRefusals() {
  std::lock_guard<std::mutex> lock(refusalsMutex);
  return std::exchange(refusals, {});
}

}  // namespace

void noteStateRefusal(const std::string& refusal) {
  std::lock_guard<std::mutex> lock(refusalsMutex);
  if (std::find(refusals.begin(), refusals.end(), refusal) == refusals.end()) refusals.push_back(refusal);
}

std::vector<std::string> takeStateRefusals() {
  std::vector<std::string> taken = takeOwnRefusals();
  for (LibraryHandle library : openLibraryFiles()) {
    auto pass = reinterpret_cast<StateRefusalsFn>(librarySymbol(library, stateRefusalsEntry));
    if (!pass) continue;
    pass(
        [](const char* refusal, void* context) {
          auto& into = *static_cast<std::vector<std::string>*>(context);
          if (refusal && std::find(into.begin(), into.end(), refusal) == into.end()) into.emplace_back(refusal);
        },
        &taken);
  }
  return taken;
}

void passStateRefusals(StateRefusalNote note, void* context) {
  for (const std::string& refusal : takeOwnRefusals()) note(refusal.c_str(), context);
}

std::shared_ptr<const KeyedStateItem::Lines> KeyedStateItem::read() { return read(currentWriteDirectory()); }

std::shared_ptr<const KeyedStateItem::Lines> KeyedStateItem::read(const std::string& writeDirectory) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing of the state directory moved since the last look: the item stands as it was read.
  const std::uint64_t version = machineStateVersion(writeDirectory);
  if (looked_ && version == version_ && writeDirectory == lookedIn_) return lines_;
  std::string content;
  looked_ = true;
  switch (readMachineStateAgain(writeDirectory, item_, held_, content)) {
    case StateRead::Unchanged: break;
    case StateRead::Read:
      ++fileReads_;
      lines_ = std::make_shared<Lines>(parseLines(content));
      break;
    // A missing item holds nothing; one that cannot be read reads as empty too (a device request
    // does not expect to fail on it), is noted for the run's verdict, and is tried again next time.
    case StateRead::Missing: lines_ = std::make_shared<Lines>(); break;
    case StateRead::Refused:
      lines_ = std::make_shared<Lines>();
      looked_ = false;
      break;
  }
  version_ = version;
  lookedIn_ = writeDirectory;
  return lines_;
}

std::string KeyedStateItem::value(const std::string& key) {
  auto lines = read();
  auto it = lines->find(key);
  return it == lines->end() ? std::string() : it->second;
}

namespace {

[[noreturn]] void damagedLine(const std::string& item, const std::string& key, const std::string& value,
                              const char* expected) {
  throw std::runtime_error("machine state " + item + ": the line \"" + key + " " + value + "\" is not " + expected);
}

}  // namespace

std::uint64_t KeyedStateItem::number(const std::string& key, std::uint64_t absent) {
  const std::string text = value(key);
  if (text.empty()) return absent;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10)
      damagedLine(item_, key, text, "a decimal number");
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::vector<std::uint8_t> KeyedStateItem::hexBytes(const std::string& key) {
  const std::string text = value(key);
  std::vector<std::uint8_t> bytes;
  if (!text.empty() && !parseStateHexText(text, bytes)) damagedLine(item_, key, text, "hexadecimal bytes");
  return bytes;
}

bool KeyedStateItem::write(const std::vector<std::pair<std::string, std::string>>& values, bool sync) {
  if (values.empty()) return true;
  return updateMachineState(currentWriteDirectory(), item_, [&](std::string& content, bool) {
    Lines lines = parseLines(content);
    for (const auto& [key, value] : values) lines[key] = value;
    content = linesText(lines);
    return true;
  }, sync);
}

std::size_t KeyedStateItem::fileReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileReads_;
}

}  // namespace platform::sim
