// The older remote management board's device, as its driver would serve the page hand-over: each page
// chunk is checked against the packet layout and joined to the page in hand; the page as joined so far is
// kept as the machine-state item "qrb-page", so a test (or the next process) sees what reached the board.
// A chunk the machine tells the board to refuse is answered "not supported" and not joined.
#include <cstring>

#include "platform/machine.h"
#include "platform/machine_hardware.h"
#include "platform/qrb_layout.h"
#include "platform/sim/sim_devices.h"

namespace platform::sim {
namespace {

class QrbBoard : public Device {
 public:
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = screenRequest("KvnQrb", code, in, inSize, out, outSize, returned)) return refused;
    switch (code) {
      case qrb::ioctlSendPageChunk: return chunk(machineHardware().get(), in, inSize);
      case qrb::ioctlPageChunkDone: return done(in, inSize, out, outSize, returned);
      default: return deviceErrorNotSupported;
    }
  }

 private:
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
};

}  // namespace

std::unique_ptr<Device> openQrbBoard(int& error) {
  return openWhenPresent<QrbBoard>(&MachineHardware::qrbBoardPresent, error);
}

}  // namespace platform::sim
