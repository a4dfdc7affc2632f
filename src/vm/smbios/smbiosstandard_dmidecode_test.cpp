// The standard structure decoders held to dmidecode, handle by handle: every property we show has an
// entry in the map below (the dmidecode field it matches and how the two are compared), every field
// dmidecode shows is mapped or listed as one we leave out, and every difference is listed with the
// condition under which it is expected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "vm/smbios/smbiostestsupport.h"
#include "testsupport.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

using dmidecode::Record;

// One property of our document as two strings: the value is the text shown, the raw the
// unformatted figure behind it. The Conv of the map entry decides which of them is compared.
struct Property {
  std::string value;
  std::string raw;
};

// How our property and dmidecode's reading are compared.
enum class Conv {
  Text,       // our value is dmidecode's field ("Not available" where it says "Not Specified")
  Number,     // our value (decimal, or hexadecimal ending in h) times `scale` is dmidecode's leading number
  RawNumber,  // the same for our raw
  Code,       // our raw is the byte (word when `width` is 2) at `offset`, shifted and masked, of dmidecode's dump
  Custom,     // `custom` says what differs
};

using CustomCheck = std::string (*)(const Property& ours, const Record& plain, const Record& raw, int index);

// One row ties a property of a structure type to what dmidecode shows for it. Rows are written as
// positional initializers, so the order of the members matters; those left off keep the defaults
// here, which mean a plain byte at offset 0, unshifted and unscaled. A pair of type and property
// should stand once, because entryFor returns the first match.
struct MapEntry {
  int type;
  const char* property;
  const char* key;  // the dmidecode field ("" when the comparison needs none)
  Conv conv;
  // Used by Number and RawNumber to bridge units: a probe maximum of 12000 with scale 0.001 is
  // compared as 12.
  double scale = 1;
  std::size_t offset = 0;
  int width = 1;
  int shift = 0;
  unsigned mask = 0xFF;
  std::size_t stride = 0;  // repeated properties: the k-th reads offset + k * stride
  CustomCheck custom = nullptr;
};

// Reads the leading number of either side's text and reports whether there was one. Three
// spellings are tried in turn: 0x and hexadecimal digits, hexadecimal digits ending in h, and a
// decimal number whose unit is ignored. "0x1000", "1000h" and "4096 MHz" all give 4096.
bool parseNumber(const std::string& text, double& number) {
  if (text.empty()) return false;
  char* end = nullptr;
  // At least one character must follow the prefix; "0x" alone goes on to the decimal reading. The
  // end pointer then tells whether strtoull took any digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    number = static_cast<double>(std::strtoull(text.c_str() + 2, &end, 16));
    return end != text.c_str() + 2;
  }
  // Ours: hexadecimal digits ending in "h".
  const std::size_t h = text.find_first_not_of("0123456789ABCDEF");
  // The h must come right after the digits and end the text or stand before a space, so a word
  // that merely contains an h is not taken for a hexadecimal number. The digits must be upper
  // case, as our decoders print them.
  if (h != std::string::npos && h > 0 && text[h] == 'h' && (h + 1 == text.size() || text[h + 1] == ' ')) {
    number = static_cast<double>(std::strtoull(text.c_str(), &end, 16));
    return true;
  }
  // strtod stops at the first character that is no part of the number, so "256 MB" gives 256. When
  // nothing was read, the end pointer still equals the start and the result is false.
  number = std::strtod(text.c_str(), &end);
  return end != text.c_str();
}

// dmidecode's sizes in kilobytes.
double kilobytes(const std::string& text) {
  // Units are powers of 1024: "30 MB" gives 30720. A text with another unit or none keeps its
  // number, and a text without a number gives -1, which no real size equals. The unit must follow
  // a space, as dmidecode writes it.
  double number = 0;
  if (!parseNumber(text, number)) return -1;
  if (text.find(" MB") != std::string::npos) number *= 1024;
  if (text.find(" GB") != std::string::npos) number *= 1048576;
  if (text.find(" TB") != std::string::npos) number *= 1073741824.0;
  return number;
}

std::string field(const Record& r, const char* key) {
  // A missing field becomes the text "(absent)" and not an empty string, so that a check can
  // demand absence by comparing with that text, as positionOrAbsent and interruptNumber do.
  auto it = r.fields.find(key);
  return it == r.fields.end() ? std::string("(absent)") : it->second;
}

std::string differs(const std::string& ours, const std::string& theirs) {
  // The convention of all the checks: an empty string means agreement, and anything else is the
  // message of a failure.
  return ours == theirs ? "" : "ours '" + ours + "', dmidecode '" + theirs + "'";
}

unsigned dataAt(const Record& raw, std::size_t offset, int width) {
  // Puts a little-endian number together from the top byte down: bytes 00 10 with width 2 give
  // 1000h. A byte past the end of the dump counts as 0, so fields cut off by a short structure can
  // be asked for without a length check. Width must not exceed 4, the size of the result.
  unsigned value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | (offset + static_cast<std::size_t>(i) < raw.data.size() ? raw.data[offset + static_cast<std::size_t>(i)] : 0u);
  return value;
}

// ---- comparisons that need more than a number or a text ----

std::string handleCheck(const Property& ours, const Record& plain, const char* key) {
  // dmidecode replaces two handle values by words. They are turned back into FFFEh and FFFFh, and
  // any other handle is printed in our form of four digits and h, so that 0x1000 is compared as
  // "1000h".
  const std::string theirs = field(plain, key);
  if (theirs == "Not Provided") return differs(ours.value, "FFFEh");
  if (theirs == "No Error") return differs(ours.value, "FFFFh");
  double number = 0;
  parseNumber(theirs, number);
  return differs(ours.value, formatString("%04Xh", static_cast<unsigned>(number)));
}
std::string errorHandle16(const Property& o, const Record& p, const Record&, int) {
  return handleCheck(o, p, "Error Information Handle");
}
std::string probeHandle(const Property& o, const Record& p, const Record&, int) {
  return handleCheck(o, p, "Temperature Probe Handle");
}

