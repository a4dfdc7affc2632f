/*
 * Turns a FRU EEPROM image into XML. GetFruXml drives the work: the header comes first, then the
 * four areas it points to, then the multi-record area. Each piece is copied into the staging
 * buffer, passed to CheckSection, appended to the collected image and, where a decoder exists,
 * decoded into text members from which the XML is built. The header has to be accepted first,
 * because that restarts the image and headerByte reads the area offsets from it. Damage is
 * recorded in status, where a later problem replaces an earlier one, and parsing goes on with what
 * can still be read.
 */
#include "vm/fru/vkfruparser.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"

namespace {

constexpr std::uint32_t headerSize = 8;
constexpr std::uint32_t recordHeaderSize = 5;
// The staging buffer holds 250 bytes and its length is one byte: areas of at most 31 × 8 bytes.
constexpr std::uint8_t maxAreaLengthByte = 31;
constexpr std::uint32_t maxRecordLength = 250;
// Bounds the record walk in GetFruXml whatever the image contains.
constexpr int maxRecords = 32;
constexpr std::uint8_t endOfFields = 0xC1;

// The low six bits are the length, 0 to 63, and the top two the encoding: 0xCA is type 3 with 10
// bytes of data.
std::uint32_t fieldLength(std::uint8_t typeLength) { return typeLength & 0x3F; }

// A field starting at pos is there when it is not the end-of-fields byte (which would otherwise read as a
// one-character text of padding or checksum) and its type/length byte and data lie inside the area.
bool fieldFits(const std::uint8_t* area, std::uint32_t areaLength, std::uint32_t pos) {
  // In an area of 16 bytes a field 0xC5 at position 10 just fits, as 10 + 1 + 5 = 16; 0xC6 there
  // would not. The position is tested first, so the byte is not read from outside the area.
  return pos < areaLength && area[pos] != endOfFields && pos + 1 + fieldLength(area[pos]) <= areaLength;
}

// Reads the byte at pos, so it may be called only after the field was found to fit. The result is
// at least pos + 1, which is what makes the field loops end.
std::uint32_t nextField(const std::uint8_t* area, std::uint32_t pos) { return pos + 1 + fieldLength(area[pos]); }

// A field that starts inside the area, is not the end-of-fields byte, and runs past the area's end.
bool fieldOverruns(const std::uint8_t* area, std::uint32_t areaLength, std::uint32_t pos) {
  return pos < areaLength && area[pos] != endOfFields && pos + 1 + fieldLength(area[pos]) > areaLength;
}

// fieldFits, recording the damaged-area status when the field runs past the area's end.
bool fieldInArea(const std::uint8_t* area, std::uint32_t areaLength, std::uint32_t pos, std::int32_t& status) {
  // A regular end of the fields and a damaged field both return false; the status is what tells
  // them apart.
  if (fieldOverruns(area, areaLength, pos)) status = VKFruParser::statusBadAreaLength;
  return fieldFits(area, areaLength, pos);
}

constexpr std::uint8_t oemRecordType = 0xD0;

// The record byte at i, 0 past the record's end.
std::uint8_t recordByte(const std::uint8_t* data, std::uint32_t length, std::uint32_t i) {
  return i < length ? data[i] : 0;
}

std::string fieldText(const char* text) { return trimString(formatString("%s", text)); }

// Compares ASCII ranges directly, so the locale has no influence. An empty text counts as
// alphanumeric; GetSectionXml asks about non-empty texts only.
bool isAlphanumeric(const char* text) {
  for (const char* c = text; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))) return false;
  }
  return true;
}

void addTextProperty(XmlObject& node, const char* name, const char* caption, const char* text) {
  if (text[0] != '\0') addProperty(node, name, getLocalizedString(caption), fieldText(text));
}

}  // namespace

VKFruParser::VKFruParser() = default;

VKFruParser::~VKFruParser() = default;

const char* VKFruParser::statusMessage(std::int32_t code) {
  switch (code) {
    case statusOk:
      return "FRU EEPROM parsed OK...";
    case statusBadSize:
      return "Invalid FRU EEPROM sized passed check FRU_MAX_SIZE";
    case statusBadHeader:
      return "Failed to get a valid EEPROM header!";
    case statusBadSection:
      return "Internal code error determining section or multi-record type";
    case statusBadInternalVersion:
      return "FRU Internal section header revision check failure. Expecting 0x01";
    case statusBadChassisVersion:
      return "FRU Chassis section header revision check failure. Expecting 0x01";
    case statusBadBoardVersion:
      return "FRU Board section header revision check failure. Expecting 0x01";
    case statusBadProductVersion:
      return "FRU Product section header revision check failure. Expecting 0x01";
    case statusBadRecordType:
      return "MultiRecord type needs to be added to parsing code";
    case statusNoRecordHeader:
      return "Internal error accessing Header indexing";
    case statusImageFull:
      return "Internal error indexing EEPROM buffer";
    case statusChecksum:
      return "FRU EEPROM Checksum Error";
    case statusBadAreaLength:
      return "Area length to request is invalid!";
    default:
      return "";
  }
}

