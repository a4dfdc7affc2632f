/*
 * Turns the SMBIOS table, given as an XML tree, into the component's memory device records. For
 * each array used as system memory it selects the devices that point to that array, joins their
 * bus and address mappings by handle, reads their properties and adds up the total size. Whether
 * ECC is present is settled after all arrays are read. Naming comes last: it parses the firmware's
 * locator texts for DIMM and board numbers and derives the slot and hardware path from them. The
 * records and totals live in the component, which is cleared at the start of each run.
 */
#include "tc/memory/inventory/meminventory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <exception>
#include <sstream>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/component/memorytext.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/memoryreport.h"
#include "vm/hardware/sysconf.h"
#include "vm/smbios/smbiosxml.h"

namespace {

// ---- locator patterns ----
// The firmware's locators are matched by hand-written forms of the patterns
//   P1 ".*(?=((DIMM[\s]*[#]?|XMM|M)[0]*([0-9]+[a-zA-Z]?)))"
//   P2 ".*(?=((([0-9]+[a-zA-Z]?)/)+[0]*(([0-9]+)[a-zA-Z]?)))"
//   P3 ".*(?=((Cart|Bank|Proc|Board|CART|BANK|PROC|CPU|BOARD)[\s]*[0]*([0-9]+)))"
// each tried at the rightmost position first (the greedy ".*"), in linear space, so a locator of any
// length is matched without deep recursion.

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Counts the digits from a position on; a position at or past the end of the text gives 0, so
// callers needn't check it first.
std::size_t digitsAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - at;
}

// "[0]*([0-9]+)" at `at`: the position and length of the digits after the leading zeros (the zeros give
// back one digit when nothing else follows); false without a digit.
bool zerosThenDigits(const std::string& text, std::size_t at, std::size_t& first, std::size_t& count) {
  std::size_t zeros = 0;
  while (at + zeros < text.size() && text[at + zeros] == '0') ++zeros;
  count = digitsAt(text, at + zeros);
  // Here the text was all zeros or held no digit. "007" gives "7", while "00" gives its second
  // zero as the number, so slot 0 is not lost.
  if (count == 0) {
    if (zeros == 0) return false;
    --zeros;
    count = 1;
  }
  first = at + zeros;
  return true;
}

// P1's capture 3 at `at`.
bool dimmNumberAt(const std::string& text, std::size_t at, std::string& number) {
  // The three spellings begin with different letters, so one position adds at most one start. In
  // "DIMM12" the search from the right already succeeds at the last "M", which also reads 12; in
  // "DIMM #3" only the full word can skip the space and the sign.
  std::vector<std::size_t> starts;
  if (text.compare(at, 4, "DIMM") == 0) {
    std::size_t p = at + 4;
    while (p < text.size() && isSpace(text[p])) ++p;
    if (p < text.size() && text[p] == '#') ++p;
    starts.push_back(p);
  }
  if (text.compare(at, 3, "XMM") == 0) starts.push_back(at + 3);
  if (text.compare(at, 1, "M") == 0) starts.push_back(at + 1);
  for (std::size_t p : starts) {
    std::size_t first = 0, count = 0;
    if (!zerosThenDigits(text, p, first, count)) continue;
    std::size_t end = first + count;
    // One letter after the digits belongs to the number, so "DIMM 03A" gives "3A".
    if (end < text.size() && isLetter(text[end])) ++end;
    number = text.substr(first, end - first);
    return true;
  }
  return false;
}

// "[0-9]+[a-zA-Z]?" at `at`: its end, or npos.
std::size_t elementEnd(const std::string& text, std::size_t at) {
  std::size_t digits = digitsAt(text, at);
  if (digits == 0) return std::string::npos;
  std::size_t end = at + digits;
  if (end < text.size() && isLetter(text[end])) ++end;
  return end;
}

struct PathMatch {
  std::string whole;       // the path from its first element
  std::string lastParent;  // the element before the last "/"
  std::string last;        // the last element, leading zeros dropped
};

