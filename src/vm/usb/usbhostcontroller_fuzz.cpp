// Damaged replies for the hub walk: a controller and every hub it opens answer each request from the
// input (one byte whether it fails, one its length, then the reply's bytes; wherever the input ends the
// requests fail). Names may point the walk back at a hub it is in. The walk must end, and must read and
// write nothing outside its buffers, records and tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/machine/device.h"
#include "vm/usb/usbhostcontroller.h"

namespace {

struct Input {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0xFF; }
};
Input input;

class Replayed : public platform::Device {
 public:
  int control(std::uint32_t, const void*, std::uint32_t, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (returned) *returned = 0;
    if (input.at >= input.size || input.next() & 1) return platform::deviceErrorInvalidFunction;
    const std::uint32_t length = std::min<std::uint32_t>(input.next(), outSize);
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = input.next();
    if (returned) *returned = length;
    return 0;
  }
};

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  // Every name the walk can make opens the replayed device: the controller, the root hub and any hub
  // name a reply gives (they all begin "\\.\" and are looked up as given, so register the few fixed
  // ones and let a reply's names fall back on the same endpoint through "H").
  for (const char* name : {"\\\\.\\HCD0", "\\\\.\\H", "\\\\.\\"})
    platform::registerDevice(name, [](int& error) {
      error = 0;
      return std::make_unique<Replayed>();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install();
  input = {data, size, 0};
  USBHostController controller;
  controller.InitUSBHostController(controller.GetUSBHostControllerHandle(0), 0);
  controller.EnumerateDevices(size > 0 && (data[0] & 0x80), false);
  return 0;
}
