// The older remote management board's device, as its driver would serve the page hand-over: each page
// chunk is checked against the packet layout and joined to the page in hand; the page as joined so far is
// kept as the machine-state item "qrb-page", so a test (or the next process) sees what reached the board.
// A chunk the machine tells the board to refuse is answered "not supported" and not joined. Any other
// packet sent is a request (status, event log, network): its reply is read back with the reply-read value,
// answered from the machine's description of the board.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/mp/qrb_layout.h"

namespace platform::sim {
namespace {

// The board's event log once a settings write emptied it.
constexpr const char* logItem = "qrb-log";

class QrbBoard : public Device {
 public:
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = screenRequest("KvnQrb", code, in, inSize, out, outSize, returned)) return refused;
    switch (code) {
      case qrb::ioctlSendPageChunk:
        // A page chunk is the one packet of its size; anything else is a request.
        if (inSize == sizeof(qrb::PagePacket)) return chunk(machineHardware().get(), in, inSize);
        return request(machineHardware().get(), in, inSize);
      case qrb::ioctlPageChunkDone: {
        std::uint32_t value = 0;
        if (in && inSize == sizeof value) std::memcpy(&value, in, sizeof value);
        if (value == qrb::readReplyValue) return readReply(machineHardware().get(), out, outSize, returned);
        return done(in, inSize, out, outSize, returned);
      }
      default: return deviceErrorNotSupported;
    }
  }

 private:
  static std::uint16_t get16(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
  }
  static void put16(std::uint8_t* bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  static void put32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value) {
    put16(bytes, offset, static_cast<std::uint16_t>(value));
    put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
  }
  // A text in its field [offset, end): NUL-terminated inside it, or filling it whole (a fault).
  static void putText(std::vector<std::uint8_t>& r, std::size_t offset, std::size_t end, const std::string& text,
                      bool unterminated) {
    std::string filled = text.empty() && unterminated ? std::string("?") : text;
    while (unterminated && filled.size() < end - offset) filled += filled;
    const std::size_t room = end - offset - (unterminated ? 0 : 1);
    std::memcpy(r.data() + offset, filled.data(), std::min(room, filled.size()));
  }

  static bool cleared() {
    std::string state;
    return readMachineState(currentWriteDirectory(), logItem, state) && state == "cleared\n";
  }

  // The board's reply to a request, from its description (zeros where it has none).
  static std::vector<std::uint8_t> replyTo(const QrbBoardReplies& board, const std::uint8_t* q, std::size_t size) {
    const ManagementProcessorDescription::Information& info = board.information;
    const std::uint16_t command = get16(q, 4);
    std::vector<std::uint8_t> r;
    switch (command) {
      case qrb::statusCommand: {
        using namespace dwek::version;
        r.assign(qrb::statusReplySize, 0);
        put16(r.data(), flagsOffset, info.flags);
        put16(r.data(), maxUsersOffset, info.maxUsers);
        put16(r.data(), firmwareOffset, static_cast<std::uint16_t>(board.firmwareMajor << 8 | board.firmwareMinor));
        put32(r.data(), firmwareDateOffset, info.firmwareDate);
        put32(r.data(), postResultOffset, info.postResult);
        put32(r.data(), clockOffset, info.clock);
        putText(r, serialOffset, qrb::serialEnd, info.serial, info.unterminatedTexts);
        put16(r.data(), qrb::cablesOffset, board.cables);
        put32(r.data(), postMaskOffset, info.postMask);
        put32(r.data(), logCountOffset, static_cast<std::uint32_t>(cleared() ? 0 : info.events.size()));
        break;
      }
      case qrb::settingsCommand: {
        r.assign(qrb::settingsReplySize, 0);
        put32(r.data(), qrb::replyErrorOffset, board.settingsStatus);
        // An emptied log stays empty for every later process.
        if (board.settingsStatus == 0 && size >= qrb::settingsWordOffset + 2 &&
            (get16(q, qrb::settingsWordOffset) & qrb::settingsClearLog) &&
            !updateMachineState(currentWriteDirectory(), logItem, [](std::string& content, bool) {
              content = "cleared\n";
              return true;
            }))
          put32(r.data(), qrb::replyErrorOffset, 1);
        break;
      }
      case qrb::nicLoopbackCommand:
        r.assign(qrb::nicLoopbackReplySize, 0);
        put32(r.data(), qrb::replyErrorOffset, board.nicLoopbackError);
        put16(r.data(), qrb::nicLoopbackMaskOffset, board.nicLoopbackMask);
        break;
      case qrb::logCommand: {
        // From the start index upwards (the newest for FFFFFFFFh), newest first, as many as asked and fit.
        const std::vector<ManagementProcessorDescription::Information::Event> none;
        const auto& events = cleared() ? none : info.events;
        const std::uint32_t start = size >= 12 ? static_cast<std::uint32_t>(get16(q, 8) | get16(q, 10) << 16) : 0;
        const std::size_t asked = std::min<std::size_t>(size >= 14 ? get16(q, qrb::logCountOffset) : 0,
                                                        (qrb::replyBlockSize - qrb::logEntriesOffset) / qrb::logEntrySize);
        std::size_t first = 0, last = 0;
        if (start == 0xFFFFFFFFu) {
          last = events.size();
          first = last - std::min(asked, last);
        } else if (start < events.size()) {
          first = start;
          last = std::min(events.size(), first + asked);
        }
        r.assign(qrb::logEntriesOffset + (last - first) * qrb::logEntrySize, 0);
        put16(r.data(), qrb::logTotalOffset, static_cast<std::uint16_t>(std::min<std::size_t>(events.size(), 0xFFFF)));
        put16(r.data(), qrb::logReturnedOffset, static_cast<std::uint16_t>(last - first));
        std::size_t at = qrb::logEntriesOffset;
        for (std::size_t i = last; i > first; --i, at += qrb::logEntrySize) {
          put32(r.data(), at + qrb::logEntryTimeOffset, events[i - 1].time);
          putText(r, at + qrb::logEntryTextOffset, at + qrb::logEntrySize, events[i - 1].text, info.unterminatedTexts);
        }
        break;
      }
      case qrb::networkCommand: {
        using namespace dwek::network;
        r.assign(qrb::networkReplySize, 0);
        put32(r.data(), optionsOffset, info.networkOptions);
        r[conditionOffset] = info.nicCondition;
        put16(r.data(), mtuOffset, info.mtu);
        std::memcpy(r.data() + macOffset, info.mac, sizeof info.mac);
        for (int i = 0; i < 4; ++i) {
          r[ipOffset + i] = info.ip[3 - i];
          r[maskOffset + i] = info.mask[3 - i];
          r[gatewayOffset + i] = info.gateway[3 - i];
          r[dnsServerOffset + i] = info.dnsServer[3 - i];
        }
        putText(r, dnsNameOffset, dnsNameOffset + textSize, info.dnsName, info.unterminatedTexts);
        putText(r, productNameOffset, productNameOffset + textSize, info.productName, info.unterminatedTexts);
        put16(r.data(), httpPortOffset, info.httpPort);
        put16(r.data(), telnetPortOffset, info.telnetPort);
        put16(r.data(), httpsPortOffset, info.httpsPort);
        r[telnetStatusOffset] = info.telnetStatus;
        break;
      }
      default:
        // An unknown command: the header and an error code.
        r.assign(12, 0);
        put32(r.data(), qrb::replyErrorOffset, 5);
        break;
    }
    put16(r.data(), 0, static_cast<std::uint16_t>(std::min<std::size_t>(r.size(), 0xFFFF)));
    put16(r.data(), 4, static_cast<std::uint16_t>(command | qrb::replyBit));
    return r;
  }

