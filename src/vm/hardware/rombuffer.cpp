#include "vm/hardware/rombuffer.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/machine/dazedav_layout.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/windowsosdevice.h"

namespace {

std::mutex imageMutex;
std::unique_ptr<std::uint8_t[]> sharedImage;
std::size_t imageUses = 0;

// Null when the health driver's device does not open.
std::unique_ptr<WindowsOsDevice> openHealthDevice() {
  try {
    return std::make_unique<WindowsOsDevice>();
  } catch (int) {
    return nullptr;
  }
}

}  // namespace

std::uint32_t MapPhysicalMemory(PhysicalMemoryRequest& request, std::uint64_t& mappedAddress) {
  std::uint32_t returned = 0;
  std::uint32_t status = ZunDeviceIoControl(dazedav::ioctlMapPhysicalMemory, &request, sizeof request, &request,
                                            sizeof request, &returned);
  if (status == 0) mappedAddress = request.mappedAddress;
  return status;
}

std::uint32_t UnMapPhysicalMemory(PhysicalMemoryRequest& request) {
  std::uint32_t returned = 0;
  return ZunDeviceIoControl(dazedav::ioctlUnmapPhysicalMemory, &request, sizeof request, nullptr, 0, &returned);
}

std::uint32_t ReadPhysicalMemory(void* buffer, std::uint64_t physicalAddress, std::uint32_t length) {
  if (length == 0) return 0;
  // Where the health driver is, it alone reads: its answer stands, a failure included.
  if (std::unique_ptr<WindowsOsDevice> health = openHealthDevice()) {
    const bool read = health->readPhysicalMemory(physicalAddress, buffer, length);
    health->closeHandle();
    return read ? length : 0;
  }
  PhysicalMemoryRequest request{physicalAddress, length, 0, {0, 0}};
  std::uint64_t mapped = 0;
  if (MapPhysicalMemory(request, mapped) != 0 || mapped == 0) return 0;
  std::memcpy(buffer, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(mapped)), length);
  UnMapPhysicalMemory(request);
  return length;
}

ROMBuffer::ROMBuffer(bool keep) {
  Allocate(imageSize);
  if (keep) Allocate(imageSize);
}

ROMBuffer::~ROMBuffer() { Release(); }

BIOS_Buffer::~BIOS_Buffer() = default;

std::uint64_t ROMBuffer::GetImageBase() { return 0; }

std::uint64_t ROMBuffer::physicalBase() { return GetImageBase() ? GetImageBase() : 0xF0000; }

void ROMBuffer::Allocate(std::size_t size) {
  std::lock_guard<std::mutex> guard(imageMutex);
  ++imageUses;
  if (!sharedImage) sharedImage = std::make_unique<std::uint8_t[]>(size);
}

void ROMBuffer::Release() {
  std::lock_guard<std::mutex> guard(imageMutex);
  if (imageUses > 0 && --imageUses == 0) sharedImage.reset();
}

const std::uint8_t* ROMBuffer::image() const { return sharedImage.get(); }
std::uint8_t* ROMBuffer::image() { return sharedImage.get(); }

bool ROMBuffer::CopyPhysicalMemory() {
  return ReadPhysicalMemory(image(), physicalBase(), imageSize) == imageSize;
}

const std::uint8_t* ROMBuffer::SearchForSignature(const char* text, const std::uint8_t* from) const {
  const std::size_t length = std::strlen(text);
  std::size_t offset = 0;
  if (from) offset = (static_cast<std::size_t>(from - image()) + 15) / 16 * 16;
  for (; offset + length <= imageSize; offset += 16)
    if (std::memcmp(image() + offset, text, length) == 0) return image() + offset;
  return nullptr;
}

const std::uint8_t* ROMBuffer::PhysicalToImage(std::uint64_t address, std::uint64_t length) const {
  const std::uint64_t base = physicalBase();
  if (address < base || address - base > imageSize || length > imageSize - (address - base)) return nullptr;
  return image() + (address - base);
}
