#include "vm/health/qrbboard.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/machine/device.h"
#include "platform/mp/qrb_layout.h"

int SendPageChunk(platform::Device& device, const char* bytes, std::uint32_t length, std::uint16_t chunkIndex) {
  qrb::PagePacket packet{};
  length = std::min<std::uint32_t>(length, qrb::chunkCapacity);
  packet.size = qrb::packetSize;
  packet.chunkIndex = chunkIndex;
  packet.command = qrb::pageCommand;
  packet.chunkIndexAgain = chunkIndex;
  packet.chunkLength = static_cast<std::uint16_t>(length);
  if (length) std::memcpy(packet.bytes, bytes, length);
  if (device.control(qrb::ioctlSendPageChunk, &packet, sizeof packet, nullptr, 0, nullptr) != 0) return 0;
  // The board's acknowledgement is not examined.
  std::uint32_t value = qrb::chunkDoneValue;
  std::uint8_t reply[qrb::replySize] = {};
  (void)device.control(qrb::ioctlPageChunkDone, &value, sizeof value, reply, sizeof reply, nullptr);
  return 1;
}

int SendPageToQrb(const char* text) {
  int error = 0;
  std::unique_ptr<platform::Device> board = platform::openDevice(qrb::deviceName, &error);
  if (!board) return error;
  const char* rest = text ? text : "";
  std::size_t left = std::strlen(rest);
  std::uint16_t chunkIndex = 0;
  // A refused chunk does not end the transfer: the board still gets the rest of the page, and the
  // answer says that it did not take all of it.
  int result = 1;
  do {
    const std::size_t length = std::min(left, qrb::chunkCapacity);
    if (!SendPageChunk(*board, rest, static_cast<std::uint32_t>(length), chunkIndex)) result = 0;
    ++chunkIndex;
    rest += length;
    left -= length;
  } while (left > 0);
  return result;
}