std::string processorId(const Property& ours, const Record& plain, const Record&, int index) {
  // "ID: F2 06 03 00 FF FB EB BF": the two dwords, little-endian.
  const std::string id = field(plain, "ID");
  // index picks the dword: 0 is EAX, the first four bytes, and 1 is EDX, the last four. It is
  // fixed by the two wrappers below and is not the repeat count that compareProperty passes.
  unsigned b[8] = {};
  // All eight bytes must be read; a shorter or missing ID is a failure of its own and is never
  // compared half filled.
  if (std::sscanf(id.c_str(), "%x %x %x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 8)
    return "no ID: " + id;
  // The bytes are printed from the highest down. For the ID above, index 0 gives 000306F2 and
  // index 1 gives BFEBFBFF.
  const int base = index * 4;
  return differs(ours.value, formatString("%02X%02X%02X%02X", b[base + 3], b[base + 2], b[base + 1], b[base]));
}
std::string processorEdx(const Property& o, const Record& p, const Record& r, int) { return processorId(o, p, r, 1); }
std::string processorEax(const Property& o, const Record& p, const Record& r, int) { return processorId(o, p, r, 0); }

std::string populated(const Property& ours, const Record& plain, const Record&, int) {
  // The status goes on after the first word, so the test is for a prefix: rfind with position 0
  // matches at the very start or not at all.
  return differs(ours.value, field(plain, "Status").rfind("Populated", 0) == 0 ? "true" : "false");
}

// By code: our text must be the one of the family byte, and dmidecode's name the one it gives that byte.
std::string family(const Property& ours, const Record& plain, const Record& raw, int) {
  // The names that dmidecode gives to the families which occur in the tables of this test. A
  // structure with another family fails with the message at the end until its name is added here.
  static const struct {
    unsigned code;
    const char* name;
  } dmidecodeNames[] = {{0x01, "Other"}, {0x02, "Unknown"}, {0xB3, "Xeon"}};
  // The two programs word a family differently, so their texts are never set against each other.
  // Both are checked against the byte at 06h: ours through GetProcessorFamilyText, dmidecode's
  // through the table. For B3h ours is "Intel(R) Xeon(R)" and dmidecode's is "Xeon", and both
  // pass.
  const unsigned code = dataAt(raw, 0x06, 1);
  const std::string byByte = GetProcessorFamilyText(static_cast<std::uint8_t>(code));
  if (ours.value != byByte) return differs(ours.value, byByte);
  for (const auto& n : dmidecodeNames)
    if (n.code == code) return differs(n.name, field(plain, "Family"));
  return formatString("family %02Xh has no dmidecode name in the test's table", code);
}

std::string sixtyFourBit(const Property& ours, const Record& plain, const Record&, int) {
  // A structure without the list counts as not capable, so our property must then read No.
  bool capable = false;
  if (auto it = plain.lists.find("Characteristics"); it != plain.lists.end())
    for (const std::string& item : it->second) capable = capable || item == "64-bit capable";
  return differs(ours.value, capable ? "Yes" : "No");
}

std::string cacheLevel(const Property& ours, const Record& plain, const Record&, int) {
  // The level is the end of a longer text: "Enabled, Not Socketed, Level 2" gives L2. Six is the
  // length of "Level ". When the word is not found, the whole text is compared and so appears in
  // the failure.
  const std::string configuration = field(plain, "Configuration");
  const std::size_t at = configuration.find("Level ");
  return differs(ours.value, at == std::string::npos ? configuration : "L" + configuration.substr(at + 6));
}

std::string cacheSize(const Property& ours, const char* theirs) {
  // Here our megabytes are of 1024 KB, unlike those of maxCache below: "256MB" and "256 MB" both
  // come to 262144 KB. If dmidecode's text holds no number, kilobytes gives -1 and the sizes
  // cannot agree.
  double number = 0;
  if (!parseNumber(ours.value, number)) return "not a size: " + ours.value;
  if (ours.value.find("MB") != std::string::npos) number *= 1024;
  if (ours.value.find("GB") != std::string::npos) number *= 1048576;
  return std::fabs(number - kilobytes(theirs)) < 0.5 ? "" : differs(ours.value, theirs);
}
// Our cache megabytes are 1000 KB, rounded to the digit shown; dmidecode's are 1024 KB, cut to the unit shown.
std::string maxCache(const Property& o, const Record& p, const Record&, int) {
  // Both texts have lost digits, so each stands for a range and the check is that the two ranges
  // meet. For 30720 KB ours reads 31MB, which is 30500 to 31500; dmidecode reads 30 MB, which is
  // 30720 up to 31744. They overlap, so the sizes agree.
  const std::string theirs = field(p, "Maximum Size");
  double number = 0;
  if (!parseNumber(o.value, number)) return "not a size: " + o.value;
  const bool megabytes = o.value.find("MB") != std::string::npos;
  const double ours = number * (megabytes ? 1000 : 1);
  // Half a unit of the last digit shown. "1.0MB" covers 50 KB to either side of 1000, and "31MB"
  // covers 500 KB to either side of 31000.
  const double half = (o.value.find('.') != std::string::npos ? 0.05 : 0.5) * (megabytes ? 1000 : 1);
  const double low = kilobytes(theirs);
  // dmidecode cuts downwards, so its range starts at the number shown and reaches one whole unit
  // above it, with the upper end left out.
  const double unit = theirs.find(" GB") != std::string::npos   ? 1048576
                      : theirs.find(" MB") != std::string::npos ? 1024
                                                                : 1;
  return ours + half >= low && ours - half < low + unit ? "" : differs(o.value, theirs);
}

std::string sramList(const Property& ours, const Record& plain, const char* key) {
  // dmidecode gives the types as a list or as a single field, and both are brought to one text
  // joined by spaces, the form GetSramTypeText makes. An empty set is written "Not available" on
  // our side and "None" on the other, so both are turned into an empty text first.
  std::string joined;
  if (auto it = plain.lists.find(key); it != plain.lists.end())
    for (const std::string& item : it->second) joined += (joined.empty() ? "" : " ") + item;
  else
    joined = field(plain, key);
  return differs(ours.value == "Not available" ? "" : ours.value, joined == "None" ? "" : joined);
}
std::string supportedSram(const Property& o, const Record& p, const Record&, int) {
  return sramList(o, p, "Supported SRAM Types");
}
std::string installedSram(const Property& o, const Record& p, const Record&, int) {
  return sramList(o, p, "Installed SRAM Type");
}

// The memory component's own sum: the size raw as a hexadecimal word, 7FFFh sending it to the extended size.
std::string dimmSize(const Property& ours, const Record& plain, const Record& raw, int) {
  const std::string theirs = field(plain, "Size");
  // The raw is the size word itself. Bit 15 means kilobytes: 8200h is 512 / 1024 = 0.5 MB. Without
  // it the word is megabytes, so 4000h is 16384 MB.
  const unsigned word = static_cast<unsigned>(std::strtoul(ours.raw.c_str(), nullptr, 16));
  // An empty socket has no number to compare, so the two texts are matched instead.
  if (word == 0) return differs("No Module Installed", theirs);
  double megabytes = word & 0x8000 ? (word & 0x7FFF) / 1024.0 : word;
  // 7FFFh is a marker and not a size; the real one is the dword at 1Ch, in megabytes. It replaces
  // the figure worked out on the line before.
  if (word == 0x7FFF) megabytes = dataAt(raw, 0x1C, 4);
  return std::fabs(megabytes * 1024 - kilobytes(theirs)) < 0.5 ? "" : differs(ours.value, theirs);
}

std::string extendedSize(const Property& ours, const Record& plain, const Record&, int) {
  const std::string theirs = field(plain, "Size");
  // Our raw is in megabytes, and dmidecode's text is brought to kilobytes. Both are whole numbers
  // here, so they are compared without a tolerance.
  return std::atof(ours.raw.c_str()) * 1024 == kilobytes(theirs) ? "" : differs(ours.value, theirs);
}

std::string rank(const Property& ours, const Record& plain, const Record&, int) {
  // The rank is in the low four bits of the attributes byte; the upper bits are masked off before
  // the comparison. Rank 0 is what dmidecode calls Unknown.
  const unsigned rank = static_cast<unsigned>(std::atoi(ours.raw.c_str())) & 0x0F;
  return differs(rank ? std::to_string(rank) : "Unknown", field(plain, "Rank"));
}

std::string volts(const Property& ours, const Record& plain, const char* key) {
  const std::string theirs = field(plain, key);
  // Ours is in millivolts and dmidecode's in volts: 1200 against "1.2 V". The tolerance of half a
  // millivolt absorbs the error of the decimal fraction. An unknown voltage is compared as text,
  // because atof would read it as 0.
  if (ours.value == "Unknown") return differs("Unknown", theirs);
  return std::abs(std::atof(ours.value.c_str()) - std::atof(theirs.c_str()) * 1000) < 0.5 ? ""
                                                                                      : differs(ours.value, theirs);
}
std::string minimumVoltage(const Property& o, const Record& p, const Record&, int) { return volts(o, p, "Minimum Voltage"); }
std::string maximumVoltage(const Property& o, const Record& p, const Record&, int) { return volts(o, p, "Maximum Voltage"); }
std::string configuredVoltage(const Property& o, const Record& p, const Record&, int) {
  return volts(o, p, "Configured Voltage");
}

std::string deviceSet(const Property& ours, const Record& plain, const Record&, int) {
  const std::string theirs = field(plain, "Set");
  // dmidecode has words for two values of the set: None is 0 and Unknown is 255. We print the
  // number.
  return differs(ours.value, theirs == "None" ? "0" : theirs == "Unknown" ? "255" : theirs);
}

// Addresses in kilobytes against dmidecode's in bytes.
std::string startAddress(const Property& ours, const Record& plain, const Record&, int) {
  // Doubles hold these products exactly, as a 32-bit count of kilobytes times 1024 stays far below
  // 2^53. Equality can therefore be tested without a tolerance.
  double kb = 0, bytes = 0;
  parseNumber(ours.value, kb);
  parseNumber(field(plain, "Starting Address"), bytes);
  return kb * 1024 == bytes ? "" : differs(ours.value, field(plain, "Starting Address"));
}
std::string endAddress(const Property& ours, const Record& plain, const Record&, int) {
  double kb = 0, bytes = 0;
  parseNumber(ours.value, kb);
  parseNumber(field(plain, "Ending Address"), bytes);
  // The end address names the last kilobyte that still belongs to the range, while dmidecode names
  // the last byte. 7FFFFh becomes 80000h * 1024 - 1 = 1FFFFFFFh.
  return (kb + 1) * 1024 - 1 == bytes ? "" : differs(ours.value, field(plain, "Ending Address"));
}
std::string extendedAddress(const Property& ours, const char* theirs) {
  // Compared as 64-bit integers, so leading zeros and letter case do not matter. A text of
  // dmidecode's that is not an address, such as "(absent)", is compared as text and ends up in the
  // message.
  const std::string text = theirs;
  if (text.rfind("0x", 0) != 0) return differs(ours.value, text);
  return std::strtoull(ours.value.c_str(), nullptr, 16) == std::strtoull(text.c_str() + 2, nullptr, 16)
             ? ""
             : differs(ours.value, text);
}
std::string extendedStart(const Property& o, const Record& p, const Record&, int) {
  return extendedAddress(o, field(p, "Starting Address").c_str());
}
std::string extendedEnd(const Property& o, const Record& p, const Record&, int) {
  return extendedAddress(o, field(p, "Ending Address").c_str());
}
std::string rangeSize(const Property& ours, const Record& plain, const Record&, int) {
  // From dmidecode's addresses, which it gives to the byte (its range size is rounded to a unit).
  const double theirs = (static_cast<double>(std::strtoull(field(plain, "Ending Address").c_str() + 2, nullptr, 16)) -
                         static_cast<double>(std::strtoull(field(plain, "Starting Address").c_str() + 2, nullptr, 16)) +
                         1) /
                        1073741824.0;
  // Within half of the last of the six decimals.
  return std::fabs(std::atof(ours.raw.c_str()) - theirs) < 5e-7 ? "" : differs(ours.raw, field(plain, "Range Size"));
}
std::string positionOrAbsent(const Property& ours, const Record& plain, const char* key) {
  const std::string theirs = field(plain, key);
  // dmidecode leaves a position of 0 out and shows FFh as "Unknown".
  if (ours.value == "0") return differs("(absent)", theirs);
  return differs(ours.value == "255" ? "Unknown" : ours.value, theirs);
}
std::string rowPosition(const Property& o, const Record& p, const Record&, int) {
  return positionOrAbsent(o, p, "Partition Row Position");
}
std::string interleavePosition(const Property& o, const Record& p, const Record&, int) {
  return positionOrAbsent(o, p, "Interleave Position");
}
std::string interleaveDepth(const Property& o, const Record& p, const Record&, int) {
  return positionOrAbsent(o, p, "Interleaved Data Depth");
}

std::string busAddress(const Property& ours, const Record& plain, int part) {
  // The address is hexadecimal, segment:bus:device.function, and ours are three decimal
  // properties: bus 0a is compared as "10". The segment is parsed to reach the rest but is not
  // compared. part counts from 0 for the bus to 2 for the function.
  unsigned segment = 0, bus = 0, device = 0, function = 0;
  if (std::sscanf(field(plain, "Bus Address").c_str(), "%x:%x:%x.%x", &segment, &bus, &device, &function) != 4)
    return "no bus address";
  const unsigned parts[] = {bus, device, function};
  return differs(ours.value, std::to_string(parts[part]));
}
std::string pciBus(const Property& o, const Record& p, const Record&, int) { return busAddress(o, p, 0); }
std::string pciDevice(const Property& o, const Record& p, const Record&, int) { return busAddress(o, p, 1); }
std::string pciFunction(const Property& o, const Record& p, const Record&, int) { return busAddress(o, p, 2); }
std::string linkSpeed(const Property& ours, const Record&, const Record& raw, int) {
  // dmidecode names the generation in the type; the speed follows from the type byte.
  const unsigned type = dataAt(raw, 0x05, 1);
  // The conditions are tried from the left: A5h to AAh are 2.5 GT/s, then whatever is left up to
  // B0h is 5.0, and the rest is 8.0. A6h gives 2.5, ABh gives 5.0 and B1h gives 8.0.
  const char* speed = type >= 0xA5 && type <= 0xAA ? "2.5 GT/s" : type <= 0xB0 ? "5.0 GT/s" : "8.0 GT/s";
  return differs(ours.value, speed);
}

std::string stringOf(const Record& raw, unsigned number) {
  // String numbers count from 1, and 0 means that the field names no string. Both 0 and a number
  // past the last string read as our "Not available".
  return number == 0 || number > raw.strings.size() ? std::string("Not available") : raw.strings[number - 1];
}
std::string onboardDescription(const Property& ours, const Record&, const Record& raw, int k) {
  // Device k takes two bytes from 04h on, its type and then its string number, so the number is at
  // 5 + 2 * k. For the second device that is 07h.
  return differs(ours.value, stringOf(raw, dataAt(raw, 5 + 2 * static_cast<std::size_t>(k), 1)));
}
std::string configurationOption(const Property& ours, const Record& plain, const Record&, int k) {
  // The repeats of our property count from 0 and dmidecode's options from 1, so k = 0 is "Option
  // 1".
  return differs(ours.value, field(plain, formatString("Option %d", k + 1).c_str()));
}
std::string productId(const Property& ours, const Record& plain, const Record&, int) {
  return differs(ours.value, field(plain, "String 1"));
}

std::string areaLength(const Property& ours, const Record& plain, const Record&, int) {
  double length = 0;
  // Our length may be written in either base; parseNumber takes both, and the number is then
  // printed the way dmidecode words it.
  parseNumber(ours.value, length);
  return differs(formatString("%.0f bytes", length), field(plain, "Area Length"));
}

std::string resetValue(const Property& ours, const Record& plain, const char* key) {
  double number = 0;
  parseNumber(ours.value, number);
  const std::string theirs = field(plain, key);
  // FFFFh marks an unknown count, limit or time, which dmidecode writes as a word. It is tested
  // before dmidecode's text is parsed as a number.
  if (number == 0xFFFF) return differs("Unknown", theirs);
  double their = 0;
  parseNumber(theirs, their);
  return number == their ? "" : differs(ours.value, theirs);
}
std::string resetCount(const Property& o, const Record& p, const Record&, int) { return resetValue(o, p, "Reset Count"); }
std::string resetLimit(const Property& o, const Record& p, const Record&, int) { return resetValue(o, p, "Reset Limit"); }
std::string resetInterval(const Property& o, const Record& p, const Record&, int) {
  return resetValue(o, p, "Timer Interval");
}
std::string resetTimeout(const Property& o, const Record& p, const Record&, int) { return resetValue(o, p, "Timeout"); }

std::string i2cAddress(const Property& ours, const Record& plain, const Record&, int) {
  // dmidecode shows the 7-bit address.
  double address = 0;
  parseNumber(ours.value, address);
  // The byte holds the 7-bit address in its upper bits, so it is shifted down by one: 20h is
  // compared as 0x10.
  return differs(formatString("0x%02X", static_cast<unsigned>(address) >> 1), field(plain, "I2C Slave Address"));
}
std::string nvStorage(const Property& ours, const Record& plain, const Record&, int) {
  const std::string theirs = field(plain, "NV Storage Device");
  // An absent device is worded differently by each side; a present one is shown as a two-digit
  // hexadecimal address.
  if (ours.value == "Unavailable") return differs("Not Present", theirs);
  double address = 0;
  parseNumber(ours.value, address);
  return differs(formatString("0x%02X", static_cast<unsigned>(address)), theirs);
}
std::string ipmiBase(const Property& ours, const Record& plain, const Record& raw, int) {
  // dmidecode shows the address without the space bit, its lowest bit taken from the modifier.
  unsigned long long base = std::strtoull(ours.value.c_str(), nullptr, 16);
  // Bit 0 of our address is the space flag, set for I/O, and has to be read before it is cleared
  // on the next line. The lowest address bit then comes from bit 4 of the modifier byte. Base CA3h
  // with that bit clear becomes CA2h in I/O space.
  const bool io = base & 1;
  base = (base & ~1ull) | ((dataAt(raw, 0x10, 1) >> 4) & 1);
  return differs(formatString("0x%016llX (%s)", base, io ? "I/O" : "Memory-mapped"), field(plain, "Base Address"));
}
std::string ipmiMapping(const Property& ours, const Record& plain, const Record&, int) {
  const std::string theirs = field(plain, "Base Address");
  // The address space is read from the end of dmidecode's base address text; anything without
  // "(I/O)" counts as memory.
  return differs(ours.value, theirs.find("(I/O)") != std::string::npos ? "IO" : "Memory");
}
std::string ipmiInterface(const Property& ours, const Record& plain, const Record&, int) {
  // By code: the text before our ":" is the abbreviation dmidecode starts with.
  const std::string theirs = field(plain, "Interface Type");
  // The comparison is a prefix test, so the longer wording after the abbreviation may differ on
  // either side. Without a colon our whole text must be the start of dmidecode's.
  const std::size_t colon = ours.value.find(':');
  const std::string abbreviation = colon == std::string::npos ? ours.value : ours.value.substr(0, colon);
  return theirs.rfind(abbreviation, 0) == 0 ? "" : differs(ours.value, theirs);
}
std::string interruptNumber(const Property& ours, const Record& plain, const Record&, int) {
  // dmidecode leaves the line out when no interrupt is given, so our "Unspecified" demands that
  // the field is missing.
  return differs(ours.value == "Unspecified" ? "(absent)" : ours.value, field(plain, "Interrupt Number"));
}
std::string cacheSpeed(const Property& ours, const Record& plain, const Record&, int) {
  const std::string theirs = field(plain, "Speed");
  if (ours.value == "Unknown") return differs(ours.value, theirs);
  // atoi takes the number in front of our unit, which may be spelled out or translated, and the
  // unit is put back in dmidecode's short form.
  return differs(std::to_string(std::atoi(ours.value.c_str())) + " ns", theirs);
}
std::string crossReference(const Property& ours, const Record& plain, const Record&, int) {
  // The property is the structure's own handle without padding, as PrintCacheInformation prints
  // it: handle 0700h is "700".
  return differs(ours.value, formatString("%X", plain.handle));
}

std::string moduleSizeExponent(const Property& ours, const Record& plain, const Record&, int) {
  return cacheSize(ours, field(plain, "Maximum Memory Module Size").c_str());
}
std::string enabledCorrection(const Property& ours, const Record&, const Record& raw, int) {
  // The byte comes after a list of two-byte slot handles whose count is at 0Eh. With two slots it
  // lies at 0Fh + 2 * 2 = 13h, so its place has to be worked out from the dump.
  return differs(ours.raw, std::to_string(dataAt(raw, 0x0F + 2 * dataAt(raw, 0x0E, 1), 1)));
}
std::string bankConnections(const Property& ours, const Record& plain, const Record&, int) {
  double number = 0;
  parseNumber(ours.value, number);
  // The byte holds two bank numbers of four bits, the high one first, and Fh means no connection.
  // 01h gives "0 1", 1Fh gives "1", and FFh leaves nothing and is compared as "None".
  const unsigned banks = static_cast<unsigned>(number);
  std::string text;
  for (unsigned bank : {banks >> 4, banks & 0x0F})
    if (bank != 0x0F) text += (text.empty() ? "" : " ") + std::to_string(bank);
  return differs(text.empty() ? "None" : text, field(plain, "Bank Connections"));
}
std::string lowered(std::string text) {
  // tolower is defined for values of unsigned char, so a char that may be negative is converted
  // before the call.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
std::string moduleSize(const Property& ours, const char* theirs) {
  // "double-bank connection, Size Value 256MB" against "256 MB (Double-bank Connection)".
  const std::string value = ours.value;
  // The value splits into a connection and a size. Without the separator, as when nothing is
  // installed, the texts are compared whole and without regard to case.
  const std::size_t comma = value.find(", Size Value ");
  if (comma == std::string::npos) return differs(lowered(value), lowered(theirs));
  // 13 is the length of ", Size Value ". The rest, such as "256MB", is packed as a Property so
  // that cacheSize can take it.
  Property size{value.substr(comma + 13), ""};
  const std::string t = theirs;
  const std::size_t paren = t.find(" (");
  // The connection stands in brackets at the end of dmidecode's text. Starting two past the space
  // and taking size - paren - 3 characters leaves out " (" and the closing bracket. The size in
  // front of the bracket is compared afterwards.
  if (paren == std::string::npos || lowered(t.substr(paren + 2, t.size() - paren - 3)) != value.substr(0, comma))
    return differs(value, t);
  return cacheSize(size, t.substr(0, paren).c_str());
}
std::string installedModule(const Property& o, const Record& p, const Record&, int) {
  return moduleSize(o, field(p, "Installed Size").c_str());
}
std::string enabledModule(const Property& o, const Record& p, const Record&, int) {
  return moduleSize(o, field(p, "Enabled Size").c_str());
}
std::string nvStorageOrAddress(const Property& o, const Record& p, const Record& r, int i) {
  // dmidecode uses one of two fields for this. If the address field is there, it is compared as a
  // decimal number; otherwise nvStorage compares the other field in hexadecimal.
  if (p.fields.count("NV Storage Device Address")) {
    double address = 0;
    parseNumber(o.value, address);
    return differs(std::to_string(static_cast<unsigned>(address)), field(p, "NV Storage Device Address"));
  }
  return nvStorage(o, p, r, i);
}

std::string uuid(const Property& ours, const Record& plain, const Record&, int) {
  std::string text = ours.value;
  // A text that is not 32 characters long has no places for the dashes and is compared as it
  // stands.
  if (text.size() != 32) return differs(text, field(plain, "UUID"));
  // The positions are those in the finished text, so the dashes must go in from left to right,
  // each insertion moving the rest along. The result has the groups 8-4-4-4-12.
  for (std::size_t dash : {8u, 13u, 18u, 23u}) text.insert(dash, "-");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return differs(text, field(plain, "UUID"));
}

// Both macros fill MapEntry by position, up to the member they need. CUSTOM repeats the defaults
// of scale, offset, width, shift, mask and stride to reach custom, so a member added to MapEntry
// before that one needs a matching value here.
#define CODE(type, property, offset) {type, property, "", Conv::Code, 1, offset}
#define CUSTOM(type, property, key, check) {type, property, key, Conv::Custom, 1, 0, 1, 0, 0xFF, 0, check}

// The map itself. A row with an empty key is compared with the dump's bytes or by its own check,
// and the dmidecode field that shows the same thing then has to stand in leftOut, or the
// comparison reports it as not mapped. A row with a key also makes the property required whenever
// dmidecode shows that field.
const MapEntry entries[] = {
    // System, base board and chassis.
    {1, "manufacturer", "Manufacturer", Conv::Text},
    {1, "productName", "Product Name", Conv::Text},
    {1, "version", "Version", Conv::Text},
    {1, "serialNumber", "Serial Number", Conv::Text},
    CUSTOM(1, "universalUniqueID", "UUID", uuid),
    {1, "wakeType", "Wake-up Type", Conv::Text},
    {1, "skuNumber", "SKU Number", Conv::Text},
    {1, "computerFamily", "Family", Conv::Text},
    {2, "manufacturer", "Manufacturer", Conv::Text},
    {2, "product", "Product Name", Conv::Text},
    {2, "version", "Version", Conv::Text},
    {2, "serialNumber", "Serial Number", Conv::Text},
    {2, "assetTagNumber", "Asset Tag", Conv::Text},
    {2, "chassisLocation", "Location In Chassis", Conv::Text},
    CODE(2, "baseBoardType", 0x0D),
    {3, "manufacturer", "Manufacturer", Conv::Text},
    {3, "type", "", Conv::Code, 1, 0x05, 1, 0, 0x7F},
    {3, "version", "Version", Conv::Text},
    {3, "serialNumber", "Serial Number", Conv::Text},
    {3, "assetTagNumber", "Asset Tag", Conv::Text},
    // Memory controller and module.
    CODE(5, "errDetectingMethod", 0x04),
    CODE(5, "errCorrectingCapability", 0x05),
    CODE(5, "interleaveSupport", 0x06),
    CODE(5, "interleaveCurrent", 0x07),
    CUSTOM(5, "maxMemoryModuleSize", "Maximum Memory Module Size", moduleSizeExponent),
    {5, "supportedSpeeds", "", Conv::Code, 1, 0x09, 2, 0, 0xFFFF},
    {5, "supportedMemTypes", "", Conv::Code, 1, 0x0B, 2, 0, 0xFFFF},
    CODE(5, "memModuleVolts", 0x0D),
    {5, "numAssociatedMemorySlots", "Associated Memory Slots", Conv::Number},
    CUSTOM(5, "enabledErrCorrectingCapabilities", "", enabledCorrection),
    {6, "socketDesignation", "Socket Designation", Conv::Text},
    CUSTOM(6, "bankConnections", "Bank Connections", bankConnections),
    {6, "currentMemSpeed", "Current Speed", Conv::Number},
    {6, "currentMemType", "", Conv::Code, 1, 0x07, 2, 0, 0xFFFF},
    CUSTOM(6, "installedMemSize", "Installed Size", installedModule),
    CUSTOM(6, "enabledMemSize", "Enabled Size", enabledModule),
    CODE(6, "errStatus", 0x0B),
    // Processor.
    {4, "socket", "Socket Designation", Conv::Text},
    CUSTOM(4, "family", "Family", family),
    {4, "manufacturer", "Manufacturer", Conv::Text},
    {4, "processorVersion", "Version", Conv::Text},
    {4, "cpuvoltage", "Voltage", Conv::Text},
    {4, "externalClock", "External Clock", Conv::Text},
    {4, "maximumSpeed", "Max Speed", Conv::Text},
    {4, "currentSpeed", "Current Speed", Conv::Text},
    CUSTOM(4, "socketPopulated", "Status", populated),
    CUSTOM(4, "cpuidStdLv1eax", "ID", processorEax),
    CUSTOM(4, "cpuidStdLv1edx", "ID", processorEdx),
    {4, "l1cache", "L1 Cache Handle", Conv::Number},
    {4, "l2cache", "L2 Cache Handle", Conv::Number},
    {4, "l3cache", "L3 Cache Handle", Conv::Number},
    {4, "cpuSerialNumber", "Serial Number", Conv::Text},
    {4, "cpuAssetTag", "Asset Tag", Conv::Text},
    {4, "cpuPartNumber", "Part Number", Conv::Text},
    {4, "cpuCoreCount", "Core Count", Conv::Number},
    {4, "cpuCoreEnabled", "Core Enabled", Conv::Number},
    {4, "cpuThreadCount", "Thread Count", Conv::Number},
    CUSTOM(4, "cpu64BitEnabled", "Characteristics", sixtyFourBit),
    // Cache.
    CUSTOM(7, "cpu2cachecrossreference", "", crossReference),
    {7, "socketDesignation", "Socket Designation", Conv::Text},
    {7, "operationalMode", "", Conv::Code, 1, 0x05, 2, 8, 3},
    {7, "enableBit", "", Conv::Code, 1, 0x05, 2, 7, 1},
    {7, "location", "", Conv::Code, 1, 0x05, 2, 5, 3},
    {7, "socketed", "", Conv::Code, 1, 0x05, 2, 3, 1},
    CUSTOM(7, "cacheLevel", "Configuration", cacheLevel),
    CUSTOM(7, "maxCacheSize", "Maximum Size", maxCache),
    {7, "installedCacheSize", "Installed Size", Conv::RawNumber},
    CUSTOM(7, "supportedSRAM", "Supported SRAM Types", supportedSram),
    CUSTOM(7, "currentSRAM", "Installed SRAM Type", installedSram),
    CUSTOM(7, "cacheSpeed", "Speed", cacheSpeed),
    CODE(7, "errorCorrectionType", 0x10),
    CODE(7, "sysCacheType", 0x11),
    CODE(7, "cacheAssociativity", 0x12),
    // Port connector.
    {8, "internalReferenceDesignator", "Internal Reference Designator", Conv::Text},
    {8, "externalReferenceDesignator", "External Reference Designator", Conv::Text},
    {8, "portType", "Port Type", Conv::Text},
    // System slot.
    {9, "slotDesignation", "Designation", Conv::Text},
    CODE(9, "slotType", 0x05),
    CUSTOM(9, "slotLinkSpeed", "", linkSpeed),
    CODE(9, "slotDataBusWidth", 0x06),
    CODE(9, "CurrentUsage", 0x07),
    {9, "SlotID", "ID", Conv::Number},
    CUSTOM(9, "PCIBus", "Bus Address", pciBus),
    CUSTOM(9, "PCIDev", "Bus Address", pciDevice),
    CUSTOM(9, "PCIFun", "Bus Address", pciFunction),
    // On-board devices, configuration options, OEM strings, BIOS language.
    {10, "deviceType", "", Conv::Code, 1, 0x04, 1, 0, 0xFF, 2},
    CUSTOM(10, "deviceDescription", "", onboardDescription),
    CUSTOM(11, "productID", "String 1", productId),
    CUSTOM(12, "sysConfigOptionStrings", "Option 1", configurationOption),
    {13, "installableLanguages", "Installable Languages", Conv::Number},
    {13, "currentLanguage", "Currently Installed Language", Conv::Text},
    // System event log.
    CUSTOM(15, "logAreaLength", "Area Length", areaLength),
    {15, "logHdrStartOffset", "Header Start Offset", Conv::Number},
    {15, "logDataStartOffset", "Data Start Offset", Conv::Number},
    CODE(15, "logAccessMethod", 0x0A),
    CODE(15, "logStatus", 0x0B),
    {15, "logChangeToken", "Change Token", Conv::Number},
    {15, "logAccessMethodAddr", "Access Address", Conv::Number},
    CODE(15, "logHdrFormat", 0x14),
    {15, "logType", "", Conv::Code, 1, 0x17, 1, 0, 0xFF, 2},
    {15, "logDataFormatType", "", Conv::Code, 1, 0x18, 1, 0, 0xFF, 2},
    // Memory array and devices.
    CODE(16, "location", 0x04),
    CODE(16, "use", 0x05),
    CODE(16, "memoryErrorCorrection", 0x06),
    {16, "maxCapacity", "Maximum Capacity", Conv::RawNumber},
    CUSTOM(16, "memoryErrorInfoHandle", "Error Information Handle", errorHandle16),
    {16, "numberOfMemoryDevices", "Number Of Devices", Conv::Number},
    CUSTOM(17, "memoryErrorInfoHandle", "Error Information Handle", errorHandle16),
    {17, "totalWidth", "Total Width", Conv::Number},
    {17, "dataWidth", "Data Width", Conv::Number},
    CUSTOM(17, "size", "Size", dimmSize),
    CUSTOM(17, "extendedSize", "Size", extendedSize),
    CODE(17, "formFactor", 0x0E),
    CUSTOM(17, "deviceSet", "Set", deviceSet),
    {17, "deviceLocator", "Locator", Conv::Text},
    {17, "bankLocator", "Bank Locator", Conv::Text},
    CODE(17, "memoryType", 0x12),
    {17, "typeDetail", "", Conv::Code, 1, 0x13, 2, 0, 0xFFFF},
    {17, "speed", "Speed", Conv::RawNumber},
    {17, "manufacturer", "Manufacturer", Conv::Text},
    {17, "serialNumber", "Serial Number", Conv::Text},
    {17, "assetTagNumber", "Asset Tag", Conv::Text},
    {17, "partNumber", "Part Number", Conv::Text},
    CUSTOM(17, "attributes", "Rank", rank),
    {17, "cfgMemClockSpeed", "Configured Memory Speed", Conv::RawNumber},
    CUSTOM(17, "minimumVoltage", "Minimum Voltage", minimumVoltage),
    CUSTOM(17, "maximumVoltage", "Maximum Voltage", maximumVoltage),
    CUSTOM(17, "cfgVoltage", "Configured Voltage", configuredVoltage),
    // Mapped addresses.
    CUSTOM(19, "StartAddr", "Starting Address", startAddress),
    CUSTOM(19, "EndAddr", "Ending Address", endAddress),
    {19, "MemArrayHandle", "Physical Array Handle", Conv::Number},
    {19, "PartitionWidth", "Partition Width", Conv::Number},
    CUSTOM(19, "extendedStartAddress", "Starting Address", extendedStart),
    CUSTOM(19, "extendedEndAddress", "Ending Address", extendedEnd),
    CUSTOM(19, "memoryRange", "Range Size", rangeSize),
    CUSTOM(20, "StartAddr", "Starting Address", startAddress),
    CUSTOM(20, "EndAddr", "Ending Address", endAddress),
    {20, "MemDeviceHandle", "Physical Device Handle", Conv::Number},
    {20, "MemArrayHandle", "Memory Array Mapped Address Handle", Conv::Number},
    CUSTOM(20, "PartitionRowPosition", "Partition Row Position", rowPosition),
    CUSTOM(20, "InterleavePosition", "Interleave Position", interleavePosition),
    CUSTOM(20, "InterleaveDataDepth", "Interleaved Data Depth", interleaveDepth),
    // System reset, hardware security.
    CODE(23, "resetCapabilities", 0x04),
    CUSTOM(23, "resetCount", "Reset Count", resetCount),
    CUSTOM(23, "resetLimit", "Reset Limit", resetLimit),
    CUSTOM(23, "resetTimerInterval", "Timer Interval", resetInterval),
    CUSTOM(23, "resetTimeout", "Timeout", resetTimeout),
    CODE(24, "hardwareSecuritySettings", 0x04),
    // Probes (values in their units against dmidecode's volts, degrees and amperes) and cooling devices.
    {26, "probeDescription", "Description", Conv::Text},
    CODE(26, "probeLocationAndStatus", 0x05),
    {26, "probeMaximumValue", "Maximum Value", Conv::Number, 0.001},
    {26, "probeMinimumValue", "Minimum Value", Conv::Number, 0.001},
    {26, "probeResolution", "Resolution", Conv::Number, 0.1},
    {26, "probeTolerance", "Tolerance", Conv::Number, 0.001},
    {26, "probeAccuracy", "Accuracy", Conv::Number, 0.01},
    {26, "oemSpecific", "OEM-specific Information", Conv::Number},
    {26, "probeNominalValue", "Nominal Value", Conv::Number, 0.001},
    {28, "probeDescription", "Description", Conv::Text},
    CODE(28, "probeLocationAndStatus", 0x05),
    {28, "probeMaximumValue", "Maximum Value", Conv::Number, 0.1},
    {28, "probeMinimumValue", "Minimum Value", Conv::Number, 0.1},
    {28, "probeResolution", "Resolution", Conv::Number, 0.001},
    {28, "probeTolerance", "Tolerance", Conv::Number, 0.1},
    {28, "probeAccuracy", "Accuracy", Conv::Number, 0.01},
    {28, "oemSpecific", "OEM-specific Information", Conv::Number},
    {28, "probeNominalValue", "Nominal Value", Conv::Number, 0.1},
    {29, "probeDescription", "Description", Conv::Text},
    CODE(29, "probeLocationAndStatus", 0x05),
    {29, "probeMaximumValue", "Maximum Value", Conv::Number, 0.001},
    {29, "probeMinimumValue", "Minimum Value", Conv::Number, 0.001},
    {29, "probeResolution", "Resolution", Conv::Number, 0.1},
    {29, "probeTolerance", "Tolerance", Conv::Number, 0.001},
    {29, "probeAccuracy", "Accuracy", Conv::Number, 0.01},
    {29, "oemSpecific", "OEM-specific Information", Conv::Number},
    {29, "probeNominalValue", "Nominal Value", Conv::Number, 0.001},
    CUSTOM(27, "tempProbeHandle", "Temperature Probe Handle", probeHandle),
    CODE(27, "devTypeAndStatus", 0x06),
    {27, "coolingUnitGroup", "Cooling Unit Group", Conv::Number},
    {27, "oemSpecific", "OEM-specific Information", Conv::Number},
    {27, "coolingNominalSpeed", "Nominal Speed", Conv::Number},
    // System boot, IPMI device, power supplies.
    CODE(32, "BootStatus", 0x0A),
    CUSTOM(38, "InterfaceType", "Interface Type", ipmiInterface),
    {38, "IPMISpecRev", "Specification Version", Conv::Text},
    CUSTOM(38, "I2CSlaveAddr", "I2C Slave Address", i2cAddress),
    CUSTOM(38, "NVStorageDevAddr", "NV Storage Device", nvStorageOrAddress),
    CUSTOM(38, "BaseAddress", "Base Address", ipmiBase),
    CUSTOM(38, "BaseAddressMapping", "Base Address", ipmiMapping),
    {38, "RegisterSpacing", "Register Spacing", Conv::Text},
    {38, "IntrPolarity", "Interrupt Polarity", Conv::Text},
    {38, "IntrTrigMode", "Interrupt Trigger Mode", Conv::Text},
    CUSTOM(38, "IntNumber", "Interrupt Number", interruptNumber),
    {39, "PowerUnitGroup", "Power Unit Group", Conv::Number},
    {39, "Location", "Location", Conv::Text},
    {39, "DeviceName", "Name", Conv::Text},
    {39, "Manufacturer", "Manufacturer", Conv::Text},
    {39, "SerialNumber", "Serial Number", Conv::Text},
    {39, "AssetTagNumber", "Asset Tag", Conv::Text},
    {39, "ModelPartNumber", "Model Part Number", Conv::Text},
    {39, "RevisionLevel", "Revision", Conv::Text},
};

#undef CODE
#undef CUSTOM

// dmidecode's fields that our decoders leave out, type by type.
struct LeftOut {
  int type;
  std::set<std::string> keys;
};
// A key here only satisfies the check that no dmidecode field goes unnoticed; it compares nothing.
// Many of these are compared all the same, by the byte in the dump: "Form Factor" of type 17 is
// left out here, while formFactor is checked against offset 0Eh.
const LeftOut leftOut[] = {
    {2, {"Features", "Chassis Handle", "Type", "Contained Object Handles"}},
    {3, {"Type", "Lock", "Boot-up State", "Power Supply State", "Thermal State", "Security Status", "OEM Information",
         "Height", "Number Of Power Cords", "Contained Elements", "SKU Number"}},
    {5, {"Error Detecting Method", "Error Correcting Capabilities", "Supported Interleave", "Current Interleave",
         "Maximum Total Memory Size", "Supported Speeds", "Supported Memory Types", "Memory Module Voltage",
         "Enabled Error Correcting Capabilities"}},
    {6, {"Type", "Error Status"}},
    {4, {"Type", "Signature", "Flags", "Upgrade", "Status", "ID", "Characteristics"}},
    {7, {"Configuration", "Operational Mode", "Location", "Supported SRAM Types", "Installed SRAM Type",
         "Error Correction Type", "System Type", "Associativity", "Maximum Size"}},
    {8, {"Internal Connector Type", "External Connector Type"}},
    {9, {"Type", "Current Usage", "Length", "Characteristics", "Bus Address"}},
    {10, {"Type", "Status", "Description"}},
    {13, {"Language Description Format"}},
    {15, {"Header Length", "Access Method", "Status", "Header Format", "Supported Log Type Descriptors",
          "Descriptor 1", "Data Format 1"}},
    {16, {"Location", "Use", "Error Correction Type"}},
    {17, {"Array Handle", "Form Factor", "Type", "Type Detail", "Rank", "Size"}},
    {19, {"Starting Address", "Ending Address", "Range Size"}},
    {20, {"Starting Address", "Ending Address", "Range Size"}},
    {23, {"Status", "Watchdog Timer", "Boot Option", "Boot Option On Limit"}},
    {24, {"Power-On Password Status", "Keyboard Password Status", "Administrator Password Status",
          "Front Panel Reset Status"}},
    {26, {"Location", "Status"}},
    {28, {"Location", "Status"}},
    {29, {"Location", "Status"}},
    // The description string at 0Eh is not decoded.
    {27, {"Type", "Status", "Description"}},
    {32, {"Status"}},
    {38, {"Base Address", "NV Storage Device Address"}},
    // Capacity, characteristics and the probe handles are not decoded.
    {39, {"Max Power Capacity", "Status", "Type", "Input Voltage Range Switching", "Plugged", "Hot Replaceable",
          "Input Voltage Probe Handle", "Cooling Device Handle", "Input Current Probe Handle"}},
};

// The version of the table being compared (major * 10 + minor).
int tableVersion = 0;

// True when the string a string-number field names holds a byte below 20h or 7Fh.
bool hasControlByte(const Record& r, std::size_t offset) {
  // The byte at offset is a string number counting from 1; 0 and numbers past the last string have
  // nothing to look at.
  const unsigned number = dataAt(r, offset, 1);
  if (number == 0 || number > r.strings.size()) return false;
  // The characters are taken as unsigned, so bytes from 80h up are not mistaken for values below
  // 20h.
  for (unsigned char c : r.strings[number - 1])
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Differences dmidecode and we are expected to show, each with the condition that makes it.
struct Expected {
  // A row excuses one difference where its condition holds, and it has to be earned: the
  // comparison fails if the condition holds and the values agree all the same, and the edge test
  // fails if no table ever shows the row.
  int type;
  const char* property;  // null: any property whose dmidecode field is missing
  // A plain function pointer, so the lambdas in the table cannot capture anything. That is why the
  // version they test is kept in the variable tableVersion, which has to be set before a
  // comparison starts.
  bool (*applies)(const Record& raw);
  const char* why;
};
// expectedFor takes the first row that applies, so two rows for one property need a table where
// the later one applies alone. The two rows for l1cache show this: one wants the handle FFFFh, the
// other a structure shorter than 32 bytes, which the 2.4 table gives with handle 0700h.
const Expected expected[] = {
    {1, "universalUniqueID", [](const Record& r) { return dataAt(r, 0x08, 1) == 0xFF; },
     "a first byte of FFh reads as no UUID"},
    {1, "serialNumber",
     [](const Record& r) {
       // The number is tested before the string is touched, as number - 1 would wrap for 0. A
       // serial of "-0A4B" starts with a dash and so meets this condition.
       const unsigned number = dataAt(r, 0x07, 1);
       return number && number <= r.strings.size() && !std::isalnum(static_cast<unsigned char>(r.strings[number - 1][0]));
     },
     "a serial number that does not start with a letter or digit is replaced"},
    // Version gates: dmidecode reads these by the length alone.
    {1, "skuNumber", [](const Record&) { return tableVersion < 24; }, "SKU and family come with 2.4"},
    {1, "computerFamily", [](const Record&) { return tableVersion < 24; }, "SKU and family come with 2.4"},
    {4, "cpuCoreCount", [](const Record&) { return tableVersion < 25; }, "counts come with 2.5"},
    {4, "cpuCoreEnabled", [](const Record&) { return tableVersion < 25; }, "counts come with 2.5"},
    {4, "cpuThreadCount", [](const Record&) { return tableVersion < 25; }, "counts come with 2.5"},
    {4, "cpu64BitEnabled", [](const Record&) { return tableVersion < 25; }, "characteristics come with 2.5"},
    {9, "PCIBus", [](const Record&) { return tableVersion < 26; }, "the PCI address comes with 2.6"},
    {9, "PCIDev", [](const Record& r) { return dataAt(r, 0x0F, 1) == 0xFF && dataAt(r, 0x10, 1) == 0xFF; },
     "no PCI address for bus and device FFh"},
    {6, "currentMemSpeed", [](const Record& r) { return dataAt(r, 0x06, 1) == 0; }, "a speed of 0 is left out"},
    {4, "l1cache", [](const Record& r) { return dataAt(r, 0x1A, 2) == 0xFFFF; }, "FFFFh handles are left out"},
    {4, "l2cache", [](const Record& r) { return dataAt(r, 0x1C, 2) == 0xFFFF; }, "FFFFh handles are left out"},
    {4, "l3cache", [](const Record& r) { return dataAt(r, 0x1E, 2) == 0xFFFF; }, "FFFFh handles are left out"},
    {5, "maxMemoryModuleSize", [](const Record& r) { return dataAt(r, 0x08, 1) == 0; }, "exponent 0 is unknown to us"},
    {6, "installedMemSize", [](const Record& r) { return (dataAt(r, 0x09, 1) & 0x7F) == 0; },
     "exponent 0 is unknown to us"},
    {6, "enabledMemSize", [](const Record& r) { return (dataAt(r, 0x0A, 1) & 0x7F) == 0; },
     "exponent 0 is unknown to us"},
    {9, "SlotID", [](const Record& r) { return dataAt(r, 0x05, 1) < 0x04; },
     "dmidecode shows an ID only for slot types that define one"},
    {9, "slotType", [](const Record& r) { return dataAt(r, 0x05, 1) >= 0xB7; }, "types from B8h came after our table"},
    {17, "deviceLocator", [](const Record& r) { return dataAt(r, 0x10, 1) == 0; }, "an empty locator reads Unknown"},
    {17, "bankLocator", [](const Record& r) { return dataAt(r, 0x11, 1) == 0; }, "an empty locator reads Unknown"},
    {38, "BaseAddress", [](const Record& r) { return dataAt(r, 0x04, 1) == 4; },
     "SSIF: dmidecode shows the SMBus address byte"},
    {4, "l1cache", [](const Record& r) { return r.length < 0x20; },
     "dmidecode reads the cache handles only from a structure of 32 bytes or more"},
    {38, nullptr, [](const Record& r) { return r.length < 0x10; },
     "dmidecode reads no field of a structure shorter than 16 bytes; we read those inside it"},
    {38, "RegisterSpacing", [](const Record& r) { return r.length < 0x12; },
     "shorter than 18 bytes: dmidecode shows no spacing; a modifier past the structure reads as zero here"},
    {2, "product", [](const Record& r) { return hasControlByte(r, 0x05); },
     "a byte XML cannot carry reads \"?\" here, \".\" in dmidecode"},
    {3, "manufacturer", [](const Record& r) { return hasControlByte(r, 0x04); },
     "a byte XML cannot carry reads \"?\" here, \".\" in dmidecode, which also dots 7Fh"},
    {17, nullptr, [](const Record& r) { return dataAt(r, 0x0C, 2) == 0; },
     "an empty socket: dmidecode shows its size and locators alone"},
    {4, "family", [](const Record& r) { return dataAt(r, 0x06, 1) == 0xFE; }, "FEh: dmidecode reads family 2"},
    {4, "cpuCoreCount", [](const Record& r) { return dataAt(r, 0x23, 1) == 0xFF; }, "FFh: dmidecode reads core count 2"},
    {4, "cpuCoreEnabled", [](const Record& r) { return dataAt(r, 0x24, 1) == 0xFF; }, "FFh: core enabled 2"},
    {4, "cpuThreadCount", [](const Record& r) { return dataAt(r, 0x25, 1) == 0xFF; }, "FFh: thread count 2"},
    {8, "portType", [](const Record& r) { return dataAt(r, 0x08, 1) == 0x22 || dataAt(r, 0x08, 1) == 0x23; },
     "port types 22h and 23h came after our table"},
    {16, "maxCapacity", [](const Record& r) { return dataAt(r, 0x07, 4) == 0x80000000u; },
     "80000000h: dmidecode reads the extended capacity"},
    {19, "memoryRange",
     [](const Record& r) {
       // A float keeps 24 significant bits, so the size is rounded when the trip through float
       // changes it. Start 0 and end 1000000h give 16777217 KB, which a float stores as 16777216,
       // and the row applies.
       const unsigned kilobytes = dataAt(r, 0x08, 4) - dataAt(r, 0x04, 4) + 1u;
       return static_cast<double>(static_cast<float>(kilobytes)) != kilobytes;
     },
     "a size of more than 24 significant bits of kilobytes is rounded in single precision"},
    {19, "StartAddr", [](const Record& r) { return dataAt(r, 0x04, 4) == 0xFFFFFFFFu && r.length >= 0x1F; },
     "the 32-bit marker of an extended address"},
    {19, "EndAddr", [](const Record& r) { return dataAt(r, 0x08, 4) == 0xFFFFFFFFu && r.length >= 0x1F; },
     "the 32-bit marker of an extended address"},
    {20, "StartAddr", [](const Record& r) { return dataAt(r, 0x04, 4) == 0xFFFFFFFFu; },
     "extended addresses are not read"},
    {20, "EndAddr", [](const Record& r) { return dataAt(r, 0x08, 4) == 0xFFFFFFFFu; }, "extended addresses are not read"},
};

const Expected* expectedFor(int type, const std::string& property, const Record& raw, bool missingInDmidecode) {
  // A row with a name applies to that property whether or not dmidecode shows the field. A row
  // without one stands for a whole type and applies when the caller reports the field as missing.
  // The condition is tested last, and null means that no difference is expected.
  for (const Expected& e : expected)
    if (e.type == type && (e.property ? property == e.property : missingInDmidecode) && e.applies(raw)) return &e;
  return nullptr;
}

const MapEntry* entryFor(int type, const std::string& property) {
  // Null tells the caller that the property has no row, which the comparison reports as a failure
  // of its own.
  for (const MapEntry& e : entries)
    if (e.type == type && property == e.property) return &e;
  return nullptr;
}

bool mapsKey(int type, const std::string& key) {
  // Either place will do: a row that compares the field, or a listing as left out. Lists are
  // looked up the same way as single fields.
  for (const MapEntry& e : entries)
    if (e.type == type && key == e.key) return true;
  for (const LeftOut& l : leftOut)
    if (l.type == type && l.keys.count(key)) return true;
  return false;
}

std::string compareProperty(const MapEntry& e, const Property& ours, const Record& plain, const Record& raw, int index) {
  switch (e.conv) {
    case Conv::Text: {
      // An empty string field is worded differently by the two programs, so ours is translated
      // first and the rest must match to the letter.
      const std::string theirs = field(plain, e.key);
      return differs(ours.value == "Not available" ? "Not Specified" : ours.value, theirs);
    }
    case Conv::Number:
    case Conv::RawNumber: {
      // The two cases differ in which of our strings they read, and below in how dmidecode's unit
      // is treated.
      const std::string& text = e.conv == Conv::Number ? ours.value : ours.raw;
      const std::string theirs = field(plain, e.key);
      // An unknown value has no number, so both sides have to say Unknown in the same way.
      if (text == "Unknown" || theirs == "Unknown") return differs(text, theirs);
      double a = 0, b = 0;
      // If either side has no number, the texts are compared instead, which gives a readable
      // failure.
      if (!parseNumber(text, a) || !parseNumber(theirs, b)) return differs(text, theirs);
      // Our raw sizes are in kilobytes, so a byte unit on the other side is converted: "4 GB"
      // becomes 4194304. A speed in MT/s has no capital B and keeps its number.
      if (e.conv == Conv::RawNumber && theirs.find("B") != std::string::npos) b = kilobytes(theirs);
      // The tolerance grows with the number and covers the rounding of a scale such as 0.001. For
      // 2400 it is about 0.0024, so neighbouring whole numbers still differ.
      return std::fabs(a * e.scale - b) < 1e-6 * (1 + std::fabs(b)) ? "" : differs(text, theirs);
    }
    case Conv::Code: {
      // The dump is the reference here, as dmidecode's text and ours may word a code differently.
      // index moves a repeated property on by stride, so the second deviceType of type 10 is read
      // at 04h + 2 = 06h. For cache word 0281h, shift 7 and mask 1 give 1, the enable bit.
      const unsigned code =
          (dataAt(raw, e.offset + static_cast<std::size_t>(index) * e.stride, e.width) >> e.shift) & e.mask;
      // A number shown without a raw is compared by its value.
      const std::string& text = ours.raw == "Not available" ? ours.value : ours.raw;
      // Starting from -1, a text without a number can match no code, since codes are unsigned.
      double number = -1;
      parseNumber(text, number);
      return number == code ? "" : differs(text, std::to_string(code));
    }
    case Conv::Custom:
      return e.custom(ours, plain, raw, index);
  }
  // Not reached with the values of Conv; it gives the function a result after the switch.
  return "unknown comparison";
}

// Every failure of the comparison of our document with dmidecode's two readings of the same dump.
std::vector<std::string> compareWithDmidecode(const XmlObject& ours, const dmidecode::Output& plain,
                                              const dmidecode::Output& raw, std::set<const Expected*>& shown) {
  // Failures are gathered and not thrown, so one run shows all of them. The work goes in two
  // directions: first our properties are held to dmidecode, then dmidecode's fields are looked for
  // among ours.
  std::vector<std::string> failures;
  for (const XmlObject& s : ours.getChildren()) {
    if (s.getName() != "structure") continue;
    const int type = std::atoi(s.getAttribute("type").c_str());
    // The handle pairs the two programs' structures, so a table under test should not use one
    // handle twice. The value is read as hexadecimal with or without a prefix.
    const std::uint16_t handle = static_cast<std::uint16_t>(std::strtoul(s.getAttribute("handle").c_str(), nullptr, 16));
    const Record* p = plain.byHandle(handle);
    const Record* r = raw.byHandle(handle);
    const std::string where = formatString("type %d handle %04Xh: ", type, handle);
    // Nothing more can be compared without both readings, the texts in plain and the bytes in raw.
    if (!p || !r) {
      failures.push_back(where + "dmidecode shows no such structure");
      continue;
    }
    // A raw dump holds the formatted area as dmidecode -u dumps it.
    if (s.getAttribute("name").rfind("SMBSTRUCT", 0) == 0 && type != 38) {
      // The dump's lines are joined back into bytes, with "--" skipped as a place that holds none,
      // and must equal the formatted area exactly, in length too. Type 38 stays out of this branch
      // whatever its name, so its properties are compared one by one.
      std::vector<std::uint8_t> bytes;
      for (const XmlObject& line : s.getChildren()) {
        std::istringstream in(line.getAttribute("value"));
        std::string item;
        while (in >> item)
          if (item != "--") bytes.push_back(static_cast<std::uint8_t>(std::strtoul(item.c_str(), nullptr, 16)));
      }
      if (bytes != r->data) failures.push_back(where + "the raw dump differs from dmidecode's");
      continue;
    }
    if (type == 0 || type >= 128) continue;  // held to dmidecode by the identity test
    // Counts how often a property name has come up in this structure. The count serves as the
    // index of a repeated property and later tells whether a property was shown at all.
    std::map<std::string, int> seen;
    for (const XmlObject& property : s.getChildren()) {
      const std::string name = property.getAttribute("name");
      // The increment comes after the value is taken, so the first property of a name gets index
      // 0.
      const int index = seen[name]++;
      const MapEntry* e = entryFor(type, name);
      if (!e) {
        failures.push_back(where + name + " is not mapped");
        continue;
      }
      // The comparison is made even when a difference is expected, because its result decides
      // whether that row of the list is earned.
      const std::string failure =
          compareProperty(*e, {property.getAttribute("value"), property.getAttribute("raw")}, *p, *r, index);
      // The last argument opens the rows that cover a whole type: it is true when the map names a
      // field and dmidecode has none by that name. An empty key never counts as missing.
      if (const Expected* listed = expectedFor(type, name, *r, *e->key && !p->fields.count(e->key))) {
        // A listed difference that does not show is listed wrongly.
        if (failure.empty()) failures.push_back(where + name + ": listed as differing (" + listed->why + ") but agrees");
        // Noted for the edge test, which demands that each row was met at least once.
        shown.insert(listed);
        continue;
      }
      if (!failure.empty()) failures.push_back(where + name + ": " + failure);
    }
    // Catches a field that neither the map nor leftOut knows, for example one that another release
    // of dmidecode shows in addition.
    for (const auto& [key, text] : p->fields)
      if (!mapsKey(type, key)) failures.push_back(where + "dmidecode's '" + key + "' is not mapped");
    // What dmidecode shows and we do not.
    std::set<std::string> keys;
    // Fields and lists go into one set, so a name that occurs as both is looked at once.
    for (const auto& [key, text] : p->fields) keys.insert(key);
    for (const auto& [key, items] : p->lists) keys.insert(key);
    for (const std::string& key : keys) {
      // One dmidecode field can feed several properties, as "Bus Address" does for bus, device and
      // function. It counts as present when at least one of them was shown, and as listed when a
      // row of expected covers one of them.
      bool mapped = false, present = false, listed = false;
      for (const MapEntry& e : entries) {
        if (e.type != type || key != e.key) continue;
        mapped = true;
        present = present || seen.count(e.property);
        // A property that we leave out never reaches the loop above, so its row is marked as shown
        // here: a cache handle of FFFFh is such a case. With false as the last argument, rows that
        // cover a whole type give no excuse for a missing property.
        if (const Expected* x = expectedFor(type, e.property, *r, false)) {
          listed = true;
          shown.insert(x);
        }
      }
      if (mapped && !present && !listed) failures.push_back(where + "dmidecode's '" + key + "' is missing in ours");
    }
    // The same demand as for single fields, made for the fields that dmidecode gives as lists.
    for (const auto& [key, items] : p->lists)
      if (!mapsKey(type, key)) failures.push_back(where + "dmidecode's list '" + key + "' is not mapped");
  }
  return failures;
}


// A new object of this class is made for each test, so the directory and the set of differences
// shown start empty every time.
class StandardStructuresAgainstDmidecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the body of the test from running, so a machine without dmidecode
    // reports the tests as skipped and not as failed.
    if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed (scripts/setup installs it)";
  }
  std::vector<std::string> failuresFor(const std::string& description) {
    // One dump feeds both sides: it is built from the description, written for dmidecode to decode
    // twice, as text and as raw bytes, and then handed to our own decoders. A difference therefore
    // comes from the decoding and not from the data.
    const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(description);
    dmidecode::writeBytes(dir_.file("dump.bin"), dump);
    const dmidecode::Output plain = dmidecode::decodeDump(dir_.file("dump.bin"));
    const dmidecode::Output raw = dmidecode::decodeDump(dir_.file("dump.bin"), true);
    const std::string version = plain.version;
    // Must come before the comparison, whose conditions read tableVersion. "2.8" gives 2 * 10 + 8
    // = 28. The major version is taken as a single digit and the minor starts at the third
    // character.
    tableVersion = (version[0] - '0') * 10 + std::atoi(version.c_str() + 2);
    // Our decoders get the version that dmidecode read from the dump, so that both sides apply the
    // same one.
    const XmlObject ours = smbiostest::walk(smbiostable::tableOf(dump), static_cast<std::uint8_t>(version[0] - '0'),
                                            static_cast<std::uint8_t>(std::atoi(version.c_str() + 2)));
    // shown_ is added to and not cleared, so several calls within one test build up one set.
    return compareWithDmidecode(ours, plain, raw, shown_);
  }
  testsupport::TempDir dir_{"smbiosstd"};
  // The listed differences that showed.
  std::set<const Expected*> shown_;
};

std::string joined(const std::vector<std::string>& lines) {
  // Puts each failure on its own line for the message of an assertion.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(StandardStructuresAgainstDmidecode, TheDefaultTableAgreesAtEachVersion) {
  // The versions lie on different sides of the gates in the list: 2.3 is before SKU and family
  // (2.4), the processor counts (2.5) and the PCI address (2.6), and the others are past them.
  for (const char* version : {"2.3", "2.6", "2.8", "3.2"}) {
    // Names the version in any failure inside the loop, as the messages themselves carry type and
    // handle alone.
    SCOPED_TRACE(version);
    const std::vector<std::string> failures = failuresFor(smbiostest::defaultDescriptionAt(version));
    EXPECT_TRUE(failures.empty()) << joined(failures);
  }
}

// A decoder that reads the wrong field is caught.
void shiftedSlots(const std::uint8_t* structure, const SmbiosStrings& strings, int count, XmlObject& smbios) {
  // The length is a single byte, at most 255, so the copy fits in any case. The strings are passed
  // separately and need no copying.
  std::uint8_t copy[256] = {};
  std::copy(structure, structure + structure[1], copy);
  copy[0x07] = structure[0x06];  // current usage read from the bus width
  // The real decoder then works on the altered copy, so just this one field is wrong and the rest
  // of the output stays as it was.
  PrintSystemSlots(copy, strings, count, smbios);
}

// So is a property the map does not know.
void bootWithAnExtraProperty(const std::uint8_t* structure, const SmbiosStrings& strings, int count, XmlObject& smbios) {
  // The real decoder writes into a scratch document. Its last child is copied, given one more
  // property and then added to the real document, so the structure appears there once.
  XmlObject decoded;
  PrintSystemBootInformation(structure, strings, count, decoded);
  XmlObject element = decoded.getChildren().back();
  element.addTextProperty("bootExtra", "Extra", "1");
  smbios.addChild(std::move(element));
}

TEST_F(StandardStructuresAgainstDmidecode, AnUnmappedPropertyFails) {
  // The decoder of type 32 is replaced for this one call. The override lives outside the fixture,
  // so it has to be lifted by hand with nullptr, and that is done before the assertion.
  vm::detail::overrideSmbiosDecoderForTests(32, bootWithAnExtraProperty);
  const std::vector<std::string> failures = failuresFor(smbiostest::defaultDescriptionAt("2.8"));
  vm::detail::overrideSmbiosDecoderForTests(32, nullptr);
  // The whole list is compared, so the planted property must be the one and only failure; the
  // other structures of the table have to agree.
  EXPECT_EQ(failures, (std::vector<std::string>{"type 32 handle 2000h: bootExtra is not mapped"}));
}

TEST_F(StandardStructuresAgainstDmidecode, APlantedWrongOffsetFails) {
  vm::detail::overrideSmbiosDecoderForTests(9, shiftedSlots);
  const std::vector<std::string> failures = failuresFor(smbiostest::defaultDescriptionAt("2.8"));
  // Lifted before the ASSERT below, which leaves the function when it fails and would otherwise
  // let the altered decoder reach later tests.
  vm::detail::overrideSmbiosDecoderForTests(9, nullptr);
  ASSERT_FALSE(failures.empty());
  // It is enough that CurrentUsage is named among the failures. This relies on the table holding a
  // slot whose usage and bus width bytes differ.
  EXPECT_NE(joined(failures).find("CurrentUsage"), std::string::npos) << joined(failures);
}

}  // namespace

namespace {

// Structures at the edges of their forms, in tables of the versions that bring them.
struct EdgeTable {
  // The version goes into the description's attribute and also picks the anchor; the structures
  // are the XML that the table is filled with.
  const char* version;
  const char* structures;
};
// Each structure sets a field to a limit, cuts a form short or runs past its end, and together
// they must trigger the rows of expected. In the 2.0 table, cache 0702h has the maximum size
// 03E9h, or 1001 KB, the first size we show in megabytes, and its installed size 0600h is 1536 KB,
// shown as 1.5MB but compared through the exact raw. A structure removed or changed here can leave
// a row without a table that shows it.
const EdgeTable edgeTables[] = {
    {"2.0",
     "<structure type='5' handle='0x0500' length='0x14'><byte offset='4' value='3'/><byte offset='5' value='0x0C'/>"
     "<byte offset='6' value='4'/><byte offset='7' value='3'/><byte offset='8' value='0x0B'/>"
     "<word offset='9' value='0x1C'/><word offset='0x0B' value='0x580'/><byte offset='0x0D' value='3'/>"
     "<byte offset='0x0E' value='2'/><word offset='0x0F' value='0x0600'/><word offset='0x11' value='0x0601'/>"
     "<byte offset='0x13' value='0x28'/></structure>"
     "<structure type='6' handle='0x0600' length='0x0C'><string offset='4'>BANK 0</string>"
     "<byte offset='5' value='0x01'/><byte offset='6' value='0x3C'/><word offset='7' value='0x0100'/>"
     "<byte offset='9' value='0x88'/><byte offset='0x0A' value='0x08'/><byte offset='0x0B' value='0'/></structure>"
     "<structure type='6' handle='0x0601' length='0x0C'><byte offset='5' value='0xFF'/>"
     "<byte offset='9' value='0x7F'/><byte offset='0x0A' value='0x7F'/><byte offset='0x0B' value='2'/></structure>"
     "<structure type='6' handle='0x0602' length='0x0C'><byte offset='9' value='0x80'/>"
     "<byte offset='0x0A' value='0x00'/></structure>"
     "<structure type='5' handle='0x0501' length='0x0F'><byte offset='4' value='3'/></structure>"
     "<structure type='4' handle='0x0400' length='0x1A'><string offset='4'>CPU</string><byte offset='6' value='2'/>"
     "<byte offset='0x11' value='0x02'/><word offset='0x14' value='66'/></structure>"
     "<structure type='7' handle='0x0700' length='0x0F'><word offset='5' value='0x0221'/>"
     "<word offset='7' value='0x0200'/><word offset='9' value='0x0100'/><word offset='0x0B' value='0x08'/>"
     "<word offset='0x0D' value='0x08'/></structure>"
     // Cache sizes past 1000 KB, the largest among them.
     "<structure type='7' handle='0x0701' length='0x0F'><word offset='5' value='0x0281'/>"
     "<word offset='7' value='0xFFFF'/><word offset='9' value='0x81E0'/></structure>"
     "<structure type='7' handle='0x0702' length='0x0F'><word offset='5' value='0x0282'/>"
     "<word offset='7' value='0x03E9'/><word offset='9' value='0x0600'/></structure>"
     "<structure type='8' handle='0x0800' length='9'><string offset='4'>J1</string><byte offset='8' value='0x0D'/>"
     "</structure>"
     "<structure type='9' handle='0x0900' length='0x0C'><string offset='4'>ISA 1</string><byte offset='5' value='3'/>"
     "<byte offset='6' value='4'/><byte offset='7' value='3'/><word offset='9' value='1'/></structure>"
     "<structure type='10' handle='0x0A00' length='6'><byte offset='4' value='0x83'/><string offset='5'>VGA</string>"
     "</structure>"},
    {"2.3",
     "<structure type='16' handle='0x1000' length='0x0F'><byte offset='4' value='3'/><byte offset='5' value='3'/>"
     "<byte offset='6' value='3'/><dword offset='7' value='0x400000'/><word offset='0x0B' value='0xFFFE'/>"
     "<word offset='0x0D' value='2'/></structure>"
     "<structure type='17' handle='0x1100' length='0x1B'><word offset='4' value='0x1000'/>"
     "<word offset='6' value='0xFFFE'/><word offset='8' value='64'/><word offset='0x0A' value='64'/>"
     "<word offset='0x0C' value='0x8200'/><byte offset='0x0E' value='9'/><string offset='0x10'>DIMM 1</string>"
     "<byte offset='0x12' value='0x12'/><word offset='0x13' value='0x80'/><word offset='0x15' value='333'/></structure>"
     "<structure type='17' handle='0x1101' length='0x15'><word offset='4' value='0x1000'/>"
     "<word offset='8' value='0xFFFF'/><word offset='0x0A' value='0xFFFF'/>"
     "<word offset='0x0C' value='0x0400'/><string offset='0x11'>BANK 1</string></structure>"
     "<structure type='19' handle='0x1300' length='0x0F'><dword offset='4' value='0'/>"
     "<dword offset='8' value='0x7FFFF'/><word offset='0x0C' value='0x1000'/><byte offset='0x0E' value='1'/></structure>"
     "<structure type='20' handle='0x1400' length='0x13'><dword offset='4' value='0'/>"
     "<dword offset='8' value='0x7FFFF'/><word offset='0x0C' value='0x1100'/><word offset='0x0E' value='0x1300'/>"
     "<byte offset='0x10' value='0xFF'/><byte offset='0x11' value='1'/><byte offset='0x12' value='2'/></structure>"
     "<structure type='15' handle='0x0F00' length='0x14'><word offset='4' value='0x800'/>"
     "<byte offset='0x0A' value='3'/><dword offset='0x10' value='0xFFF00000'/></structure>"
     "<structure type='38' handle='0x2600' length='0x10'><byte offset='4' value='4'/><byte offset='5' value='0x15'/>"
     "<byte offset='6' value='0x20'/><byte offset='7' value='0x40'/><qword offset='8' value='0xFED40000'/></structure>"},
    // Short forms whose last field is cut: a cache handle and a speed with only their low byte inside;
    // a string with control bytes.
    {"2.4",
     "<structure type='4' handle='0x0400' length='0x1D'><string offset='4'>CPU</string><byte offset='6' value='0xB3'/>"
     "<word offset='0x14' value='3000'/><word offset='0x16' value='2400'/><word offset='0x1A' value='0x0700'/>"
     "<byte offset='0x1C' value='0x01'/></structure>"
     "<structure type='17' handle='0x1100' length='0x16'><word offset='4' value='0x1000'/>"
     "<word offset='8' value='72'/><word offset='0x0A' value='64'/><word offset='0x0C' value='0x4000'/>"
     "<byte offset='0x0E' value='9'/><string offset='0x10'>DIMM 1</string><byte offset='0x12' value='0x1A'/>"
     "<word offset='0x13' value='0x80'/><byte offset='0x15' value='0x60'/></structure>"
     "<structure type='2' handle='0x0200' length='0x08'><string offset='4'>Korvane</string>"
     "<string offset='5' hex='42 6F 01 61 72 64 1B 31'/></structure>"
     "<structure type='38' handle='0x2600' length='0x0A'><byte offset='4' value='1'/><byte offset='5' value='0x20'/>"
     "<byte offset='6' value='0x20'/><byte offset='7' value='0xFF'/></structure>"},
    // A structure longer than its form, and one cut inside the 2.6 fields.
    {"2.8",
     "<structure type='1' handle='0x0100' length='0x20'><string offset='4'>Korvane</string>"
     "<string offset='7'>SN0001</string>"
     "<bytes offset='8' hex='00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF'/><byte offset='0x18' value='6'/>"
     "<bytes offset='0x1B' hex='AA BB CC DD EE'/></structure>"
     "<structure type='9' handle='0x0900' length='0x0E'><string offset='4'>PCIe 1</string>"
     "<byte offset='5' value='0xA6'/><byte offset='6' value='0x0D'/><byte offset='7' value='4'/>"
     "<byte offset='8' value='4'/><word offset='9' value='1'/><byte offset='0x0B' value='0x04'/>"
     "<byte offset='0x0C' value='0x01'/><byte offset='0x0D' value='0x00'/></structure>"
     "<structure type='3' handle='0x0300' length='0x0D'><byte offset='5' value='0x23'/></structure>"},
    {"3.3",
     "<structure type='4' handle='0x0400' length='0x2A'><string offset='4'>CPU</string><byte offset='6' value='0xB3'/>"
     "<word offset='0x1A' value='0x0700'/><word offset='0x1C' value='0x0701'/><word offset='0x1E' value='0xFFFF'/>"
     "<byte offset='0x23' value='8'/><byte offset='0x24' value='8'/><byte offset='0x25' value='16'/>"
     "<word offset='0x26' value='4'/><word offset='0x28' value='0xB3'/></structure>"
     "<structure type='17' handle='0x1100' length='0x22'><word offset='4' value='0x1000'/>"
     "<word offset='8' value='72'/><word offset='0x0A' value='64'/><word offset='0x0C' value='0x4000'/>"
     "<byte offset='0x0E' value='9'/><string offset='0x10'>DIMM 1</string><byte offset='0x12' value='0x1A'/>"
     "<word offset='0x13' value='0x80'/><word offset='0x15' value='2400'/><byte offset='0x1B' value='2'/>"
     "<word offset='0x20' value='2400'/></structure>"
     "<structure type='3' handle='0x0300' length='0x15'><byte offset='5' value='0x24'/>"
     "<string offset='4' hex='4B 07 6F 72 7F 76'/></structure>"},
    {"3.2",
     "<structure type='4' handle='0x0400' length='0x30'><string offset='4'>CPU</string><byte offset='6' value='0xFE'/>"
     "<word offset='0x1A' value='0xFFFF'/><word offset='0x1C' value='0xFFFF'/><word offset='0x1E' value='0xFFFF'/>"
     "<byte offset='0x23' value='0xFF'/><byte offset='0x24' value='0xFF'/><byte offset='0x25' value='0xFF'/>"
     "<word offset='0x26' value='4'/><word offset='0x28' value='0x100'/><word offset='0x2A' value='300'/>"
     "<word offset='0x2C' value='300'/><word offset='0x2E' value='600'/></structure>"
     "<structure type='16' handle='0x1000' length='0x17'><byte offset='4' value='3'/><byte offset='5' value='3'/>"
     "<byte offset='6' value='6'/><dword offset='7' value='0x80000000'/><word offset='0x0B' value='0xFFFE'/>"
     "<word offset='0x0D' value='1'/><qword offset='0x0F' value='0x40000000000'/></structure>"
     "<structure type='19' handle='0x1300' length='0x1F'><dword offset='4' value='0xFFFFFFFF'/>"
     "<dword offset='8' value='0xFFFFFFFF'/><word offset='0x0C' value='0x1000'/><byte offset='0x0E' value='1'/>"
     "<qword offset='0x0F' value='0x10000000000'/><qword offset='0x17' value='0x1FFFFFFFFFF'/></structure>"
     "<structure type='19' handle='0x1301' length='0x1F'><dword offset='4' value='0'/>"
     "<dword offset='8' value='0x1000000'/><word offset='0x0C' value='0x1000'/><byte offset='0x0E' value='1'/></structure>"
     "<structure type='20' handle='0x1400' length='0x23'><dword offset='4' value='0xFFFFFFFF'/>"
     "<dword offset='8' value='0xFFFFFFFF'/><word offset='0x0C' value='0x1100'/><word offset='0x0E' value='0x1300'/>"
     "<byte offset='0x10' value='1'/><qword offset='0x13' value='0x10000000000'/>"
     "<qword offset='0x1B' value='0x1FFFFFFFFFF'/></structure>"
     "<structure type='8' handle='0x0800' length='9'><byte offset='8' value='0x22'/></structure>"
     "<structure type='8' handle='0x0801' length='9'><byte offset='8' value='0x23'/></structure>"
     "<structure type='9' handle='0x0900' length='0x11'><string offset='4'>Slot 9</string>"
     "<byte offset='5' value='0xB8'/><byte offset='6' value='0x0D'/><byte offset='7' value='4'/>"
     "<word offset='9' value='9'/><byte offset='0x0F' value='0x20'/><byte offset='0x10' value='0x0A'/></structure>"
     // An empty slot: no PCI address, bus and device FFh.
     "<structure type='9' handle='0x0901' length='0x11'><string offset='4'>Slot 10</string>"
     "<byte offset='5' value='0xB8'/><byte offset='6' value='0x0D'/><byte offset='7' value='3'/>"
     "<word offset='9' value='10'/><byte offset='0x0F' value='0xFF'/><byte offset='0x10' value='0xFF'/></structure>"
     "<structure type='11' handle='0x0B00' length='5'><byte offset='4' value='2'/><string>one</string>"
     "<string>two</string></structure>"
     "<structure type='36' handle='0x2400' length='0x10'><word offset='4' value='1'/></structure>"
     "<structure type='40' handle='0x2800' length='6'><byte offset='4' value='0'/></structure>"
     "<structure type='1' handle='0x0100' length='0x1B'><string offset='4'>Korvane</string>"
     "<string offset='7'>-0A4B</string><bytes offset='8' hex='FF 7A 52 C1 0A 4B 01 26 80 11 4B 56 43 4C 56 01'/>"
     "<byte offset='0x18' value='6'/></structure>"},
};

TEST_F(StandardStructuresAgainstDmidecode, EdgeStructuresAgreeOrDifferAsListed) {
  // All the tables run within one test on purpose, since shown_ lasts as long as the test and the
  // check at its end needs what all of them showed.
  for (const EdgeTable& t : edgeTables) {
    SCOPED_TRACE(t.version);
    // Major version 3 takes the 64-bit anchor _SM3_, and the 2.x tables take _SM_. The first
    // character of the version is enough to tell them apart.
    const std::vector<std::string> failures = failuresFor(std::string("<smbiosTable version='") + t.version +
                                                          "' anchor='" + (t.version[0] == '3' ? "_SM3_" : "_SM_") +
                                                          "'>" + t.structures + "</smbiosTable>");
    // EXPECT lets the loop go on after a failure, so the remaining tables are still compared and
    // still add to the set. The 2.3 run that follows is made for that set alone, and its failures
    // are dropped. A row added to expected needs a structure that shows it, either in these tables
    // or in that run.
    EXPECT_TRUE(failures.empty()) << joined(failures);
  }
  // The default table before the version gates (its failures are the other test's).
  failuresFor(smbiostest::defaultDescriptionAt("2.3"));
  // Every listed difference is one these tables show.
  for (const Expected& e : expected)
    EXPECT_TRUE(shown_.count(&e)) << e.type << " " << (e.property ? e.property : "*") << ": " << e.why;
}

}  // namespace
