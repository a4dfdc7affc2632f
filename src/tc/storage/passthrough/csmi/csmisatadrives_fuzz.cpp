// The CSMI identification of RAID drives from arbitrary bytes: the first 100 are the controller's RAID
// information (its set count and per-set maximum kept small, so an input runs quickly), the next 2052
// its phy information, the rest the reply to every RAID configuration request. Counts are read only
// within the buffers they came in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/machine/device.h"
#include "tc/storage/ata/satadisk.h"
#include "tc/storage/passthrough/csmi/csmisatadrives.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsicontroller.h"

namespace {

constexpr const char* portPath = "\\\\.\\SCSI78:";

std::vector<std::uint8_t>& reply() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

class FuzzedPort : public platform::Device {
 public:
  int control(std::uint32_t, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    // The header stays the request's; the payload is the input's, as far as it reaches.
    std::memcpy(out, in, std::min(inSize, outSize));
    if (outSize > 28) std::copy_n(reply().begin(), std::min<std::size_t>(outSize - 28, reply().size()), static_cast<std::uint8_t*>(out) + 28);
    if (outSize >= 24) std::memset(static_cast<std::uint8_t*>(out) + 20, 0, 4);
    if (returned) *returned = outSize;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    platform::registerDevice(portPath, [](int& error) -> std::unique_ptr<platform::Device> {
      error = 0;
      return std::make_unique<FuzzedPort>();
    });
    return true;
  }();
  (void)registered;
  std::uint8_t raidInfo[ScsiController::raidInfoSize] = {};
  std::uint8_t phyInfo[ScsiController::phyInfoSize] = {};
  std::memcpy(raidInfo, data, std::min(size, sizeof raidInfo));
  raidInfo[0] &= 1;
  std::memset(raidInfo + 1, 0, 3);
  raidInfo[4] &= 7;
  std::memset(raidInfo + 5, 0, 3);
  if (size > sizeof raidInfo) std::memcpy(phyInfo, data + sizeof raidInfo, std::min(size - sizeof raidInfo, sizeof phyInfo));
  const std::size_t head = sizeof raidInfo + sizeof phyInfo;
  reply().assign(data + std::min(size, head), data + size);

  ScsiDriver* driver = new ScsiDriver(portPath);
  auto* controller = new ScsiController("SCTRL78", driver, nullptr, 0, 7, 0, nullptr);
  ScsiController::AddController(controller);
  controller->AddDriver(driver);
  controller->SetCsmi(true);
  controller->SetRaidMember(true);
  ScsiController::AddCsmiController(controller);
  controller->SetCsmiRaidInfo(raidInfo, sizeof raidInfo);
  controller->SetCsmiPhyInfo(phyInfo, sizeof phyInfo);
  sataDrivePathCounter = 26;
  std::vector<std::unique_ptr<Device>> devices;
  XmlObject result("<idResult/>");
  IdentifyCsmiSataDrives(
      [&devices](Device* device) {
        devices.emplace_back(device);
        return true;
      },
      result);
  devices.clear();
  ScsiController::DeleteAllControllers();
  return 0;
}
