// The parallel-SCSI backplane processor among a QACI controller's physical LUNs (device type 03h): one
// 8-byte page per drive slot with the slot's status and three LED fields, and the disks beside it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

namespace {

constexpr std::uint8_t inquiryCdb[6] = {0x12, 0, 0, 0, 0xF0, 0};
constexpr std::uint8_t processorType = 0x03;
constexpr std::uint8_t diskType = 0x00;
constexpr std::size_t slotPageSize = 8;
constexpr std::uint8_t pageInvalid = 0x80;
constexpr std::uint8_t drivePresent = 0x01;

}  // namespace

// An index past the list's room names no entry: the all-zero one.
const std::uint8_t* QaciDevice::physicalEntry(int index) const {
  static const std::uint8_t none[8] = {};
  if (index < 0 || static_cast<std::uint32_t>(index) >= maxLuns) return none;
  return physicalLuns + 8 + 8 * index;
}

std::uint8_t QaciDevice::entryType(int index, std::uint8_t* inquiry) {
  std::memset(inquiry, 0, inquirySize);
  SendQaciCommand(physicalEntry(index), inquiryCdb, sizeof inquiryCdb, inquiry, inquirySize, dataIn);
  return inquiry[0] & 0x1F;
}

std::uint16_t QaciDevice::GetLunTarget(int index) { return QaciAddressTarget(physicalEntry(index)); }

bool QaciDevice::FindBackplaneProcessor(int* count, int* index) {
  if (!count || !index) return false;
  std::uint32_t entries = 0;
  ReportPhysicalLuns(physicalLuns, entries);
  physicalLunCount = entries;
  *count = static_cast<int>(entries);
  bool found = false;
  std::uint8_t inquiry[inquirySize];
  for (std::uint32_t i = 0; i < entries && HasNonZeroByte(physicalEntry(static_cast<int>(i)), 8); ++i) {
    try {
      // The last processor of the list is the one reported.
      if (entryType(static_cast<int>(i), inquiry) == processorType) {
        found = true;
        *index = static_cast<int>(i);
      }
    } catch (const ZunError&) {
      // The next entry follows.
    }
  }
  return found;
}

bool QaciDevice::GetBackplaneInquiry(std::uint8_t* summary) {
  if (!summary) return false;
  std::memset(summary, 0, backplaneSummarySize);
  std::uint32_t entries = 0;
  ReportPhysicalLuns(physicalLuns, entries);
  physicalLunCount = entries;
  std::uint8_t inquiry[inquirySize];
  for (std::uint32_t i = 0; i < entries && HasNonZeroByte(physicalEntry(static_cast<int>(i)), 8); ++i) {
    try {
      if (entryType(static_cast<int>(i), inquiry) != processorType) continue;
      std::memcpy(summary, inquiry + 8, 8);
      std::memcpy(summary + 9, inquiry + 16, 16);
      std::memcpy(summary + 26, inquiry + 32, 4);
      return true;
    } catch (const ZunError&) {
      // The next entry follows.
    }
  }
  return false;
}

std::uint8_t QaciDevice::backplanePage(bool write, int index, std::uint8_t page, std::uint8_t* buffer,
                                       std::uint16_t length) {
  if (!HasNonZeroByte(physicalEntry(index), 8)) return backplanePageFailed;
  if (!write && length >= 2) {
    buffer[0] = page;
    buffer[1] = 0x06;
  }
  const std::uint8_t cdb[6] = {static_cast<std::uint8_t>(write ? 0x0A : 0x08), 0, 0, page,
                               static_cast<std::uint8_t>(std::min<std::uint16_t>(length, 0xF0)), 0};
  try {
    const std::uint8_t status = SendQaciCommand(physicalEntry(index), cdb, sizeof cdb, buffer, length,
                                                write ? dataOut : dataIn);
    return status == 2 ? 0 : status;
  } catch (const ZunError&) {
    // A controller error is no page: it answers a status of its own, never "good".
    debugPrint("QaciDevice: backplane page %u failed\n", unsigned{page});
    return backplanePageFailed;
  }
}

std::uint8_t QaciDevice::ReadBackplanePage(int index, std::uint8_t page, std::uint8_t* buffer, std::uint16_t length) {
  return backplanePage(false, index, page, buffer, length);
}

std::uint8_t QaciDevice::WriteBackplanePage(int index, std::uint8_t page, std::uint8_t* buffer, std::uint16_t length) {
  return backplanePage(true, index, page, buffer, length);
}

std::uint8_t QaciDevice::SetSlotLedStates(int index, std::uint8_t page, const std::uint8_t* states) {
  std::uint8_t slot[slotPageSize] = {};
  const std::uint8_t status = ReadBackplanePage(index, page, slot, sizeof slot);
  if (status != 0) return status;
  if (slot[2] & pageInvalid) return 0xFF;
  if (!(slot[2] & drivePresent)) return 0;
  slot[0] = page;
  slot[1] = 0x06;
  for (int i = 0; i < 3; ++i) slot[3 + i] = static_cast<std::uint8_t>((slot[3 + i] & ~0x07) | (states[i] & 0x07));
  return WriteBackplanePage(index, page, slot, sizeof slot);
}

std::uint8_t QaciDevice::SetSlotLeds(int index, std::uint8_t page, std::uint8_t state) {
  const std::uint8_t states[3] = {state, state, state};
  return SetSlotLedStates(index, page, states);
}

bool QaciDevice::IdentifyDiskAt(int index, std::uint32_t* target, std::uint8_t* buffer) {
  const std::uint8_t* entry = physicalEntry(index);
  if (!HasNonZeroByte(entry, 8)) return false;
  try {
    std::uint8_t inquiry[inquirySize];
    if (entryType(index, inquiry) != diskType) return false;
    SendIdPhysical(buffer, static_cast<std::uint8_t>(QaciAddressBus(entry)), static_cast<std::uint8_t>(QaciAddressTarget(entry)));
    if (target) *target = QaciAddressTarget(entry);
    return true;
  } catch (const ZunError&) {
    return false;
  }
}

bool QaciDevice::EraseDiskBlocks(int index, std::uint32_t first, std::uint32_t count) {
  const std::uint8_t* entry = physicalEntry(index);
  // The write command addresses no block past 32 bits.
  if (!HasNonZeroByte(entry, 8) || std::uint64_t{first} + count > (std::uint64_t{1} << 32)) return false;
  try {
    std::uint8_t inquiry[inquirySize];
    if (entryType(index, inquiry) != diskType) return false;
    std::uint8_t identify[2048] = {};
    SendIdPhysical(identify, static_cast<std::uint8_t>(QaciAddressBus(entry)), static_cast<std::uint8_t>(QaciAddressTarget(entry)));
    const std::uint16_t blockSize = static_cast<std::uint16_t>(identify[2] | identify[3] << 8);
    // No block size, no block to write.
    if (blockSize == 0) return false;
    std::vector<std::uint8_t> zeros(blockSize, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t b = first + i;
      const std::uint8_t cdb[10] = {0x2A, 0, static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16),
                                    static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b), 0, 0, 1, 0};
      // A refused write ends this disk's erase: it failed.
      if (SendQaciCommand(entry, cdb, sizeof cdb, zeros.data(), blockSize, dataOut) != 0) return false;
    }
    return true;
  } catch (const ZunError&) {
    return false;
  }
}
