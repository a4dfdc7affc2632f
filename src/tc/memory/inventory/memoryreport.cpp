/*
 * Builds the memory part of the report: each Add method of TotalMemoryDevice appends rows or a
 * finished sub-structure to the XML element it is given. The facts come from the SMBIOS document,
 * the inventory's records, PCI configuration space, a firmware variable and the health driver. A
 * source that does not answer gives either no row or rows reading No, depending on the method.
 * Some state outlasts a call: the support flags of the resilient-memory report, and the members
 * that AddDimmList updates.
 */
#include "tc/memory/inventory/memoryreport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/component/memorytext.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthev.h"
#include "vm/health/healthhelpers.h"
#include "vm/health/healthrequests.h"
#include "vm/mp/tamselinterface.h"
#include "vm/smbios/smbiosxml.h"

std::string yesNo(bool yes) { return getLocalizedString(yes ? "Yes" : "No"); }

// Only the caption is translated here; the value is stored as given, so callers translate it
// first, as yesNo does.
XmlObject* addReportProperty(XmlObject& parent, const std::string& name, const std::string& captionKey,
                             const std::string& value, int filter) {
  return addProperty(parent, name, getLocalizedString(captionKey), value, filter);
}

// Returned by value and filled by the caller before it is moved into the report, which lets
// AddResilientMemoryInfo drop it unused when its limits are not met.
XmlObject reportStructure(const std::string& name, const std::string& captionKey) {
  XmlObject structure;
  structure.setName("structure");
  structure.setStringAttribute("name", name);
  structure.setStringAttribute("caption", getLocalizedString(captionKey));
  structure.setStringAttribute("techDetail", "1");
  return structure;
}

// The sizes are compared first because the comparison covers only a.size() characters; without
// that, No would also match the start of a longer word.
bool sameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && compareStringsNoCase(a, b, a.size()) == 0;
}

// ---- SMBIOS memory layout queries ----

std::size_t CountMemoryDevices(const XmlObject& smbios) { return smbios.selectNodes("structure", "@type='17'").size(); }

// Counts the distinct deviceSet values: four devices in sets 1, 1, 2 and 2 give 2, and a table
// without devices gives 0. A value that cannot be parsed is logged and counted as set 0, so it
// shares that set with devices that really report 0.
std::size_t DimmSetCount(const XmlObject& smbios) {
  std::set<long> sets;
  for (const XmlObject* device : smbios.selectNodes("structure", "@type='17'")) {
    long set = 0;
    try {
      set = parselong(getPropertyValue(*device, "deviceSet"), 10);
    } catch (const std::exception&) {
      debugPrint("TotalMemoryDevice::DimmSetCount - invalid value read from smbios!\n");
    }
    sets.insert(set);
  }
  debugPrint("total number of dimmsets = %d\n", static_cast<int>(sets.size()));
  return sets.size();
}

// Devices sharing a set make the two counts differ: four devices in two sets compare 4 with 2 and
// are interleaved, four in four sets are not. Without devices both are 0 and the answer is false,
// so the caller checks the count before showing it.
bool IsInterleaved(const XmlObject& smbios) {
  const std::size_t count = CountMemoryDevices(smbios), sets = DimmSetCount(smbios);
  const bool interleaved = count != sets;
  debugPrint("DIMM Count : %d, DIMM Sets : %d, interleaving : %d\n", static_cast<int>(count), static_cast<int>(sets),
             interleaved ? 1 : 0);
  return interleaved;
}

bool HasDualChannelInfo(const XmlObject& smbios) {
  const XmlObject* node = smbios.selectNode("structure[@type='208']");
  return node && node->selectNode("property[@name='ddrDualChannelMemory']");
}

// Without a type 208 structure the mode is 0, which the report would show as No. Unlike
// DimmSetCount this does not catch a parse error, so the caller asks HasDualChannelInfo for the
// property first.
uint8_t GetDualChannelMode(const XmlObject& smbios) {
  const XmlObject* node = smbios.selectNode("structure[@type='208']");
  if (!node) return 0;
  return static_cast<uint8_t>(parselong(getPropertyValue(*node, "ddrDualChannelMemory"), 10));
}

