#include "platform/sim/ata_drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::sim {
namespace {

constexpr std::uint32_t blockSize = 512;

void abort(AtaTaskFile& tf) {
  tf.features = ata::errorAborted;
  tf.command = ata::statusError;
}

void good(AtaTaskFile& tf) {
  tf.features = 0;
  tf.command = ata::statusGood;
}

std::uint8_t sum(const std::vector<std::uint8_t>& block) {
  std::uint8_t total = 0;
  for (std::uint8_t b : block) total = static_cast<std::uint8_t>(total + b);
  return total;
}

}  // namespace

AtaDrive::AtaDrive(AtaDriveData data) : data_(std::move(data)) { smartEnabled_ = (word(85) & 1) != 0; }

std::uint16_t AtaDrive::word(std::size_t index) const {
  if (2 * index + 1 >= data_.identify.size()) return 0;
  return static_cast<std::uint16_t>(data_.identify[2 * index] | data_.identify[2 * index + 1] << 8);
}

bool AtaDrive::packet() const { return (word(0) & 0xC000) == 0x8000; }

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
  if (data == nullptr || length < blockSize) {
    abort(tf);
    return 0;
  }
  // A short (damaged) blob reads as zeros past its end.
  std::memset(data, 0, blockSize);
  std::memcpy(data, block.data(), std::min<std::size_t>(block.size(), blockSize));
  good(tf);
  return blockSize;
}

std::uint32_t AtaDrive::execute(AtaTaskFile& tf, std::uint8_t* data, std::uint32_t length) {
  switch (tf.command) {
    case ata::identifyDevice:
    case ata::identifyPacketDevice: {
      if ((tf.command == ata::identifyDevice) == packet() || data_.identify.empty()) {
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
      block[170] = static_cast<std::uint8_t>((block[170] & 0xFE) | (smartEnabled_ ? 1 : 0));
      if (valid) block[511] = static_cast<std::uint8_t>(block[511] - sum(block));
      return send(tf, block, data, length);
    }
    case ata::smart:
      break;
    default:
      abort(tf);
      return 0;
  }
  if (packet() || !(word(82) & 1) || tf.lbaMid != ata::smartLbaMid || tf.lbaHigh != ata::smartLbaHigh) {
    abort(tf);
    return 0;
  }
  const std::uint8_t function = tf.features;
  if (function == ata::smartEnable || function == ata::smartDisable) {
    smartEnabled_ = function == ata::smartEnable;
    good(tf);
    return 0;
  }
  if (!smartEnabled_) {
    abort(tf);
    return 0;
  }
  switch (function) {
    case ata::smartReadData:
      return send(tf, data_.smartData, data, length);
    case ata::smartReadThresholds:
      return send(tf, data_.thresholds, data, length);
    case ata::smartReturnStatus:
      good(tf);
      if (thresholdExceeded()) tf.lbaMid = ata::exceededLbaMid, tf.lbaHigh = ata::exceededLbaHigh;
      return 0;
    default:
      abort(tf);
      return 0;
  }
}

}  // namespace platform::sim
