// A backplane processor behind an array controller whose page replies say anything: any SCSI status,
// controller status (a target error, a time-out, an underrun), residual and bytes, or a channel that
// fails. Every operation of the backplane ends with one of its results, never reads past a page, and
// the serial number read stays within its page.
//
// Input: per command, in the order they are sent: a flag byte (bit 0: the channel fails), the SCSI
// status, the controller status (16 bits), the residual (32 bits), then the command's data bytes; zeros
// past the end of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/os/env.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/backplanes/selvaricbackplane.h"

namespace {

constexpr std::uint16_t fuzzPort = 78;
constexpr const char* portPath = "\\\\.\\SCSI78:";

struct Input {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, at = 0;
  void take(std::uint8_t* to, std::size_t n) {
    std::memset(to, 0, n);
    if (at < size) std::memcpy(to, data + at, std::min(n, size - at));
    at += n;
  }
  std::uint8_t byte() {
    std::uint8_t b = 0;
    take(&b, 1);
    return b;
  }
};

Input& input() {
  static Input in;
  return in;
}

class FuzzedPort : public platform::Device {
 public:
  int control(std::uint32_t, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    Input& fuzz = input();
    std::vector<std::uint8_t> request(outSize, 0);
    std::memcpy(request.data(), in, std::min(inSize, outSize));
    const std::uint8_t flags = fuzz.byte();
    if (flags & 1) return 31;  // the device does not work
    if (outSize >= qaci::minimumSize) {
      request[qaci::scsiStatus] = fuzz.byte();
      std::uint8_t word[4];
      fuzz.take(word, 2);
      std::memcpy(request.data() + qaci::commandStatus, word, 2);
      fuzz.take(word, 4);
      std::memcpy(request.data() + qaci::residual, word, 4);
      if (request[qaci::cdb] == 0x08) fuzz.take(request.data() + qaci::data, outSize - qaci::data);
    }
    std::memcpy(out, request.data(), outSize);
    if (returned) *returned = outSize;
    return 0;
  }
};

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

// The store wait and the I2C pacing run on a clock that hardly moves.
__attribute__((constructor(101))) static void fastClock() {
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.000000001");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x4000) return 0;
  static const bool registered = [] {
    platform::registerDevice(portPath, [](int& error) -> std::unique_ptr<platform::Device> {
      error = 0;
      return std::make_unique<FuzzedPort>();
    });
    // The page commands' banners.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return true;
  }();
  (void)registered;
  // The controller's own identification at its making is answered plainly; the backplane's commands
  // get the input.
  input() = Input{};
  auto controller = std::make_unique<QaciDevice>(fuzzPort, "QACIFUZZ");
  input() = Input{data, size};
  const std::uint8_t lun[16] = {8, 0, 0, 1};
  SelvaricBackplane backplane("backPlane", controller.get(), 1, 8, 0, lun);

  std::uint8_t page[64];
  for (std::uint8_t slot = 0; slot < 4; ++slot) backplane.ReceivePage(slot, page, 8);
  backplane.SetAllSlotLedsBlinking();
  const int alarm = backplane.GetAlarmStatus();
  if (alarm != Backplane::alarmUnreadable && alarm != 0 && (alarm < -104 || alarm > -101)) fault("alarm status");
  std::uint8_t i2c[40];
  backplane.ReadI2C(0xA0, i2c, sizeof i2c);
  const std::uint8_t bytes[3] = {1, 2, 3};
  backplane.WriteI2C(0xA0, bytes, sizeof bytes);

  XmlObject element("<device/>");
  backplane.ToXml(element, true);
  if (backplane.GetTests().size() != 3) fault("tests");
  for (const XmlObject* structure : element.findChildren("structure"))
    for (const XmlObject* property : structure->findChildren("property"))
      if (property->getAttribute("name") == "Text" && property->getAttribute("value").size() > 12) fault("raw text");

  std::string serial = "unchanged";
  const std::uint8_t read = backplane.ReadChassisSerialNumber(serial);
  if (read == 0 ? serial.size() > 30 : serial != "unchanged") fault("serial read");
  for (int result :
       {backplane.WriteChassisSerialNumber("0123456789"), backplane.VerifyChassisSerialNumber("0123456789")})
    if (result != 0 && result != SelvaricBackplane::serialFailed && result != SelvaricBackplane::serialMismatch)
      fault("serial result");
  // Past the page's 30 characters: refused before any command.
  const std::size_t before = input().at;
  if (backplane.WriteChassisSerialNumber(std::string(31, '9')) != SelvaricBackplane::serialFailed ||
      input().at != before)
    fault("a serial past the page");
  return 0;
}
