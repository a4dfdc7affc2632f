#include "tc/video/directdraw/calibrationstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"

namespace {

std::uint32_t get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
void put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// The store's records: none for a missing store. A damaged one gives its whole records before the
// damage, and `damage` says what the damage is.
std::string recordsRead(std::size_t count) {
  return count == 1 ? "its 1 record before the damage was read"
                    : formatString("its %zu records before the damage were read", count);
}

void loadStore(std::vector<TestDataRec>& records, std::string& damage) {
  records.clear();
  damage.clear();
  const std::string file = videoWorkFile(calibrationStoreFile);
  if (!platform::entryExists(file)) return;
  std::string bytes;
  platform::ReadLimits limits;
  limits.maxBytes = maxCalibrationStoreBytes;
  limits.followLinks = false;
  if (!platform::readFile(file, bytes, limits)) {
    const bool tooLarge = errno == EFBIG;
    const std::string why = platform::readRefusalText();
    if (!tooLarge || !platform::readFileRange(file, 0, maxCalibrationStoreBytes, bytes)) {
      damage = formatString("%s is damaged (%s): none of its records was read", calibrationStoreFile, why.c_str());
      return;
    }
    parseCalibrationStore(bytes, records);
    damage = formatString("%s is damaged (%s): %s", calibrationStoreFile, why.c_str(), recordsRead(records.size()).c_str());
    return;
  }
  if (!parseCalibrationStore(bytes, records))
    damage = formatString("%s is damaged (%zu bytes, not whole %zu-byte records): %s", calibrationStoreFile, bytes.size(),
                          calibrationRecordSize, recordsRead(records.size()).c_str());
}

// Why this thread's last calibration left the store unwritten; empty after one that wrote it.
thread_local std::string unwrittenCalibration;

}  // namespace

std::string videoWorkFile(const std::string& name) { return platform::joinPath(platform::currentWriteDirectory(), name); }

bool parseCalibrationStore(const std::string& bytes, std::vector<TestDataRec>& records) {
  records.clear();
  const std::size_t whole = std::min(bytes.size(), maxCalibrationStoreBytes) / calibrationRecordSize * calibrationRecordSize;
  for (std::size_t at = 0; at < whole; at += calibrationRecordSize) {
    TestDataRec r;
    r.ControllerId = get32(bytes, at);
    r.TestId = get32(bytes, at + 4);
    r.BitsPerPixel = get32(bytes, at + 8);
    r.Width = get32(bytes, at + 12);
    r.Height = get32(bytes, at + 16);
    r.ChecksumValue = get32(bytes, at + 20);
    std::memcpy(r.reserved, bytes.data() + at + 24, sizeof r.reserved);
    records.push_back(r);
  }
  return whole == bytes.size();
}

std::string withStoreState(bool calibrating) {
  // A calibrating run fails its check only when its record was not written or its mode never showed:
  // telling it to calibrate would send the operator round to the same failure.
  // Told once: a later run that never reached its write is not told of this one's.
  if (calibrating) return unwrittenCalibration.empty() ? std::string() : "; " + std::exchange(unwrittenCalibration, {});
  // No store yet: the expected checksum is none, and only a calibrating run makes one. Anything else
  // under its name (a directory, say) is damage, which no calibration writes over.
  if (!platform::entryExists(videoWorkFile(calibrationStoreFile)))
    return formatString("; no calibration store %s in the write directory: a run of the test with "
                        "calibrate=\"1\" on the display component's tc entry of diagconfig.xml makes it",
                        calibrationStoreFile);
  const std::string damage = CalibrationStoreDamage();
  return damage.empty() ? damage : "; " + damage;
}

std::string CalibrationStoreDamage() {
  std::vector<TestDataRec> records;
  std::string damage;
  loadStore(records, damage);
  return damage;
}

std::string calibrationStoreBytes(const std::vector<TestDataRec>& records) {
  std::string bytes;
  for (const TestDataRec& r : records) {
    for (std::uint32_t v : {r.ControllerId, r.TestId, r.BitsPerPixel, r.Width, r.Height, r.ChecksumValue}) put32(bytes, v);
    bytes.append(reinterpret_cast<const char*>(r.reserved), sizeof r.reserved);
  }
  return bytes;
}

bool WriteCalibrationRecord(const TestDataRec& key, std::uint32_t checksum) {
  std::vector<TestDataRec> records;
  std::string damage;
  loadStore(records, damage);
  // A damaged store is written anew, whole, from what could be read of it.
  if (!damage.empty()) debugPrint("%s; rewritten whole\n", damage.c_str());
  TestDataRec written = key;
  written.ChecksumValue = checksum;
  std::memset(written.reserved, 0, sizeof written.reserved);
  bool placed = false;
  for (TestDataRec& r : records)
    if (!placed && r.sameKey(key)) {
      // In place, its reserved bytes kept as they are.
      std::memcpy(written.reserved, r.reserved, sizeof r.reserved);
      r = written;
      placed = true;
    }
  if (!placed) {
    if ((records.size() + 1) * calibrationRecordSize > maxCalibrationStoreBytes) {
      unwrittenCalibration = formatString("%s could not be written: it is full (%zu records)", calibrationStoreFile,
                                          records.size());
      return false;
    }
    records.push_back(written);
  }
  if (!platform::writeFileAtomic(videoWorkFile(calibrationStoreFile), calibrationStoreBytes(records))) {
    const int error = errno;
    unwrittenCalibration = formatString("%s could not be written (%s)", calibrationStoreFile, std::strerror(error));
    return false;
  }
  unwrittenCalibration.clear();
  return true;
}

std::optional<std::uint32_t> ReadCalibrationRecord(const TestDataRec& key) {
  std::vector<TestDataRec> records;
  std::string damage;
  loadStore(records, damage);
  if (!damage.empty()) debugPrint("%s\n", damage.c_str());
  for (const TestDataRec& r : records)
    if (r.sameKey(key)) return r.ChecksumValue;
  return std::nullopt;
}
