// A saved identification result of any shape, with or without Fibre Channel devices, as the WWN
// duplication check reads it: every outcome is a pass or the test's own failure, and a result without
// a Fibre Channel device always fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/tests/identity/fibrewwntests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  XmlObject document;
  try {
    document.parseXml(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;  // the test's load refuses what does not parse
  }
  std::vector<FibreChannelDeviceRecord> records;
  try {
    records = WorldWideNameDuplicationCheckTest::ReadFibreChannelDevices(document, "FibreChannel0");
  } catch (const ZunError&) {
    return 0;
  }
  try {
    WorldWideNameDuplicationCheckTest::CheckRecords(records);
    if (records.empty()) std::abort();
  } catch (const ZunError&) {
  }
  return 0;
}