// ---- header and areas ----

std::uint32_t VKFruParser::FindLastArea(const std::uint8_t* headerBytes, int& index) {
  std::uint8_t largest = 0;
  index = 0;
  for (int i = 1; i <= 5; ++i) {
    if (headerBytes[i] > largest) {
      largest = headerBytes[i];
      index = i;
    }
  }
  const std::uint32_t offset = std::uint32_t{largest} * 8;
  if (offset == 0 || offset > FRU_MAX_SIZE) {
    status = statusBadAreaLength;
    return 0;
  }
  return offset;
}

// More than a query: an accepted header goes through CheckSection, which restarts the collected
// image with it, and the staging buffer is overwritten. A null pointer or a size out of range
// returns false without touching the status.
bool VKFruParser::CheckFruHeader(const std::uint8_t* data, std::uint32_t size) {
  if (data == nullptr || size < headerSize || size > FRU_MAX_SIZE) return false;
  std::memset(staging, 0, sizeof staging);
  std::memcpy(staging, data, headerSize);
  stagedLength = headerSize;
  std::uint8_t subtype = 0;
  return CheckSection(staging, headerSize, sectionHeader, subtype);
}

// The sum wraps at 256, and a section counts as intact when its bytes, checksum included, add up
// to 0. The header 01 00 00 01 00 00 00 FE gives 1 + 1 + 254 = 256, which is 0.
std::uint8_t VKFruParser::SumBytes(const std::uint8_t* bytes, std::uint32_t length) {
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

// Takes the bytes whole or not at all: if they do not fit, the image and its length stay as they
// were and the status says so.
bool VKFruParser::AppendToImage(const std::uint8_t* bytes, std::uint32_t length) {
  if (imageLength + length > FRU_MAX_SIZE) {
    status = statusImageFull;
    return false;
  }
  if (length > 0) std::memcpy(image + imageLength, bytes, length);
  imageLength += length;
  return true;
}

// Checks one staged section, adds it to the image and calls its decoder. False means the section
// was rejected before anything was appended. The subtype is written for record data alone, by
// ParseOemRecord.
bool VKFruParser::CheckSection(const std::uint8_t* bytes, std::uint32_t length, int section,
                               std::uint8_t& subtype) {
  if (section > sectionRecordData || section < sectionHeader) {
    status = statusBadSection;
    return false;
  }
  if (section != sectionRecordData && SumBytes(bytes, length) != 0) {
    status = statusChecksum;
    return false;
  }
  switch (section) {
    case sectionHeader:
      if (bytes[0] != 1) {
        status = statusBadHeader;
        debugPrint("Invalid header\n");
        // With a negative header index headerByte returns 0 for every area, so they all read as
        // absent.
        header = -1;
        return false;
      }
      // A new header restarts the image. The length must be 0 before the append so that the header
      // lands at index 0, where headerByte looks for it.
      imageLength = 0;
      header = 0;
      AppendToImage(bytes, length);
      return true;
    case sectionInternal:
      if (bytes[0] != 0 && bytes[0] != 1) {
        status = statusBadInternalVersion;
        return false;
      }
      // The internal area is kept in the image but not decoded.
      AppendToImage(bytes, length);
      return true;
    case sectionChassis:
    case sectionBoard:
    case sectionProduct:
      if (bytes[0] != 1) {
        status = section == sectionChassis ? statusBadChassisVersion
                 : section == sectionBoard ? statusBadBoardVersion
                                           : statusBadProductVersion;
        return false;
      }
      // The decoders below read the passed bytes, not the image, so an area is still decoded when
      // the image has no room for it.
      AppendToImage(bytes, length);
      if (section == sectionChassis)
        ParseChassisArea(bytes, length);
      else if (section == sectionBoard)
        ParseBoardArea(bytes, length);
      else
        ParseProductArea(bytes, length);
      return true;
    case sectionRecordHeader:
      // Taken before the append, when the image length is exactly where this header will be
      // stored; ParseOemRecord reads the record type there.
      currentRecordHeader = static_cast<std::int32_t>(imageLength);
      AppendToImage(bytes, length);
      return true;
    default:  // sectionRecordData: the data carry no checksum of ours to check
      AppendToImage(bytes, length);
      ParseOemRecord(bytes, subtype);
      return true;
  }
}

// Stages and checks one area. Its second byte gives the length in units of 8: with offset 2 and
// length byte 5 the area covers bytes 16 to 55, and the input must hold at least 56. Both the
// return value and length are the bytes read, or 0 for an absent or rejected area; an offset of 0
// means absent and is no error.
std::uint8_t VKFruParser::ReadArea(const std::uint8_t* input, std::uint32_t size, int section,
                                   std::uint8_t offset, std::uint8_t& length) {
  length = 0;
  if (offset == 0) return 0;
  const std::uint32_t start = std::uint32_t{offset} * 8;
  // An area whose length byte is past the input, that is longer than the staging buffer, or that runs
  // past the input is not read at all.
  if (start + 1 >= size || input[start + 1] > maxAreaLengthByte ||
      start + std::uint32_t{input[start + 1]} * 8 > size) {
    status = statusBadAreaLength;
    return 0;
  }
  std::memset(staging, 0, sizeof staging);
  // The limit of 31 matters here: 31 × 8 = 248 fits into a byte, while 32 × 8 would wrap to 0. A
  // length byte of 0 stages nothing, so the checksum passes and the zeroed first byte is left to
  // the version check, which accepts 0 for the internal area only.
  stagedLength = static_cast<std::uint8_t>(input[start + 1] * 8);
  std::memcpy(staging, input + start, stagedLength);
  std::uint8_t subtype = 0;
  if (!CheckSection(staging, stagedLength, section, subtype)) return 0;
  length = stagedLength;
  return stagedLength;
}

// Decodes one field by its type bits and ends the text with a zero, cutting it to the capacity. An
// empty field returns 0 and a binary one 1, both leaving the destination untouched, so callers
// clear it beforehand. The caller must also have checked that all the data bytes are there.
int VKFruParser::DecodeTypeLengthField(const std::uint8_t* field, char* destination, std::uint32_t capacity) {
  const std::uint32_t n = fieldLength(field[0]);
  const unsigned type = field[0] >> 6;
  const std::uint8_t* data = field + 1;
  if (n == 0) return 0;
  switch (type) {
    case 1: {  // BCD plus
      // Each byte gives two characters, high half first: 0x12 0x3B reads "123-".
      static const char bcdPlus[] = "0123456789 -.  B";
      // With capacity 24 at most 12 bytes are used, and the checks in the loop stop at 23
      // characters so that the terminator still fits.
      const std::uint32_t bytes = n < capacity / 2 ? n : capacity / 2;
      std::uint32_t out = 0;
      for (std::uint32_t i = 0; i < bytes && out + 1 < capacity; ++i) {
        destination[out++] = bcdPlus[data[i] >> 4];
        if (out + 1 < capacity) destination[out++] = bcdPlus[data[i] & 0x0F];
      }
      destination[out] = '\0';
      return 0;
    }
    case 2: {  // 6-bit packed ASCII, least significant bits first
      // Leftover bits are dropped: 3 bytes hold 4 characters, 4 bytes hold 5.
      const std::uint32_t characters = n * 8 / 6;
      std::uint32_t out = 0;
      for (std::uint32_t k = 0; k < characters && out + 1 < capacity; ++k) {
        unsigned value = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
          // Bits are numbered through the whole data, so a character may straddle two bytes. A1 38
          // 92 gives the values 0x21, 0x22, 0x23 and 0x24, which become "ABCD" once 0x20 is added.
          const std::uint32_t at = 6 * k + bit;
          if (data[at / 8] & (1u << (at % 8))) value |= 1u << bit;
        }
        destination[out++] = static_cast<char>(0x20 + value);
      }
      destination[out] = '\0';
      return 0;
    }
    case 3: {  // 8-bit text
      const std::uint32_t count = n < capacity - 1 ? n : capacity - 1;
      std::memcpy(destination, data, count);
      destination[count] = '\0';
      return 0;
    }
    default:  // binary: not decoded
      return 1;
  }
}

