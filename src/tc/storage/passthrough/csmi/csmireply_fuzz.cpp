// Replies of a port from arbitrary bytes: the unit list's chains and lengths, and the CSMI controller
// and pass-through replies' counts, read only within the buffers they came in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/device.h"
#include "tc/storage/passthrough/classdrivers.h"
#include "tc/storage/passthrough/miniport.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsidevice.h"

namespace {

std::vector<std::uint8_t>& reply() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

class FuzzedPort : public platform::Device {
 public:
  int control(std::uint32_t, const void*, std::uint32_t, void* out, std::uint32_t outSize, std::uint32_t* returned) override {
    // The reply lies over the request in place, as far as it reaches.
    std::copy_n(reply().begin(), std::min<std::size_t>(outSize, reply().size()), static_cast<std::uint8_t*>(out));
    if (returned) *returned = outSize;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    platform::registerDevice("\\\\.\\SCSI77:", [](int& error) -> std::unique_ptr<platform::Device> {
      error = 0;
      return std::make_unique<FuzzedPort>();
    });
    return true;
  }();
  (void)registered;
  reply().assign(data, data + size);
  std::vector<ScsiInquiryRecord> records;
  parseInquiryData(data, static_cast<std::uint32_t>(size), records);
  for (const ScsiInquiryRecord& r : records) {
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < r.inquiryDataLength; ++i) sum = static_cast<std::uint8_t>(sum + r.inquiryData[i]);
  }
  try {
    auto port = platform::openDevice("\\\\.\\SCSI77:");
    std::uint8_t record[storageio::controllerInfoSize];
    storageio::getCsmiControllerInfo(port.get(), record, 0);
  } catch (...) {
  }
  ScsiDriver driver("\\\\.\\SCSI77:");
  ScsiDevice device("fuzz", &driver, nullptr, 0, 0, 0, nullptr, false);
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 64, 0};
  std::uint8_t buffer[64];
  driver.SendSsp(device, cdb, 6, buffer, sizeof buffer, 1);
  const std::uint8_t fis[20] = {0x27, 0x80, 0xEC};
  driver.SendStp(device, fis, 20, buffer, sizeof buffer, 1);
  return 0;
}
