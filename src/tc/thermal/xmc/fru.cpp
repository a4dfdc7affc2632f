/*
 * Turns FRU bytes the caller has already read into values, without doing any reading itself. The
 * common header is a snapshot of eight bytes whose getters refuse to answer until one has been
 * set. The multi-record collection works in alternating steps: set a header, ask it for the length
 * and the end mark, then add the data, which stores the pair and uses the header up. The stored
 * records can then be filtered by type or searched for the table inside the OEM ones.
 */
#include "tc/thermal/xmc/fru.h"

#include <algorithm>

#include "tc/thermal/err/exception.h"

namespace Xmc {
namespace FRU {

// Validity is dropped before the length test, so a short buffer cannot leave the getters answering
// from an earlier header. Bytes past the eighth are ignored.
std::vector<EventStatus> CommonHeader::setData(const std::vector<unsigned char> data) {
  valid = false;
  if (data.size() < headerSize) return {EventStatus(shortHeaderEvent, failureCategory)};
  std::copy_n(data.begin(), headerSize, bytes);
  valid = true;
  return {};
}

void CommonHeader::checkValid(const char* signature) const {
  if (!valid) throw err::SoftwareAssertionError(signature, "no valid data available");
}

unsigned char CommonHeader::getFormatVersionNumber() const {
  checkValid(__PRETTY_FUNCTION__);
  return bytes[0] & 0x0F;
}

unsigned short CommonHeader::getInternalUseAreaStartingOffset() const {
  checkValid(__PRETTY_FUNCTION__);
  // Areas are stored in units of eight bytes, so the largest stored value, 255, gives 2040 and
  // fits the return type.
  return static_cast<unsigned short>(bytes[1] * 8);
}

unsigned short CommonHeader::getChassisInfoAreaStartingOffset() const {
  checkValid(__PRETTY_FUNCTION__);
  return static_cast<unsigned short>(bytes[2] * 8);
}

unsigned short CommonHeader::getBoardAreaStartingOffset() const {
  checkValid(__PRETTY_FUNCTION__);
  return static_cast<unsigned short>(bytes[3] * 8);
}

unsigned short CommonHeader::getProductInfoAreaStartingOffset() const {
  checkValid(__PRETTY_FUNCTION__);
  return static_cast<unsigned short>(bytes[4] * 8);
}

unsigned short CommonHeader::getMultiRecordAreaStartingOffset() const {
  checkValid(__PRETTY_FUNCTION__);
  return static_cast<unsigned short>(bytes[5] * 8);
}

unsigned char CommonHeader::getChecksum() const {
  checkValid(__PRETTY_FUNCTION__);
  return bytes[7];
}

void MultiRecord::checkValid(const char* signature) const {
  if (!headerValid) throw err::SoftwareAssertionError(signature, "no valid data available");
}

unsigned short MultiRecord::getRecordSize() const {
  checkValid(__PRETTY_FUNCTION__);
  return currentHeader.recordLength;
}

bool MultiRecord::isLastRecord() const {
  checkValid(__PRETTY_FUNCTION__);
  return currentHeader.formatVersion & 0x80;
}

std::vector<EventStatus> MultiRecord::setHeaderData(const std::vector<unsigned char> data) {
  headerValid = false;
  if (data.size() < headerSize) return {EventStatus(shortHeaderEvent, failureCategory)};
  // The order follows the members of MultiRecordHeader: type, format with the end bit, length,
  // then the two checksums.
  currentHeader = {data[0], data[1], data[2], data[3], data[4]};
  headerValid = true;
  return {};
}

std::uint64_t MultiRecord::addRecordData(const std::vector<unsigned char> data) {
  checkValid(__PRETTY_FUNCTION__);
  // The data's size is not compared with the header's recordLength; the record keeps what the
  // caller passes.
  records.push_back({currentHeader, data});
  // From here getRecordSize and isLastRecord throw, so a walk has to ask both before it adds the
  // data.
  headerValid = false;
  return records.size();
}

std::vector<MultiRecordEntry> MultiRecord::getRecordsOfType(std::uint8_t type) const {
  std::vector<MultiRecordEntry> found;
  std::copy_if(records.begin(), records.end(), std::back_inserter(found),
               [&](const MultiRecordEntry& entry) { return entry.header.recordTypeId == type; });
  return found;
}

// The record's data: a three-byte maker id, the sub-type, two bytes, a count n of word pairs, a
// length-prefixed field, a first table (a entries of b bytes), then the table wanted (count entries of
// size bytes). Every position is tested against the data before it is read.
std::vector<std::vector<unsigned char>> MultiRecord::getOEM_TableEntries() const {
  std::vector<std::vector<unsigned char>> entries;
  for (const MultiRecordEntry& record : getRecordsOfType(oemRecordType)) {
    const std::vector<unsigned char>& d = record.data;
    const auto has = [&](std::size_t position) { return position < d.size(); };
    if (!has(3) || d[3] != oemTableSubType || !has(6)) continue;
    // With d[6] = 1 the length byte is at 7 + 2 = 9; a length of 2 puts the first table's
    // dimensions at 12, and 2 entries of 1 byte put the wanted table's count at 16.
    const std::size_t p = 7 + 2 * std::size_t{d[6]};
    if (!has(p)) continue;
    const std::size_t q = p + d[p] + 1;
    if (!has(q + 1)) continue;
    std::size_t r = q + 2 + std::size_t{d[q]} * d[q + 1];
    if (!has(r + 1)) continue;
    const std::size_t count = d[r], size = d[r + 1];
    r += 2;
    for (std::size_t i = 0; i < count; ++i) {
      // r stays where it is after an entry that does not fit, so the later ones fail the same
      // test; entries already copied are kept.
      if (r + size > d.size()) continue;
      entries.emplace_back(d.begin() + static_cast<long>(r), d.begin() + static_cast<long>(r + size));
      r += size;
    }
  }
  return entries;
}

std::shared_ptr<CommonHeader> FRU_Factory::createCommonHeader() { return std::make_shared<CommonHeader>(); }

std::shared_ptr<MultiRecord> FRU_Factory::createMultiRecord() { return std::make_shared<MultiRecord>(); }

}  // namespace FRU
}  // namespace Xmc