// P2 at `at`: one or more "element/", then the last element. The repetition is greedy and gives back
// elements until the last one reads.
bool pathAt(const std::string& text, std::size_t at, PathMatch& match) {
  std::vector<std::size_t> slashEnds;  // position after each "element/"
  std::vector<std::size_t> elementStarts;
  for (std::size_t p = at;;) {
    // Giving back the optional letter or digits never puts a "/" next, so one end per element.
    std::size_t end = elementEnd(text, p);
    if (end == std::string::npos || end >= text.size() || text[end] != '/') break;
    elementStarts.push_back(p);
    slashEnds.push_back(end + 1);
    p = end + 1;
  }
  // For "1/2/x" both "1/" and "2/" are collected, but nothing readable follows the second slash.
  // The count drops to 1 and the match becomes "1/2", with parent "1" and last element "2".
  for (std::size_t n = slashEnds.size(); n > 0; --n) {
    std::size_t first = 0, count = 0;
    if (!zerosThenDigits(text, slashEnds[n - 1], first, count)) continue;
    std::size_t end = first + count;
    if (end < text.size() && isLetter(text[end])) ++end;
    // The whole path keeps the zeros that the last element drops: "1/02" yields whole "1/02" and
    // last "2".
    match.whole = text.substr(at, end - at);
    match.lastParent = text.substr(elementStarts[n - 1], slashEnds[n - 1] - 1 - elementStarts[n - 1]);
    match.last = text.substr(first, end - first);
    return true;
  }
  return false;
}

// P3's capture 3 at `at`.
bool boardNumberAt(const std::string& text, std::size_t at, std::string& number) {
  // The comparison is case-sensitive, so just these spellings count. A word cut short by the end
  // of the text compares unequal.
  static const char* const words[] = {"Cart", "Bank", "Proc", "Board", "CART", "BANK", "PROC", "CPU", "BOARD"};
  for (const char* word : words) {
    const std::size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0) continue;
    std::size_t p = at + length;
    while (p < text.size() && isSpace(text[p])) ++p;
    std::size_t first = 0, count = 0;
    if (!zerosThenDigits(text, p, first, count)) continue;
    number = text.substr(first, count);
    return true;
  }
  return false;
}

// The rightmost position of the text at which `match` succeeds.
template <class Match>
bool rightmost(const std::string& text, Match match) {
  // Starts at the end of the text, the highest position that compare accepts without throwing, and
  // counts down to 0. Testing before the decrement keeps the unsigned index from wrapping within
  // the loop. An empty text is still tried once, at position 0.
  for (std::size_t at = text.size() + 1; at-- > 0;)
    if (match(at)) return true;
  return false;
}

bool findDimmNumber(const std::string& text, std::string& number) {
  return rightmost(text, [&](std::size_t at) { return dimmNumberAt(text, at, number) && !number.empty(); });
}
// The match nearest the end wins, so "1/1/2/3" is read as "2/3": parent "2", last element "3".
bool findPath(const std::string& text, PathMatch& match) {
  return rightmost(text, [&](std::size_t at) { return pathAt(text, at, match); });
}
bool findBoardNumber(const std::string& text, std::string& number) {
  return rightmost(text, [&](std::size_t at) { return boardNumberAt(text, at, number); });
}

// ---- numbers ----

// A handle text such as "1100h": hexadecimal up to the first other character, 16 bits.
uint16_t handleOf(const std::string& text) {
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    // The mask drops older digits when the text is too long for 16 bits: "12345h" gives 0x2345. An
    // empty text gives 0.
    value = (value << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10)) &
            0xFFFF;
  }
  return static_cast<uint16_t>(value);
}

bool isUpperHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }

// The dump byte at `column` (0-7) of a hex-dump line, when the line holds one there.
bool dumpByte(const std::string& line, std::size_t column, uint8_t& value) {
  // Each byte takes two digits and a separator, so column 2 starts at character 6. When the line
  // is too short or holds something else there, the value is left untouched.
  const std::size_t at = column * 3;
  if (line.size() < at + 2 || !isUpperHexDigit(line[at]) || !isUpperHexDigit(line[at + 1])) return false;
  ParseScaledNumber(line.substr(at, 2) + "h", 0, &value);
  return true;
}

std::string mbytesText(uint64_t kilobytes) {
  return formatString("%u %s", static_cast<unsigned>(kilobytes / 1024), getLocalizedString("Mbytes").c_str());
}