// Reads the part number, then the serial number. Both are cleared first so that nothing from an
// earlier image remains when a field is missing, empty or binary. A binary part number ends the
// parsing before the serial number is looked at.
int VKFruParser::ParseChassisArea(const std::uint8_t* area, std::uint32_t length) {
  std::memset(chassisPartNumber, 0, sizeof chassisPartNumber);
  std::memset(chassisSerialNumber, 0, sizeof chassisSerialNumber);
  std::uint32_t pos = 3;
  if (!fieldInArea(area, length, pos, status)) return 0;
  if (int failed = DecodeTypeLengthField(area + pos, chassisPartNumber, 24)) return failed;
  pos = nextField(area, pos);
  if (!fieldInArea(area, length, pos, status)) return 0;
  return DecodeTypeLengthField(area + pos, chassisSerialNumber, 24);
}

int VKFruParser::ParseBoardArea(const std::uint8_t* area, std::uint32_t length) {
  // Clears 65 bytes through plain pointers, so each of these members must be at least that large.
  for (char* text : {boardManufacturer, boardProductName, boardSerialNumber, boardOemAssemblyPartNumber,
                     boardSparePartNumber, boardFruFileId})
    std::memset(text, 0, 65);
  std::uint32_t pos = 6;  // past the language code and the manufacturing date
  if (!fieldInArea(area, length, pos, status)) return 0;
  // The result is ignored here: a binary manufacturer stays empty and the walk goes on, whereas a
  // binary field among the next four ends the parsing.
  DecodeTypeLengthField(area + pos, boardManufacturer, 65);
  pos = nextField(area, pos);
  // The order of this list is the order of the fields in the area. The OEM part number is missing
  // from it because it comes from the custom fields.
  for (char* text : {boardProductName, boardSerialNumber, boardSparePartNumber, boardFruFileId}) {
    if (!fieldInArea(area, length, pos, status)) return 0;
    if (int failed = DecodeTypeLengthField(area + pos, text, 65)) return failed;
    pos = nextField(area, pos);
  }
  // Custom fields: the maker's OEM part number is known by the first data byte. The tag stands where a
  // type/length byte would, so its data are read as a field of that fixed type and length.
  while (fieldInArea(area, length, pos, status)) {
    if (fieldLength(area[pos]) > 0) {
      // Safe to read, since the field has at least one data byte and was found to lie inside the
      // area.
      const std::uint8_t tag = area[pos + 1];
      std::uint8_t asField = 0;
      if (tag == 0xD3 || tag == 0xD5)
        asField = 0x45;  // BCD plus, 5 bytes
      else if (tag == 0xD7)
        asField = 0xCA;  // 8-bit text, 10 bytes
      if (asField != 0) {
        // The tag's data may be longer than the custom field that holds it, so the end is checked
        // against the area: tag 0xD7 needs the 10 bytes from pos + 2 on.
        if (pos + 2 + fieldLength(asField) > length) {
          status = statusBadAreaLength;  // the tag's data run past the area
          break;
        }
        // Sized for the longer of the two forms, one type/length byte and 10 data bytes.
        std::uint8_t field[1 + 10] = {asField};
        std::memcpy(field + 1, area + pos + 2, fieldLength(asField));
        // A later tagged field replaces an earlier one completely, even if its text is shorter.
        std::memset(boardOemAssemblyPartNumber, 0, sizeof boardOemAssemblyPartNumber);
        DecodeTypeLengthField(field, boardOemAssemblyPartNumber, 65);
      }
    }
    // Steps by the custom field's own length, not by the length assumed for the tag.
    pos = nextField(area, pos);
  }
  return 0;
}

