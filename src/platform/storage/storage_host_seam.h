// The host storage path's last step, replaceable for tests: each request a host target lets through
// (storage/storage_host.cpp, after its read allow-list) is handed to a responder instead of the SG_IO
// ioctl, which answers as the device and the adapter would. Everything before the ioctl runs as on a
// real host, so a test sees exactly what would have reached the device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One request as it would leave for the device.
struct HostScsiCommand {
  // The generic node ("/dev/sg0").
  std::string node;
  std::vector<std::uint8_t> cdb;
  // Data flows from the device (never to it: nothing that writes is let through).
  bool dataIn = false;
  std::uint32_t dataLength = 0;
  std::uint32_t timeoutMs = 0;
};

struct HostScsiAnswer {
  // A system error code when the request fails before the device answers (the node cannot be opened).
  int error = 0;
  // The adapter gave up at the request's time-out.
  bool timedOut = false;
  std::uint8_t status = 0;
  // What the device moved; more than asked for is cut to the request's length.
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> sense;
};

using HostScsiResponder = std::function<HostScsiAnswer(const HostScsiCommand&)>;

// Puts a responder in place of the ioctl (null puts the ioctl back). Thread-safe.
void setHostScsiResponder(HostScsiResponder responder);

}  // namespace platform