// Bytes 8-10 of the maker's DIMM mapping structure that describes the device with handle text `g`.
void mapI2c(MemDevice& record, const std::string& g, const std::vector<const XmlObject*>& mappings) {
  for (const XmlObject* mapping : mappings) {
    std::vector<const XmlObject*> lines = mapping->selectNodes("property");
    if (lines.empty()) continue;
    const std::string first = lines[0]->getAttribute("value");
    // Eight bytes with seven separators make 23 characters, so a shorter line can't hold the
    // handle in bytes 6 and 7.
    if (first.size() < 23) continue;
    // The handle is stored low byte first: "00 11" at characters 18 to 22 becomes "1100h", the
    // form the device's own handle text has. The comparison is exact, letter case included.
    const std::string handle = std::string{first[21], first[22], first[18], first[19]} + "h";
    if (handle != g) continue;
    debugPrint("ramunit line %d, Handle: %s, Found Type 17 and type 227 match: \n", __LINE__, g.c_str());
    // Only the structure's second line holds bytes 8-10; a byte the structure lacks maps nothing.
    if (lines.size() < 2) continue;
    const std::string second = lines[1]->getAttribute("value");
    dumpByte(second, 0, record.i2cBus);
    dumpByte(second, 1, record.i2cAddress);
    dumpByte(second, 2, record.thirdMappingByte);
  }
}

// Gives the record the address ranges, in kilobytes, of the mapping structures that name its
// handle. The properties may come in any order, so start and end are gathered first and used only
// if the handle matched.
void mapRanges(MemDevice& record, const std::string& g, const std::vector<const XmlObject*>& maps) {
  for (const XmlObject* map : maps) {
    uint64_t start = 0, end = 0;
    bool match = false;
    for (const XmlObject* property : map->selectNodes("property")) {
      const std::string name = property->getAttribute("name");
      const std::string value = property->getAttribute("value");
      if (sameNoCase(name, "MemDeviceHandle")) {
        if (sameNoCase(value, g)) match = true;
      } else if (sameNoCase(name, "StartAddr")) {
        start = ParseScaledNumber32(value);
      } else if (sameNoCase(name, "EndAddr")) {
        const uint32_t limit = ParseScaledNumber32(value);
        // An inclusive end is turned into an exclusive one: 0x3FFFFF becomes 0x400000. An end
        // whose low four bits aren't all set is kept as it is. The sum is 64-bit, so 0xFFFFFFFF
        // becomes 0x100000000 and doesn't wrap to 0.
        end = uint64_t{limit} + ((limit & 0xF) == 0xF ? 1 : 0);
      }
    }
    if (!match) continue;
    // An end of 0 marks the first range as still free. With more than two matching structures, the
    // last one stays in the second range.
    if (record.firstRangeEnd == 0) {
      record.firstRangeStart = start;
      record.firstRangeEnd = end;
    } else {
      record.secondRangeStart = start;
      record.secondRangeEnd = end;
    }
  }
}

// Keeps the three forms of the size in step; the display text is set separately by the callers.
void setSize(MemDevice& record, uint64_t kilobytes) {
  record.size = kilobytes;
  record.sizeCopy = kilobytes;
  record.sizeText = formatString("%lld", static_cast<long long>(kilobytes));
}