// Returns bytes from raw values in kilobytes: 512 gives 524288. The result starts at 4096, so that
// is the answer when no cache is listed or all are smaller.
uint32_t ReadLargestCacheSize(const XmlObject& smbios) {
  uint32_t largest = 4096;
  for (const XmlObject* cache : smbios.selectNodes("structure[@type='7']/property[@name='installedCacheSize']")) {
    const std::string raw = cache->getAttribute("raw");
    if (raw.empty()) continue;
    std::istringstream in(raw);
    uint32_t kilobytes = 0;
    if (!(in >> kilobytes)) kilobytes = 0;
    const uint32_t bytes = kilobytes * 1024;
    if (bytes > largest) largest = bytes;
  }
  return largest;
}

// ---- modes, protection and enabled memory ----

void TotalMemoryDevice::AddEccDualChannelAndInterleave(XmlObject& element) const {
  const MemoryTestComponent* component = GetMemoryTestComponent();
  // A machine whose table says nothing of ECC (none at all, as a VM's) has no row: unknown is not "No".
  if (component && component->eccKnown)
    addReportProperty(element, "eccStatus", "ECC memory installed", yesNo(component->eccInstalled), 0);
  const XmlObject smbios = GetSmbiosXml();
  if (HasDualChannelInfo(smbios)) {
    const uint8_t mode = GetDualChannelMode(smbios);
    // No is the start value, so a mode other than 1 or 2 still gives a row, and it says No.
    std::string value = yesNo(false);
    if (mode == 1) value = yesNo(true) + " - " + getLocalizedString("Interleaved Mode");
    if (mode == 2) value = yesNo(true) + " - " + getLocalizedString("Asymmetric Mode");
    addReportProperty(element, "dualInfo1", "Dual Channel Memory Mode Enabled", value, 0);
  }
  // The sets come from the table's memory devices: without one the mode is not known, so no row.
  if (CountMemoryDevices(smbios) > 0)
    addReportProperty(element, "interleaved", "Symmetric memory mode", yesNo(IsInterleaved(smbios)), 3);
}

// Looks for a series name at the start or after a space, then reads the number behind its two
// letters. For Foo WP160 G6 the match is at 4, the rest is wp160 g6 and the number 160, so the
// answer is true; WP1000 gives 1000 and is refused.
bool IsModel100SeriesName(const std::string& productName) {
  debugPrint("Before Lower Is 100 Product... %s\n", productName.c_str());
  std::string name = productName;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  debugPrint("Is 100 Product... %s\n", name.c_str());
  std::size_t at = std::string::npos;
  for (const char* series : {"wp1", "qy1"}) {
    at = name.find(series);
    // A hit inside a word, as in xwp160, does not count: the search is repeated with a space in
    // front, and the increment steps over that space.
    if (at != std::string::npos && at != 0) {
      at = name.find(std::string(" ") + series);
      if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos) break;
  }
  if (at == std::string::npos) return false;
  const std::string rest = name.substr(at);
  if (rest.size() < 3 || !std::isdigit(static_cast<unsigned char>(rest[2]))) return false;
  const int number = std::atoi(rest.c_str() + 2);
  debugPrint("Model Number is %d   \n", number);
  return number >= 100 && number < 200;
}

bool IsModel100Series(const XmlObject& smbios) {
  return IsModel100SeriesName(
      smbios.getValue("structure[@#name='sysInfo']/property[@name='productName']/@value", "???"));
}

