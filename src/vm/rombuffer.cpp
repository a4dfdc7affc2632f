#include "vm/rombuffer.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dazedav_layout.h"
#include "vm/driver.h"

struct ROMBuffer::Image {
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(imageSize, 0);
};

namespace {

std::mutex sharedMutex;
std::weak_ptr<ROMBuffer::Image>* shared = nullptr;

// Maps the physical range through the driver, copies it out and unmaps it.
bool copyPhysical(std::uint64_t address, std::uint32_t length, std::uint8_t* destination) {
  if (!IsPhysicalHardwareAvailable()) return false;
  dazedav::PhysicalMemoryMapRequest map{};
  map.physicalAddress = address;
  map.length = length;
  std::uint32_t returned = 0;
  if (ZunDeviceIoControl(dazedav::ioctlMapPhysicalMemory, &map, sizeof map, &map, sizeof map, &returned) != 0 ||
      map.mappedAddress == 0)
    return false;
  std::memcpy(destination, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(map.mappedAddress)), length);
  ZunDeviceIoControl(dazedav::ioctlUnmapPhysicalMemory, &map, sizeof map, &map, sizeof map, &returned);
  return true;
}

}  // namespace

ROMBuffer::ROMBuffer() {
  std::lock_guard<std::mutex> guard(sharedMutex);
  if (!shared) shared = new std::weak_ptr<Image>();
  image_ = shared->lock();
  if (!image_) {
    image_ = std::make_shared<Image>();
    *shared = image_;
  }
}

ROMBuffer::~ROMBuffer() {
  std::lock_guard<std::mutex> guard(sharedMutex);
  image_.reset();
}

bool ROMBuffer::Load() {
  std::lock_guard<std::mutex> guard(image_->mutex);
  if (!image_->loaded) image_->loaded = copyPhysical(physicalBase, imageSize, image_->bytes.data());
  return image_->loaded;
}

bool ROMBuffer::isLoaded() const {
  std::lock_guard<std::mutex> guard(image_->mutex);
  return image_->loaded;
}

const std::uint8_t* ROMBuffer::data() const { return image_->bytes.data(); }

const std::uint8_t* ROMBuffer::FindSignature(const char* signature) const {
  if (!signature || !isLoaded()) return nullptr;
  std::size_t length = std::strlen(signature);
  if (length == 0 || length > imageSize) return nullptr;
  const std::uint8_t* bytes = image_->bytes.data();
  for (std::size_t at = 0; at + length <= imageSize; at += 16)
    if (std::memcmp(bytes + at, signature, length) == 0) return bytes + at;
  return nullptr;
}

bool ROMBuffer::ReadPhysical(std::uint32_t address, std::uint32_t length, void* destination) const {
  if (length == 0) return true;
  return copyPhysical(address, length, static_cast<std::uint8_t*>(destination));
}
