// The calibration store's records over any bytes: whole records only, never read past the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/video/directdraw/calibrationstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<TestDataRec> records;
  const bool whole = parseCalibrationStore(bytes, records);
  if (whole != (size % calibrationRecordSize == 0 && size <= maxCalibrationStoreBytes)) __builtin_trap();
  if (whole && (records.size() * calibrationRecordSize != size || calibrationStoreBytes(records) != bytes))
    __builtin_trap();
  return 0;
}