// Copies the device's properties into the record and adds its size to the component's total.
// Property names match without regard to case, and an empty value mostly leaves the field at its
// default. The two widths go back to the caller as text, because ECC is judged there.
void readDeviceProperties(MemoryTestComponent& component, MemDevice& record, const XmlObject& device,
                          std::string& totalWidth, std::string& dataWidth) {
  for (const XmlObject* property : device.selectNodes("property")) {
    const std::string name = property->getAttribute("name");
    const std::string value = property->getAttribute("value");
    const std::string raw = property->getAttribute("raw");
    auto is = [&](const char* n) { return sameNoCase(name, n); };
    if (is("totalWidth")) {
      totalWidth = value;
    } else if (is("dataWidth")) {
      dataWidth = value;
    } else if (is("deviceLocator")) {
      if (!value.empty()) record.deviceLocator = value;
    } else if (is("bankLocator")) {
      if (!value.empty()) record.bankLabel = value;
    } else if (is("memoryType")) {
      if (!value.empty()) record.memoryType = value;
    } else if (is("size")) {
      const uint32_t r = ParseScaledNumber32(raw);
      // Bit 15 selects the unit: 0x8200 is 512 kilobytes, while 0x4000 is 16384 megabytes, or
      // 16777216 kilobytes. An empty slot with a raw size of 0 adds nothing to the total.
      const uint64_t kilobytes = (r & 0x8000) ? (r & 0x7FFF) : uint64_t{r & 0x7FFFu} * 1024;
      component.totalMemoryK += kilobytes;
      setSize(record, kilobytes);
      // A size in megabytes is printed again from the raw number with the translated unit; any
      // other text is translated as a whole.
      if (!value.empty())
        record.sizeDisplayText =
            value.find("Mbytes") != std::string::npos ? mbytesText(kilobytes) : getLocalizedString(value);
    } else if (is("speed")) {
      // A raw speed of 0 means the firmware states none, so a translated phrase replaces its text.
      if (!value.empty() && !raw.empty())
        record.speedText = ParseScaledNumber32(raw) != 0 ? value : getLocalizedString("Speed not defined");
    } else if (is("attributes")) {
      if (!value.empty()) record.rankAttribute = static_cast<uint8_t>(parselong(raw, 10) & 0xFF);
    } else if (is("extendedSize")) {
      if (!value.empty()) record.extendedSize = parseulong(raw, 10);
    } else if (is("cfgMemClockSpeed")) {
      if (!value.empty()) record.configuredClockSpeedText = value;
    } else if (is("minimumVoltage")) {
      if (!value.empty()) record.minimumVoltageText = value;
    } else if (is("maximumVoltage")) {
      if (!value.empty()) record.maximumVoltageText = value;
    } else if (is("cfgVoltage")) {
      if (!value.empty()) record.configuredVoltageText = value;
    }
  }
}

}  // namespace

void EnumerateMemoryDevices(MemoryTestComponent& component) { EnumerateMemoryDevices(component, GetSmbiosXml()); }

