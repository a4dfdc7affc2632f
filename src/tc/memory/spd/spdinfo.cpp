/*
 * Decodes a copied SPD image into texts and gathers them into the XML structures for one module.
 * The constructor fixes the memory type from byte 2 and evaluates the rule list; family() then
 * picks the byte layout for nearly every getter. GetSpdInfoXml adds the properties common to all
 * families and then those of its own, while GetSpdRawXml dumps the bytes. The rule results live in
 * the shared list, not here, so a module's texts have to be read before the same list evaluates
 * another image.
 */
#include "tc/memory/spd/spdinfo.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/framework/files/namedfile.h"
#include "tc/memory/component/memorytext.h"
#include "tc/memory/spd/partnumberlist.h"
#include "vm/hardware/dvm.h"

namespace {

constexpr const char* notAvailable = "Not Available";

std::string localized(const char* text) { return getLocalizedString(text); }

// Reads a plain XML list of the current directory under the rule of the component's other lists: a
// missing one is an empty document, and so is one refused (a link, a FIFO, too large) or damaged, which
// the identification names rather than showing every module without a maker or spare part.
XmlObject loadPlainDocument(const char* name) {
  XmlObject document;
  loadIdentificationList(name, document);
  return document;
}

// A text of the decoder in the two-digit form: read in base 16, printed as two upper-case digits.
std::string twoDigits(const std::string& text) { return formatString("%02X", static_cast<unsigned>(parselong(text, 16))); }

// Keeps the low eight bits, so the result can index or be compared with image bytes without a
// range check.
std::uint8_t lowByte(const std::string& text) { return static_cast<std::uint8_t>(parselong(text, 16) & 0xFF); }

// Fills the first two "%d" of a (localized) format with the numbers; nothing else in it is read.
std::string fillTwoNumbers(std::string format, std::uint32_t first, std::uint32_t second) {
  // The format can be a translation, so it is not handed to a printf function: a missing "%d" just
  // drops a number and other percent signs stay as they are. The second search finds the second
  // "%d" because the first has been replaced by digits.
  for (std::uint32_t value : {first, second}) {
    const std::size_t at = format.find("%d");
    if (at == std::string::npos) break;
    format.replace(at, 2, std::to_string(value));
  }
  return format;
}

}  // namespace

// For example, 23h gives 3 + 2 * 10 = 23. Digits above 9 are not refused: 1Fh gives 25.
std::uint32_t BcdToDecimal(std::uint8_t byte) { return (byte & 0x0Fu) + (byte >> 4) * 10u; }

// The highest bit comes first, so 05h gives "00000101". In a substr on this text position 2 is
// therefore bit 5.
std::string ByteToBinaryText(std::uint8_t byte) {
  std::string text(8, '0');
  for (int bit = 0; bit < 8; ++bit)
    if (byte & (0x80 >> bit)) text[static_cast<std::size_t>(bit)] = '1';
  return text;
}

// Reads up to the first character that is no digit of the base; text without a leading number
// gives 0 and raises nothing, unlike parselong.
int ParseIntInBase(const std::string& text, int base) {
  std::istringstream in(text);
  int value = 0;
  in >> std::setbase(base) >> value;
  return value;
}

bool IsFbDimmOrNewer(const std::uint8_t* image) { return image[2] > 8; }

