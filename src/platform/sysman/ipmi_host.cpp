// The host's IPMI device node: one request at a time through the kernel's message interface, to the
// system interface's controller, its reply awaited with a deadline.
#include "platform/sysman/ipmi_host.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/sysman/bmc_layout.h"

namespace platform {
namespace {

struct Allowed {
  std::uint8_t netFn;
  std::uint8_t command;
};

// Reads only. Reservations change nothing but the controller's own bookkeeping.
constexpr Allowed allowed[] = {
    {0x00, 0x01},                                     // Get Chassis Status
    {bmc::netFnApp, bmc::cmdGetDeviceId},             // Get Device ID
    {bmc::netFnApp, bmc::cmdGetChannelInfo},          // Get Channel Info
    {bmc::netFnApp, bmc::cmdGetSessionInfo},          // Get Session Info
    {bmc::netFnSensor, bmc::cmdGetDeviceSdrInfo},     // Get Device SDR Info
    {bmc::netFnSensor, bmc::cmdGetDeviceSdr},         // Get Device SDR
    {bmc::netFnSensor, bmc::cmdReserveDeviceSdrRepository},
    {bmc::netFnSensor, bmc::cmdGetSensorThresholds},  // Get Sensor Thresholds
    {bmc::netFnSensor, bmc::cmdGetSensorReading},     // Get Sensor Reading
    {bmc::netFnStorage, bmc::cmdGetSdrRepositoryInfo},
    {bmc::netFnStorage, 0x21},                        // Get SDR Repository Allocation Info
    {bmc::netFnStorage, bmc::cmdReserveSdrRepository},
    {bmc::netFnStorage, bmc::cmdGetSdr},
    {bmc::netFnStorage, 0x40},                        // Get SEL Info
    {bmc::netFnStorage, 0x41},                        // Get SEL Allocation Info
    {bmc::netFnStorage, bmc::cmdReserveSel},
    {bmc::netFnStorage, bmc::cmdGetSelEntry},
    {bmc::netFnStorage, bmc::cmdGetSelTime},
    {0x0C, 0x02},                                     // Get LAN Configuration Parameters
    {bmc::netFnPicmg, bmc::cmdGetAddressInfo},        // PICMG Get Address Info
};

std::mutex& transportMutex() {
  static std::mutex m;
  return m;
}
HostIpmiTransport& installed() {
  static HostIpmiTransport t;
  return t;
}

constexpr int replyWaitMs = 5000;

// Read-only: the message interface sends and receives through its ioctls alone, so a host device
// node is never opened for writing.
int openNode(const std::string& dir) {
  int fd = -1;
  for (const char* name : {"/ipmi0", "/ipmi/0", "/ipmidev/0"})
    if ((fd = ::open((dir + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) >= 0) break;
  return fd;
}

bool sendThroughNode(const std::string& dir, std::uint8_t netFn, std::uint8_t command,
                     const std::vector<std::uint8_t>& data, HostIpmiReply& reply) {
  int fd = openNode(dir);
  if (fd < 0) return false;
  ipmi_system_interface_addr address{};
  address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  address.channel = IPMI_BMC_CHANNEL;
  address.lun = 0;
  std::vector<std::uint8_t> bytes(data);
  ipmi_req request{};
  request.addr = reinterpret_cast<unsigned char*>(&address);
  request.addr_len = sizeof address;
  request.msgid = 1;
  request.msg.netfn = netFn;
  request.msg.cmd = command;
  request.msg.data = bytes.empty() ? nullptr : bytes.data();
  request.msg.data_len = static_cast<unsigned short>(bytes.size());
  bool ok = ::ioctl(fd, IPMICTL_SEND_COMMAND, &request) == 0;
  while (ok) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, replyWaitMs) <= 0) {
      ok = false;
      break;
    }
    unsigned char buffer[IPMI_MAX_MSG_LENGTH + 1] = {};
    ipmi_addr from{};
    ipmi_recv received{};
    received.addr = reinterpret_cast<unsigned char*>(&from);
    received.addr_len = sizeof from;
    received.msg.data = buffer;
    received.msg.data_len = sizeof buffer;
    if (::ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &received) != 0 && errno != EMSGSIZE) {
      ok = false;
      break;
    }
    // Only the answer to this request counts; events and others' answers are passed over.
    if (received.recv_type != IPMI_RESPONSE_RECV_TYPE || received.msgid != 1) continue;
    if (received.msg.data_len < 1) {
      ok = false;
      break;
    }
    reply.completionCode = buffer[0];
    reply.data.assign(buffer + 1, buffer + std::min<std::size_t>(received.msg.data_len, sizeof buffer));
    break;
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool hostIpmiRequestAllowed(std::uint8_t netFn, std::uint8_t command, const std::vector<std::uint8_t>& data) {
  if (netFn == bmc::netFnApp && command == bmc::cmdSendMessage) {
    // Channel, target, netFn/LUN, checksum, requester, sequence, command: a bridged request that
    // could write anything on the IPMB is refused unless it is the FRU read.
    return data.size() >= 1 + bmc::ipmbFrameMinimum && (data[0] & 0x0F) == 0 &&
           (data[2] >> 2) == bmc::netFnStorage && data[6] == bmc::cmdReadFruData;
  }
  // The controller's own FRU device 1 (the SSL key) only.
  if (netFn == bmc::netFnStorage && command == bmc::cmdReadFruData) return !data.empty() && data[0] == 1;
  for (const Allowed& a : allowed)
    if (a.netFn == netFn && a.command == command) return true;
  return false;
}

bool sendHostIpmi(const std::string& deviceDirectory, std::uint8_t netFn, std::uint8_t command,
                  const std::vector<std::uint8_t>& data, HostIpmiReply& reply) {
  if (!hostIpmiRequestAllowed(netFn, command, data)) return false;
  HostIpmiTransport transport;
  {
    std::lock_guard<std::mutex> guard(transportMutex());
    transport = installed();
  }
  return transport ? transport(deviceDirectory, netFn, command, data, reply)
                   : sendThroughNode(deviceDirectory, netFn, command, data, reply);
}

bool hostIpmiNodePresent(const std::string& deviceDirectory) {
  {
    std::lock_guard<std::mutex> guard(transportMutex());
    if (installed()) return true;
  }
  int fd = openNode(deviceDirectory);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

HostIpmiTransport setHostIpmiTransport(HostIpmiTransport transport) {
  std::lock_guard<std::mutex> guard(transportMutex());
  HostIpmiTransport previous = std::move(installed());
  installed() = std::move(transport);
  return previous;
}

}  // namespace platform
