// The management controller's OEM requests (netFn 36h): firmware variables by name, LEDs and single
// SPD bytes. A reply is used only with completion code 0 and only as far as its bytes go.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/text/debugoutput.h"
#include "platform/sysman/bmc_layout.h"
#include "vm/ipmi/ipmi.h"

namespace {

// Response header of a variable read: echo of the sub-command, status, value length (2).
constexpr std::int32_t evHeaderSize = 4;
// LED response: type, return code, status, setting.
constexpr std::int32_t ledReplySize = 4;

// Shared by the read and the clear. True means the request was delivered and answered with
// success; the reply's length is not checked here, so a caller that wants data must do that
// itself.
bool spdByteRequest(std::uint8_t operation, std::uint8_t card, std::uint8_t dimm, std::uint16_t address,
                    IpmiReply& reply) {
  // The request carries 8 address bits; a higher address would reach another byte.
  if (address > 0xFF) {
    debugPrint("IPMI SPD byte access: address %X is beyond the request's reach\n", address);
    return false;
  }
  // The last two bytes are the same for both operations. No caller can pass a value to be written,
  // which is why the only write offered is a clear.
  const std::uint8_t data[6] = {operation, card, dimm, static_cast<std::uint8_t>(address), 1, 0};
  const IpmiRequest request = makeIpmiRequest(bmc::netFnOem, bmc::cmdSpdByte, data, sizeof data);
  reply = IpmiReply();
  return SendIpmiRequest(request, reply) && reply.completionCode == bmc::ccSuccess;
}

}  // namespace

// On entry length is the room at value, on success the number of bytes stored there. On failure
// both are left as they were. The value is raw bytes and gets no terminator.
bool IpmiController::getEvThroughIpmiDriver(const std::string& name, std::uint8_t* value, std::uint32_t& length) {
  debugPrint("Trying EV %s info through IPMI driver\n", name.c_str());
  std::uint8_t data[3 + bmc::evNameLength] = {};
  data[0] = bmc::evReadSubCommand;
  // Only the low 16 bits of the length travel, low byte first: 0110h goes out as 10h 01h.
  data[1] = static_cast<std::uint8_t>(length);
  data[2] = static_cast<std::uint8_t>(length >> 8);
  // A short name is padded by the zeros already in the array and a long one is cut. Names that
  // agree in their first bmc::evNameLength bytes therefore ask for the same variable.
  std::memcpy(data + 3, name.data(), std::min(name.size(), bmc::evNameLength));
  debugPrint("IPMI EV Request Packet: ");
  for (std::uint8_t b : data) debugPrint("0x%X ", b);
  debugPrint("\n");

  const IpmiRequest request = makeIpmiRequest(bmc::netFnOem, bmc::cmdEnvironmentVariable, data, sizeof data);
  IpmiReply reply;
  if (!SendRequest(request, reply)) {
    debugPrint("Failed to retrieve the EV information at %d\n", 164);
    return false;
  }
  debugPrint("IPMI EV Response Packet: ");
  for (std::int32_t i = 0; i < reply.dataLength; ++i) debugPrint("0x%X  ", reply.data[i]);
  debugPrint("\n");
  // Has to come before the four header bytes are read, and it keeps the subtraction of
  // evHeaderSize further down from going negative.
  if (reply.completionCode != bmc::ccSuccess || reply.dataLength < evHeaderSize) {
    debugPrint("EV read failed: completion code %X, %d response bytes\n", reply.completionCode, reply.dataLength);
    return false;
  }
  const std::uint8_t subCommand = reply.data[0], status = reply.data[1];
  const std::uint32_t valueLength = static_cast<std::uint32_t>(reply.data[2] | reply.data[3] << 8);
  debugPrint("EV Response structure: \n");
  debugPrint("   evResponse.nvramSubTypeCmd = %x\n", subCommand);
  debugPrint("   evResponse.dataLength = %x\n", valueLength);
  debugPrint("   evResponse.evStatus = %x\n", status);
  if (status != 0) return false;
  // Never more than the caller has room for, nor more than the reply brought.
  const std::uint32_t copied = std::min({valueLength, length & 0xFFFFu,
                                         static_cast<std::uint32_t>(reply.dataLength - evHeaderSize)});
  // With a value of 10 bytes and room for 4, 4 are copied; if the reply is only 6 bytes long, 6 -
  // 4 = 2 are. Zero bytes still count as success.
  if (copied) std::memcpy(value, reply.data + evHeaderSize, copied);
  length = copied;
  return true;
}

// True only when the controller reports the requested setting back, so a delivered and accepted
// request is not enough.
bool setLedThroughIpmiDriver(IpmiController& controller, std::uint8_t ledType, std::uint8_t setting) {
  const std::uint8_t data[5] = {ledType, 2, setting, 0, 0};
  const IpmiRequest request = makeIpmiRequest(bmc::netFnOem, bmc::cmdLedControl, data, sizeof data);
  IpmiReply reply;
  if (!controller.SendRequest(request, reply)) return false;
  if (reply.completionCode != bmc::ccSuccess || reply.dataLength < ledReplySize) {
    debugPrint("LED Control failed: completion code %X, %d response bytes\n", reply.completionCode,
               reply.dataLength);
    return false;
  }
  debugPrint("LED Control response Structure: \n");
  debugPrint("  LED type: %d\n", reply.data[0]);
  debugPrint("  Returncode: %d\n", reply.data[1]);
  debugPrint("  Status: %d\n", reply.data[2]);
  debugPrint("  Setting: %d\n", reply.data[3]);
  // A stuck LED answers with return code 0 but its old status, so the status is compared as well.
  if (reply.data[1] != 0 || reply.data[2] != setting) return false;
  debugPrint("UID setting is successful\n");
  return true;
}

bool IpmiReadSpdByte(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t& value) {
  IpmiReply reply;
  // The length is looked at only after success, and the value sits in the second byte, hence at
  // least 2. On failure the caller's value is untouched.
  if (!spdByteRequest(bmc::spdRead, card, dimm, address, reply) || reply.dataLength < 2) return false;
  value = reply.data[1];
  return true;
}

// Success rests on the completion code alone; the byte is not read back.
bool IpmiClearSpdByte(std::uint8_t card, std::uint8_t dimm, std::uint16_t address) {
  IpmiReply reply;
  return spdByteRequest(bmc::spdWrite, card, dimm, address, reply);
}
