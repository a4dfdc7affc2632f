// Sends one CDB through the buffered pass-through request of a storage node, laid out as the system
// lays it out (the header, then the sense area at 60, the data area at 96), and reads the answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_layout.h"

namespace testsupport {

// Holds the outcome of one request. A call that fails leaves `status` at 0xFF and both vectors
// empty, so an error can't be mistaken for status 0, which is GOOD in SCSI.
struct ScsiAnswer {
  int error = 0;
  std::uint8_t status = 0xFF;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> data;
  std::uint32_t returned = 0;
};

// The sense area runs from 60 up to the data area at 96, so 36 bytes fit and the default sense
// length of 32 stays clear of the data.
inline constexpr std::uint32_t passThroughSenseAt = 60;
inline constexpr std::uint32_t passThroughDataAt = 96;

// `direction`: storage::dataIn (then `length` bytes come back), dataOut (`data` is sent) or none.
inline std::vector<std::uint8_t> passThroughRequest(const std::vector<std::uint8_t>& cdb, std::uint8_t direction,
                                                    std::uint32_t length, const std::vector<std::uint8_t>& data = {},
                                                    std::uint8_t senseLength = 32, std::uint8_t pathId = 0,
                                                    std::uint8_t targetId = 0, std::uint8_t lun = 0) {
  // Zero-filled, so the fields not set below are 0 and outgoing data shorter than `length` is
  // followed by zeros.
  std::vector<std::uint8_t> request(passThroughDataAt + length, 0);
  platform::writeLe16(&request[0], storage::passThroughSize);
  request[storage::passThroughPathId] = pathId;
  request[storage::passThroughTargetId] = targetId;
  request[storage::passThroughLun] = lun;
  request[storage::passThroughCdbLength] = static_cast<std::uint8_t>(cdb.size());
  request[storage::passThroughSenseInfoLength] = senseLength;
  request[storage::passThroughDataIn] = direction;
  platform::writeLe32(&request[storage::passThroughDataTransferLength], length);
  platform::writeLe32(&request[storage::passThroughTimeOutValue], 5);
  // Both positions are offsets from the start of the request, not pointers.
  platform::writeLe32(&request[storage::passThroughDataBuffer], passThroughDataAt);
  platform::writeLe32(&request[storage::passThroughSenseInfoOffset], passThroughSenseAt);
  std::memcpy(&request[storage::passThroughCdb], cdb.data(), cdb.size());
  if (!data.empty()) std::memcpy(&request[passThroughDataAt], data.data(), std::min<std::size_t>(data.size(), length));
  return request;
}

// Takes the request by value because the same buffer is both input and output: the device's answer
// overwrites this copy, not the caller's bytes.
inline ScsiAnswer sendRequest(platform::Device& device, std::vector<std::uint8_t> request) {
  ScsiAnswer answer;
  answer.error = device.control(storage::ioctlScsiPassThrough, request.data(), static_cast<std::uint32_t>(request.size()),
                                request.data(), static_cast<std::uint32_t>(request.size()), &answer.returned);
  if (answer.error) return answer;
  answer.status = request[storage::passThroughScsiStatus];
  // The sense length is read back after the call, so it is the length the answered request holds,
  // not necessarily the one asked for.
  answer.sense.assign(request.begin() + passThroughSenseAt,
                      request.begin() + passThroughSenseAt + request[storage::passThroughSenseInfoLength]);
  // The transfer length is also the answered one: if 96 bytes were asked for and the field now
  // says 36, `data` gets 36 bytes. For dataOut or none, `data` stays empty.
  std::uint32_t moved = platform::readLe32(&request[storage::passThroughDataTransferLength]);
  if (request[storage::passThroughDataIn] == storage::dataIn)
    answer.data.assign(request.begin() + passThroughDataAt, request.begin() + passThroughDataAt + moved);
  return answer;
}

inline ScsiAnswer sendCdb(platform::Device& device, const std::vector<std::uint8_t>& cdb, std::uint8_t direction,
                          std::uint32_t length, const std::vector<std::uint8_t>& data = {}) {
  return sendRequest(device, passThroughRequest(cdb, direction, length, data));
}

}  // namespace testsupport
