/*
 * Carries IPMI requests to the management controller by one of two roads and turns the answers
 * into an IpmiReply. SendIpmiRequest picks the road: the health driver if the cached PCI test
 * passed, else the IMB library if its device opens. SendIpmbRequest wraps a request in an IPMB
 * frame, sends it through SendIpmiRequest and unwraps the answer. IpmiController::SendRequest adds
 * the retries on busy codes, which the free functions do not have. The PCI test's result is the
 * state shared between calls.
 */
#include "vm/ipmi/ipmi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/process/dynamiclibrary.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "platform/machine/device.h"
#include "platform/sysman/bmc_layout.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"

namespace {

// The management processor's PCI functions through which the health driver offers IPMI.
struct XmcIpmiFunction {
  // Numbers as they are formatted into the PCI summary query; a row matches only when all six
  // agree.
  unsigned vendor, device, subVendor, subsystem, function, revision;
};
const XmcIpmiFunction xmcIpmiFunctions[] = {
    {0x103D, 0x3302, 0x103D, 0x3305, 6, 0x00}, {0x103D, 0x3307, 0x103D, 0x3309, 2, 0x04},
    {0x103D, 0x3302, 0x103D, 0x3309, 6, 0x01}, {0x103D, 0x3307, 0x103D, 0x330E, 2, 0x05},
    {0x103D, 0x3302, 0x103D, 0x330E, 6, 0x02}, {0x103D, 0x3307, 0x103D, 0x3381, 2, 0x05},
    {0x103D, 0x3302, 0x103D, 0x3381, 6, 0x02}, {0x103D, 0x3307, 0x103D, 0x3381, 2, 0x06},
};

// xmcPresent means something only once xmcTestDone is set. Two flags let a negative answer be
// remembered as well as a positive one.
bool xmcTestDone = false;
bool xmcPresent = false;

// Completion codes after which the request is sent again.
bool isBusyCode(std::uint8_t code) {
  switch (code) {
    case 0xC0: case 0xC3: case 0xC4: case 0xD0: case 0xD1: case 0xD2: case 0xFF: return true;
    default: return false;
  }
}

// Constructed during static initialisation, which makes the class known to findPersistentClass
// under its name.
const PersistentRegistration<IpmiController> registration;

}  // namespace

// Only the pointer is stored, so the bytes must outlive the request.
IpmiRequest makeIpmiRequest(std::uint8_t netFn, std::uint8_t command, const std::uint8_t* data,
                            std::uint8_t dataLength) {
  IpmiRequest request;
  request.netFn = netFn;
  request.command = command;
  request.data = data;
  request.dataLength = dataLength;
  return request;
}

bool IsXmcIpmiPresent() {
  if (xmcTestDone) return xmcPresent;
  // If this throws, xmcTestDone is still false, so the next call runs the test again.
  const std::string text = dvmGetPCISummary();
  XmlObject summary;
  try {
    summary.parseXml(text);
  } catch (const std::runtime_error& error) {
    // A summary that does not parse lists no function.
    debugPrint("IPMI: the PCI summary is unreadable: %s\n", error.what());
    // Leaves an empty summary, so the loop below finds nothing and the negative answer is cached
    // like any other.
    summary.clear();
  }
  bool found = false;
  for (const XmcIpmiFunction& row : xmcIpmiFunctions) {
    // The second row, for example, asks for deviceID '3307', subsystemID '3309', function '2' and
    // revisionID '04h'; the function has no leading zero and the revision ends in h.
    std::string path = formatString(
        "structure[$vendorID='%04X' $deviceID='%04X' $subVendorID='%04X' $subsystemID='%04X' $function='%X' "
        "$revisionID='%02Xh']",
        row.vendor, row.device, row.subVendor, row.subsystem, row.function, row.revision);
    // The health driver is looked for only after a row has matched.
    if (summary.selectNode(path) && IsHealthDriverPresent()) {
      found = true;
      break;
    }
  }
  xmcPresent = found;
  xmcTestDone = true;
  return xmcPresent;
}

bool IsImbDriverPresent() {
  vm::installMachineHardware();
  int error = 0;
  // The device is opened only as a probe; the temporary handle is released at the end of the
  // condition.
  if (!platform::openDevice(bmc::imbDeviceName, &error)) {
    debugPrint("Intel IPMI driver : error opening %s\n", bmc::imbDeviceName);
    return false;
  }
  return true;
}

