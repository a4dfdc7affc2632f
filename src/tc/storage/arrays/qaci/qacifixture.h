// A QACI controller's port for tests: port 9's miniport keeps every request and answers each QACI
// request through the test's function (success, data unchanged, when there is none).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/byte_order.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/arraydrivers.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"

namespace qacitest {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint16_t port = 9;  // csmitest::recordedPath

// One QACI request as the controller received it, and what it answers.
struct Request {
  Bytes lun;
  Bytes cdb;
  std::uint32_t direction = 0;
  std::uint16_t timeout = 0;
  Bytes data;
};
struct Reply {
  std::uint8_t scsiStatus = 0;
  std::uint16_t commandStatus = 0;
  std::uint8_t offenseSize = 0;
  std::uint8_t offenseNumber = 0;
  std::uint32_t offenseValue = 0;
  std::uint32_t residual = 0;
  Bytes sense;
};

struct QaciPort {
  storageiotest::Installed installed;
  // Answers a request: fills its data (of the request's length) and the reply.
  std::function<void(const Request&, std::uint8_t* data, Reply&)> answer;
  testsupport::RecordingDevice device{
      csmitest::recordedPath, [this](std::uint32_t, const Bytes&, std::uint8_t* out, std::uint32_t size) {
        using namespace arraychannel;
        if (std::string(reinterpret_cast<const char*>(out + 4), 7) != "ZIVIDUZ" || size < qaciMinimumSize) return 0;
        Request r = decode(out, size);
        Reply reply;
        if (answer) answer(r, out + qaciData, reply);
        out[qaciScsiStatus] = reply.scsiStatus;
        platform::writeLe16(out + qaciCommandStatus, reply.commandStatus);
        out[qaciAdditional + 2] = reply.offenseSize;
        out[qaciAdditional + 3] = reply.offenseNumber;
        platform::writeLe32(out + qaciAdditional + 4, reply.offenseValue);
        platform::writeLe32(out + qaciResidual, reply.residual);
        out[qaciSenseLength] = static_cast<std::uint8_t>(reply.sense.size());
        if (!reply.sense.empty())
          std::memcpy(out + qaciSense, reply.sense.data(), std::min<std::size_t>(reply.sense.size(), 32));
        return 0;
      }};

  static Request decode(const std::uint8_t* in, std::size_t size) {
    using namespace arraychannel;
    Request r;
    r.lun.assign(in + qaciLunAddress, in + qaciLunAddress + 8);
    r.cdb.assign(in + qaciCdb, in + qaciCdb + in[qaciCdbLength]);
    r.direction = platform::readLe32(in + qaciDirection);
    r.timeout = platform::readLe16(in + qaciTimeout);
    r.data.assign(in + qaciData, in + size);
    return r;
  }
  std::vector<Request> requests() const {
    std::vector<Request> list;
    for (const auto& r : device.requests())
      if (r.in.size() >= arraychannel::qaciMinimumSize &&
          std::string(reinterpret_cast<const char*>(&r.in[4]), 7) == "ZIVIDUZ")
        list.push_back(decode(r.in.data(), r.in.size()));
    return list;
  }
};

}  // namespace qacitest