// Takes the tree from the caller, so any table can be read, not just this machine's. The total and
// flags are reset along with the records, since the code below only adds to the total.
void EnumerateMemoryDevices(MemoryTestComponent& component, const XmlObject& smbios) {
  component.ClearRecords();
  component.totalMemoryK = 0;
  component.eccInstalled = false;
  component.eccKnown = false;
  const std::string arrayFilter = formatString("@%s='%d'", "type", 16);
  std::vector<const XmlObject*> arrays = smbios.selectNodes("structure", arrayFilter);
  debugPrint("ramunit line %d, memArrays.size(): %u, memArrayFilter: \"%s\"\n", __LINE__,
             static_cast<unsigned>(arrays.size()), arrayFilter.c_str());
  // Arrays with another use, such as video or cache memory, are dropped, and their devices with
  // them. The ECC check further down sees just the arrays left here.
  const std::string useFilter = formatString("@%s='%s' @%s='%d'", "name", "use", "raw", 3);
  std::erase_if(arrays, [&](const XmlObject* array) { return array->selectNode("property", useFilter) == nullptr; });
  debugPrint("ramunit line %d, memArrays.size(): %u\n", __LINE__, static_cast<unsigned>(arrays.size()));
  const std::string mappingFilter = formatString("@%s='%d'", "type", 227);
  const std::string mapFilter = formatString("@%s='%d'", "type", 20);
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const std::string h = arrays[i]->getAttribute("handle");
    std::string deviceFilter;
    try {
      deviceFilter = formatString("@%s='%d' @%s=%s", "type", 17, "arrayHandle", quotePathValue(h).c_str());
    } catch (const std::invalid_argument&) {
      continue;  // a handle no filter can match selects no device
    }
    const std::vector<const XmlObject*> devices = smbios.selectNodes("structure", deviceFilter);
    const std::vector<const XmlObject*> mappings = smbios.selectNodes("structure", mappingFilter);
    const std::vector<const XmlObject*> maps = smbios.selectNodes("structure", mapFilter);
    debugPrint("ramunit line %d, i: %u, memDevices.size(): %u, memDeviceFilter: \"%s\"\n", __LINE__,
               static_cast<unsigned>(i), static_cast<unsigned>(devices.size()), deviceFilter.c_str());
    debugPrint("ramunit line %d, i: %u, memDevicesI2CMapping.size(): %u, memI2CMappingFilter: \"%s\"\n", __LINE__,
               static_cast<unsigned>(i), static_cast<unsigned>(mappings.size()), mappingFilter.c_str());
    debugPrint("ramunit line %d, i: %u, memDeviceMaps.size(): %u, memDeviceMapFilter: \"%s\"\n", __LINE__,
               static_cast<unsigned>(i), static_cast<unsigned>(maps.size()), mapFilter.c_str());
    // Devices beyond the array's capacity get no record, and their size isn't added to the total
    // either.
    for (std::size_t ii = 0; ii < devices.size() && component.MemDeviceCount < component.GetArraySize(); ++ii) {
      debugPrint("ramunit line %d, i: %u, ii: %u, MemDeviceCount: %u\n", __LINE__, static_cast<unsigned>(i),
                 static_cast<unsigned>(ii), unsigned{component.MemDeviceCount});
      auto* record = new (std::nothrow) MemDevice();
      // This leaves only the device loop; records made before it stay, and the total text is still
      // set.
      if (!record) break;
      component.pMemDevices[component.MemDeviceCount] = record;
      const XmlObject& device = *devices[ii];
      const std::string g = device.getAttribute("handle");
      record->type17_Handle = handleOf(g);
      debugPrint("pMemDevice[%u] type17_Handle: %x\n", unsigned{component.MemDeviceCount},
                 unsigned{record->type17_Handle});
      // A device without a handle can't be joined to a mapping, and its empty text must not be
      // matched with an empty handle there.
      if (!g.empty()) {
        mapI2c(*record, g, mappings);
        mapRanges(*record, g, maps);
      }
      std::string totalWidth, dataWidth;
      // The record is counted once it holds its device, so an error while it is read leaves no empty
      // entry among those in use.
      ++component.MemDeviceCount;
      readDeviceProperties(component, *record, device, totalWidth, dataWidth);
      // The 16-bit size field tops out at 0x7FFF megabytes, and larger devices state their size in
      // the extended field. A 65536 MB device was first counted as 33553408 kilobytes, which is
      // 0x1FFFC00; that amount is taken off the total again and 67108864 is put in its place.
      if (record->size / 1024 == 0x7FFF && record->extendedSize > 0) {
        const uint64_t kilobytes = record->extendedSize * 1024;
        setSize(*record, kilobytes);
        record->sizeDisplayText = mbytesText(kilobytes);
        component.totalMemoryK = component.totalMemoryK + kilobytes - 0x1FFFC00;
        debugPrint("RawSizeK = %u, ExtSize = %u, Total = %u\n", static_cast<unsigned>(kilobytes),
                   static_cast<unsigned>(record->extendedSize), static_cast<unsigned>(component.totalMemoryK));
      }
      // The widths are compared as text: "72 bits" against "64 bits" means extra check bits. The
      // flag isn't lowered again in this loop, so records that follow such a device carry it too.
      if (totalWidth != dataWidth) component.eccInstalled = true;
      record->ecc = component.eccInstalled;
    }
    component.SetTotalMemoryText(formatString("%d %s", static_cast<int>(component.totalMemoryK / 1024),
                                              getLocalizedString("Mbytes").c_str()));
  }
  // The devices' widths say ECC as the records keep it; an array's own error-correction type, where it
  // states one, says it for the component. Without either the table tells nothing of ECC: it is not
  // said to be absent.
  component.eccKnown = component.MemDeviceCount > 0;
  // -1 means that no array stated a type, 0 that only none or parity was stated, and 1 that some
  // array has ECC. The maximum keeps a later array without ECC from undoing a 1, and other codes
  // change nothing.
  int stated = -1;
  for (const XmlObject* array : arrays) {
    const XmlObject* correction = array->selectNode("property", "@name='memoryErrorCorrection'");
    const long code = correction ? parselong(correction->getAttribute("raw"), 10) : 0;
    if (code == 3 || code == 4) stated = std::max(stated, 0);  // none, parity
    if (code >= 5 && code <= 7) stated = 1;                     // single-bit, multi-bit ECC, CRC
  }
  if (stated >= 0) {
    component.eccInstalled = stated == 1;
    component.eccKnown = true;
  }
  // Naming needs the complete list, because a device without a usable locator is named after its
  // position in it.
  NameMemoryDevices(component);
}

