// The multimedia services' file side: buffered reading of RIFF files (the chunk walk a waveform file is
// read by). A chunk is found only when it lies whole inside its parent and the file; a read never goes
// past the file's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A four-character code as RIFF writes it: the first character in the low byte.
constexpr std::uint32_t fourCc(char a, char b, char c, char d) {
  return static_cast<std::uint8_t>(a) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

struct MmioChunk {
  std::uint32_t id = 0;
  std::uint32_t size = 0;
  // A "RIFF" or "LIST" chunk's form type.
  std::uint32_t formType = 0;
  // Where the chunk's data start (after the form type of a RIFF or LIST chunk).
  std::uint64_t dataOffset = 0;
};

class MmioFile;
struct MmioClose {
  void operator()(MmioFile* file) const;
};
using MmioHandle = std::unique_ptr<MmioFile, MmioClose>;

// The whole file read once (at most `maxBytes`); null when it cannot be read or is larger.
MmioHandle mmioOpenRead(const std::string& path, std::size_t maxBytes = 64u << 20);
// From the current position to the parent's end (the file's end without one), the first chunk with the
// id (a RIFF chunk: id "RIFF" and the form type given) that lies whole inside; the position moves to its
// data. False when none does.
bool mmioDescend(MmioFile& file, MmioChunk& chunk, const MmioChunk* parent, std::uint32_t id,
                 std::uint32_t formType = 0);
// Past the chunk's end (and its pad byte).
bool mmioAscend(MmioFile& file, const MmioChunk& chunk);
// Up to `bytes` from the position, never past the file's end; the bytes read.
std::size_t mmioRead(MmioFile& file, void* buffer, std::size_t bytes);

}  // namespace platform
