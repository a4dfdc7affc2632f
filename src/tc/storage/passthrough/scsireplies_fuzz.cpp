// A SCSI device's readers on arbitrary replies: the INQUIRY data and its pages, the mode, log, capacity
// and defect answers and the sense bytes, each with whatever lengths they claim, read within the bytes
// that came back and the buffers they came into.
#include <cstddef>
#include <cstdint>

#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/replyingadapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReplyingAdapter adapter(data, size);
  ScsiBlockDevice disk("disk", &adapter, 0, 1, 0, nullptr, false);
  try {
    (void)disk.GetDeviceType();
    (void)disk.GetModel();
    (void)disk.GetRevision();
    (void)disk.GetSerialNumber();
    (void)disk.IsSataDrive();
    (void)disk.IsSASDrive();
    (void)disk.GetSenseText();
    (void)disk.GetStatusText();
    std::uint64_t information = 0;
    (void)readSenseInformation(disk.GetSenseData(), information);
    std::uint8_t mode[80];
    disk.ModeSense(0x0A, mode, sizeof mode);
    (void)disk.GetExtendedOfflineSelfTestTime();
    (void)disk.IsExtendedOfflineSelfTestSupported();
    std::uint8_t page[512] = {};
    std::uint8_t status = disk.LogSense(0x0D, page, sizeof page, 0);
    (void)status;
    for (const std::uint8_t* p = ScsiDevice::GetNextLogParm(page, sizeof page, nullptr); p;
         p = ScsiDevice::GetNextLogParm(page, sizeof page, p))
      (void)p[3];
  } catch (...) {
  }
  try {
    (void)disk.QueryBlockCount();
    (void)disk.GetCapacityText();
    (void)disk.GetGrownDefectCount();
    (void)disk.GetSenseText();
  } catch (...) {
  }
  return 0;
}