// CRC-16 with polynomial 1021h, start value 0 and the highest bit first, as the SPD standard uses
// it. Both ends are included: from 0 to 125 covers 126 bytes.
std::uint16_t SpdCrc16(const std::uint8_t* image, std::size_t from, std::size_t to) {
  std::uint16_t crc = 0;
  for (std::size_t i = from; i <= to; ++i) {
    // The shift binds tighter than the exclusive or, so the byte enters at the top of the
    // register.
    crc = static_cast<std::uint16_t>(crc ^ image[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The image must hold imageSize bytes, whatever its memory type. The list may be null; if not, it
// has to outlive this object, because the getters go back to it.
SpdInfo::SpdInfo(std::int32_t card, std::uint32_t dimm, const std::uint8_t* image, PartNumberList* list)
    : cardNumber(card), dimmNumber(dimm), partNumbers(list) {
  std::memcpy(spd, image, imageSize);
  memoryType = spd[2];
  if (partNumbers) partNumbers->Evaluate(spd);
}

// Types 6, 7 and 8 share one layout here. Code that needs DDR2 alone, such as GetMemoryDramType,
// tests memoryType instead.
SpdInfo::Family SpdInfo::family() const {
  switch (memoryType) {
    case 6: case 7: case 8: return Family::ddr;
    case 9: case 10: return Family::fbdimm;
    case 11: return Family::ddr3;
    case 12: return Family::ddr4;
    default: return Family::none;
  }
}

std::string SpdInfo::GetCaption(const std::string& text) {
  // A card number of 0 or below is left out: DIMM 2 ends in " - DIMM 2" on card 0 and in " - DIMM
  // 2, Card 1" on card 1.
  const std::string suffix = cardNumber > 0 ? formatString(", Card %lu", static_cast<unsigned long>(cardNumber)) : "";
  std::string caption = formatString("%s - DIMM %lu%s", getLocalizedString(text).c_str(),
                                     static_cast<unsigned long>(dimmNumber), suffix.c_str());
  debugPrint("%s\n", caption.c_str());
  if (partNumbers) {
    const std::string extra = partNumbers->GetCaptionExtra();
    if (!extra.empty()) {
      caption += " - " + extra;
      debugPrint("CaptionExtra: %s\n", extra.c_str());
    }
  }
  return caption;
}

std::string SpdInfo::GetMemoryType() {
  switch (memoryType) {
    case 6: return "SGRAM DDR";
    case 7: return "SDRAM DDR";
    case 8: return "SDRAM DDR2";
    case 9: return "DDR2 SDRAM FB-DIMM";
    case 10: return "DDR2 SDRAM FB-DIMM PROBE";
    case 11: return "DDR3";
    case 12: return "DDR4";
    default: return localized("Unknown");
  }
}

std::string SpdInfo::GetMemoryDramType() {
  // Stays -1 for types without a module-type field here, which ends in "Unknown".
  int field = -1;
  if (memoryType == 8) field = spd[20] & 0x03;
  else if (family() == Family::fbdimm) field = spd[6] & 0x07;
  else if (family() == Family::ddr3 || family() == Family::ddr4) field = spd[3] & 0x0F;
  const bool ddr4 = family() == Family::ddr4;
  switch (field) {
    case 1: return "RDIMM";
    case 2: return "UDIMM";
    case 3: return "SO-DIMM";
    case 4: return ddr4 ? "LRDIMM" : "Micro-DIMM";
    case 5: return "Mini-RDIMM";
    case 6: return "Mini-UDIMM";
    case 7:
      if (family() == Family::ddr3) return "Mini-CDIMM";
      if (family() == Family::fbdimm) return "FB-DIMM";
      break;
    // DDR3 and DDR4 give codes 8 and 9 the opposite way round, and LRDIMM is code 11 on DDR3 but 4
    // on DDR4.
    case 8: return ddr4 ? "72b-SO-RDIMM" : "72b-SO-UDIMM";
    case 9: return ddr4 ? "72b-SO-UDIMM" : "72b-SO-RDIMM";
    case 10: if (!ddr4) return "72b-SO-CDIMM"; break;
    case 11: if (!ddr4) return "LRDIMM"; break;
    case 12: return "16b-SO-DIMM";
    case 13: return "32b-SO-DIMM";
    default: break;
  }
  return localized("Unknown");
}

// Works out the minimum clock cycle in picoseconds as time base times count plus a fine
// correction, then looks up its speed grade. DDR3 with 1/8 ns and count 12 gives 125 * 12 = 1500,
// "1333 Mbits". DDR4 with count 7 and a correction byte of D6h gives 875 - 42 = 833, "2400 Mbits".
std::string SpdInfo::GetDramSpeed() {
  int dividend = 0, divisor = 0, count = 0, base = 0;
  float correction = 0;
  if (family() == Family::ddr3) {
    dividend = spd[10], divisor = spd[11], count = spd[12];
    // Returns before the division below, which a zero divisor would break.
    if (divisor == 0) return "SPD byte 11 Invalid";
    base = dividend * 1000 / divisor;
    const int fineDividend = spd[9] >> 4, fineDivisor = spd[9] & 0x0F;
    debugPrint("dramFTBDividend: %d, dramFTBDivisor: %d\n", fineDividend, fineDivisor);
    if (fineDivisor != 0) {
      const float fine = static_cast<float>(fineDividend) / static_cast<float>(fineDivisor);
      // The correction is a signed byte: CAh means -54, which takes 9 * 125 = 1125 down to 1071.
      const int units = static_cast<std::int8_t>(spd[34]);
      correction = fine * static_cast<float>(units);
      debugPrint("dramFTBUnits: %d, dramCorrection: %f, dramFTB: %f\n", units, static_cast<double>(correction),
                 static_cast<double>(fine));
    }
  } else {
    debugPrint("DRAM speed not supported");
    if (family() == Family::ddr4) {
      // Only code 0 of each time base is known. Any other code of the medium one makes the base 0,
      // so the cycle matches no grade and reads as "Unknown".
      base = (spd[17] & 0x0C) == 0 ? 125 : 0;
      count = spd[18];
      const float fine = (spd[17] & 0x03) == 0 ? 1.0f : 0.0f;
      const int units = static_cast<std::int8_t>(spd[125]);
      correction = fine * static_cast<float>(units);
      debugPrint("DDR4 : dramFTBUnits: %d, dramCorrection: %f, dramFTB: %f\n", units,
                 static_cast<double>(correction), static_cast<double>(fine));
    }
  }
  const int cycle = static_cast<int>(static_cast<float>(base * count) + correction);
  debugPrint("DRAM MTBDivd=%d, MTBDivS=%d, MTBUnit=%d, TBase=%d,  dramSpeed = %d dramCorrection=%f \n", dividend,
             divisor, count, base, cycle, static_cast<double>(correction));
  // The cycle has to match exactly; one picosecond off is "Unknown". Types other than DDR3 and
  // DDR4 arrive with 0.
  switch (cycle) {
    case 2500: return "800 Mbits";
    case 1875: return "1066 Mbits";
    case 1500: return "1333 Mbits";
    case 1250: return "1600 Mbits";
    case 1071: return "1866 Mbits";
    case 938: return "2133 Mbits";
    case 833: return "2400 Mbits";
    default: return localized("Unknown");
  }
}

std::string SpdInfo::GetDescription() { return partNumbers ? partNumbers->GetDescription() : ""; }

std::string SpdInfo::GetAdditionalDescription() {
  return partNumbers ? partNumbers->GetAdditionalDimmDescription() : "";
}

std::string SpdInfo::GetSparePartNumber() {
  std::string result;
  // From DDR4 on, outside factory mode, the module's own assembly number is looked up first. The
  // rule list's number serves when that finds nothing.
  if (memoryType >= 12 && !dvmIsFactory()) result = LookupAssemblySparePart(GetAssemblyPartNumber());
  if (result.empty() && partNumbers) result = partNumbers->GetSparePartNumber();
  return result;
}

// Gives the three raw bits as text, not a count of ranks: DDR4 byte 12 holding 08h gives "001"
// from bits 5 to 3.
std::string SpdInfo::GetDimmRank() {
  switch (family()) {
    case Family::ddr: return ByteToBinaryText(spd[5]).substr(5, 3);
    case Family::fbdimm:
    case Family::ddr3: return ByteToBinaryText(spd[7]).substr(2, 3);
    case Family::ddr4: return ByteToBinaryText(spd[12]).substr(2, 3);
    default: debugPrint("DimmRank not obtained.Memory type not supported \n"); return "";
  }
}

std::string SpdInfo::CheckExcludeList(const XmlObject& excludeDocument) {
  return withListFile("MemoryVendorExcludeParts.xml", [&] { return MatchExcludeList(excludeDocument); });
}

// Returns a line for the first entry that fits a DDR3 module, or "" when none does or the module
// is of another type.
std::string SpdInfo::MatchExcludeList(const XmlObject& excludeDocument) {
  std::string result;
  const std::vector<const XmlObject*> entries = excludeDocument.findChildren("excludeDimmInfo");
  if (memoryType != 11) return result;
  debugPrint("found DDR3 lets read exclude list file entries \n");
  for (const XmlObject* entry : entries) {
    debugPrint("We have an excludeDimmVendor entry \n");
    const std::string vendor = entry->getAttribute("excludeDimmVendorName");
    debugPrint("excludeDimmVendorName = %s \n", vendor.c_str());
    const std::string text117 = entry->getAttribute("excludeDimmJdec117ID");
    const std::string text118 = entry->getAttribute("excludeDimmJdec118ID");
    const std::uint8_t id117 = text117.empty() ? 0 : lowByte(text117);
    const std::uint8_t id118 = text118.empty() ? 0 : lowByte(text118);
    debugPrint("excludeDimmJdec117ID = %02X\n", unsigned{id117});
    debugPrint("excludeDimmJdec118ID = %02X\n", unsigned{id118});
    const std::string textLocation = entry->getAttribute("excludeDimmDieRevLocation");
    const std::string textRevision = entry->getAttribute("excludeDimmDieRev");
    const std::uint8_t location = textLocation.empty() ? 0 : lowByte(textLocation);
    const std::uint8_t revision = textRevision.empty() ? 0 : lowByte(textRevision);
    debugPrint("excludeDimmDieRevLocation = %02X\n", unsigned{location});
    debugPrint("excludeDimmDieRev = %02X\n", unsigned{revision});
    debugPrint("Looking for =%02x:%02x found SPd 117:118 =%02x:%02x\n", unsigned{id117}, unsigned{id118},
               unsigned{spd[117]}, unsigned{spd[118]});
    // An entry needs both maker bytes to be considered at all. If either die attribute is missing,
    // the maker alone decides.
    const bool vendorArmed = !text117.empty() && !text118.empty();
    const bool dieArmed = !textLocation.empty() && !textRevision.empty();
    bool matches = false;
    if (vendorArmed && id117 == spd[117] && id118 == spd[118]) {
      if (!dieArmed) {
        debugPrint("We are only checking for Vendor\n");
        matches = true;
      } else {
        debugPrint("Lets check Die version = %02x\n", unsigned{spd[location]});
        // The location is read in hexadecimal, so "92" means byte 146. It is one byte wide and so
        // stays within the image.
        if (spd[location] == revision) {
          debugPrint("The Die matched so fail this one\n");
          matches = true;
        }
      }
    }
    if (matches) {
      // The bytes printed are the entry's own, and a revision the entry does not give prints as
      // 00.
      result = formatString("%s,%02x,%02x,%02x\n", vendor.c_str(), unsigned{id117}, unsigned{id118}, unsigned{revision});
      break;
    }
    result.clear();
  }
  return result;
}

// Builds a key of seven bytes, masked so that fields outside the key do not split equal
// configurations: on DDR3 the bank bits of byte 4 are dropped by 07h. DDR, DDR2 and unknown types
// get the all-FF key.
std::string SpdInfo::GetDimmConfig() {
  switch (family()) {
    case Family::fbdimm:
    case Family::ddr3:
      return formatString("%02x_%02x_%02x_%02x_%02x_%02x_%02x", unsigned{spd[2]}, spd[3] & 0x0Fu, spd[4] & 0x07u,
                          spd[6] & 0x0Fu, spd[7] & 0x3Fu, unsigned{spd[12]}, unsigned{spd[60]});
    case Family::ddr4:
      return formatString("%02x_%02x_%02x_%02x_%02x_%02x_%02x", unsigned{spd[2]}, spd[3] & 0x0Fu, unsigned{spd[4]},
                          spd[6] & 0xF3u, spd[11] & 0x3Fu, spd[12] & 0x3Fu, unsigned{spd[18]});
    default:
      debugPrint("SpdInfo::GetDimmConfig() \n");
      return "FF_FF_FF_FF_FF_FF_FF";
  }
}

// The index picks, in this order, the single-bit status, the multi-bit status, the single-bit
// count and the multi-bit count. DDR and DDR2 skip byte 179, so their offsets need a table of
// their own.
int SpdInfo::ErrorRecordByte(int index, const char* what) {
  static constexpr std::size_t ddr[] = {177, 178, 180, 181}, newer[] = {218, 219, 220, 221},
                               ddr4[] = {436, 437, 438, 439};
  switch (family()) {
    case Family::ddr: return spd[ddr[index]];
    case Family::fbdimm:
    case Family::ddr3: return spd[newer[index]];
    case Family::ddr4: return spd[ddr4[index]];
    default: debugPrint("%s not obtained. Memory type not supported\n", what); return 0;
  }
}

int SpdInfo::GetSingleBitThresholdStatus() { return ErrorRecordByte(0, "SingleBitThresholdStatus"); }
int SpdInfo::GetMultiBitStatus() { return ErrorRecordByte(1, "MultiBitStatus"); }
int SpdInfo::GetSingleBitThresholdCount() { return ErrorRecordByte(2, "SingleBitThresholdCount"); }
int SpdInfo::GetMultiBitCount() { return ErrorRecordByte(3, "MultiBitCount"); }

std::string SpdInfo::FormatErrorStatus(int kind, int status, const std::string& text) {
  // Only the low three bits choose the text. Bit 3 adds the MEMBIST note to codes 1 to 3, so 09h
  // shows it while 08h reads as no errors.
  switch (status & 0x07) {
    case 0: return localized("No DIMM errors detected");
    case 1: case 2: case 3: {
      std::string result = getLocalizedString(text);
      if (status & 0x08) result += " (" + localized("MEMBIST Error") + ")";
      return result;
    }
    case 7:
      // Remembered for FormatErrorCount, which then refuses to print the count of the same kind.
      countSupported[kind ? 1 : 0] = false;
      return localized("Feature Not Supported");
    default: return localized("Unknown");
  }
}

std::string SpdInfo::FormatErrorCount(int kind, int count) {
  return countSupported[kind ? 1 : 0] ? formatString("%d", count) : localized("Feature Not Supported");
}

std::string SpdInfo::GetManufacturerLocation() {
  // Indexed by the Family value, so the entries have to follow the order of its enumerators, here
  // and in the three getters below. Entry 0 stands for none and is not used, since that case has
  // returned.
  static constexpr std::size_t at[] = {0, 72, 119, 119, 322};
  if (family() == Family::none) {
    debugPrint("ManufacturerLocation not obtained. Memory type not supported \n");
    return notAvailable;
  }
  return formatString("%02x", unsigned{spd[at[static_cast<int>(family())]]});
}

std::string SpdInfo::GetManufacturerDate() {
  static constexpr std::size_t at[] = {0, 93, 120, 120, 323};
  if (family() == Family::none) {
    debugPrint("ManufacturerDate not obtained. Memory type not supported \n");
    return notAvailable;
  }
  const std::size_t year = at[static_cast<int>(family())];
  // The year and week are BCD: 23h and 07h give 2023 and 7. Years count from 2000, so 99h reads as
  // 2099.
  return fillTwoNumbers(localized("Year %d Week %d"), 2000 + BcdToDecimal(spd[year]), BcdToDecimal(spd[year + 1]));
}

std::string SpdInfo::GetManufacturerSerialNo() {
  static constexpr std::size_t at[] = {0, 95, 122, 122, 325};
  if (family() == Family::none) {
    debugPrint("ManufacturerSerialNo not obtained. Memory type not supported \n");
    return notAvailable;
  }
  const std::uint8_t* s = spd + at[static_cast<int>(family())];
  return formatString("%02x%02x%02x%02x", unsigned{s[0]}, unsigned{s[1]}, unsigned{s[2]}, unsigned{s[3]});
}

std::string SpdInfo::GetManufacturerPartNumberValue() {
  static constexpr std::size_t at[] = {0, 73, 128, 128, 329};
  if (family() == Family::none) {
    debugPrint("ManufacturerPartNumberValue not obtained. Memory type not supported\n");
    return "";
  }
  // The DDR4 field is 20 bytes long, 329 to 348; the older layouts have 18.
  const std::size_t from = at[static_cast<int>(family())], length = family() == Family::ddr4 ? 20 : 18;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += ToPrintableChar(static_cast<char>(spd[from + i]));
  return text;
}

std::string SpdInfo::GetAssemblyPartNumber() {
  if (family() != Family::ddr4) {
    debugPrint("Assembly part number is not available. Memory type not supported\n");
    return notAvailable;
  }
  std::string text;
  // Nine bytes, 402 to 410, with a dash after the sixth character: 123456789 becomes 123456-789,
  // the form LookupAssemblySparePart searches for.
  for (std::size_t i = 402; i <= 410; ++i) text += ToPrintableChar(static_cast<char>(spd[i]));
  return text.insert(6, "-");
}

std::string SpdInfo::GetSdramAddressingValue() {
  switch (family()) {
    case Family::fbdimm: return formatString("%0x", unsigned{spd[4]});
    case Family::ddr3:
    case Family::ddr4: return formatString("%0x", unsigned{spd[5]});
    default: debugPrint("SdramAddressingValue not obtained. Memory type not supported \n"); return "";
  }
}

std::string SpdInfo::GetSdramModuleOrganizationValue() {
  switch (family()) {
    case Family::ddr3: return formatString("%0x", unsigned{spd[7]});
    case Family::ddr4: return formatString("%0x", unsigned{spd[12]});
    default: debugPrint("sdramModuleOrganizationValue not obtained. Memory type not supported \n"); return notAvailable;
  }
}

// The low five bits are shown as the raw code, not turned into millimetres.
std::string SpdInfo::GetModuleNominalHeightValue() {
  switch (family()) {
    case Family::ddr3: return formatString("0x%x", spd[60] & 0x1Fu);
    case Family::ddr4: return formatString("0x%x", spd[128] & 0x1Fu);
    default: debugPrint("moduleNominalHeightValue not obtained. Memory type not supported \n"); return notAvailable;
  }
}

std::string SpdInfo::GetModuleRowValue() { return formatString("%0x", unsigned{spd[5]}); }

std::string SpdInfo::GetDramWidth() {
  switch (family()) {
    case Family::ddr: return formatString("%u", unsigned{spd[13]});
    case Family::fbdimm:
    // The field is a power of two: code 0 is 4 bits, 1 is 8 and 2 is 16. DDR and DDR2 store the
    // width itself in byte 13.
    case Family::ddr3: return formatString("%u", 4u << (spd[7] & 0x03));
    case Family::ddr4: return formatString("%u", 4u << (spd[12] & 0x03));
    default: debugPrint("DramWidth not obtained. Memory type not supported \n"); return "";
  }
}

// DDR4 byte 4 holding 85h gives 4 banks in each of 4 groups, so "16". DDR3 byte 4 holding 03h has
// a bank field of 0 and gives "8".
std::string SpdInfo::GetBank() {
  switch (family()) {
    case Family::ddr: return formatString("%x", unsigned{spd[17]});
    case Family::fbdimm: return formatString("%u", 4u << (spd[4] & 0x03));
    // Eight banks times 2 to the field (codes above 3 are reserved and read as their power too).
    case Family::ddr3: return formatString("%u", 8u << ((spd[4] >> 4) & 0x07));
    // Four banks per group times 2 to the field, times the bank groups (none, 2 or 4).
    case Family::ddr4: return formatString("%u", (4u << ((spd[4] >> 4) & 0x03)) * (1u << (spd[4] >> 6)));
    default: debugPrint("GetBank::Memory type not supported \n"); return "";
  }
}

std::string SpdInfo::GetChecksumStatus() {
  // Shows the stored value first and the calculated one second.
  auto bad = [](unsigned found, unsigned calculated, const char* format) {
    return localized("Bad") + formatString(format, found, calculated);
  };
  switch (family()) {
    case Family::ddr: {
      unsigned sum = 0;
      // Byte 63 holds the low eight bits of the sum of bytes 0 to 62, so a sum of 1A5h is stored
      // as A5h.
      for (std::size_t i = 0; i < 63; ++i) sum += spd[i];
      sum &= 0xFF;
      if (spd[63] != sum) return bad(spd[63], sum, " (%02X, %02X)");
      return localized("OK");
    }
    case Family::fbdimm:
    case Family::ddr3: {
      // Bit 7 of byte 0 leaves the module identity (117-125) out of the CRC.
      const std::uint16_t crc = SpdCrc16(spd, 0, spd[0] & 0x80 ? 116 : 125);
      // The CRC is stored low byte first: 34h followed by 12h reads as 1234h.
      const unsigned found = spd[126] | spd[127] << 8;
      if (found != crc) return bad(found, crc, " (%04X, %04X)");
      return localized("OK");
    }
    case Family::ddr4:
      // Each 128-byte block carries its own CRC in its last two bytes. The first block that fails
      // is the one reported.
      for (std::size_t block : {0u, 128u}) {
        const std::uint16_t crc = SpdCrc16(spd, block, block + 125);
        const unsigned found = spd[block + 126] | spd[block + 127] << 8;
        if (found != crc) return bad(found, crc, " (%04X, %04X)");
      }
      return localized("OK");
    default: return notAvailable;
  }
}

std::string SpdInfo::GetManufacturerName() {
  return withListFile("MemoryVendorNameDatabase.xml", [&] { return ScanVendorNameDatabase(); });
}

// Looks for the record whose continuation count and maker code equal the module's. A missing list
// or no match gives "", with only a debug line to tell them apart.
std::string SpdInfo::ScanVendorNameDatabase() {
  std::string name;
  bool found = false;
  std::uint8_t recordCount = 0, recordIdentifier = 0, identifier = 0, count = 0;
  const XmlObject document = LoadVendorNameDatabase();
  if (document.getName() != "jdecDimmVendorDatabase") {
    debugPrint("No Database MemoryVendorNameDatabase.xml\n");
  } else {
    for (const XmlObject* record : document.findChildren("jdecVendorRecord")) {
      const std::string text117 = record->getAttribute("jdecID117Table2");
      const std::string text118 = record->getAttribute("jdecID118Table1");
      if (!text117.empty()) recordCount = lowByte(text117);
      if (!text118.empty()) recordIdentifier = lowByte(text118);
      const std::string vendor = record->getAttribute("jdecVendorName");
      switch (family()) {
        case Family::ddr: identifier = spd[64], count = spd[65]; break;
        case Family::fbdimm:
        case Family::ddr3: count = spd[117], identifier = spd[118]; break;
        case Family::ddr4: count = spd[320], identifier = spd[321]; break;
        default: debugPrint("ManufacturerName not obtained. Memory type not supported \n"); break;
      }
      // A module without maker bytes cannot match, so the first record ends the search. A type
      // without a family leaves both values at 0 and ends here too.
      if (identifier == 0 && count == 0) break;
      debugPrint("--------Table 2 Vendor117ID = %02x, Table 1 Vendor118ID = %02x, VendorName = %s\n",
                 unsigned{recordCount}, unsigned{recordIdentifier}, vendor.c_str());
      if (memoryType > 8) {
        // Drops the high bits, among them the parity bit, so 80h compares as 0 and 85h as 5. The
        // record's own count is not masked and has to be listed without parity.
        count &= 0x0F;
        if (count == recordCount && identifier == recordIdentifier) {
          name = vendor, found = true;
          break;
        }
      }
      // Bytes 64-71 hold the maker's continuation sequence only in the DDR and DDR2 layouts; later layouts
      // keep timing bytes there.
      if (family() != Family::ddr) continue;
      // In this layout the count is the number of 7Fh bytes before the maker code: 7F 7F 9E fits a
      // record with count 2 and code 9E.
      std::uint8_t continuations = 0;
      for (std::size_t i = 64; i <= 71; ++i) {
        if (spd[i] == 0x7F) {
          ++continuations;
        } else if (continuations == recordCount && spd[i] == recordIdentifier) {
          name = vendor, found = true;
          break;
        }
      }
    }
  }
  if (found)
    debugPrint("Found Vendor Dimm Match!  VendorLowByte = %02x, VendorHighByte = %02x, VendorName = %s\n",
               unsigned{identifier}, unsigned{count}, name.c_str());
  else
    debugPrint(" No Vendor Dimm Match!  VendorLowByte = %02x, VendorHighByte = %02x\n", unsigned{identifier},
               unsigned{count});
  return name;
}

XmlObject SpdInfo::LoadVendorNameDatabase() { return loadPlainDocument("MemoryVendorNameDatabase.xml"); }

std::string SpdInfo::LookupAssemblySparePart(const std::string& assembly) {
  const XmlObject document = loadPlainDocument("DIMMAssemblySparepartNum.xml");
  if (document.isEmpty()) return "";
  // The number comes from the module: it reaches the filter only as a quoted literal.
  std::string quoted;
  try {
    quoted = quotePathValue(assembly);
  } catch (const std::invalid_argument&) {
    // A number that cannot be quoted counts as not found. The caller then falls back to the rule
    // list, as it does for a missing file or entry.
    return "";
  }
  const XmlObject* entry = document.selectNode("DIMM[@Assemblypartnumber=" + quoted + "]");
  return entry ? entry->getAttribute("SparePartnumber") : "";
}

// Called only for a type with a family: for others the width and bank texts are empty, and
// twoDigits needs a number.
void SpdInfo::AddCommonProperties(XmlObject& structure) {
  auto add = [&structure](const char* key, const char* caption, const std::string& value, int kind = 0) {
    addProperty(structure, key, getLocalizedString(caption), value, kind);
  };
  const bool factory = dvmIsFactory() != 0;
  add("spdMemoryType", "Memory type", GetMemoryType());
  add("spdMemoryDRAMType", "Memory DRAM type", GetMemoryDramType());
  add("spdDescription", "DIMM Description", GetDescription());
  const std::string additional = GetAdditionalDescription();
  if (!additional.empty()) add("spdAdditionalDimmDescription", "Additional DIMM Description", additional);
  add("spdPartNumber", "Spare Part Number", GetSparePartNumber());
  add("spdDimmManufacturerName", "Manufacturer Name", trimString(GetManufacturerName()));
  add("spdDimmManufacturerLocation", "Manufacturer Location", trimString(GetManufacturerLocation()), 3);
  add("spdDimmManufacturerDate", "Manufacturer Date", trimString(GetManufacturerDate()), 3);
  add("spdDimmManufacturerSerialNo", "Manufacturer Module Serial Number", trimString(GetManufacturerSerialNo()), 3);
  // Each status is formatted before its count, because FormatErrorStatus is what marks a count as
  // unsupported.
  if (factory) {
    add("spdDimmRank", "DIMM Rank", GetDimmRank());
    add("spdManufacturerPartNumber", "Manufacturer Part Number", trimString(GetManufacturerPartNumberValue()));
    add("spdSingleBThresholdStatus", "Correctable Error Threshold Exceeded Status",
        FormatErrorStatus(0, GetSingleBitThresholdStatus(), "Correctable error threshold exceeded"));
    add("spdmBitStatus", "Uncorrectable Error Status",
        FormatErrorStatus(1, GetMultiBitStatus(), "An Uncorrectable error occurred"));
    add("spdSingleBitTCount", "Correctable Error Threshold Count", FormatErrorCount(0, GetSingleBitThresholdCount()));
    add("spdMultiBitCount", "Uncorrectable Error Count", FormatErrorCount(1, GetMultiBitCount()));
  }
  add("spdDramWidth", "DRAM Width", twoDigits(GetDramWidth()));
  add("spdBank", "Bank", twoDigits(GetBank()));
  // Without this a damaged image would read as a sound one.
  add("spdChecksum", "SPD Checksum", GetChecksumStatus());
}

void SpdInfo::AddDdr2Properties(XmlObject& structure) {
  addProperty(structure, "spdModuleRow", getLocalizedString("Module Row"), twoDigits(GetModuleRowValue()));
  // GetBank prints DDR and DDR2 banks in hexadecimal, so reading the text in base 16 gives byte 17
  // back. Byte 5 of 60h and 8 banks make "6008".
  addProperty(structure, "spdDimmPowerRating3", getLocalizedString("Power Rating 3"),
              formatString("%02X%02X", unsigned{spd[5]}, static_cast<unsigned>(parselong(GetBank(), 16))));
}

void SpdInfo::AddFbDimmProperties(XmlObject& structure) {
  const std::string addressing = GetSdramAddressingValue();
  addProperty(structure, "spdSdramAddressing", getLocalizedString("SDRAM Addressing"), addressing);
  addProperty(structure, "spdModuleOrganization", getLocalizedString("Module Organization"),
              GetSdramModuleOrganizationValue());
  // The organisation of these modules is byte 7 (ranks and device width), which the key shows.
  addProperty(structure, "spdDimmPowerRating1", getLocalizedString("Power Rating 1"),
              formatString("%02X%02X", static_cast<unsigned>(parselong(addressing, 16)), unsigned{spd[7]}));
  // The width goes in by its decimal digits: addressing 49h and a width of 16 give "4916".
  addProperty(structure, "spdDimmPowerRating2", getLocalizedString("Power Rating 2"),
              formatString("%02X%02X", static_cast<unsigned>(parselong(addressing, 16)),
                           static_cast<unsigned>(parselong(GetDramWidth(), 16))));
}

void SpdInfo::AddSpeedAndVoltages(XmlObject& structure, bool standard, bool low, bool ultraLow) {
  const std::string yes = localized("Yes"), no = localized("No");
  addProperty(structure, "spdMemoryDRAMSpeed", getLocalizedString("Memory DRAM Speed"), GetDramSpeed());
  addProperty(structure, "spdSdramAddressing", getLocalizedString("SDRAM Addressing"), GetSdramAddressingValue());
  addProperty(structure, "spdModuleOrganization", getLocalizedString("Module Organization"),
              GetSdramModuleOrganizationValue());
  addProperty(structure, "spdModuleNominalHeight", getLocalizedString("Module Nominal Height"),
              GetModuleNominalHeightValue());
  addProperty(structure, "spdStandardVoltageCapable", getLocalizedString("Standard Voltage Capability"),
              standard ? yes : no);
  addProperty(structure, "spdLowVoltageCapable", getLocalizedString("Low Voltage Capability"), low ? yes : no);
  addProperty(structure, "spdUltraLowVoltageCapable", getLocalizedString("Ultra Low Voltage Capability"),
              ultraLow ? yes : no);
}

// Bit 0 of byte 6 says the module is not operable at 1.5 V.
void SpdInfo::AddDdr3Properties(XmlObject& structure) {
  // Bit 0 works against the other two, hence the negation: byte 6 holding 02h means standard yes,
  // low yes and ultra low no.
  AddSpeedAndVoltages(structure, !(spd[6] & 0x01), spd[6] & 0x02, spd[6] & 0x04);
}

void SpdInfo::AddDdr4Properties(XmlObject& structure) {
  // Here a set bit 0 means capable, so unlike DDR3 nothing is negated.
  AddSpeedAndVoltages(structure, spd[11] & 0x01, spd[11] & 0x04, spd[11] & 0x10);
  if (dvmIsFactory())
    addProperty(structure, "spdAssemblyPartNumber", getLocalizedString("Assembly Part Number"), GetAssemblyPartNumber());
}

// The card prints unsigned in the name, as the caption's rule leaves it out when it is not above 0.
XmlObject SpdInfo::NewStructure(const char* name, const char* caption) {
  XmlObject structure;
  structure.setName("structure");
  structure.setStringAttribute("name", formatString("%s_%lu_%lu", name,
                                                    static_cast<unsigned long>(static_cast<std::uint32_t>(cardNumber)),
                                                    static_cast<unsigned long>(dimmNumber)));
  structure.setStringAttribute("caption", GetCaption(caption));
  return structure;
}

XmlObject SpdInfo::GetSpdInfoXml() {
  XmlObject structure = NewStructure("serialPresenceDetect", "Serial presence detect (SPD) information");
  switch (family()) {
    // An unsupported type still gets a structure, with its name and caption but no properties.
    case Family::none: debugPrint("Memory type not supported \n"); return structure;
    case Family::ddr: AddCommonProperties(structure), AddDdr2Properties(structure); break;
    case Family::fbdimm: AddCommonProperties(structure), AddFbDimmProperties(structure); break;
    case Family::ddr3: AddCommonProperties(structure), AddDdr3Properties(structure); break;
    case Family::ddr4: AddCommonProperties(structure), AddDdr4Properties(structure); break;
  }
  return structure;
}

XmlObject SpdInfo::GetSpdRawXml() {
  XmlObject structure = NewStructure("serialPresenceDetectRaw", "Serial presence detect (SPD) raw data");
  structure.setStringAttribute("techDetail", "1");
  // Only DDR4 fills the whole image; for other types the upper 256 bytes are left out of the dump.
  AppendHexDumpProperties(structure, spd, family() == Family::ddr4 ? 512 : 256);
  return structure;
}
