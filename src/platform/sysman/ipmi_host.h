// This host's management controller through the kernel's IPMI device node, for a `bmc` section with
// source "host". Only requests that read reach it (the controller's identity, the sensor data records
// and readings, the event log, the LAN channel and its configuration, reservations, chassis status, the
// PICMG address and FRU reads bridged to the IPMB); every other one
// is refused here, unsent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct HostIpmiReply {
  std::uint8_t completionCode = 0;
  std::vector<std::uint8_t> data;
};

// Whether the request only reads, so that it may reach the host's controller. A Send Message is judged
// by the request it carries: only a Read FRU Data on the primary IPMB is let through.
bool hostIpmiRequestAllowed(std::uint8_t netFn, std::uint8_t command, const std::vector<std::uint8_t>& data = {});

// Sends one request through the node under `deviceDirectory` (ipmi0, ipmi/0 or ipmidev/0); false when
// no node opens or no reply comes within a few seconds. Refused requests are not sent and give false.
using HostIpmiTransport = std::function<bool(const std::string& deviceDirectory, std::uint8_t netFn,
                                             std::uint8_t command, const std::vector<std::uint8_t>& data,
                                             HostIpmiReply& reply)>;
bool sendHostIpmi(const std::string& deviceDirectory, std::uint8_t netFn, std::uint8_t command,
                  const std::vector<std::uint8_t>& data, HostIpmiReply& reply);
// Whether a node opens under `deviceDirectory` (or a transport stands in for it).
bool hostIpmiNodePresent(const std::string& deviceDirectory);
// Puts a transport in place of the node (tests); an empty one brings the node back. Returns the last.
HostIpmiTransport setHostIpmiTransport(HostIpmiTransport transport);

}  // namespace platform