  // A request packet of the pass-through: its reply waits for the next reply read.
  int request(const MachineHardware* hardware, const void* in, std::uint32_t inSize) {
    if (inSize < qrb::requestHeaderSize) return deviceErrorInvalidParameter;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    if (get16(bytes, 0) != inSize) return deviceErrorInvalidParameter;
    const std::shared_ptr<const QrbBoardReplies> replies = hardware ? hardware->qrbBoardReplies() : nullptr;
    if (replies && replies->refuseRequests) return deviceErrorNotSupported;
    const QrbBoardReplies none;
    pending_ = replyTo(replies ? *replies : none, bytes, inSize);
    readsDone_ = 0;
    return 0;
  }

  int readReply(const MachineHardware* hardware, void* out, std::uint32_t outSize, std::uint32_t* returned) {
    const std::shared_ptr<const QrbBoardReplies> replies = hardware ? hardware->qrbBoardReplies() : nullptr;
    if (pending_.empty() || (replies && replies->noReply)) return deviceErrorNotSupported;
    std::vector<std::uint8_t> reply = pending_;
    if (replies && replies->failedReplies) put16(reply.data(), 4, qrb::failedReplyCommand);
    else if (replies && replies->unrelatedFirstReply && readsDone_ == 0) put16(reply.data(), 4, 0x8063);
    ++readsDone_;
    const std::size_t size = std::min<std::size_t>(outSize, reply.size());
    std::memcpy(out, reply.data(), size);
    if (returned) *returned = static_cast<std::uint32_t>(size);
    return 0;
  }

  int chunk(const MachineHardware* hardware, const void* in, std::uint32_t inSize) {
    qrb::PagePacket packet;
    if (inSize != sizeof packet) return deviceErrorInvalidParameter;
    std::memcpy(&packet, in, sizeof packet);
    if (packet.size != qrb::packetSize || packet.command != qrb::pageCommand || packet.reserved != 0 ||
        packet.chunkIndexAgain != packet.chunkIndex || packet.chunkLength > qrb::chunkCapacity)
      return deviceErrorInvalidParameter;
    if (hardware && hardware->qrbRefusesChunk(packet.chunkIndex)) return deviceErrorNotSupported;
    if (packet.chunkIndex == 0) page_.clear();
    page_.append(reinterpret_cast<const char*>(packet.bytes), packet.chunkLength);
    const std::string page = page_;
    if (!updateMachineState(currentWriteDirectory(), "qrb-page", [&](std::string& content, bool) {
          content = page;
          return true;
        }))
      return deviceErrorNotEnoughMemory;
    return 0;
  }

  static int done(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t* returned) {
    std::uint32_t value = 0;
    if (inSize != sizeof value || outSize < qrb::replySize) return deviceErrorInvalidParameter;
    std::memcpy(&value, in, sizeof value);
    if (value != qrb::chunkDoneValue) return deviceErrorInvalidParameter;
    std::memset(out, 0, qrb::replySize);
    if (returned) *returned = qrb::replySize;
    return 0;
  }

  std::string page_;
  std::vector<std::uint8_t> pending_;
  int readsDone_ = 0;
};

}  // namespace

std::unique_ptr<Device> openQrbBoard(int& error) {
  return openWhenPresent<QrbBoard>(&MachineHardware::qrbBoardPresent, error);
}

}  // namespace platform::sim
