// Decoder of a FRU information EEPROM (the identity EEPROM of a mezzanine option card): the common
// header, the internal-use, chassis, board and product areas, and the maker's OEM records of the
// multi-record area, turned into property XML with a hex dump of the raw bytes.
//
// Plain computation over a byte array: nothing is thrown, every failure is kept as a status code whose
// message goes into the XML. No read leaves the input, an area or a record, whatever their length bytes
// say: an area that does not fit fails with a status; a field that runs past its area ends the area's
// fields and a record that runs past the image ends the walk, both with the damaged-area status; an
// address that does not fit its record is not reported. Only OEM records give ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

// The largest EEPROM image accepted.
inline constexpr std::uint32_t FRU_MAX_SIZE = 1024;

class VKFruParser {
 public:
  // Status codes.
  enum : std::int32_t {
    statusOk = 0,
    statusBadSize = 1,
    statusBadHeader = 2,
    statusBadSection = 3,
    statusBadInternalVersion = 4,
    statusBadChassisVersion = 5,
    statusBadBoardVersion = 6,
    statusBadProductVersion = 7,
    statusBadRecordType = 8,
    statusNoRecordHeader = 10,
    statusImageFull = 11,
    statusChecksum = 12,
    statusBadAreaLength = 13,
  };

  // Section codes.
  enum : int {
    sectionHeader = 0,
    sectionInternal = 1,
    sectionChassis = 2,
    sectionBoard = 3,
    sectionProduct = 4,
    sectionRecordHeader = 5,
    sectionRecordData = 6,
  };

  struct MezzaninePort {
    bool present = false;
    std::uint8_t gate = 0;
    std::uint8_t sharedGate = 0;
    char address[25] = {};
  };

  VKFruParser();
  virtual ~VKFruParser();
  VKFruParser(const VKFruParser&) = delete;
  VKFruParser& operator=(const VKFruParser&) = delete;

  // The device whose EEPROM this is; set before GetFruXml.
  std::string deviceName;

  // For a reader sizing its read from the 8 header bytes: the byte offset of the area that starts
  // furthest in and, in index, the header byte that named it (1 to 5). 0 and status 13 when every offset
  // is 0 or the furthest lies past FRU_MAX_SIZE.
  std::uint32_t FindLastArea(const std::uint8_t* header, int& index);
  // False for a null input or a size outside 8..FRU_MAX_SIZE; else the common header check.
  bool CheckFruHeader(const std::uint8_t* data, std::uint32_t size);

  // The whole decode. section 1 to 5: the multi-record section only; any other value: the full document,
  // in a `device` element when asDevice, else in a `structure`. Called once per parser.
  XmlObject GetFruXml(const std::uint8_t* input, std::uint32_t size, int section, bool asDevice);

  XmlObject GetSectionXml(int selector, int subtype);
  XmlObject GetHeaderXml(bool asDevice);
  XmlObject GetRawDumpXml(const std::uint8_t* input, std::uint32_t size);
  void AddRawDumpRows(XmlObject& node, const std::uint8_t* input, std::uint32_t size);
  void AddRawDumpRow(XmlObject& node, const std::uint8_t* bytes, std::uint32_t firstOffset, std::uint32_t count);
  static char ToDumpChar(std::uint8_t byte);
  // The bytes as two-digit lower-case hex numbers joined by ":".
  static std::string JoinHexBytes(const std::uint8_t* data, std::uint32_t position, std::uint32_t count);

  // The last status recorded, and its message.
  std::int32_t getStatus() const { return status; }
  static const char* statusMessage(std::int32_t code);

 private:
  bool CheckSection(const std::uint8_t* bytes, std::uint32_t length, int section, std::uint8_t& subtype);
  bool AppendToImage(const std::uint8_t* bytes, std::uint32_t length);
  static std::uint8_t SumBytes(const std::uint8_t* bytes, std::uint32_t length);
  std::uint8_t ReadArea(const std::uint8_t* input, std::uint32_t size, int section, std::uint8_t offset,
                        std::uint8_t& length);
  int DecodeTypeLengthField(const std::uint8_t* field, char* destination, std::uint32_t capacity);
  int ParseChassisArea(const std::uint8_t* area, std::uint32_t length);
  int ParseBoardArea(const std::uint8_t* area, std::uint32_t length);
  int ParseProductArea(const std::uint8_t* area, std::uint32_t length);

  std::uint8_t ReadMultiRecord(const std::uint8_t* input, std::uint32_t size, int section,
                               std::int32_t& nextOffset, std::uint32_t& recordSize, std::uint8_t& subtype);
  int ParseOemRecord(const std::uint8_t* data, std::uint8_t& subtype);
  bool ParseMezzanineRecord(const std::uint8_t* data);
  std::uint8_t FindAddressBlock(std::uint32_t length, const std::uint8_t* data);
  void FormatPortAddresses(std::uint32_t length, const std::uint8_t* data, std::uint32_t position);
  bool ParseAddressListRecord(const std::uint8_t* data);

  // The header byte, 0 while no header is accepted.
  std::uint8_t headerByte(int index) const;
  void addRecordProperties(XmlObject& node, std::uint8_t subtype);

  std::int32_t status = statusOk;
  // Position of the accepted common header in the image, -1 while none is.
  std::int32_t header = -1;
  std::int32_t portCounter = 0;
  std::int32_t nextRecordOffset = 0;
  char chassisPartNumber[65] = {};
  char chassisSerialNumber[65] = {};
  char boardManufacturer[65] = {};
  char boardProductName[65] = {};
  char boardSerialNumber[65] = {};
  char boardOemAssemblyPartNumber[65] = {};
  char boardSparePartNumber[65] = {};
  char boardFruFileId[65] = {};
  std::uint8_t productChecksum = 0;
  char productManufacturer[65] = {};
  char productName[65] = {};
  char productSkuNumber[65] = {};
  char productVersion[65] = {};
  char productSerialNumber[65] = {};
  char productAssetTag[65] = {};
  MezzaninePort MezzaninePortTable[8];
  std::vector<std::string> addressList;
  std::uint8_t staging[250] = {};
  std::uint8_t stagedLength = 0;
  // Position of the multi-record header last accepted, -1 while none is.
  std::int32_t currentRecordHeader = -1;
  std::uint8_t image[FRU_MAX_SIZE] = {};
  std::uint32_t imageLength = 0;
};
