// libFuzzer target for the management processor's reply decoders: every reply of the channel is the input
// (after its first byte, which picks the operation and its arguments), laid into the command's zero-filled
// reply record. The supply block's lengths, the FRU record walk, the SPD layouts and the backplane text must
// be decoded inside what arrived; an exception leaving an operation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/xmc/operations.h"
#include "tc/thermal/xmc/xmctestsupport.h"

namespace {

using xmctest::NoPci;
using xmctest::NoTime;

// Answers every receive with the input's bytes; an I2C reply is given the request's sequence so that the
// decoding, not the sequence check, is what runs.
class InputMessenger : public Xmc::ChannelInterfaceMessenger {
 public:
  InputMessenger(std::shared_ptr<TimeOperations> time, const std::uint8_t* data, std::size_t size)
      : ChannelInterfaceMessenger(std::make_shared<Xmc::ChannelInterfaceConnection>(time), time),
        reply(data, data + size) {}
  void send(const ByteBuffer& packet, bool) override { last.assign(packet.begin(), packet.end()); }
  void receive(ByteBuffer& packet, bool) override {
    const std::size_t n = std::min<std::size_t>(reply.size(), packet.size());
    std::copy_n(reply.begin(), n, packet.begin());
    if (packet.size() >= 4 && last.size() >= 4) {
      packet[2] = last[2];
      packet[3] = last[3];
    }
  }

 private:
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  auto time = std::make_shared<NoTime>();
  auto messenger = std::make_shared<InputMessenger>(time, data + 3, size - 3);
  auto factory = std::make_shared<Xmc::CommandFactory>(time, messenger, 1);
  Xmc::Xmc_Operations operations(factory, boost::make_shared<NoPci>(), time);
  const std::uint8_t a = data[1], b = data[2];
  try {
    switch (data[0] % 6) {
      case 0: {
        std::vector<thermalbench::PowerSupply> supplies(a % 16);
        operations.getPowerSupplyBlock(4, 0xFF, supplies, 3, 0xB0);
        break;
      }
      case 1: {
        std::vector<std::uint8_t> info;
        operations.getZorbelInfo(3, 0x50, a, info);
        break;
      }
      case 2: {
        std::vector<std::uint8_t> fru(b);
        operations.readFRU_uC(0x3C, 2, a, b, fru);
        break;
      }
      case 3: {
        std::string text;
        std::vector<std::uint8_t> spd;
        unsigned char x = 0, y = 0;
        operations.getDimmSpd(a, spd);
        operations.getDimmPartNumber(a, text);
        operations.getDimmSerialNumber(a, text);
        operations.getDimmRevisionCode(a, text);
        operations.getDimmDramStepping(a, x);
        operations.getDimmManufacturingDate(a, x, y);
        break;
      }
      case 4: {
        std::string text;
        operations.getNVMe_BackplaneIDString(a, text);
        break;
      }
      default: {
        unsigned char bus = a, address = b;
        std::string text;
        operations.getPsFirmwareVersion_uC(bus, address, text);
        operations.getPowerSupplySerialNumber(bus, address, text);
        break;
      }
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}