namespace {

// The id is the double word at configuration offset 0, with the device id in the upper half and
// the vendor id in the lower.
struct Controller {
  uint8_t bus, device, function;
  uint32_t id;
};
const Controller controllers[] = {{0, 16, 1, 0x25F08086}, {0, 24, 1, 0x11011022}, {0, 24, 1, 0x12011022},
                                  {0, 0, 0, 0x29F08086},  {0, 0, 0, 0x27788086},  {0, 16, 1, 0x65F08086},
                                  {0, 16, 1, 0x40308086}};

// Registers are addressed by word index, which is half the byte offset, and the result is in
// megabytes. The unit differs by controller: a word of 64 means 4096 MB for 0x29F08086 and 8192 MB
// for 0x27788086.
uint64_t enabledMegabytes(const Controller& c) {
  auto word = [&](unsigned index) { return uint64_t{dvmGetPciConfigWORD(c.bus, c.device, c.function, static_cast<uint8_t>(index))}; };
  switch (c.id) {
    case 0x25F08086: {
      // The three words are alternatives in order of preference, each used only if those before it
      // are zero after masking. A limit of 0x0400 is 1024 units of 16 MB, or 16384 MB.
      uint64_t limit = word(68) & 0xFFF0;
      if (limit == 0) limit = word(66) & 0xFFF0;
      if (limit == 0) limit = word(64) & 0xFFF0;
      return limit * 16;
    }
    case 0x11011022:
    case 0x12011022: {
      // Each enabled DRAM range adds its own size: limit - base + 1, in 16 MB units.
      uint64_t units = 0;
      // For i = 0 the base register starts at word 32, its upper half is word 33 and the limit's
      // upper half is word 35. Base 0 and limit 0x3F make 64 units, or 1024 MB.
      for (unsigned i = 0; i < 8; ++i) {
        const unsigned baseWord = (i * 8 + 64) / 2;
        // Both low bits must be set, otherwise the range is left out.
        if ((word(baseWord) & 3) != 3) continue;
        const uint64_t base = word(baseWord + 1), limit = word((i * 8 + 70) / 2);
        // The values are unsigned, so a limit below the base would wrap to a huge size without
        // this test.
        if (limit >= base) units += limit - base + 1;
      }
      return units * 16;
    }
    case 0x29F08086: return word(80) * 64;
    case 0x27788086: return word(80) * 128;
    default: return std::max(word(64) & 0xFFF0, word(66) & 0xFFF0) * 16;
  }
}

}  // namespace

void TotalMemoryDevice::AddEnabledSystemMemory(XmlObject& element) const {
  const Controller* found = nullptr;
  for (const Controller& c : controllers)
    if (dvmGetPciConfigDWORD(c.bus, c.device, c.function, 0) == c.id) {
      found = &c;
      break;
    }
  debugPrint("Memory Controller: 0x%.8X\n", found ? found->id : 0u);
  if (!found) {
    debugPrint("Controller Not found 0.10.1.0: 0x%.8X\n", dvmGetPciConfigDWORD(0, 16, 1, 0));
    debugPrint("Controller Not found 0.0.0.0: 0x%.8X\n", dvmGetPciConfigDWORD(0, 0, 0, 0));
    return;
  }
  addReportProperty(element, "enabledSize", "Enabled System Memory",
                    formatString("%lld %s", static_cast<long long>(enabledMegabytes(*found)),
                                 getLocalizedString("Mbytes").c_str()),
                    0);
}

