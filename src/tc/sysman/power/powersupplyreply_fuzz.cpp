// The supplies' replies from arbitrary bytes: a DWEK block read for every slot index, and a framed
// transaction whose five attempts are answered from the data. Each gives an entry within the reply or
// none, and a checked reply or the communication error; nothing is read past the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/text/zunerror.h"
#include "tc/sysman/power/powerslotdevice.h"
#include "vm/mp/tamselcontroller.h"

namespace {

// A controller whose replies are the data's bytes, one reply after the other.
class ReplayController : public TamselController {
 public:
  ReplayController(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void PowerSupplyDiagnosisWriteRead(std::uint8_t, std::uint8_t, std::uint8_t* output, const std::uint8_t*,
                                     std::uint8_t readCount, std::uint8_t) override {
    for (std::uint8_t i = 0; i < readCount; ++i) output[i] = at_ < size_ ? data_[at_++] : 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int slot = -1; slot <= 6; ++slot) {
    PowerSupplyBlockEntry entry;
    if (!parsePowerSupplyBlock(data, size, slot, entry)) continue;
    if (slot < 0 || slot > 5) std::abort();
    if (entry.sparePartNumber.size() + entry.serialNumber.size() > size) std::abort();
  }
  if (size < 1) return 0;
  const std::uint8_t replyLength = static_cast<std::uint8_t>(data[0] % 32);
  ReplayController controller(data + 1, size - 1);
  try {
    const std::vector<std::uint8_t> reply = powerSupplyWriteRead(controller, 3, 0xB0, {0x22, 0x0B, 0x23}, replyLength);
    if (reply.size() != (replyLength ? replyLength - 1u : 0u)) std::abort();
  } catch (const ZunError&) {
  }
  return 0;
}
