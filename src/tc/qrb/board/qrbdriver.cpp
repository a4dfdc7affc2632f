#include "tc/qrb/board/qrbdriver.h"

#include <cstring>
#include <memory>

#include "common/text/debugoutput.h"
#include "platform/machine/device.h"
#include "platform/mp/qrb_layout.h"

ZUN_REGISTER_PERSISTENT(qrbdriver);

namespace {

std::uint16_t word(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t dword(const std::uint8_t* bytes, std::size_t offset) {
  return word(bytes, offset) | static_cast<std::uint32_t>(word(bytes, offset + 2)) << 16;
}

}  // namespace

bool qrbdriver::checkqrbdriver() {
  const bool present = platform::openDevice(qrb::deviceName) != nullptr;
  if (present)
    debugPrint("checkqrbdriver - good handle  result = %x\n", 1);
  else
    debugPrint("checkqrbdriver - invalid handle  result = %x\n", 0);
  return present;
}

int qrbdriver::PassThrough(std::uint32_t function, QrbRequestBlock& block) {
  int openError = 0;
  std::unique_ptr<platform::Device> board = platform::openDevice(qrb::deviceName, &openError);
  if (!board) {
    debugPrint("qrbdriver::PassThrough - the driver device does not open: %d\n", openError);
    return 1;
  }
  if (block.reply && block.replyLength) std::memset(block.reply, 0, block.replyLength);
  if (function != functionRequest) return 0;
  // A reply has its header and error code before anything is read from it.
  if (!block.request || block.requestLength < 8 || !block.reply || block.replyLength < 12) return 1;
  const std::uint16_t command = word(block.request, 4);
  if (const int refused = board->control(qrb::ioctlSendRequest, block.request, block.requestLength, nullptr, 0, nullptr)) {
    debugPrint("qrbdriver::PassThrough - the request was refused: %d\n", refused);
    return 1;
  }
  int result = 1;
  for (int read = 0; read < 2; ++read) {
    const std::uint32_t value = qrb::readReplyValue;
    const int failed = board->control(qrb::ioctlReadReply, &value, sizeof value, block.reply, block.replyLength, nullptr);
    const std::uint16_t replied = word(block.reply, 4);
    if (failed) {
      debugPrint("Other - failed   error = %x  packet error = %x rsp command = %x\n", 1,
                 dword(block.reply, qrb::replyErrorOffset), replied);
      return 1;
    }
    debugPrint("Other - passed   error = %x  packet error = %x rsp command = %x\n", result,
               dword(block.reply, qrb::replyErrorOffset), replied);
    if ((replied & ~qrb::replyBit) == command) return 0;
    if (replied == qrb::failedReplyCommand) return 1;
  }
  return result;
}