int VKFruParser::ParseProductArea(const std::uint8_t* area, std::uint32_t length) {
  for (char* text :
       {productManufacturer, productName, productSkuNumber, productVersion, productSerialNumber, productAssetTag})
    std::memset(text, 0, 65);
  // The area's last byte is kept for the report. GetSectionXml leaves it out when it is 0.
  productChecksum = length > 0 ? area[length - 1] : 0;
  std::uint32_t pos = 3;  // past the language code
  // The list follows the field order in the area. Decoding results are ignored, so a binary field
  // stays empty and the following ones are still read.
  for (char* text :
       {productManufacturer, productName, productSkuNumber, productVersion, productSerialNumber, productAssetTag}) {
    if (!fieldInArea(area, length, pos, status)) return 0;
    DecodeTypeLengthField(area + pos, text, 65);
    pos = nextField(area, pos);
  }
  return 0;
}

// ---- multi-record area ----

std::uint8_t VKFruParser::ReadMultiRecord(const std::uint8_t* input, std::uint32_t size, int section,
                                          std::int32_t& nextOffset, std::uint32_t& recordSize,
                                          std::uint8_t& subtype) {
  recordSize = 0;
  if (nextOffset < 0 || static_cast<std::uint32_t>(nextOffset) + recordHeaderSize > size) {
    // A header cut off by the image's end is damage; the image's last byte ending the walk is not.
    if (nextOffset >= 0 && static_cast<std::uint32_t>(nextOffset) < size) status = statusBadAreaLength;
    return 0;
  }
  const std::uint32_t at = static_cast<std::uint32_t>(nextOffset);
  std::memset(staging, 0, sizeof staging);
  std::memcpy(staging, input + at, recordHeaderSize);
  stagedLength = recordHeaderSize;
  const std::uint32_t length = staging[2];
  // A data length of 0 ends the walk without an error.
  if (length == 0) return 0;
  const std::uint8_t type = staging[0];
  if (type != 0xD0 && type != 0x00 && type != 0x01 && type != 0x02) {
    status = statusBadRecordType;
    return 0;
  }
  // This covers the five header bytes. It also stores the header in the image, which has to happen
  // before the data are parsed because ParseOemRecord looks up the type there.
  if (!CheckSection(staging, recordHeaderSize, section, subtype)) return 0;
  // The next record follows this one in the input, whatever earlier sections did to the image.
  nextOffset = static_cast<std::int32_t>(at + recordHeaderSize);
  if (length > maxRecordLength) return 0;
  if (at + recordHeaderSize + length > size) {
    status = statusBadAreaLength;  // the data run past the image
    return 0;
  }
  std::memset(staging, 0, sizeof staging);
  std::memcpy(staging, input + at + recordHeaderSize, length);
  stagedLength = static_cast<std::uint8_t>(length);
  // The result needs no check, as record data are not rejected once the section number is valid.
  CheckSection(staging, length, sectionRecordData, subtype);
  nextOffset = static_cast<std::int32_t>(at + recordHeaderSize + length);
  recordSize = length + recordHeaderSize;
  // The cast loses nothing: the longest accepted record is 250 + 5 = 255 bytes.
  return static_cast<std::uint8_t>(recordSize);
}

