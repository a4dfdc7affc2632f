#include "tc/video/directdraw/calibrationstore.h"

#include <cstring>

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

// The store's records: none for a missing store, false for a damaged one.
bool loadStore(std::vector<TestDataRec>& records) {
  records.clear();
  const std::string file = videoWorkFile(calibrationStoreFile);
  if (!platform::fileExists(file)) return true;
  std::string bytes;
  platform::ReadLimits limits;
  limits.maxBytes = maxCalibrationStoreBytes;
  if (!platform::readFile(file, bytes, limits) || !parseCalibrationStore(bytes, records)) {
    debugPrint("%s is damaged: not whole records or too large\n", calibrationStoreFile);
    return false;
  }
  return true;
}

}  // namespace

std::string videoWorkFile(const std::string& name) { return platform::joinPath(platform::currentWriteDirectory(), name); }

bool parseCalibrationStore(const std::string& bytes, std::vector<TestDataRec>& records) {
  records.clear();
  if (bytes.size() % calibrationRecordSize != 0 || bytes.size() > maxCalibrationStoreBytes) return false;
  for (std::size_t at = 0; at < bytes.size(); at += calibrationRecordSize) {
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
  return true;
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
  if (!loadStore(records)) return false;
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
    if ((records.size() + 1) * calibrationRecordSize > maxCalibrationStoreBytes) return false;
    records.push_back(written);
  }
  return platform::writeFileAtomic(videoWorkFile(calibrationStoreFile), calibrationStoreBytes(records), 0644);
}

std::optional<std::uint32_t> ReadCalibrationRecord(const TestDataRec& key) {
  std::vector<TestDataRec> records;
  if (!loadStore(records)) return std::nullopt;
  for (const TestDataRec& r : records)
    if (r.sameKey(key)) return r.ChecksumValue;
  return std::nullopt;
}