// Tries the sources from most to least specific: a DIMM number in either locator, then the last
// path element of the device locator, then the position. "DIMM 05" gives "DIMM 5", "1/3" gives
// "DIMM 3", and index 0 with no usable text gives "DIMM 1".
std::string GetDimmName(int index, const std::string& deviceLocator, const std::string& bankLocator) {
  std::string number;
  if (findDimmNumber(deviceLocator, number) || findDimmNumber(bankLocator, number)) return "DIMM " + number;
  PathMatch path;
  if (findPath(deviceLocator, path) && !path.last.empty()) return "DIMM " + path.last;
  return formatString("DIMM %d", index + 1);
}

// A board word in either locator decides at once, the bank locator first. Otherwise the board is
// 0, or 1 on two machine ids when the device locator begins with "DIMM", and a path's parent
// element overrides both: "1A/3" gives 1. The id is asked for only when it can matter, and a null
// function counts as an empty id.
int GetDimmBoard(const std::string& deviceLocator, const std::string& bankLocator, std::string (*machineId)()) {
  std::string number;
  if (findBoardNumber(bankLocator, number) || findBoardNumber(deviceLocator, number)) return std::atoi(number.c_str());
  int board = 0;
  if (deviceLocator.compare(0, 4, "DIMM") == 0) {
    const std::string id = machineId ? machineId() : std::string();
    if (id == "835" || id == "836") board = 1;
  }
  PathMatch path;
  if (findPath(deviceLocator, path) && !path.lastParent.empty()) board = std::atoi(path.lastParent.c_str());
  return board;
}

int GetDimmBoard(const std::string& deviceLocator, const std::string& bankLocator) {
  return GetDimmBoard(deviceLocator, bankLocator, [] { return dvmGetMachineOrProductId(); });
}

void ParseDimmSlot(MemDevice& record) {
  // Slot 1 stands when the name holds no readable number after "DIMM ".
  record.slotLabel = "1";
  record.dimmNumber = 1;
  const std::string& name = record.dimmName;
  for (std::size_t at = name.find("DIMM "); at != std::string::npos; at = name.find("DIMM ", at + 1)) {
    const std::size_t end = elementEnd(name, at + 5);
    if (end == std::string::npos) continue;
    // The label keeps the letter and the number drops it: "DIMM 3A" gives label "3A" and number 3.
    record.slotLabel = name.substr(at + 5, end - at - 5);
    record.dimmNumber = std::atoi(record.slotLabel.c_str());
    return;
  }
}

// With a path in the locator the board and slot aren't used: "1/3" gives "dimm-1/3". Without one,
// board 0 and slot "3" give "dimm-1/1/0/3".
std::string GetDimmHardwarePath(const std::string& deviceLocator, int board, const std::string& slotLabel) {
  PathMatch path;
  if (findPath(deviceLocator, path) && !path.whole.empty()) return "dimm-" + path.whole;
  return formatString("dimm-1/1/%d/%s", board, slotLabel.c_str());
}

void NameMemoryDevices(MemoryTestComponent& component) {
  for (std::size_t k = 0; k < component.MemDeviceCount; ++k) {
    MemDevice* record = component.GetRecord(k);
    if (!record) continue;
    // The name and the board are both read from the firmware's bank text, so these lookups must
    // come before bankLabel is overwritten below.
    record->dimmName = GetDimmName(static_cast<int>(k), record->deviceLocator, record->bankLabel);
    std::istringstream words(record->dimmName);
    std::string word;
    int number = 0;
    // Reads the number after the word and stops at a letter, so "DIMM 12A" gives 12. A number too
    // large for an int fails to read and leaves the index as it was.
    if (words >> word >> number) record->dimmIndexNumber = number;
    record->boardNumber = GetDimmBoard(record->deviceLocator, record->bankLabel);
    record->bankLabel = formatString("Bank %d", record->boardNumber);
    ParseDimmSlot(*record);
    // Comes last because it uses the board number and the slot label set just above.
    record->hardwarePath = GetDimmHardwarePath(record->deviceLocator, record->boardNumber, record->slotLabel);
  }
}
