// The entry-level controller's operations over replies made of arbitrary bytes: every walk ends and every
// field read stays inside the reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/xml/xmlobject.h"
#include "tc/qrb/bmc/tevronzqldevice.h"

namespace {

// Each reply: completion code, data length, then the data; none once the bytes run out.
class ReplayController : public IpmiController {
 public:
  ReplayController(const std::uint8_t* data, std::size_t size) : at(data), left(size) {}
  bool SendRequest(const IpmiRequest&, IpmiReply& reply) override {
    if (left < 2) return false;
    reply.completionCode = at[0];
    const std::size_t length = std::min<std::size_t>({at[1], left - 2, sizeof reply.data});
    std::memcpy(reply.data, at + 2, length);
    reply.dataLength = static_cast<std::int32_t>(length);
    at += 2 + length;
    left -= 2 + length;
    return true;
  }

 private:
  const std::uint8_t* at;
  std::size_t left;
};

}  // namespace

// The prescribed waits of the clear and the loopback take no time. Set before any static initializer can
// read the clock's scale, which is read once per process.
__attribute__((constructor(101))) static void fastClock() { ::setenv("OSTRELTIMESCALE", "0.00001", 1); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    TevronZQLDevice device("TevronDevice", false);
    device.SetController(std::make_shared<ReplayController>(data, size));
    device.FindLanChannel();
    XmlObject element;
    element.setName("device");
    device.AddNetworkInterfacePage(element);
    TevronFirmwareRecord record;
    device.GetFirmwareVersion(record);
    for (int what = 1; what <= 3; ++what) device.GetSelInformation(what);
    device.ReadLog(true);
    device.GetUidInformation();
    device.ClearLog();
    device.RunNicLoopback(1000);
  } catch (...) {
  }
  return 0;
}
