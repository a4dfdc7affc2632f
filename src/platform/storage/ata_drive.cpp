#include "platform/storage/ata_drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/machine/byte_order.h"

namespace platform::sim {
namespace {

constexpr std::uint32_t blockSize = 512;
// A host-specific log address holds this many sectors.
constexpr std::size_t hostLogSectors = 16;
constexpr std::size_t selfTestDescriptors = 21;
constexpr std::size_t selfTestDescriptorSize = 24;
constexpr std::size_t selfTestIndex = 508;

void abort(AtaTaskFile& tf) {
  tf.features = ata::errorAborted;
  tf.command = ata::statusError;
}

void good(AtaTaskFile& tf) {
  tf.features = 0;
  tf.command = ata::statusGood;
}

std::uint8_t sum(const std::uint8_t* block, std::size_t size) {
  std::uint8_t total = 0;
  for (std::size_t i = 0; i < size; ++i) total = static_cast<std::uint8_t>(total + block[i]);
  return total;
}
std::uint8_t sum(const std::vector<std::uint8_t>& block) { return sum(block.data(), block.size()); }

// Byte 511 made to bring the sector's sum to 0.
void seal(std::uint8_t* sector) { sector[511] = static_cast<std::uint8_t>(sector[511] - sum(sector, blockSize)); }

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) text += digits[b >> 4], text += digits[b & 15];
  return text;
}

bool unhex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (char c : {text[i], text[i + 1]}) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

bool number(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> AtaDriveState::lines() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("smart", std::to_string(smartEnabled));
  out.emplace_back("run", std::to_string(running) + "," + std::to_string(start) + "," + std::to_string(length));
  out.emplace_back("status", std::to_string(lastStatus));
  for (const auto& [address, bytes] : logs) out.emplace_back("log-" + std::to_string(address), hex(bytes));
  return out;
}

bool AtaDriveState::fromLines(const std::map<std::string, std::string>& lines, AtaDriveState& state) {
  state = AtaDriveState{};
  for (const auto& [key, value] : lines) {
    std::uint64_t n = 0;
    if (key == "smart" || key == "status") {
      const bool negative = value == "-1";
      if (!negative && (!number(value, n) || n > (key == "smart" ? 1u : 255u))) return false;
      (key == "smart" ? state.smartEnabled : state.lastStatus) = negative ? -1 : static_cast<int>(n);
    } else if (key == "run") {
      const std::size_t a = value.find(','), b = value.rfind(',');
      std::uint64_t sub = 0;
      if (a == std::string::npos || a == b || !number(value.substr(0, a), sub) || sub > 255 ||
          !number(value.substr(a + 1, b - a - 1), state.start) || !number(value.substr(b + 1), state.length))
        return false;
      state.running = static_cast<std::uint8_t>(sub);
    } else if (key.rfind("log-", 0) == 0) {
      std::vector<std::uint8_t> bytes;
      if (!number(key.substr(4), n) || n > 255 || !unhex(value, bytes) || bytes.empty() || bytes.size() % blockSize)
        return false;
      state.logs[static_cast<std::uint8_t>(n)] = std::move(bytes);
    } else {
      return false;
    }
  }
  return true;
}

AtaDrive::AtaDrive(AtaDriveData data, AtaDriveState state, std::uint64_t now)
    : data_(std::move(data)), state_(std::move(state)), now_(now) {
  settle();
}

std::uint16_t AtaDrive::word(std::size_t index) const {
  if (2 * index + 1 >= data_.identify.size()) return 0;
  return static_cast<std::uint16_t>(data_.identify[2 * index] | data_.identify[2 * index + 1] << 8);
}

bool AtaDrive::packet() const { return (word(0) & 0xC000) == 0x8000; }

bool AtaDrive::smartEnabled() const {
  return state_.smartEnabled < 0 ? (word(85) & 1) != 0 : state_.smartEnabled == 1;
}

bool AtaDrive::thresholdExceeded() const {
  const auto& d = data_.smartData;
  const auto& t = data_.thresholds;
  for (std::size_t at = 2; at + 12 <= 362 && at + 12 <= d.size(); at += 12) {
    if (d[at] == 0 || !(d[at + 1] & 1)) continue;
    for (std::size_t th = 2; th + 12 <= 362 && th + 12 <= t.size(); th += 12)
      if (t[th] == d[at] && t[th + 1] != 0 && d[at + 3] <= t[th + 1]) return true;
  }
  return false;
}

std::uint32_t AtaDrive::send(AtaTaskFile& tf, const std::vector<std::uint8_t>& block, std::uint8_t* data,
                             std::uint32_t length) const {
  const std::size_t size = std::max<std::size_t>(blockSize, (block.size() + blockSize - 1) / blockSize * blockSize);
  if (data == nullptr || length < size) {
    abort(tf);
    return 0;
  }
  // A short (damaged) blob reads as zeros past its end.
  std::memset(data, 0, size);
  if (!block.empty()) std::memcpy(data, block.data(), std::min(block.size(), size));
  good(tf);
  return static_cast<std::uint32_t>(size);
}

