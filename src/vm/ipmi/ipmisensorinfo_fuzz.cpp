// Hostile controller replies for the sensor walk: every request is answered from the input (delivered or
// not, a completion code, a length and the bytes), and once the input is used up the last reply is
// given again for ever, so chains loop, reservations stay cancelled, part sizes keep shrinking and
// records fall short. Reads outside a reply, crashes and a walk that does not end within its bound are
// faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "vm/ipmi/ipmisensorinfo.h"

namespace {

class ScriptedSensorInfo : public IpmiSensorInfo {
 public:
  ScriptedSensorInfo(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool SendRequestIpmi(const IpmiRequest&, IpmiReply& reply) override {
    // Far more requests than any walk of 65536 record ids with bounded retries may take.
    if (++requests_ > 40000000) __builtin_trap();
    if (at_ + 3 <= size_) {
      const std::uint8_t flags = data_[at_], code = data_[at_ + 1], length = data_[at_ + 2];
      at_ += 3;
      last_ = IpmiReply();
      lastDelivered_ = !(flags & 0x80);
      last_.completionCode = (flags & 0x40) ? code : 0;
      const std::size_t count = std::min<std::size_t>(length, size_ - at_);
      std::memcpy(last_.data, data_ + at_, count);
      last_.dataLength = static_cast<std::int32_t>(count);
      at_ += count;
    }
    reply = last_;
    return lastDelivered_;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  IpmiReply last_;
  bool lastDelivered_ = false;
  long requests_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The walk's prescribed pauses (200 ms before each new reservation) take no time here.
  ::setenv("OSTRELTIMESCALE", "0.000001", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScriptedSensorInfo info(data, size > 65536 ? 65536 : size);
  try {
    const XmlObject summary = info.GetSensorInfo();
    for (const XmlObject& sensor : summary.getChildren())
      if (sensor.getAttribute("value").size() > 16) __builtin_trap();
  } catch (const std::runtime_error&) {
    // A controller with SDR support that counts no records.
  }
  return 0;
}
