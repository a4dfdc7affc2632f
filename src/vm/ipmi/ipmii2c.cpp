/*
 * Packs an I2C write-read into one IPMI request, sends it and writes both directions to the debug
 * log. MasterWriteRead has buildRequestData lay out the bytes and reports only whether a reply
 * came; a caller that cares about the device's answer passes the reply on to CompletionCodeOk.
 */
#include "vm/ipmi/ipmii2c.h"

#include <cstring>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/os/clock.h"

namespace ipmii2c {

std::uint8_t busSelector(std::uint8_t channel, std::uint8_t bus) {
  // Channel 1, bus 3 gives 10h | 07h = 17h. The mask leaves room for buses 0 to 7 only: bus 8
  // would give 11h & 0Fh = 01h, the same selector as bus 0.
  return static_cast<std::uint8_t>(channel << 4 | ((bus * 2 + 1) & 0x0F));
}

std::uint8_t buildRequestData(std::uint8_t* data, std::uint8_t channel, std::uint8_t bus, std::uint8_t address,
                              std::uint8_t readCount, const std::uint8_t* write, std::size_t writeCount) {
  std::memset(data, 0, requestDataSize);
  // Checked before the sum is narrowed to 8 bits; the longest request is 3 + 61 = 64. The buffer
  // is already zeroed when this returns.
  if (writeCount > maxWriteCount) return 0;
  data[0] = busSelector(channel, bus);
  data[1] = address;
  data[2] = readCount;
  // With nothing to write, the pointer may be null, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (writeCount) std::memcpy(data + headerSize, write, writeCount);
  return static_cast<std::uint8_t>(headerSize + writeCount);
}

const char* completionCodeText(std::uint8_t code) {
  switch (code) {
    case 0x80: return " Invalid Session Handle";
    case 0x81: return " Lost Arbitration";
    case 0x82: return " Bus Error";
    case 0x83: return " NAK on write";
    default: return " unknown";
  }
}

bool MasterWriteRead(std::uint8_t channel, std::uint8_t bus, std::uint8_t address, const std::uint8_t* write,
                     std::size_t writeCount, std::uint8_t readCount, IpmiReply& reply, unsigned pauseMs) {
  std::uint8_t data[requestDataSize];
  // Cleared first, so the early return below leaves no earlier answer in the caller's reply.
  reply = IpmiReply();
  const std::uint8_t length = buildRequestData(data, channel, bus, address, readCount, write, writeCount);
  if (length == 0) {
    debugPrint("ipmi request failed: %u bytes to write\n", static_cast<unsigned>(writeCount));
    return false;
  }
  // Four bytes are logged even when nothing is written; the fourth is then the zero left by the
  // clearing.
  debugPrint("IPMI Send Request: %02x %02x %02x %02x\n", unsigned{data[0]}, unsigned{data[1]}, unsigned{data[2]},
             unsigned{data[3]});
  const bool sent = SendIpmiRequest(makeIpmiRequest(netFnApp, cmdMasterWriteRead, data, length), reply);
  // The pause comes before the result is looked at, so a failed send waits as well.
  if (pauseMs) platform::sleepMs(pauseMs);
  if (!sent) {
    debugPrint("ipmi request failed\n");
    return false;
  }
  std::string trace;
  // Bounded by both counts, so a reply shorter than the read count is logged only as far as it
  // goes.
  for (std::int32_t i = 0; i < reply.dataLength && i < readCount; ++i) trace += formatString(" %02x", unsigned{reply.data[i]});
  debugPrint("IPMI Response : \n    comp code : %02x \n    data      :%s\n", unsigned{reply.completionCode},
             trace.c_str());
  return true;
}

bool CompletionCodeOk(const IpmiReply& reply) {
  if (reply.completionCode == 0) return true;
  debugPrint(" Completion code error: %s\n", completionCodeText(reply.completionCode));
  return false;
}

}  // namespace ipmii2c