std::uint32_t AtaDrive::execute(AtaTaskFile& tf, std::uint8_t* data, std::uint32_t length) {
  settle();
  switch (tf.command) {
    case ata::identifyDevice:
    case ata::identifyPacketDevice: {
      if ((tf.command == ata::identifyDevice) == packet() || data_.identify.empty() ||
          (tf.command == ata::identifyDevice && data_.identifyAborted)) {
        // A packet device answers IDENTIFY DEVICE with its signature in the task file.
        const bool signature = packet() && tf.command == ata::identifyDevice;
        abort(tf);
        if (signature) tf.count = 0x01, tf.lbaLow = 0x01, tf.lbaMid = 0x14, tf.lbaHigh = 0xEB;
        return 0;
      }
      std::vector<std::uint8_t> block = data_.identify;
      block.resize(blockSize, 0);
      // Word 85 bit 0 follows SMART ENABLE/DISABLE; a valid checksum is kept valid, a damaged one as it is.
      const bool valid = block[510] == 0xA5 && sum(block) == 0;
      block[170] = static_cast<std::uint8_t>((block[170] & 0xFE) | (smartEnabled() ? 1 : 0));
      if (valid) seal(block.data());
      return send(tf, block, data, length);
    }
    case ata::smart:
      return executeSmart(tf, data, length);
    default:
      abort(tf);
      return 0;
  }
}

std::uint32_t AtaDrive::executeSmart(AtaTaskFile& tf, std::uint8_t* data, std::uint32_t length) {
  if (packet() || !(word(82) & 1) || tf.lbaMid != ata::smartLbaMid || tf.lbaHigh != ata::smartLbaHigh) {
    abort(tf);
    return 0;
  }
  const std::uint8_t function = tf.features;
  if (function == ata::smartEnable || function == ata::smartDisable) {
    state_.smartEnabled = function == ata::smartEnable ? 1 : 0;
    good(tf);
    return 0;
  }
  if (!smartEnabled()) {
    abort(tf);
    return 0;
  }
  switch (function) {
    case ata::smartReadData:
      return send(tf, smartAnswer(), data, length);
    case ata::smartReadThresholds:
      return send(tf, data_.thresholds, data, length);
    case ata::smartExecuteOffline:
      offline(tf);
      return 0;
    case ata::smartReadLog:
      return readLog(tf, data, length);
    case ata::smartWriteLog:
      writeLog(tf, data, length);
      return tf.command == ata::statusGood ? tf.count * blockSize : 0;
    case ata::smartReturnStatus:
      if (data_.statusFails) {
        abort(tf);
        return 0;
      }
      good(tf);
      if (thresholdExceeded()) tf.lbaMid = ata::exceededLbaMid, tf.lbaHigh = ata::exceededLbaHigh;
      return 0;
    default:
      abort(tf);
      return 0;
  }
}

std::vector<std::uint8_t> AtaDrive::smartAnswer() const {
  std::vector<std::uint8_t> block = data_.smartData;
  if (block.size() < blockSize) return block;
  const bool valid = sum(block.data(), blockSize) == 0;
  if (state_.running) {
    // The high nibble Fh, the low one the tenths of the test still to run.
    const std::uint64_t left = state_.start + state_.length > now_ ? state_.start + state_.length - now_ : 0;
    const std::uint64_t tenths = data_.remainingWork >= 0
                                     ? static_cast<std::uint64_t>(data_.remainingWork)
                                     : std::clamp<std::uint64_t>((left * 10 + state_.length - 1) / state_.length, 1, 9);
    block[363] = static_cast<std::uint8_t>(ata::selfTestRunning | tenths);
  } else if (state_.lastStatus >= 0) {
    block[363] = static_cast<std::uint8_t>(state_.lastStatus);
  }
  if (valid) seal(block.data());
  return block;
}

std::uint64_t AtaDrive::testLength(std::uint8_t subCommand) const {
  const auto& d = data_.smartData;
  std::uint64_t minutes = 0;
  if (d.size() >= 377) {
    switch (subCommand & 0x7F) {
      case 1: minutes = d[372]; break;
      case 3: minutes = d[374]; break;
      default: minutes = d[373] == 0xFF ? readLe16(&d[375]) : d[373]; break;
    }
  }
  // A drive that gives no time still takes a moment.
  return std::max<std::uint64_t>(minutes * 60000, 1000);
}

void AtaDrive::offline(AtaTaskFile& tf) {
  const std::uint8_t sub = tf.lbaLow;
  const bool known = sub <= 4 || sub == ata::abortSelfTest || (sub >= 0x81 && sub <= 0x84);
  if (!known || (sub != ata::abortSelfTest && sub != 0 && state_.running)) {
    abort(tf);
    return;
  }
  good(tf);
  if (sub == ata::abortSelfTest) {
    if (state_.running && !data_.ignoresAbort) finish(state_.running, ata::selfTestAborted, 0);
    return;
  }
  // Sub-command 0 collects off-line data and is no self test.
  if (sub == 0 || data_.testNeverStarts) return;
  if (sub & 0x80) {
    // A captive test runs to its end before the command completes.
    if (data_.selfTestOutcome >= 0) {
      const auto status = static_cast<std::uint8_t>(data_.selfTestOutcome << 4);
      finish(sub, status, 0);
      if (status != ata::selfTestDone) abort(tf);
    } else if (data_.failLba >= 0) {
      finish(sub, ata::selfTestReadFailure, static_cast<std::uint32_t>(data_.failLba));
      abort(tf);
    } else {
      finish(sub, ata::selfTestDone, 0);
    }
    return;
  }
  state_.running = sub;
  state_.start = now_;
  state_.length = testLength(sub);
}

