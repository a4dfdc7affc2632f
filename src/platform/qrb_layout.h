// The older remote management board's device "\\.\KvnQrb": the page hand-over requests that its callers
// send and the board's driver serves. Every 16-bit field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrb {

inline constexpr const char* deviceName = "\\\\.\\KvnQrb";

// One page chunk in, nothing out.
inline constexpr std::uint32_t ioctlSendPageChunk = 0x15200C;
// 4 bytes in (the value below), a reply of replySize bytes out.
inline constexpr std::uint32_t ioctlPageChunkDone = 0x152008;

inline constexpr std::uint16_t packetSize = 2060;
inline constexpr std::uint16_t pageCommand = 35;
inline constexpr std::size_t chunkCapacity = 2048;
inline constexpr std::uint32_t chunkDoneValue = 2000;
inline constexpr std::uint32_t replySize = 132;

#pragma pack(push, 1)

struct PagePacket {
  std::uint16_t size;        // packetSize
  std::uint16_t chunkIndex;  // from 0
  std::uint16_t command;     // pageCommand
  std::uint16_t reserved;    // 0
  std::uint16_t chunkIndexAgain;
  std::uint16_t chunkLength;  // 0 to chunkCapacity
  std::uint8_t bytes[chunkCapacity];
};

#pragma pack(pop)

static_assert(sizeof(PagePacket) == packetSize);
static_assert(offsetof(PagePacket, bytes) == 12);

}  // namespace qrb
