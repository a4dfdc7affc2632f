// The fan and temperature microcontroller's operations answered from arbitrary bytes: each reply's
// status and bytes come from the data. A table read, record write or PWM lock beyond the tables is
// refused whatever the replies; an accepted reply never claims more than its buffer or less than its
// data; nothing is read past a reply buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/os/env.h"
#include "tc/sysman/cooling/gustbell.h"

namespace {

class ReplayGustbell : public Gustbell {
 public:
  ReplayGustbell(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

 protected:
  // Each reply: a status byte, a length byte n, then n bytes (as many as remain) over the buffer's start.
  std::uint32_t Send(std::uint8_t*, std::uint8_t* reply, std::size_t capacity) override {
    const std::uint8_t status = next(), length = next();
    for (std::size_t i = 0; i < length && i < capacity && at_ < size_; ++i) reply[i] = data_[at_++];
    return status % 4 == 0 ? 0 : status;
  }

 private:
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

// The polls' half-second pauses pass at once; set before any static object reads the clock's scale.
__attribute__((constructor(101))) static void fastClock() { platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.000001"); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The reply check on its own: the data as a reply of a buffer of its size.
  const std::uint32_t wanted = data[0] % 80;
  for (bool set : {false, true})
    if (gustbell::ReplyAccepted(data, size, wanted, set, !set && wanted == 1)) {
      const std::size_t claimed = static_cast<std::size_t>(data[0] | data[1] << 8);
      if (claimed > size) std::abort();
      if (!set && claimed < gustbell::replyHeaderSize + wanted) std::abort();
    }

  const std::size_t count = data[1] % 70, index = data[2] % 70;
  ReplayGustbell chip(data + 4, size - 4);
  switch (data[3] % 6) {
    case 0:
      if (chip.ReadTempSensorData(count) && (count == 0 || count > gustbell::temperatureCount)) std::abort();
      break;
    case 1:
      if (chip.SetTemperature(index, static_cast<std::int8_t>(data[0])) && index >= gustbell::temperatureCount)
        std::abort();
      break;
    case 2:
      if (chip.SetTemperatureOffset(index, static_cast<std::int8_t>(data[0])) && index >= gustbell::temperatureCount)
        std::abort();
      break;
    case 3:
      if (chip.SetFanPWMSpeed(index % 20, data[0]) && index % 20 >= gustbell::pwmCount) std::abort();
      break;
    case 4: {
      std::uint8_t tachs[gustbell::tachCount * gustbell::recordSize];
      chip.ReadFanTachsData(tachs);
      std::uint8_t pwms[gustbell::pwmCount * gustbell::recordSize];
      chip.ReadFanPWMData(pwms);
      break;
    }
    default: {
      std::uint8_t options = 0;
      chip.GetOptionsByte(options);
      bool matched = false;
      chip.PollForStatus(0x02, matched);
      break;
    }
  }
  return 0;
}