// Hands the staged record data to the decoder of their subtype. The caller uses the subtype, not
// the return value, to decide whether the record gets XML.
int VKFruParser::ParseOemRecord(const std::uint8_t* data, std::uint8_t& subtype) {
  // Cleared before any return, so a record that is not decoded cannot inherit the subtype of the
  // one before it.
  subtype = 0;
  // If the image had no room for the header, its noted index equals the image length. The second
  // check below refuses that, so no stale byte is taken for the type.
  if (currentRecordHeader < 0) {
    status = statusNoRecordHeader;
    return 1;
  }
  // Only the maker's OEM records carry a subtype: byte 3 of a power or DC record is its own.
  if (static_cast<std::uint32_t>(currentRecordHeader) >= imageLength || image[currentRecordHeader] != oemRecordType)
    return 1;
  subtype = recordByte(data, stagedLength, 3);
  switch (subtype) {
    case 0x02:
      debugPrint("Parsing the MREC subtype 0x02\n");
      return 0;
    case 0x30:
      debugPrint("Parsing the MREC subtype 0x30\n");
      ParseMezzanineRecord(data);
      return 0;
    case 0x31:
      debugPrint("Parsing the MREC subtype 0x31\n");
      return 0;
    case 0x32:
      debugPrint("Parsing the MREC subtype 0x32\n");
      ParseAddressListRecord(data);
      return 0;
    default:
      debugPrint("Parsing the MREC subtype: 0X%x and ignoring......\n", subtype);
      return 1;
  }
}

// Fills the table of eight ports, then walks the text entries to check that they stay inside the
// record before the addresses behind them are read. False means the addresses were left alone; the
// port flags have been updated by then.
bool VKFruParser::ParseMezzanineRecord(const std::uint8_t* data) {
  const std::uint32_t length = stagedLength;
  for (std::uint32_t i = 0; i < 8; ++i) {
    MezzaninePort& port = MezzaninePortTable[i];
    // Port i has its presence flag at 11 + i and its gate at 29 + 2i, so port 2 uses bytes 13 and
    // 33. The shared gate at 32 is the same for all ports.
    port.present = recordByte(data, length, 11 + i) != 0;
    port.gate = recordByte(data, length, 29 + 2 * i);
    port.sharedGate = recordByte(data, length, 32);
  }
  const std::uint32_t entries = recordByte(data, length, 47);
  if (entries == 0 || entries > 80) return false;
  std::uint32_t pos = 48;
  for (std::uint32_t e = 0; e < entries; ++e) {
    if (pos >= length) return false;
    const unsigned kind = data[pos] >> 4;
    // An entry whose high half is 0 takes exactly two bytes and has no text. The others are one
    // byte followed by a text that ends with a zero.
    if (kind == 0) {
      pos += 2;
      continue;
    }
    if (kind >= 9 && kind <= 14) return false;
    ++pos;
    std::uint32_t characters = 0;
    while (characters < 80 && pos + characters < length && data[pos + characters] != 0) ++characters;
    if (characters < 80 && pos + characters >= length) return false;  // the text runs past the record
    // The extra one steps over the terminating zero.
    pos += characters + 1;
  }
  FormatPortAddresses(length, data, FindAddressBlock(length, data));
  return true;
}

// Returns the position just behind the last text entry. With one entry at 48 and its text "AB" in
// 49 and 50, the scan stops at the zero in 51 and returns 52. If the record ends first, the result
// lies beyond its length, and FormatPortAddresses then does nothing.
std::uint8_t VKFruParser::FindAddressBlock(std::uint32_t length, const std::uint8_t* data) {
  const std::uint32_t entries = recordByte(data, length, 47);
  std::uint32_t i = 48;
  for (std::uint32_t e = 0; e < entries; ++e) {
    ++i;
    while (i < length && data[i] != 0) ++i;
    if (i >= length) break;
  }
  return static_cast<std::uint8_t>((i + 1) % 256);
}

