// The FRU information of the EEPROMs behind the management processor: the common header and the records
// of the multi-record area as the FRU storage definition lays them out. Checksums are kept, not verified.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/err/eventstatus.h"

namespace Xmc {
namespace FRU {

// Event of a header given fewer bytes than it holds.
inline constexpr std::uint64_t shortHeaderEvent = 193;

class CommonHeader : boost::noncopyable {
 public:
  virtual ~CommonHeader() = default;
  // Event 193, nothing else changed but the header made invalid, for fewer than 8 bytes.
  virtual std::vector<EventStatus> setData(const std::vector<unsigned char> data);
  // The area offsets in bytes; each refuses to answer (err::SoftwareAssertionError) until valid data
  // were set.
  virtual unsigned char getFormatVersionNumber() const;
  virtual unsigned short getInternalUseAreaStartingOffset() const;
  virtual unsigned short getChassisInfoAreaStartingOffset() const;
  virtual unsigned short getBoardAreaStartingOffset() const;
  virtual unsigned short getProductInfoAreaStartingOffset() const;
  virtual unsigned short getMultiRecordAreaStartingOffset() const;
  virtual unsigned char getChecksum() const;
  virtual unsigned short getHeaderSize() const { return headerSize; }

  static constexpr unsigned short headerSize = 8;

 private:
  void checkValid(const char* signature) const;
  unsigned char bytes[headerSize] = {};
  bool valid = false;
};

struct MultiRecordHeader {
  std::uint8_t recordTypeId = 0;
  std::uint8_t formatVersion = 0;  // bit 7: end of list
  std::uint8_t recordLength = 0;
  std::uint8_t recordChecksum = 0;
  std::uint8_t headerChecksum = 0;
};

struct MultiRecordEntry {
  MultiRecordHeader header;
  std::vector<unsigned char> data;
};

class MultiRecord : boost::noncopyable {
 public:
  virtual ~MultiRecord() = default;
  virtual unsigned short getHeaderSize() const { return headerSize; }
  // The current header's fields; refused (err::SoftwareAssertionError) while no header is set.
  virtual unsigned short getRecordSize() const;
  virtual bool isLastRecord() const;
  // Event 193 for fewer than 5 bytes.
  virtual std::vector<EventStatus> setHeaderData(const std::vector<unsigned char> data);
  // The current header with these data bytes becomes the next record; the header is used up.
  virtual std::uint64_t addRecordData(const std::vector<unsigned char> data);
  virtual std::uint64_t getNumberOfRecords() const { return records.size(); }
  virtual std::vector<MultiRecordEntry> getRecordsOfType(std::uint8_t type) const;
  // The entries of the maker's table in its OEM records (type D0h, sub-type 32h); a record too short
  // for a field it must read gives none.
  virtual std::vector<std::vector<unsigned char>> getOEM_TableEntries() const;

  static constexpr unsigned short headerSize = 5;
  static constexpr std::uint8_t oemRecordType = 0xD0;
  static constexpr std::uint8_t oemTableSubType = 0x32;

 private:
  void checkValid(const char* signature) const;
  std::vector<MultiRecordEntry> records;
  MultiRecordHeader currentHeader;
  bool headerValid = false;
};

class FRU_Factory : boost::noncopyable {
 public:
  virtual ~FRU_Factory() = default;
  virtual std::shared_ptr<CommonHeader> createCommonHeader();
  virtual std::shared_ptr<MultiRecord> createMultiRecord();
};

}  // namespace FRU
}  // namespace Xmc