bool IsIpmiAvailable() { return IsXmcIpmiPresent() || IsImbDriverPresent(); }

// Gives the same answer as IsXmcIpmiPresent, but a negative one also probes the IMB device through
// IsIpmiAvailable.
bool IsIpmiThroughHealthDriver() { return IsIpmiAvailable() ? IsXmcIpmiPresent() : false; }

// Sends one request as a header followed by the data. Until the answer has passed its checks
// nothing is written to reply, so a false result leaves the caller's values as they were.
bool SendIpmiThroughHealthDriver(const IpmiRequest& request, IpmiReply& reply) {
  vm::installMachineHardware();
  int error = 0;
  std::unique_ptr<platform::Device> device = platform::openDevice(healthdriver::deviceName, &error);
  if (!device) return false;
  std::vector<std::uint8_t> in(bmc::healthHeaderSize + request.dataLength);
  // The header starts with the data length, low byte first; a request's length fits in one byte,
  // so the high byte is 0.
  in[0] = request.dataLength;
  in[1] = 0;
  in[2] = request.netFn;
  in[3] = request.command;
  if (request.dataLength && request.data) std::memcpy(in.data() + bmc::healthHeaderSize, request.data, request.dataLength);
  std::uint8_t out[bmc::healthReplyBufferSize] = {};
  std::uint32_t returned = 0;
  if (device->control(bmc::healthDriverIpmiCode, in.data(), static_cast<std::uint32_t>(in.size()), out, sizeof out,
                      &returned) != 0)
    return false;
  // A reply without its header, or one that answers another netFn, is no reply.
  if (returned < bmc::healthHeaderSize || returned > sizeof out || out[2] != static_cast<std::uint8_t>(request.netFn + 1))
    return false;
  std::size_t count = static_cast<std::size_t>(out[0] | out[1] << 8);
  // The smallest of three limits wins: the length the header claims, the bytes that really arrived
  // after the header, and the room in reply.data. The check on returned above keeps the
  // subtraction from wrapping below zero.
  count = std::min<std::size_t>({count, returned - bmc::healthHeaderSize, sizeof reply.data});
  reply.completionCode = out[3];
  reply.dataLength = static_cast<std::int32_t>(count);
  std::memcpy(reply.data, out + bmc::healthHeaderSize, count);
  return true;
}

// Loads the library for this one request and frees it on every path through the function. The
// answer's bytes go straight into reply.data, while completionCode and dataLength are set only on
// success.
bool SendIpmiThroughImbDriver(const IpmiRequest& request, IpmiReply& reply) {
  ModuleHandle library = loadDynamicLibrary(bmc::imbLibraryName);
  bool result = false;
  bmc::SendTimedImbpRequestFunction send = nullptr;
  if (!GetFnAddress(library, send, bmc::imbSendFunctionName)) {
    debugPrint("GetFnAddress Error for imbapi.dll\n");
  } else {
    bmc::ImbRequest record{};
    record.command = request.command;
    record.responderAddress = bmc::bmcSlaveAddress;
    record.busType = 0;
    record.netFn = request.netFn;
    record.responderLun = 0;
    // The library gets the address of the caller's bytes, not a copy.
    record.dataAddress = reinterpret_cast<std::uintptr_t>(request.data);
    record.dataLength = request.dataLength;
    std::int32_t length = 0;
    std::uint8_t code = 0;
    if (send(&record, 400, reply.data, &length, &code) == bmc::imbFailure) {
      debugPrint("Intel IPMI driver function SendTimedImbpRequest failed\n");
    } else {
      reply.completionCode = code;
      // The reported length is signed and comes from the library, so it is held between 0 and the
      // size of reply.data.
      reply.dataLength = std::max<std::int32_t>(0, std::min<std::int32_t>(length, sizeof reply.data));
      result = true;
    }
  }
  freeDynamicLibrary(library);
  return result;
}

