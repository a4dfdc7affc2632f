// An adapter that answers every command with the next piece of a byte string (the fuzz targets' input):
// a status byte (low nibble 0: CHECK CONDITION), a sense length and that many sense bytes, then the data
// a data-in command asked for, as far as the bytes reach. Once they are used up every command fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tc/storage/scsi/scsidevice.h"

struct ReplyingAdapter : ScsiDevice {
  const std::uint8_t* data;
  std::size_t size;
  ReplyingAdapter(const std::uint8_t* bytes, std::size_t length)
      : ScsiDevice("adapter", nullptr, 0, 0, 0, nullptr, false), data(bytes), size(length) {}
  std::uint8_t take() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                           std::uint32_t bufferLength, int direction) override {
    std::uint8_t status = take() & 0x0F ? 0 : 0x02;
    std::uint8_t sense[256] = {};
    std::size_t senseLength = std::min<std::size_t>(take(), sizeof sense);
    senseLength = std::min(senseLength, size);
    std::memcpy(sense, data, senseLength);
    data += senseLength;
    size -= senseLength;
    device.StoreCommandResult(cdb, cdbLength, sense, senseLength);
    if (direction == dataIn && buffer) {
      std::size_t n = std::min<std::size_t>(bufferLength, size);
      std::memcpy(buffer, data, n);
      data += n;
      size -= n;
    }
    return status;
  }
};
