// A SCSI port that records every request and answers with the status and data the test sets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storageio_fixture.h"

namespace scsiporttest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* portPath = "\\\\.\\SCSI9:";

struct RecordedPort {
  storageiotest::Installed installed;
  std::uint8_t status = 0;
  // Sense bytes the port returns with every answer (at most the request's 36).
  Bytes sense;
  std::function<void(const Bytes& cdb, std::uint8_t* data, std::uint32_t length)> fill;
  // The bytes the port says moved, when set (else all that were asked for).
  std::optional<std::uint32_t> moved;
  // Only SCSI commands are answered; any other control (a CSMI request) fails as a plain port's does.
  testsupport::RecordingDevice device{portPath, [this](std::uint32_t code, const Bytes& in, std::uint8_t* out,
                                                       std::uint32_t) {
    if (code != storage::ioctlScsiPassThroughDirect) return 1;
    std::uint32_t length = platform::readLe32(&in[12]);
    std::uint64_t pointer = platform::readLe32(&in[24]) | std::uint64_t(platform::readLe32(&in[28])) << 32;
    // The answer may set the status of its own command.
    if (fill) fill(Bytes(in.begin() + 36, in.begin() + 36 + in[6]), length ? reinterpret_cast<std::uint8_t*>(pointer) : nullptr, length);
    out[2] = status;
    if (moved) platform::writeLe32(out + 12, std::min(*moved, length));
    std::copy_n(sense.begin(), std::min<std::size_t>(sense.size(), storageio::directSenseSize),
                out + storageio::directSenseOffset);
    return 0;
  }};
  ScsiDriver driver{portPath};

  struct Sent {
    Bytes cdb;
    std::uint8_t dataIn;
    std::uint32_t transfer;
  };
  std::vector<Sent> sent() const {
    std::vector<Sent> all;
    for (const auto& request : device.requests()) {
      if (request.code != storage::ioctlScsiPassThroughDirect) continue;
      const Bytes& in = request.in;
      all.push_back({Bytes(in.begin() + 36, in.begin() + 36 + in[6]), in[8], platform::readLe32(&in[12])});
    }
    return all;
  }
};

// The caption of the ZunError a call throws, "no error" when it throws none.
inline std::string captionOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZunError& e) {
    return e.caption;
  }
  return "no error";
}

}  // namespace scsiporttest
