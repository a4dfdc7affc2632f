// Hostile controller replies for the SEL reader: each Get SEL Entry is answered from the input (a
// completion code, a reply length, the next record id and the record's bytes), so chains loop, replies
// fall short and bytes take any value. Reads outside a reply, crashes, hangs and a dump that does not
// read back are faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "vm/ipmi/ipmisellog.h"

namespace {

class ScriptedSelLog : public IPMISelLog {
 public:
  ScriptedSelLog(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool SendRequest(const IpmiRequest&, IpmiReply& reply) override {
    // A reply takes 3 bytes of header from the input: delivered and completion code, length, then the
    // length's bytes (cut where the input ends).
    if (at_ + 3 > size_) return false;
    const std::uint8_t flags = data_[at_], code = data_[at_ + 1], length = data_[at_ + 2];
    at_ += 3;
    if (flags & 0x80) return false;
    reply = IpmiReply();
    reply.completionCode = (flags & 0x40) ? code : 0;
    const std::size_t count = std::min<std::size_t>(length, size_ - at_);
    std::memcpy(reply.data, data_ + at_, count);
    reply.dataLength = static_cast<std::int32_t>(count);
    at_ += count;
    return true;
  }

  bool LoadIpmiSummary() override {
    if (sensorSummary_.isEmpty())
      sensorSummary_.parseXml(
          "<ipmiSummary><property sensortypecode='1' sensornumber='1' value='CPU 1' analogsensor='1'/>"
          "<property sensortypecode='4' sensornumber='16' value='' analogsensor='1'/></ipmiSummary>");
    return true;
  }

  void rewind() { at_ = 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScriptedSelLog log(data, size > 65536 ? 65536 : size);
  log.ReadEntries();
  if (log.GetRawRecords().size() != log.GetEntries().size() || log.GetSummaryCount() > log.GetEntries().size())
    __builtin_trap();
  log.rewind();
  const std::string dump = log.DumpSelXml();
  if (!dump.empty()) {
    try {
      XmlObject reread(dump);
    } catch (const std::exception&) {
      __builtin_trap();
    }
  }
  (void)log.GetTime();
  return 0;
}
