// The operations that read FRU EEPROMs behind the management processor: blocks of bytes, the common
// header and the walk of the multi-record area.
#include <boost/format.hpp>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/xmc/operations.h"

namespace Xmc {

namespace {

// The read count of one transfer is a single byte, so longer reads must be split. readFRU_Data
// asks for at most this many bytes at a time, readZorbelFRU_Data for at most 16.
constexpr unsigned short fruBlock = 32;
constexpr unsigned short zorbelBlock = 16;
// A chain whose end-of-list bit never comes is damaged: the walk stops at this many records, or where
// the next header would lie past the 16-bit offsets.
constexpr std::uint64_t maxRecords = 256;
// A 16-bit offset ends at FFFFh, so 10000h is the first position it cannot express.
constexpr std::uint32_t offsetRange = 0x10000;

void append(std::vector<EventStatus>& to, const std::vector<EventStatus>& events) {
  to.insert(to.end(), events.begin(), events.end());
}

}  // namespace

std::shared_ptr<FRU::FRU_Factory> Xmc_OperationsFactory::createFRU_Factory() {
  return std::make_shared<FRU::FRU_Factory>();
}

// Appends to data and leaves offset just past the bytes asked for, which is how the record walk
// moves from a header to its body and on to the next header. A length of 70 at 0120h goes out as
// 32 bytes at 0120h, 32 at 0140h and 6 at 0160h, and offset ends at 0166h.
std::vector<EventStatus> Xmc_Operations::readFRU_Data(unsigned char bus, unsigned char address,
                                                      unsigned short& offset, unsigned short length,
                                                      std::vector<std::uint8_t>& data) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    while (length) {
      const unsigned short chunk = std::min(length, fruBlock);
      std::vector<std::uint8_t> block;
      // The device takes a two-byte offset, high byte first: 0120h is sent as 01h, 20h.
      append(result, transfer(bus, address, {static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)},
                              static_cast<std::uint8_t>(chunk), block));
      if (!containsFailure(result)) data.insert(data.end(), block.begin(), block.end());
      offset = static_cast<unsigned short>(offset + chunk);
      length = static_cast<unsigned short>(length - chunk);
    }
  });
}

// The same splitting for a device whose offset is one byte: the low eight bits of offset are sent.
// A length of 40 becomes reads of 16, 16 and 8.
std::vector<EventStatus> Xmc_Operations::readZorbelFRU_Data(unsigned char bus, unsigned char address,
                                                            unsigned short& offset, unsigned short length,
                                                            std::vector<std::uint8_t>& data) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    while (length) {
      const unsigned short chunk = std::min(length, zorbelBlock);
      const auto at = static_cast<std::uint8_t>(offset);
      dbg::traceStream(0) << (boost::format("i2c b 0x%x a 0x%x w 0x%x r 0x%x") % unsigned(bus) % unsigned(address) %
                              unsigned(at) % chunk)
                          << std::endl;
      std::vector<std::uint8_t> block;
      append(result, transfer(bus, address, {at}, static_cast<std::uint8_t>(chunk), block));
      // Leaving before the lines below keeps offset at the start of the block that failed, with
      // data holding the blocks before it.
      if (containsFailure(result)) return;
      data.insert(data.end(), block.begin(), block.end());
      offset = static_cast<unsigned short>(offset + chunk);
      length = static_cast<unsigned short>(length - chunk);
    }
  });
}

std::vector<EventStatus> Xmc_Operations::getFRU_CommonHeader(unsigned char bus, unsigned char address,
                                                             FRU::CommonHeader& header) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> bytes;
    // The common header starts at offset 0 and is read in one transfer.
    append(result, transfer(bus, address, {0x00, 0x00}, static_cast<std::uint8_t>(header.getHeaderSize()), bytes));
    if (!containsFailure(result)) append(result, header.setData(bytes));
  });
}

std::vector<EventStatus> Xmc_Operations::getFRU_MultiRecordData(unsigned char bus, unsigned char address,
                                                                std::shared_ptr<FRU::MultiRecord> records) {
  const char* signature = __PRETTY_FUNCTION__;
  return err::guardedStatus(signature, [&](std::vector<EventStatus>& result) {
    FRU::CommonHeader header;
    append(result, getFRU_CommonHeader(bus, address, header));
    if (containsFailure(result)) return;
    unsigned short offset = header.getMultiRecordAreaStartingOffset();
    // Offset 0 means that the EEPROM has no multi-record area; records stays as the caller passed
    // it.
    if (offset == 0) return;
    // A 32-bit copy of the offset: offset itself wraps to 0 after FFFFh, and the limit below could
    // then not be seen.
    std::uint32_t position = offset;
    for (std::uint64_t walked = 0;; ++walked) {
      // Stopping here adds no event, so the caller keeps the records gathered so far.
      if (walked == maxRecords || position + records->getHeaderSize() > offsetRange) {
        dbg::traceStream(0) << signature << " the record list has no end; stopped after " << walked << " records"
                            << std::endl;
        return;
      }
      std::vector<std::uint8_t> bytes;
      append(result, readFRU_Data(bus, address, offset, records->getHeaderSize(), bytes));
      if (containsFailure(result)) return;
      append(result, records->setHeaderData(bytes));
      if (containsFailure(result)) return;
      // Both values belong to the header just parsed and are taken before the body is read and
      // added.
      const bool last = records->isLastRecord();
      const unsigned short size = records->getRecordSize();
      // readFRU_Data appends, so the header's bytes would otherwise lead the record's body.
      bytes.clear();
      append(result, readFRU_Data(bus, address, offset, size, bytes));
      if (containsFailure(result)) return;
      records->addRecordData(bytes);
      if (last) return;
      // Keeps step with offset, which the two reads above have already moved by the same amount.
      position += records->getHeaderSize() + size;
    }
  });
}

}  // namespace Xmc