namespace {

// A 16-byte firmware variable; false when it cannot be read.
bool readEv(const char* name, uint8_t (&buffer)[16]) {
  char text[16] = {};
  std::strncpy(text, name, sizeof text - 1);
  std::memset(buffer, 0, sizeof buffer);
  uint32_t length = sizeof buffer;
  return ReadEvThroughIpmi(text, buffer, length);
}

// Copies the bytes because the offset need not be aligned for a 32-bit read. The caller keeps
// offset + 4 within the record; the highest offset used, 104, ends at 108 of 116 bytes.
uint32_t wordAt(const uint8_t* record, std::size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

}  // namespace

// A mode is on when both of its words in the configuration record are nonzero. If the variable or
// the record cannot be read, the flags keep false and six rows reading No are still added. The
// variable's content is not used here, only whether it could be read.
void TotalMemoryDevice::AddAmpInformation(XmlObject& element) const {
  struct Mode {
    const char* name;
    const char* caption;
    std::size_t first, second;
  };
  static const Mode modes[] = {{"advancedEcc", "Advanced ECC", 84, 88},
                               {"onlineSpare", "Online-Spare mode", 16, 28},
                               {"singleBoardMirrored", "Single-Board Mirrored mode", 20, 32},
                               {"dualBoardMirrored", "Dual-Board Mirrored mode", 92, 96},
                               {"raidSpare", "RAID-Spare mode", 12, 24},
                               {"mirrored", "Mirrored mode", 100, 104}};
  bool on[6] = {};
  XmlObject structure = reportStructure("memoryProtection", "Advanced Memory Preservation information");
  uint8_t ev[16];
  if (readEv("JXSBKT", ev)) {
    uint8_t record[116] = {};
    if (dvmGetAmpConfiguration(record))
      for (std::size_t i = 0; i < 6; ++i) on[i] = wordAt(record, modes[i].first) != 0 && wordAt(record, modes[i].second) != 0;
  }
  for (std::size_t i = 0; i < 6; ++i) addReportProperty(structure, modes[i].name, modes[i].caption, yesNo(on[i]), 3);
  element.addChild(std::move(structure));
}

void TotalMemoryDevice::AddAmpConfigurationSupport(XmlObject& element) const {
  bool online = false, single = false, dual = false;
  XmlObject structure = reportStructure("ampConfigurationSupport", "AMP Configuration Support");
  uint8_t ev[16];
  // The bits are inverted, a clear bit meaning supported: 0x06 in byte 8 gives online spare only.
  // They are looked at only after a successful read, since the cleared buffer would otherwise
  // report all three as supported.
  if (readEv("JXSBKT", ev)) {
    online = (ev[8] & 1) == 0;
    single = (ev[8] & 2) == 0;
    dual = (ev[8] & 4) == 0;
  }
  addReportProperty(structure, "onlineSpareSupport", "Online Spare Support", yesNo(online), 3);
  addReportProperty(structure, "singleMirrorSupport", "Single-Card Mirror Support", yesNo(single), 3);
  addReportProperty(structure, "dualMirrorSupport", "Dual-Card Mirror Support", yesNo(dual), 3);
  element.addChild(std::move(structure));
}

namespace {

// Paired by position with configuredNames, whose entry i is reported only if flag i is set; both
// lists must keep the same order, and supportFlags must have room for every entry.
const char* const supportNames[] = {"supportsDualBoardMirrored", "supportsRaid", "supportsSingleBoardMirrored",
                                    "supportsOnlineSpare", "supportsHotplug", "supportsVerify",
                                    "supportsHotRemove", "supportsHotAdd", "supportsAdvancedECC"};
const char* const configuredNames[] = {"configuredForDualBoardMirrored", "configuredForRaid",
                                       "configuredForSingleBoardMirrored", "configuredForOnlineSpare",
                                       "configuredHotplug", "configuredForVerify",
                                       "configuredForHotRemove", "configuredForHotAdd",
                                       "configuredForAdvancedEcc"};
// Kept from one report to the next, as the health driver's flags go.
uint8_t supportFlags[16] = {};

// The health driver's flags come as "Yes" or "No" in the run's language, so a translated "No" is one too.
bool saysNo(const std::string& value) {
  return sameNoCase(value, "No") || sameNoCase(value, getLocalizedString("No"));
}

}  // namespace

void TotalMemoryDevice::AddResilientMemoryInfo(XmlObject& element) const {
  const std::string text = dvmGetResilientMemoryInfoXml();
  XmlObject resilient;
  if (!text.empty()) resilient = XmlObject(text);
  const std::vector<const XmlObject*> properties = std::as_const(resilient).selectNodes("property");
  XmlObject structure = reportStructure("resilientMemory", "Resilient memory information");
  uint32_t cartridges = 0, modules = 0;
  for (const XmlObject* property : properties) {
    const std::string name = property->getAttribute("name");
    const bool isCartridges = sameNoCase(name, "numberOfCartridges"), isModules = sameNoCase(name, "numberOfModules");
    if (!isCartridges && !isModules) continue;
    (isCartridges ? cartridges : modules) = ParseScaledNumber32(property->getAttribute("value"));
    addProperty(structure, name, property->getAttribute("caption"), property->getAttribute("value"), 3);
  }
  // All support flags are set before any configured row is made, so the order of the properties in
  // the driver's text does not matter. A flag whose property is missing keeps its value from the
  // previous report.
  for (const XmlObject* property : properties)
    for (std::size_t i = 0; i < std::size(supportNames); ++i)
      if (sameNoCase(property->getAttribute("name"), supportNames[i]))
        supportFlags[i] = saysNo(property->getAttribute("value")) ? 0 : 1;
  for (const XmlObject* property : properties)
    for (std::size_t i = 0; i < std::size(configuredNames); ++i)
      if (sameNoCase(property->getAttribute("name"), configuredNames[i]) && supportFlags[i])
        addProperty(structure, property->getAttribute("name"), property->getAttribute("caption"),
                    yesNo(!saysNo(property->getAttribute("value"))), 3);
  const XmlObject smbios = GetSmbiosXml();
  const bool workstation = smbios.selectNode("structure[@#name='sysInfo' $#productName='workstation']") != nullptr;
  // The structure is shown for 2 to 1023 modules in at most 15 cartridges, 0 included, and not on
  // a workstation. Without text from the driver both counts are 0 and it is dropped.
  if (!workstation && cartridges < 16 && modules > 1 && modules < 1024) element.addChild(std::move(structure));
}

// ---- DIMM list by board and card ----

namespace {

// Tells whether the DIMMs passed in agree in size and speed. The first size becomes the reference,
// and the first that differs turns the text into Mismatch, which then stays: 16384, 16384 and 8192
// Mbytes end as Mismatch. Callers pass only records with a nonzero size, so empty sockets do not
// count.
struct DimmChecks {
  uint64_t sizeReference = 0;
  std::string sizeText;
  uint32_t speedReference = 0;
  std::string speedText;
  bool sizeMismatch = false, speedMismatch = false;