void VKFruParser::FormatPortAddresses(std::uint32_t length, const std::uint8_t* data, std::uint32_t position) {
  if (position >= length) return;
  // One size byte stands in front of the addresses and applies to all of them.
  const std::uint32_t bytesPerAddress = data[position];
  ++position;
  for (MezzaninePort& port : MezzaninePortTable) {
    // Addresses are stored for usable ports only, so a skipped port must not advance the position.
    if (!port.present || (port.gate == 0 && port.sharedGate == 0)) continue;
    // An address that does not fit in the record is not reported.
    if (position >= length || position + bytesPerAddress > length) break;
    std::string text;
    // Eight bytes give 23 characters, two digits each and seven colons. Longer addresses are cut
    // to 24 characters, but the position still moves by their full size.
    for (std::uint32_t b = 0; b < bytesPerAddress && text.size() < 24; ++b) {
      text += formatString("%02x", data[position + b]);
      if (b + 1 < bytesPerAddress) text += ':';
    }
    text.resize(text.size() < 24 ? text.size() : 24);
    std::memset(port.address, 0, sizeof port.address);
    std::memcpy(port.address, text.data(), text.size());
    position += bytesPerAddress;
  }
  MezzaninePort* ports = MezzaninePortTable;
  // A present port without an address of its own takes its neighbour's: port 3 that of port 2,
  // port 1 that of port 0. The 25 bytes are 24 characters and the terminator.
  if (ports[3].present && ports[3].address[0] == '\0') std::memcpy(ports[3].address, ports[2].address, 25);
  if (ports[1].present && ports[1].address[0] == '\0') std::memcpy(ports[1].address, ports[0].address, 25);
}

// Skips two variable parts and then reads two groups of addresses into addressList. What was read
// before the record ended is kept, and the result is true in each case.
bool VKFruParser::ParseAddressListRecord(const std::uint8_t* data) {
  const std::uint32_t length = stagedLength;
  if (isDebugOutputEnabled()) {
    debugPrint("Multi Record info Length = %x\n", length);
    for (std::uint32_t i = 0; i < length; ++i) {
      debugPrint("  %02x  ", data[i]);
      if ((i + 1) % 11 == 0) debugPrint("\n");
    }
    debugPrint("\n");
  }
  // Positions are counted in one byte and wrap; a count or an address outside the record ends the list.
  auto inside = [length](std::uint8_t pos, std::uint32_t bytes) { return std::uint32_t{pos} + bytes <= length; };
  std::uint8_t pos = 6;
  if (!inside(pos, 1)) return true;
  const std::uint8_t items = data[pos];
  // Steps over the items, two bytes each from position 7. With 2 items the next length byte is at
  // 11; if it holds 3, the first group starts at 4 + 3 + 8 = 15.
  pos = static_cast<std::uint8_t>(2 * items + 7);
  if (!inside(pos, 1)) return true;
  pos = static_cast<std::uint8_t>(2 * items + data[pos] + 8);
  for (int group = 0; group < 2; ++group) {
    if (!inside(pos, 1)) return true;
    const std::uint8_t count = data[pos++];
    // A group with count 0 consists of that byte alone, so the next group starts right behind it.
    if (count == 0) continue;
    if (!inside(pos, 1)) return true;
    const std::uint8_t bytesPerAddress = data[pos++];
    for (std::uint32_t a = 0; a < count; ++a) {
      if (!inside(pos, bytesPerAddress)) return true;
      addressList.push_back(JoinHexBytes(data, pos, bytesPerAddress));
      pos = static_cast<std::uint8_t>(pos + bytesPerAddress);
    }
  }
  return true;
}

// Joins bytes as two-digit hexadecimal with colons between them: 0A 1B becomes "0a:1b". A count of
// 0 gives an empty text, which addRecordProperties leaves out. The caller has to make sure the
// range lies inside the data.
std::string VKFruParser::JoinHexBytes(const std::uint8_t* data, std::uint32_t position, std::uint32_t count) {
  std::string text;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ':';
    text += formatString("%02x", data[position + i]);
  }
  return text;
}

// ---- XML ----

std::uint8_t VKFruParser::headerByte(int index) const {
  // Without an accepted header each area offset reads as 0, meaning absent.
  return header < 0 ? 0 : image[header + index];
}

