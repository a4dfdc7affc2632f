// The array controller's discovery of external controllers, volumes and drives on arbitrary LUN lists:
// claimed list lengths of any size, LUN types, bays and phy counts. Every walk ends, reads nothing past
// its 2056-byte list or the 2052 phy bytes, and files each drive in one bay at most.
//
// Input: flags (bit 0: a 3225 board, whose drives take phy rates; bit 1: SATA-bulk external controllers),
// the physical and logical lists' claimed byte lengths (32 bits each, big-endian), drives per bus, the
// drives' class word, then the physical list (a count and its 8-byte entries), the logical list (the
// same), a type and a bay byte for each physical entry, and the rest as the phy information.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/passthrough/arraydrivers.h"

namespace {

constexpr std::uint16_t fuzzPort = 77;
constexpr const char* portPath = "\\\\.\\SCSI77:";

struct Controller {
  std::uint32_t board = 0x3245103D;
  std::uint8_t drivesPerBus = 16, driveClass = 2;
  std::uint32_t physicalLength = 0, logicalLength = 0;
  std::vector<std::uint8_t> physical, logical;  // entries, 8 bytes each
  std::vector<std::uint8_t> typeAndBay;         // two bytes per physical entry
  std::vector<std::uint8_t> phys;

  // The physical entry a request's LUN names, or -1.
  long entryOf(const std::uint8_t* lun) const {
    for (std::size_t i = 0; i + 8 <= physical.size(); i += 8)
      if (std::memcmp(&physical[i], lun, 8) == 0) return static_cast<long>(i / 8);
    return -1;
  }
  void list(std::uint8_t* data, std::size_t size, std::uint32_t claimed, const std::vector<std::uint8_t>& entries) const {
    if (size < 8) return;
    for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(claimed >> (24 - 8 * i));
    if (!entries.empty()) std::memcpy(data + 8, entries.data(), std::min(entries.size(), size - 8));
  }
  void answer(std::uint8_t* request, std::size_t size) const {
    using namespace arraychannel;
    const std::uint8_t* lun = request + qaciLunAddress;
    const std::uint8_t* cdb = request + qaciCdb;
    const std::size_t cdbLength = request[qaciCdbLength];
    std::uint8_t* data = request + qaciData;
    const std::size_t dataSize = size - qaciData;
    const bool own = std::memcmp(lun, QaciDevice::controllerAddress, 8) == 0;
    if (cdb[0] == 0xC3) {
      list(data, dataSize, physicalLength, physical);
    } else if (cdb[0] == 0xC2) {
      list(data, dataSize, logicalLength, logical);
    } else if (cdb[0] == 0x12 && dataSize > 56) {
      const long entry = own ? -1 : entryOf(lun);
      data[0] = own ? 0x0C : entry < 0 ? 0x1F : typeAndBay[2 * static_cast<std::size_t>(entry)];
    } else if (cdbLength == 10 && cdb[6] == laci::identifyController && dataSize > laci::drivesPerScsiBus) {
      platform::writeLe32(data + laci::boardId, board);
      data[laci::drivesPerScsiBus] = drivesPerBus;
    } else if (cdbLength == 10 && cdb[6] == laci::identifyPhysicalDrive && dataSize > laci::physicalDeviceType) {
      const std::size_t entries = physical.size() / 8;
      if (entries) data[laci::physicalBay] = typeAndBay[2 * (platform::readLe32(cdb + 2) % entries) + 1];
      data[laci::physicalDeviceType] = driveClass;
    } else if (cdbLength == 16 && cdb[6] == 0x68 && dataSize > 28) {
      if (!phys.empty()) std::memcpy(data + 28, phys.data(), std::min(phys.size(), dataSize - 28));
    }
  }
};

Controller& controller() {
  static Controller c;
  return c;
}

class FuzzedPort : public platform::Device {
 public:
  int control(std::uint32_t, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    std::vector<std::uint8_t> request(outSize, 0);
    std::memcpy(request.data(), in, std::min(inSize, outSize));
    // Success with the data the controller answers; a request too short to be one answers nothing.
    if (outSize >= arraychannel::qaciMinimumSize &&
        std::memcmp(request.data() + 4, "ZIVIDUZ", 7) == 0)
      controller().answer(request.data(), outSize);
    std::memcpy(out, request.data(), outSize);
    if (returned) *returned = outSize;
    return 0;
  }
};

// Takes `n` bytes from the input, zeros past its end.
struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  std::vector<std::uint8_t> take(std::size_t n) {
    std::vector<std::uint8_t> bytes(n, 0);
    if (n && at < size) std::memcpy(bytes.data(), data + at, std::min(n, size - at));
    at += n;
    return bytes;
  }
  std::uint8_t byte() { return take(1)[0]; }
  std::uint32_t be32() {
    const std::vector<std::uint8_t> b = take(4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  static const bool registered = [] {
    platform::registerDevice(portPath, [](int& error) -> std::unique_ptr<platform::Device> {
      error = 0;
      return std::make_unique<FuzzedPort>();
    });
    return true;
  }();
  (void)registered;
  Reader in{data, size};
  Controller& c = controller();
  const std::uint8_t flags = in.byte();
  c.board = flags & 1 ? 0x3225103D : 0x3245103D;
  c.physicalLength = in.be32();
  c.logicalLength = in.be32();
  c.drivesPerBus = in.byte();
  c.driveClass = in.byte();
  c.physical = in.take(8 * std::size_t{in.byte()});
  c.logical = in.take(8 * std::size_t{in.byte()});
  c.typeAndBay = in.take(2 * (c.physical.size() / 8));
  c.phys = in.take(in.at < size ? size - in.at : 0);

  std::vector<std::unique_ptr<Device>> devices;
  const QaciDevice::AddToDeviceSet add = [&devices](Device* device) {
    devices.emplace_back(device);
    return true;
  };
  scsiDiskCaptionCounter = 0;
  auto host = std::make_unique<QaciDevice>(fuzzPort, "QACIFUZZ");
  host->DiscoverExternalControllers();
  std::vector<std::unique_ptr<QaciDevice>> externals;
  for (QaciDevice* external : host->GetExternalControllers()) {
    externals.emplace_back(external);
    if (flags & 2) external->SetSataBulk(true);
  }
  host->DiscoverLogical(add);
  XmlObject xml("<idResult/>");
  host->DiscoverPhysical(xml, add);
  std::size_t drives = host->GetPhysicalDrives().size();
  for (const auto& external : externals) drives += external->GetPhysicalDrives().size();
  // The counts are those of the lists as they fit their buffers; every drive came from one entry.
  if (host->GetPhysicalLunCount() > QaciDevice::maxLuns || host->GetLogicalLunCount() > QaciDevice::maxLuns ||
      drives > host->GetPhysicalLunCount())
    std::abort();
  devices.clear();
  externals.clear();
  host.reset();
  return 0;
}