void AtaDrive::settle() {
  if (!state_.running || !state_.length) {
    state_.running = 0;
    return;
  }
  if (data_.selfTestOutcome >= 0) {
    // An outcome of 15 keeps the test running for good.
    if (data_.selfTestOutcome < 15 && now_ >= state_.start + state_.length)
      finish(state_.running, static_cast<std::uint8_t>(data_.selfTestOutcome << 4), 0);
    return;
  }
  // A failing test stops halfway, at the bad block.
  if (data_.failLba >= 0 && now_ >= state_.start + state_.length / 2)
    finish(state_.running, ata::selfTestReadFailure, static_cast<std::uint32_t>(data_.failLba));
  else if (now_ >= state_.start + state_.length)
    finish(state_.running, ata::selfTestDone, 0);
}

void AtaDrive::finish(std::uint8_t subCommand, std::uint8_t status, std::uint32_t lba) {
  state_.running = 0;
  state_.start = state_.length = 0;
  state_.lastStatus = status;
  std::vector<std::uint8_t> log = logContent(ata::logSelfTest);
  log.resize(blockSize, 0);
  const std::size_t index = log[selfTestIndex] % selfTestDescriptors + 1;
  std::uint8_t* entry = &log[2 + (index - 1) * selfTestDescriptorSize];
  std::memset(entry, 0, selfTestDescriptorSize);
  entry[0] = subCommand;
  entry[1] = status;
  // The life timestamp is the power-on hours (attribute 9's raw value).
  const auto& d = data_.smartData;
  for (std::size_t at = 2; at + 12 <= 362 && at + 12 <= d.size(); at += 12)
    if (d[at] == 9) entry[2] = d[at + 5], entry[3] = d[at + 6];
  writeLe32(entry + 5, lba);
  log[selfTestIndex] = static_cast<std::uint8_t>(index);
  log[511] = 0;
  seal(log.data());
  state_.logs[ata::logSelfTest] = std::move(log);
}

std::size_t AtaDrive::logSectors(std::uint8_t address) const {
  if (auto it = data_.logs.find(address); it != data_.logs.end()) return it->second.size() / blockSize;
  switch (address) {
    case ata::logDirectory: case ata::logSummaryErrors: case ata::logSelfTest: case ata::logSelectiveSelfTest:
      return 1;
    default:
      return address >= ata::logHostFirst && address <= ata::logHostLast ? hostLogSectors : 0;
  }
}

std::vector<std::uint8_t> AtaDrive::logContent(std::uint8_t address) const {
  std::vector<std::uint8_t> log(logSectors(address) * blockSize, 0);
  if (address == ata::logDirectory) {
    log[0] = 1;
    for (int a = 1; a < 256; ++a)
      writeLe16(&log[2 * static_cast<std::size_t>(a)], static_cast<std::uint16_t>(logSectors(static_cast<std::uint8_t>(a))));
    return log;
  }
  if (auto it = data_.logs.find(address); it != data_.logs.end()) std::copy(it->second.begin(), it->second.end(), log.begin());
  else if (address < ata::logHostFirst) log[0] = 1, seal(log.data());  // an empty log of revision 1
  if (auto it = state_.logs.find(address); it != state_.logs.end())
    std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(std::min(it->second.size(), log.size())),
              log.begin());
  return log;
}

std::uint32_t AtaDrive::readLog(AtaTaskFile& tf, std::uint8_t* data, std::uint32_t length) {
  const std::size_t sectors = logSectors(tf.lbaLow);
  if (data_.logReadFails || tf.count == 0 || tf.count > sectors || data == nullptr || length < tf.count * blockSize) {
    abort(tf);
    return 0;
  }
  const std::vector<std::uint8_t> log = logContent(tf.lbaLow);
  std::memcpy(data, log.data(), tf.count * blockSize);
  good(tf);
  return tf.count * blockSize;
}

void AtaDrive::writeLog(AtaTaskFile& tf, const std::uint8_t* data, std::uint32_t length) {
  const std::uint8_t address = tf.lbaLow;
  const bool writable = address == ata::logSelectiveSelfTest || (address >= ata::logHostFirst && address <= ata::logHostLast);
  if (!writable || data_.logWriteFails || tf.count == 0 || tf.count > logSectors(address) || data == nullptr ||
      length < tf.count * blockSize) {
    abort(tf);
    return;
  }
  std::vector<std::uint8_t> log = logContent(address);
  std::memcpy(log.data(), data, tf.count * blockSize);
  state_.logs[address] = std::move(log);
  good(tf);
}

}  // namespace platform::sim