// The cached PCI test goes first; without a match the IMB device is probed again for each request.
bool SendIpmiRequest(const IpmiRequest& request, IpmiReply& reply) {
  if (IsXmcIpmiPresent()) return SendIpmiThroughHealthDriver(request, reply);
  if (IsImbDriverPresent()) return SendIpmiThroughImbDriver(request, reply);
  debugPrint("IPMI: This is an Xmc system without IPMI interface\n");
  return false;
}

namespace {
// Two's complement of the byte sum, so the bytes and their checksum add up to 0 modulo 256: 20h
// and 18h sum to 38h and give C8h.
std::uint8_t ipmbChecksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return static_cast<std::uint8_t>(-sum);
}
}  // namespace

bool SendIpmbRequest(const IpmiRequest& request, IpmiReply& reply, std::uint8_t targetAddress,
                     std::uint8_t requesterAddress, std::uint8_t targetLun, std::uint8_t sequence) {
  // Channel, then the IPMB frame: target, netfn/LUN, checksum, requester, sequence/LUN, command, data,
  // checksum.
  std::vector<std::uint8_t> message = {0x00, targetAddress,
                                       static_cast<std::uint8_t>(request.netFn << 2 | (targetLun & 3))};
  // Covers target and netfn/LUN at indexes 1 and 2; the channel byte at index 0 is not part of the
  // frame.
  message.push_back(ipmbChecksum(message.data() + 1, 2));
  message.push_back(requesterAddress);
  message.push_back(static_cast<std::uint8_t>(sequence << 2));
  message.push_back(request.command);
  if (request.data) message.insert(message.end(), request.data, request.data + request.dataLength);
  // The second checksum starts at the requester address, index 4, and runs to the last data byte.
  message.push_back(ipmbChecksum(message.data() + 4, message.size() - 4));
  // The outer request's length is one byte. Eight bytes are framing, so at most 247 data bytes
  // fit.
  if (message.size() > 255) return false;
  IpmiReply sent;
  if (!SendIpmiRequest(makeIpmiRequest(0x06, 0x34, message.data(), static_cast<std::uint8_t>(message.size())), sent))
    return false;
  reply = IpmiReply();
  // Send Message itself was refused, so there is no frame to read: the caller gets that code with
  // no data, and the result still counts as delivered.
  if (sent.completionCode != 0) {
    reply.completionCode = sent.completionCode;
    return true;
  }
  // The response frame: requester, netfn/LUN, checksum, target, sequence/LUN, command, completion code,
  // data, checksum. Nothing is read past what the answer holds.
  const std::int32_t length = std::min<std::int32_t>(sent.dataLength, sizeof sent.data);
  // Seven bytes up to the completion code plus the closing checksum make the shortest response.
  if (length < 8) return false;
  const std::uint8_t* frame = sent.data;
  // A response carries the request's netfn with the low bit set, so 06h must come back as 07h, and
  // with the same command.
  if ((frame[1] >> 2) != (request.netFn | 1) || frame[5] != request.command) return false;
  reply.completionCode = frame[6];
  // Drops the six bytes before the completion code and the final checksum. A 10-byte frame gives
  // 3: the completion code and two data bytes.
  reply.dataLength = length - 7;
  std::memcpy(reply.data, frame + 6, static_cast<std::size_t>(reply.dataLength));
  return true;
}

bool IpmiController::SendRequest(const IpmiRequest& request, IpmiReply& reply) {
  // The counter drops after each busy answer and the loop goes on while it is not negative, so 5
  // allows six sends; the sixth busy answer takes it to -1.
  int retries = 5;
  bool delivered = false, again = false;
  do {
    delivered = SendIpmiRequest(request, reply);
    again = delivered && isBusyCode(reply.completionCode);
    if (again) {
      debugPrint("Completion code : %d -- Retry\n", reply.completionCode);
      SleepMilliseconds(100);
      --retries;
    }
  } while (again && retries >= 0);
  // A code that is still busy counts as failure though a reply was delivered; other non-zero codes
  // return true and are left to the caller.
  return again ? false : delivered;
}

// The object holds nothing, so there is nothing to copy.
void IpmiController::Assign(const Persistent&) {}

namespace vm::detail {
// The next IsXmcIpmiPresent then reads the PCI summary afresh.
void resetIpmiForTests() {
  xmcTestDone = false;
  xmcPresent = false;
}
}  // namespace vm::detail
