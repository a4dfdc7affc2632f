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

// The board's request pass-through: a request packet (total length at 0, command at 4, its data from 8)
// goes in through ioctlSendPageChunk's code, and its reply is read through ioctlPageChunkDone's code with
// readReplyValue: the command with replyBit set at 4, the board's error code at 8, the data from 12.
inline constexpr std::uint32_t ioctlSendRequest = ioctlSendPageChunk;
inline constexpr std::uint32_t ioctlReadReply = ioctlPageChunkDone;
inline constexpr std::uint32_t readReplyValue = 0xFFFFFFFF;
inline constexpr std::uint16_t replyBit = 0x8000;
inline constexpr std::uint16_t failedReplyCommand = 0xFFFF;
inline constexpr std::size_t replyErrorOffset = 8;
inline constexpr std::size_t requestHeaderSize = 8;
inline constexpr std::uint16_t statusCommand = 2;    // reply 100 bytes
inline constexpr std::uint16_t logCommand = 15;      // reply up to replyBlockSize bytes, entries of 108 from 16
inline constexpr std::uint16_t networkCommand = 50;  // reply 276 bytes
// The settings write (command 3, request 100 bytes): the settings word at 12, bit 9 asks for the event
// log to be emptied; the reply (12 bytes) carries its status at 8, 0 when the board took the settings.
inline constexpr std::uint16_t settingsCommand = 3;
inline constexpr std::size_t settingsWordOffset = 12;
inline constexpr std::uint16_t settingsClearLog = 0x0200;
inline constexpr std::size_t settingsReplySize = 12;
// The NIC's external loopback (command 3Bh, request 8): the reply (16 bytes) carries the error code at
// 8 and the error mask at 12; the loopback failed when the code is not 0 and mask bit 0 is set.
inline constexpr std::uint16_t nicLoopbackCommand = 0x3B;
inline constexpr std::size_t nicLoopbackMaskOffset = 12;
inline constexpr std::size_t nicLoopbackReplySize = 16;
inline constexpr std::size_t replyBlockSize = 21616;
inline constexpr std::size_t logEntrySize = 108;
inline constexpr std::size_t logEntriesOffset = 16;
inline constexpr std::size_t logTotalOffset = 12;
inline constexpr std::size_t logReturnedOffset = 14;
inline constexpr std::size_t logStartOffset = 8;
inline constexpr std::size_t logCountOffset = 12;
inline constexpr std::size_t logEntryTimeOffset = 4;
inline constexpr std::size_t logEntryTextOffset = 8;
// The status reply (command 2): the processor's layout, with the cable bits at 54.
inline constexpr std::size_t statusReplySize = 100;
inline constexpr std::size_t serialEnd = 54;
inline constexpr std::size_t cablesOffset = 54;
inline constexpr std::size_t networkReplySize = 276;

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
