// The example disk controller, answered from the disks the machine description lists. It only reads:
// the count, and one disk's record by its index.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/machine/sim_devices.h"
#include "platform/storage/example_disks.h"
#include "platform/storage/exampledisk_layout.h"

namespace platform {
namespace {

struct Installed {
  std::mutex mutex;
  std::optional<std::vector<ExampleDiskEntry>> disks;
};

Installed& installed() {
  static Installed state;
  return state;
}

class ExampleDiskController : public Device {
 public:
  explicit ExampleDiskController(std::vector<ExampleDiskEntry> disks) : disks_(std::move(disks)) {}

  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (returned) *returned = 0;
    if (code == exampledisk::ioctlGetDiskCount) {
      if (!out || outSize < sizeof(exampledisk::DiskCount)) return deviceErrorInsufficientBuffer;
      exampledisk::DiskCount answer{static_cast<std::uint32_t>(disks_.size())};
      std::memcpy(out, &answer, sizeof answer);
      if (returned) *returned = sizeof answer;
      return 0;
    }
    if (code == exampledisk::ioctlGetDiskInfo) {
      if (!in || inSize < sizeof(exampledisk::DiskInfoRequest)) return deviceErrorInvalidParameter;
      exampledisk::DiskInfoRequest request;
      std::memcpy(&request, in, sizeof request);
      if (request.index >= disks_.size()) return deviceErrorInvalidParameter;
      if (!out || outSize < sizeof(exampledisk::DiskInfo)) return deviceErrorInsufficientBuffer;
      const ExampleDiskEntry& disk = disks_[request.index];
      exampledisk::DiskInfo answer{};
      answer.index = request.index;
      answer.health = disk.failing ? exampledisk::healthFailing : exampledisk::healthGood;
      answer.blocks = disk.blocks;
      std::memcpy(answer.model, disk.model.data(), std::min(disk.model.size(), exampledisk::modelSize));
      std::memcpy(out, &answer, sizeof answer);
      if (returned) *returned = sizeof answer;
      return 0;
    }
    return deviceErrorNotSupported;
  }

 private:
  std::vector<ExampleDiskEntry> disks_;
};

}  // namespace

void setExampleDisks(const std::vector<ExampleDiskEntry>& disks) {
  std::lock_guard<std::mutex> guard(installed().mutex);
  installed().disks = disks;
}

void clearExampleDisks() {
  std::lock_guard<std::mutex> guard(installed().mutex);
  installed().disks.reset();
}

namespace sim {

std::unique_ptr<Device> openExampleDisk(int& error) {
  std::lock_guard<std::mutex> guard(installed().mutex);
  if (!installed().disks) {
    error = deviceErrorFileNotFound;
    return nullptr;
  }
  return std::make_unique<ExampleDiskController>(*installed().disks);
}

}  // namespace sim
}  // namespace platform
