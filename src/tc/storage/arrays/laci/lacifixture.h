// A LACI controller's channel for tests: port 9's miniport keeps every request and answers commands and
// pass-throughs through the test's functions (success with the data unchanged when there is none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/byte_order.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/arraydrivers.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"

namespace lacitest {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint16_t port = 9;  // csmitest::recordedPath

// One LACI command as the controller received it.
struct Command {
  std::uint8_t code = 0;
  std::uint8_t unit = 0;
  std::uint16_t count = 0;
  std::uint32_t block = 0;
  Bytes data;
};

struct LaciPort {
  storageiotest::Installed installed;
  // Answers a command: its data in place; returns the completion status.
  std::function<std::uint8_t(const Command&, std::uint8_t* data)> command;
  // Answers a pass-through: the whole request in place.
  std::function<void(std::uint8_t* request, std::uint32_t size)> passThrough;
  testsupport::RecordingDevice device{
      csmitest::recordedPath, [this](std::uint32_t, const Bytes&, std::uint8_t* out, std::uint32_t size) {
        if (std::string(reinterpret_cast<const char*>(out + 4), 7) != "ZAVOREZ") return 0;
        if (platform::readLe32(out + 16) == arraychannel::passThroughControl) {
          if (passThrough) passThrough(out, size);
          return 0;
        }
        Command c = decode(out, size);
        if (command) out[arraychannel::laciCommandStatus] = command(c, out + arraychannel::laciCommandData);
        return 0;
      }};

  static Command decode(const std::uint8_t* request, std::size_t size) {
    using namespace arraychannel;
    Command c;
    c.code = request[laciCommandCode];
    c.unit = request[laciCommandUnit];
    c.count = platform::readLe16(request + laciCommandBlockCount);
    c.block = platform::readLe32(request + laciCommandBlockNumber);
    // The command block runs 4 bytes past the data.
    if (size >= laciCommandSize) c.data.assign(request + laciCommandData, request + size - (laciCommandSize - laciCommandData));
    return c;
  }
  // The LACI commands sent so far, in order.
  std::vector<Command> commands() const {
    std::vector<Command> list;
    for (const auto& r : device.requests())
      if (r.in.size() >= arraychannel::laciCommandSize && std::string(reinterpret_cast<const char*>(&r.in[4]), 7) == "ZAVOREZ" &&
          platform::readLe32(&r.in[16]) == arraychannel::laciCommandControl)
        list.push_back(decode(r.in.data(), r.in.size()));
    return list;
  }
};

}  // namespace lacitest