  void check(const MemDevice& record) {
    if (!sizeMismatch) {
      if (sizeReference == 0) {
        sizeReference = record.size;
        sizeText = record.sizeDisplayText;
      } else if (record.size != sizeReference) {
        sizeText = getLocalizedString("Mismatch");
        sizeMismatch = true;
      }
    }
    if (!speedMismatch) {
      const uint32_t speed = ParseScaledNumber32(record.speedText);
      // While the parsed speed is 0 the reference is not fixed, so the next DIMM replaces the
      // text; after that the texts are compared, not the numbers.
      if (speedReference == 0) {
        speedText = record.speedText;
        speedReference = speed;
      } else if (record.speedText != speedText) {
        speedText = getLocalizedString("Mismatch");
        speedMismatch = true;
      }
    }
  }
};

const char* cardStatusText(uint32_t status) {
  switch (status) {
    case 0: return "Empty";
    case 1: return "Offline";
    case 2: return "Online";
    case 99: return "Not Available";
    default: return "Unknown";
  }
}

}  // namespace

// Takes the system board's records first, then cards 1 to 32, with one set of checks running
// through both, which is why the factory rows come last. A board or card without a matching record
// is left out of the report.
void TotalMemoryDevice::AddDimmList(XmlObject& element) {
  smallBoardMemory = false;
  DimmChecks checks;
  const MemoryTestComponent* component = GetMemoryTestComponent();
  std::vector<std::pair<std::size_t, const MemDevice*>> records;
  for (std::size_t k = 0; component && k < component->MemDeviceCount; ++k)
    if (const MemDevice* record = component->GetRecord(k)) records.emplace_back(k, record);
  const std::string dimm = getLocalizedString("DIMM");

  XmlObject board;
  board.setName("structure");
  board.setStringAttribute("name", "systemBoard");
  board.setStringAttribute("caption", formatString("%s 0", getLocalizedString("Board").c_str()));
  uint64_t boardTotal = 0;
  int onBoard = 0;
  for (const auto& [index, record] : records) {
    if (record->boardNumber != 0) continue;
    ++onBoard;
    std::string caption, value;
    if (record->size != 0) {
      const char* suffix = fbd && record->memoryType.find("FBD") == std::string::npos ? "- FBD " : " ";
      caption = formatString("%s %s ( %s %s)", dimm.c_str(), record->slotLabel.c_str(), record->memoryType.c_str(), suffix);
      value = formatString("%s (%s)", record->sizeDisplayText.c_str(), record->speedText.c_str());
      boardTotal += record->size;
      checks.check(*record);
    } else {
      caption = formatString("%s %s", dimm.c_str(), record->slotLabel.c_str());
      value = record->sizeDisplayText;
    }
    debugPrint("Speed/Size system %s:%s\n", checks.speedText.c_str(), checks.sizeText.c_str());
    // The index is the record's place in the component, not its position on the board: record 5
    // becomes memDevice0_5.
    addProperty(board, formatString("%s0_%d", "memDevice", static_cast<int>(index)), caption, value, 0);
  }
  // The sum is in kilobytes and covers system-board DIMMs only; a board without any has 0 and so
  // sets the flag too.
  smallBoardMemory = boardTotal < 4094;
  if (onBoard > 0) element.addChild(std::move(board));

  bool risers = false;
  uint32_t typeBits = 0, installedBits = 0;
  {
    XmlObject system;
    const std::string text = GetUnprobedDeviceXmlString();
    if (!text.empty()) system = XmlObject(text);
    if (const XmlObject* discovery = system.selectNode("APPARATUS[@name='MemoryRiserTypeDiscovery']")) {
      const std::string enable = discovery->getAttribute("enable");
      risers = !enable.empty() && std::atoi(enable.c_str()) != 0;
    }
    if (risers) {
      TamselInterface channel;
      for (const XmlObject* riser : system.selectNodes("APPARATUS", "@type='memoryriser'")) {
        uint8_t typeByte = 0, installedByte = 0;
        if (riser->getAttribute("method") == "MemID") {
          typeByte = channel.ReadIoBitsByte(static_cast<uint32_t>(std::atoi(riser->getAttribute("RiserTypeByte").c_str())));
          installedByte =
              channel.ReadIoBitsByte(static_cast<uint32_t>(std::atoi(riser->getAttribute("RiserInstallByte").c_str())));
        }
        // The first riser ends up in the highest byte: 0x01 then 0x80 give 0x0180. A riser with
        // another method still shifts in a zero byte, which keeps the others in place.
        typeBits = typeBits << 8 | typeByte;
        installedBits = installedBits << 8 | installedByte;
      }
    }
  }

  if (cardOnline.size() < 32) cardOnline.resize(32, false);
  for (int k = 1; k <= 32; ++k) {
    XmlObject card;
    card.setName("structure");
    card.setStringAttribute("name", formatString("card%d", k));
    card.setStringAttribute("caption", formatString("%s %d", getLocalizedString("Board").c_str(), k));
    uint8_t status[60] = {};
    if (dvmGetResMemCartStatus(status, static_cast<uint8_t>(k))) {
      uint32_t word = 0;
      std::memcpy(&word, status + 4, sizeof word);
      const char* text = cardStatusText(word);
      // Entry k - 1 stands for card k. It is recorded even if the card has no DIMM record and is
      // dropped below.
      if (word == 2) cardOnline[static_cast<std::size_t>(k - 1)] = true;
      // The translated caption names the card where it says "%d"; it is never used as a format.
      std::string caption = getLocalizedString("Card %d Status");
      if (const std::size_t at = caption.find("%d"); at != std::string::npos) caption.replace(at, 2, std::to_string(k));
      addProperty(card, formatString("card%dstatus", k), caption, getLocalizedString(text), 0);
    }
    if (risers) {
      const uint32_t typeBit = typeBits & 1, installedBit = installedBits & 1;
      debugPrint("Specific cartType = %d and Specific Cart installed %d\n", static_cast<int>(typeBit),
                 static_cast<int>(installedBit));
      if (installedBit == 0)
        addReportProperty(card, "cardType", "Card Type", getLocalizedString(typeBit ? "Millbrook-1" : "Millbrook-2"), 0);
      // Each card takes one bit, the last riser's lowest bit going to card 1, so the shift must
      // happen for every card, even one that is not reported.
      typeBits >>= 1;
      installedBits >>= 1;
    }
    int onCard = 0;
    for (const auto& [index, record] : records) {
      if (record->boardNumber != k) continue;
      ++onCard;
      const std::string caption =
          record->size != 0
              ? formatString("%s %s (%s)", dimm.c_str(), record->slotLabel.c_str(), record->memoryType.c_str())
              : formatString("%s %s", dimm.c_str(), record->slotLabel.c_str());
      if (record->size != 0) checks.check(*record);
      addProperty(card, formatString("%s%d_%d", "memDevice", k, static_cast<int>(index)), caption,
                  record->sizeDisplayText, 0);
    }
    if (onCard > 0) element.addChild(std::move(card));
  }
  if (dvmIsFactory()) {
    addReportProperty(element, "installedDimmSizes", "Installed DIMM size", checks.sizeText, 3);
    addReportProperty(element, "installedDimmSpeeds", "Installed DIMM speeds", checks.speedText, 3);
  }
}

// Asks about cards 1 to 4 only. With cards 1 and 3 installed the count row says 2, and rows
// memoryCard1 and memoryCard3 follow; with none, no row is added.
void TotalMemoryDevice::AddInstalledCards(XmlObject& element) const {
  std::vector<int> installed;
  for (int card = 1; card <= 4; ++card)
    if (IsCardInstalled(static_cast<uint32_t>(card))) installed.push_back(card);
  if (installed.empty()) return;
  addReportProperty(element, "cardsInstalled", "Cards Installed", formatString("%d", static_cast<int>(installed.size())), 0);
  for (int card : installed)
    addProperty(element, formatString("%s%d", "memoryCard", card),
                formatString("%s %d", getLocalizedString("Memory Card").c_str(), card), getLocalizedString("Installed"), 3);
}