// Selector 0 gives the status and all areas, 1 to 4 a single area, and 5 the ports of the record
// subtype just parsed. A header byte other than 0 says only that the area was announced; fields
// that could not be decoded are empty and mostly drop out in addTextProperty.
XmlObject VKFruParser::GetSectionXml(int selector, int subtype) {
  XmlObject node;
  if (selector == 5) {
    if (headerByte(5) != 0) addRecordProperties(node, static_cast<std::uint8_t>(subtype));
    return node;
  }
  if (selector == 0)
    addProperty(node, "fruStatus", getLocalizedString("FRU Status"),
                trimString(getLocalizedString(statusMessage(status))));
  if (headerByte(1) != 0 && (selector == 0 || selector == 1))
    addProperty(node, "chassisPartNumber", getLocalizedString("Chassis Number"), fieldText(chassisPartNumber));
  if (headerByte(2) != 0 && (selector == 0 || selector == 2)) {
    addTextProperty(node, "chassisPartNumber", "Chassis part number", chassisPartNumber);
    addTextProperty(node, "chassisSerialNumber", "Chassis serial number", chassisSerialNumber);
  }
  if (headerByte(3) != 0 && (selector == 0 || selector == 3)) {
    addTextProperty(node, "boardManufactureName", "Board Area Manufacturer name", boardManufacturer);
    addTextProperty(node, "boardProductName", "Board Area Product name", boardProductName);
    // The check sees the text before it is trimmed, so a serial number padded with spaces is
    // reported as "No".
    if (boardSerialNumber[0] != '\0')
      addProperty(node, "isBoardSerialNumberValid", getLocalizedString("Is the Board Area Serial number valid?"),
                  getLocalizedString(isAlphanumeric(boardSerialNumber) ? "Yes" : "No"));
    addTextProperty(node, "boardSerialNumber", "Board Area Serial number", boardSerialNumber);
    addTextProperty(node, "boardOEMAssemblyPartNumber", "Board Area OEM Part number", boardOemAssemblyPartNumber);
    addTextProperty(node, "boardSparePartNumber", "Board Area Spare Part number", boardSparePartNumber);
    addTextProperty(node, "boardFruFileId", "Board Area FRU file ID", boardFruFileId);
  }
  if (headerByte(4) != 0 && (selector == 0 || selector == 4)) {
    addTextProperty(node, "productManufactureName", "Product Area Manufacturer name", productManufacturer);
    addTextProperty(node, "productProductName", "Product Area Product name", productName);
    addTextProperty(node, "productSKUNumber", "Product Area SKU number", productSkuNumber);
    addTextProperty(node, "productVersionNumber", "Product Area Version", productVersion);
    addTextProperty(node, "productSerialNumber", "Product Area Serial Number", productSerialNumber);
    addTextProperty(node, "productAssetTag", "Product Area Asset Tag", productAssetTag);
    if (productChecksum != 0)
      addProperty(node, "productChecksum", getLocalizedString("Product Area Checksum"),
                  formatString("%d", productChecksum));
  }
  return node;
}

void VKFruParser::addRecordProperties(XmlObject& node, std::uint8_t subtype) {
  const std::string caption = getLocalizedString("World Wide Part Number");
  if (subtype == 0x30) {
    for (const MezzaninePort& port : MezzaninePortTable) {
      if (!port.present) continue;
      // The counter is a member and is not reset here, so a further record continues the numbering
      // instead of repeating names.
      addProperty(node, formatString("%s%d", "MezzPortID", portCounter),
                  caption + formatString("%d", portCounter), fieldText(port.address));
      ++portCounter;
    }
  } else if (subtype == 0x32) {
    for (std::size_t j = 0; j < addressList.size(); ++j) {
      if (addressList[j].empty()) continue;
      // The number comes from the place in the list, so an empty entry leaves a gap: with the
      // counter at 3, a filled, an empty and a filled entry give 3 and 5. The counter itself does
      // not move.
      const int number = portCounter + static_cast<int>(j);
      addProperty(node, formatString("%s%d", "MezzPortID", number), caption + formatString("%d", number),
                  addressList[j]);
    }
  }
}

XmlObject VKFruParser::GetHeaderXml(bool asDevice) {
  XmlObject node;
  if (asDevice) {
    node.setName("device");
    node.setStringAttribute("name", deviceName);
    node.setStringAttribute("class", "bladesOption");
    node.setStringAttribute("caption", "Mezzanine Fru Data");
  } else {
    node.setName("structure");
    node.setStringAttribute("name", "mfgFRU");
    node.setStringAttribute("caption", "Mfg Fru Data");
  }
  // The description comes from the board area, so this has to run after the areas were parsed.
  const std::string product = fieldText(boardProductName);
  node.setStringAttribute("description", product.empty() ? "Mezzanine Fru Data" : product);
  return node;
}

char VKFruParser::ToDumpChar(std::uint8_t byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
      byte == ' ')
    return static_cast<char>(byte);
  return '.';
}

