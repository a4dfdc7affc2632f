// The self-test runs of both families on arbitrary drive answers, on a clock that does not wait. The
// first byte picks the class. An ATA drive takes three bytes per SMART read (byte 363, the polling
// minutes of bytes 372-374 and, in bit 0 of the third, an operator's cancel after the read) and one per
// start (bit 0: refused); a read past the input fails. A SCSI disk answers every command (page 10h,
// REQUEST SENSE, MODE SENSE, SEND DIAGNOSTIC) with the next piece of the input. Every run must end with
// a state, whatever the bytes, and read nothing outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/xml/xmlobject.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/passthrough/replyingadapter.h"
#include "tc/storage/tests/smart/driveselftests.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  bool take(std::uint8_t& out) {
    if (!size) return false;
    out = *data++;
    --size;
    return true;
  }
};

template <class Base>
class AtaDriveOfInput : public Base {
 public:
  AtaDriveOfInput(Input& bytes, Device* device) : Base("selftest", device, "", ""), input(bytes) {}
  bool IdentifyBuffer(std::uint8_t* out) override {
    std::uint8_t smart = 0;
    if (!input.take(smart)) return false;
    out[170] = smart & 1;
    return true;
  }
  int SendSmartCmd(std::uint8_t features, std::uint8_t sector) override {
    std::uint8_t refused = 0;
    if (features != 0xD4 || sector == 0x7F) return 0;
    return input.take(refused) ? refused & 1 : 1;
  }
  bool ReadSmartValues(std::uint8_t* out) override {
    std::uint8_t status = 0, polling = 0, cancel = 0;
    if (!input.take(status) || !input.take(polling) || !input.take(cancel)) return false;
    out[363] = status;
    out[372] = out[373] = out[374] = polling;
    if (cancel & 1) this->Cancel();
    return true;
  }

 private:
  Input& input;
};

std::string stateOf(::Test& test) {
  XmlObject command("<runTest retries='0'/>");
  XmlObject result(test.Run(command));
  return result.getAttribute("currentState");
}

}  // namespace

// The runs' waits (seconds to hours) pass at once. The scale is read once, by the first clock reading,
// which static initializers may make: it is set before any of them runs.
__attribute__((constructor(101))) static void fastClock() { setenv("OSTRELTIMESCALE", "0.000000001", 1); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Input input{data + 1, size - 1};
  // The ATA drive is the input; the device only carries the run.
  ScsiBlockDevice carrier("disk", nullptr, 0, 1, 0, nullptr, false);
  std::string state;
  switch (data[0] % 5) {
    case 0: {
      AtaDriveOfInput<SelfTest> test(input, &carrier);
      state = stateOf(test);
      break;
    }
    case 1: {
      AtaDriveOfInput<ShortSelfTest> test(input, &carrier);
      state = stateOf(test);
      break;
    }
    case 2: {
      AtaDriveOfInput<ideCOSTTest> test(input, &carrier);
      state = stateOf(test);
      break;
    }
    default: {
      ReplyingAdapter adapter(input.data, input.size);
      ScsiBlockDevice disk("disk", &adapter, 0, 1, 0, nullptr, false);
      std::unique_ptr<::Test> test;
      if (data[0] % 5 == 3)
        test = std::make_unique<scsiEOSTTest>("EOST", &disk);
      else
        test = std::make_unique<scsiSOSTTest>("SOST", &disk);
      state = stateOf(*test);
      break;
    }
  }
  if (state != "passed" && state != "failed" && state != "canceled") std::abort();
  return 0;
}
