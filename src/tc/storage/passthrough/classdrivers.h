// A SCSI port's list of logical units (SCSI_GET_INQUIRY_DATA) and the class-driver list that maps the
// system's device names to SCSI addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/device.h"

// One record of the port's list, inside the process-wide answer buffer.
struct ScsiInquiryRecord {
  std::uint8_t pathId;
  std::uint8_t targetId;
  std::uint8_t lun;
  bool deviceClaimed;
  std::uint32_t inquiryDataLength;  // bounded by the answer buffer
  const std::uint8_t* inquiryData;
};

inline constexpr std::uint32_t inquiryDataBufferSize = 2048;
// The records of every bus of the port, bus by bus in chain order; valid until the next call. The
// answer buffer grows while the port says it is too small (a port of many targets); a record outside
// the answer (or a chain that loops) ends its chain, and the records read before it stay. Throws
// ZunError "Device reported problem" when the request fails.
std::vector<ScsiInquiryRecord> getInquiryDataList(platform::Device& handle);
// Checks an answer of `size` bytes and lists its records; false for a damaged block, whose records read
// before the damage are listed all the same.
bool parseInquiryData(const std::uint8_t* block, std::uint32_t size, std::vector<ScsiInquiryRecord>& records);
bool isDeviceClaimed(platform::Device& handle, std::uint8_t pathId, std::uint8_t targetId, std::uint8_t lun);

struct ClassDriverEntry {
  std::uint8_t portNumber;
  std::uint8_t pathId;
  std::uint8_t targetId;
  std::uint8_t lun;
  std::string path;
};
// Built once, on first use; throws ZunError "System Resource Failure" when the names cannot be read.
void InitClassDriverList();
const std::vector<ClassDriverEntry>& classDriverList();
std::string findClassDeviceName(std::uint8_t portNumber, std::uint8_t pathId, std::uint8_t targetId, std::uint8_t lun);
