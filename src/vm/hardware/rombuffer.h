// The one process-wide image of the BIOS area, the 64 KB at F0000h-FFFFFh, read from physical memory
// through the health driver where it is, else through the kernel driver; and the physical memory reads
// behind it.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernel driver's map and unmap request (40 bytes).
struct PhysicalMemoryRequest {
  std::uint64_t physicalAddress;
  std::uint64_t length;
  std::uint64_t mappedAddress;
  std::uint64_t reserved[2];
};
static_assert(sizeof(PhysicalMemoryRequest) == 40);

// 0 with the mapped address, or the error of the request.
std::uint32_t MapPhysicalMemory(PhysicalMemoryRequest& request, std::uint64_t& mappedAddress);
std::uint32_t UnMapPhysicalMemory(PhysicalMemoryRequest& request);
// Copies a physical range into the buffer: the number of bytes copied, 0 on failure. The health driver
// reads when its device opens (below 4 GiB only); the kernel driver maps only when it does not.
std::uint32_t ReadPhysicalMemory(void* buffer, std::uint64_t physicalAddress, std::uint32_t length);

class ROMBuffer {
 public:
  static constexpr std::size_t imageSize = 65536;

  // Attaches to the shared image, allocating it when there is none; with `keep` the image also takes a
  // use that is never given back, so it lives to the end of the process.
  explicit ROMBuffer(bool keep = false);
  ~ROMBuffer();
  ROMBuffer(const ROMBuffer&) = delete;
  ROMBuffer& operator=(const ROMBuffer&) = delete;

  // 0 here: the image's physical base is F0000h.
  static std::uint64_t GetImageBase();
  static std::uint64_t physicalBase();
  // Reads the whole area into the image again; false when the read failed.
  bool CopyPhysicalMemory();
  // The first 16-byte-aligned paragraph at or after `from` that begins with the text, or null.
  const std::uint8_t* SearchForSignature(const char* text, const std::uint8_t* from = nullptr) const;
  // The image's bytes of a physical range that lies wholly inside it, else null.
  const std::uint8_t* PhysicalToImage(std::uint64_t address, std::uint64_t length) const;
  const std::uint8_t* image() const;
  std::uint8_t* image();

 protected:
  static void Allocate(std::size_t size);
  static void Release();
};

class BIOS_Buffer : public ROMBuffer {
 public:
  explicit BIOS_Buffer(bool keep = false) : ROMBuffer(keep) {}
  virtual ~BIOS_Buffer();
  bool Load() { return CopyPhysicalMemory(); }
};