// Formats one row, the bytes in hexadecimal and then as characters, with a gap after each fourth
// byte and at the row's end. The count must be at least 1, because the label subtracts one from
// the end offset.
void VKFruParser::AddRawDumpRow(XmlObject& node, const std::uint8_t* bytes, std::uint32_t firstOffset,
                                std::uint32_t count) {
  std::string value;
  for (std::uint32_t i = 0; i < count; ++i) {
    value += formatString("%02X ", bytes[i]);
    if (i % 4 == 3 || i + 1 == count) value += "  ";
  }
  value += "________________";
  for (std::uint32_t i = 0; i < count; ++i) {
    // Padding to two places and a space makes each character as wide as its hexadecimal pair, so
    // both halves have the same columns.
    value += formatString("%2c ", ToDumpChar(bytes[i]));
    if (i % 4 == 3 || i + 1 == count) value += "  ";
  }
  // The same text is the property's name and caption. A last row of 4 bytes at offset 16 is
  // labelled "0010 - 0013".
  const std::string label = formatString("%04X - %04X", firstOffset, firstOffset + count - 1);
  addProperty(node, label, label, value, 4);
}

void VKFruParser::AddRawDumpRows(XmlObject& node, const std::uint8_t* input, std::uint32_t size) {
  for (std::uint32_t offset = 0; offset < size; offset += 16)
    AddRawDumpRow(node, input + offset, offset, size - offset < 16 ? size - offset : 16);
}

XmlObject VKFruParser::GetRawDumpXml(const std::uint8_t* input, std::uint32_t size) {
  XmlObject node;
  node.setName("structure");
  node.setStringAttribute("name", formatString("RawFruData_%s", deviceName.c_str()));
  node.setStringAttribute("caption", "Fru Data from EEPROM");
  node.setStringAttribute("techDetail", "1");
  // The dump shows the input, not the collected image, so bytes of rejected areas appear as well.
  AddRawDumpRows(node, input, size);
  return node;
}

// Parses the image and returns its XML. Sections 1 to 5 give the multi-record part alone,
// whichever of them is asked for; other values give the whole report. The areas are parsed in both
// cases.
XmlObject VKFruParser::GetFruXml(const std::uint8_t* input, std::uint32_t size, int section, bool asDevice) {
  XmlObject result;
  if (input == nullptr || size > FRU_MAX_SIZE || size < headerSize) {
    status = statusBadSize;
    addProperty(result, "fruReadBufEmptyError", getLocalizedString("EEPROM read failure"),
                getLocalizedString("Verify FRU data"));
    return result;
  }
  std::memset(staging, 0, sizeof staging);
  std::memcpy(staging, input, headerSize);
  stagedLength = headerSize;
  std::uint8_t subtype = 0;
  if (!CheckSection(staging, headerSize, sectionHeader, subtype)) {
    debugPrint("Failed to get a valid EEPROM header!\n");
    addProperty(result, "fruHeaderError", getLocalizedString("FRU Header is invalid"),
                getLocalizedString("Verify FRU data"));
    // Even with a bad header the raw bytes are reported; after a bad size or a null input there is
    // no dump.
    result.addChild(GetRawDumpXml(input, size));
    return result;
  }
  for (int area = sectionInternal; area <= sectionProduct; ++area) {
    std::uint8_t length = 0;
    // The results are not looked at: a rejected area leaves its reason in the status and the next
    // one is still tried.
    ReadArea(input, size, area, headerByte(area), length);
  }
  XmlObject records;
  if (headerByte(5) != 0) {
    nextRecordOffset = headerByte(5) * 8;
    // The walk ends quietly at the image's end; an area that starts there is not in the image at all.
    if (static_cast<std::uint32_t>(nextRecordOffset) >= size) status = statusBadAreaLength;
    for (int i = 0; i < maxRecords; ++i) {
      subtype = 0;
      std::uint32_t recordSize = 0;
      if (ReadMultiRecord(input, size, sectionRecordHeader, nextRecordOffset, recordSize, subtype) == 0) break;
      // The XML is built inside the loop because the next mezzanine record overwrites the port
      // table.
      if (subtype == 0x30 || subtype == 0x32) records.addChild(GetSectionXml(5, subtype));
    }
  }
  if (section >= 1 && section <= 5) {
    XmlObject multiRecord;
    multiRecord.setName("MultiRecordSection");
    multiRecord.addChild(std::move(records));
    result.addChild(std::move(multiRecord));
    return result;
  }
  result = GetHeaderXml(asDevice);
  // Built after the record walk, so the reported status includes problems found in the records.
  result.addChild(GetSectionXml(0, 0));
  result.addChild(std::move(records));
  result.addChild(GetRawDumpXml(input, size));
  return result;
}
