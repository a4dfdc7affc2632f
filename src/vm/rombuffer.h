// The shared copy of the BIOS area: the 64 KB of physical memory at F0000h, one image per process,
// attached by every user and freed with the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ROMBuffer {
 public:
  static constexpr std::uint32_t physicalBase = 0xF0000;
  static constexpr std::size_t imageSize = 0x10000;

  ROMBuffer();
  ~ROMBuffer();
  ROMBuffer(const ROMBuffer&) = delete;
  ROMBuffer& operator=(const ROMBuffer&) = delete;

  // Reads the area into the shared image once; true when it holds the area.
  bool Load();
  // The first 16-byte-aligned position whose bytes begin with the signature; null when there is none
  // (or the image is not loaded).
  const std::uint8_t* FindSignature(const char* signature) const;
  // Reads physical memory at a 32-bit address into the caller's buffer; true when read.
  bool ReadPhysical(std::uint32_t address, std::uint32_t length, void* destination) const;
  const std::uint8_t* data() const;
  bool isLoaded() const;

  struct Image;

 private:
  std::shared_ptr<Image> image_;
};
