// The decoder of one DIMM's serial-presence-detect image (memory types 6 to 12 of SPD byte 2): its texts,
// the inventory's decoded and raw SPD structures, the DIMM configuration key, the manufacturer name from
// the vendor-name database, the exclude-list check and the spare part number.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/xml/xmlobject.h"

class PartNumberList;

// Runs a lookup in a list file: a number of the file that does not parse raises parselong's error, its
// text led by the file's name, so the module's failure says which file to mend.
template <class Fn>
decltype(auto) withListFile(const std::string& file, Fn&& lookup) {
  try {
    return lookup();
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(file + ": " + error.what());
  } catch (const std::overflow_error& error) {
    throw std::overflow_error(file + ": " + error.what());
  } catch (const std::underflow_error& error) {
    throw std::underflow_error(file + ": " + error.what());
  }
}

class SpdInfo {
 public:
  static constexpr std::size_t imageSize = 512;

  // `image` holds imageSize bytes; `list` (not owned, may be null) is evaluated against the copy.
  SpdInfo(std::int32_t card, std::uint32_t dimm, const std::uint8_t* image, PartNumberList* list);
  virtual ~SpdInfo() = default;
  SpdInfo(const SpdInfo&) = delete;
  SpdInfo& operator=(const SpdInfo&) = delete;

  virtual std::string GetCaption(const std::string& text);
  virtual std::string GetMemoryType();
  virtual std::string GetMemoryDramType();
  virtual std::string GetDramSpeed();
  virtual std::string GetDescription();
  virtual std::string GetAdditionalDescription();
  virtual std::string GetSparePartNumber();
  virtual std::string GetDimmRank();
  // The exclude-log line of a DDR3 module whose maker (and die revision) the document lists, else "".
  virtual std::string CheckExcludeList(const XmlObject& excludeDocument);
  virtual std::string GetDimmConfig();
  virtual int GetSingleBitThresholdStatus();
  virtual int GetMultiBitStatus();
  virtual int GetSingleBitThresholdCount();
  virtual int GetMultiBitCount();
  virtual XmlObject GetSpdInfoXml();
  virtual XmlObject GetSpdRawXml();
  // "MemoryVendorNameDatabase.xml" of the current directory, or an empty document.
  virtual XmlObject LoadVendorNameDatabase();

  std::string GetManufacturerName();
  std::string GetManufacturerLocation();
  std::string GetManufacturerDate();
  std::string GetManufacturerSerialNo();
  std::string GetManufacturerPartNumberValue();
  std::string GetSdramAddressingValue();
  std::string GetSdramModuleOrganizationValue();
  std::string GetModuleNominalHeightValue();
  std::string GetDramWidth();
  std::string GetModuleRowValue();
  std::string GetBank();
  std::string GetAssemblyPartNumber();
  std::string LookupAssemblySparePart(const std::string& assembly);
  // "OK", or "Bad (found, calculated)" for the first block whose checksum or CRC does not hold.
  std::string GetChecksumStatus();

  // kind 0 correctable, 1 uncorrectable.
  std::string FormatErrorStatus(int kind, int status, const std::string& text);
  std::string FormatErrorCount(int kind, int count);

  void AddCommonProperties(XmlObject& structure);
  void AddDdr2Properties(XmlObject& structure);
  void AddFbDimmProperties(XmlObject& structure);
  void AddDdr3Properties(XmlObject& structure);
  void AddDdr4Properties(XmlObject& structure);

 private:
  enum class Family { none, ddr, fbdimm, ddr3, ddr4 };
  std::string MatchExcludeList(const XmlObject& excludeDocument);
  std::string ScanVendorNameDatabase();
  Family family() const;
  XmlObject NewStructure(const char* name, const char* caption);
  void AddSpeedAndVoltages(XmlObject& structure, bool standard, bool low, bool ultraLow);
  int ErrorRecordByte(int index, const char* what);

  bool countSupported[2] = {true, true};
  std::uint8_t spd[imageSize] = {};
  std::uint8_t memoryType = 0;
  std::int32_t cardNumber = 0;
  std::uint32_t dimmNumber = 0;
  PartNumberList* partNumbers = nullptr;
};

std::uint32_t BcdToDecimal(std::uint8_t byte);
std::string ByteToBinaryText(std::uint8_t byte);
int ParseIntInBase(const std::string& text, int base);
bool IsFbDimmOrNewer(const std::uint8_t* image);
// The JEDEC CRC-16 (polynomial 1021h, start 0) of bytes from..to inclusive.
std::uint16_t SpdCrc16(const std::uint8_t* image, std::size_t from, std::size_t to);
