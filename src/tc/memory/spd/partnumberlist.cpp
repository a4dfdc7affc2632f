/*
 * Finds the first rule that fits an SPD image and keeps that rule's texts for the getters. Load
 * has to succeed before Evaluate can match anything. Evaluate walks the rules in file order, tests
 * a rule's check bytes before its machine conditions, and copies the results of the first rule
 * that passes both. Two things outlive a single rule: the DDR mode, shared by one pass over the
 * rules, and the machine facts, kept as long as the list.
 */
#include "tc/memory/spd/partnumberlist.h"

#include <cctype>
#include <exception>
#include <iomanip>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "tc/framework/files/namedfile.h"
#include "tc/memory/spd/spdinfo.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/memory/dimmspd.h"
#include "vm/smbios/smbiosxml.h"

namespace {

constexpr std::size_t imageSize = 512;
constexpr std::uint8_t ddr3Type = 11, ddr4Type = 12;

// A missing node and an empty one both read as "", which MatchesConditions takes as no condition.
std::string textOf(const XmlObject& rule, const char* name) {
  const XmlObject* node = rule.selectNode(name);
  return node ? node->getText() : std::string();
}

// Under DDR3 or DDR4 mode the low organisation bytes compare only in the bits that name the family.
std::uint8_t lowByteMask(int offset) {
  switch (offset) {
    case 3: return 0x0F;
    case 4: return 0x0F;
    case 5: return 0x3F;
    case 6: return 0x07;
    case 7: return 0x3F;
    default: return 0xFF;
  }
}

}  // namespace

XmlObject PartNumberList::LoadRuleDocument() {
  XmlObject document;
  // An unusable plain list is read as none (the scrambled one is tried), and the identification names it.
  ruleFileName = "MemorySpareParts.xml";
  if (loadIdentificationList(ruleFileName, document)) return document;
  ruleFileName = "MemorySpareParts.dat";
  if (loadIdentificationList(ruleFileName, document, true)) return document;
  // With neither file usable the name goes back to the plain one, so it does not stay on the last
  // file tried.
  ruleFileName = "MemorySpareParts.xml";
  return document;
}

bool PartNumberList::Load() {
  XmlObject document = LoadRuleDocument();
  if (document.getName() != "SparePartDimmDeviceList") return false;
  rules = std::move(document);
  return true;
}

bool PartNumberList::Evaluate(const std::uint8_t* image) {
  description.clear(), additionalDescription.clear(), sparePartNumber.clear();
  assemblyPartNumber0.clear(), assemblyPartNumber1.clear(), captionExtra.clear();
  if (rules.getName() != "SparePartDimmDeviceList") return false;
  // Declared outside the loop on purpose: once a rule has named offset 2 on a DDR4 image, later
  // rules compare under the DDR4 masks even if they do not name offset 2 themselves.
  Mode mode;
  if (!facts) {
    Facts asked;
    asked.processor = ToLowerCopy(GetProcessorManufacturer());
    asked.newer = GetXmcGeneration() > 3;
    asked.factory = dvmIsFactory() != 0;
    facts = std::move(asked);
  }
  return withListFile(ruleFileName, [&] {
    for (const XmlObject& rule : rules.getChildren()) {
      if (rule.getName() != "spd") continue;
      // Bytes come first, so a rule for another module never causes the machine id to be asked.
      if (!MatchesCheckBytes(rule, image, mode) || !MatchesConditions(rule, image, *facts)) continue;
      TakeResults(rule);
      return true;
    }
    return false;
  });
}

// The order of the check bytes matters, because a check on offset 2 changes how the ones after it
// compare. A rule whose checks only switch the mode on, or that has none, does not match.
bool PartNumberList::MatchesCheckBytes(const XmlObject& rule, const std::uint8_t* image, Mode& mode) const {
  bool matched = false;
  for (const XmlObject* check : rule.findChildren("checkByte")) {
    const int offset = parselong(check->getAttribute("offset"), 10);
    const std::uint8_t value = static_cast<std::uint8_t>(parselong(check->getAttribute("value"), 16) & 0xFF);
    // A byte the image does not hold cannot match.
    if (offset < 0 || static_cast<std::size_t>(offset) >= imageSize) return false;
    const std::uint8_t byte = image[offset];
    // On a DDR3 image the rule's value for byte 2 is not compared; naming the offset is enough to
    // switch the mode on.
    if (offset == 2 && image[2] == ddr3Type) {
      mode.ddr3 = true;
      continue;
    }
    if (offset == 2 && image[2] == ddr4Type) {
      mode.ddr4 = true;
      continue;
    }
    if ((mode.ddr3 || mode.ddr4) && offset <= 7) {
      // For example, byte 4 holding 85h passes a rule value of 05, as both give 05h under 0Fh.
      const std::uint8_t mask = lowByteMask(offset);
      if ((byte & mask) != (value & mask)) return false;
      matched = true;
      continue;
    }
    if (mode.ddr4 && (offset == 12 || offset == 132)) {
      // A mismatch under the mask falls through to the exact comparison, which then fails too.
      const std::uint8_t mask = offset == 12 ? 0x3F : 0x80;
      if ((byte & mask) == (value & mask)) {
        matched = true;
        continue;
      }
    }
    if (byte != value) return false;
    matched = true;
  }
  return matched;
}

bool PartNumberList::MatchesConditions(const XmlObject& rule, const std::uint8_t* image, Facts& facts) const {
  const std::string processor = textOf(rule, "processorCheck");
  if (!processor.empty()) {
    debugPrint("processor = %s\n", ToLowerCopy(processor).c_str());
    if (ToLowerCopy(processor) != facts.processor) return false;
  }
  const std::string generation = textOf(rule, "generationCheck");
  if (!generation.empty()) {
    debugPrint("Generation = %s\n", generation.c_str());
    // "Kesh8" asks for a generation above 3; any other text asks for 3 or below.
    if ((generation == "Kesh8") != facts.newer) return false;
  }
  const std::string machineId = textOf(rule, "machineIdCheck");
  if (!machineId.empty()) {
    debugPrint("machineId = %s\n", ToLowerCopy(machineId).c_str());
    if (!facts.machineId) facts.machineId = FormatInBase(dvmGetMachineId(), 16);
    // The fact is printed without leading zeros, so a rule has to write A4B, not 0A4B.
    if (ToLowerCopy(machineId) != *facts.machineId) return false;
  }
  const std::string dunlet = textOf(rule, "isDunlet");
  // This condition returns its verdict directly and so has to stay last. The texts are
  // case-sensitive: "Yes" fails the rule.
  if (!facts.factory && !dunlet.empty()) {
    if (dunlet == "yes") return IsDunletModule(image);
    if (dunlet == "no") return !IsDunletModule(image);
    return false;
  }
  return true;
}

void PartNumberList::TakeResults(const XmlObject& rule) {
  // A node the rule lacks leaves its result as Evaluate cleared it.
  auto take = [&rule](const char* name, std::string& result) {
    if (const XmlObject* node = rule.selectNode(name)) result = node->getText();
  };
  take("description", description);
  take("AdditionalDimmDescription", additionalDescription);
  take("SparePartNumber", sparePartNumber);
  take("AssemblyPartNumber0", assemblyPartNumber0);
  take("AssemblyPartNumber1", assemblyPartNumber1);
  take("CaptionExtra", captionExtra);
}

bool PartNumberList::IsDunletModule(const std::uint8_t* image) {
  auto marked = [image](std::size_t at) { return image[at] == 'V' && image[at + 1] == 'K' && image[at + 2] == 'T'; };
  return (image[2] == ddr4Type && marked(384)) || (image[2] == ddr3Type && marked(176));
}

std::string GetProcessorManufacturer() {
  const XmlObject smbios = GetSmbiosXml();
  for (const XmlObject* processor : smbios.selectNodes("structure[@type='4']")) {
    const std::string vendor = processor->getValue("property[@name='manufacturer']/@value");
    if (!vendor.empty()) return vendor;
  }
  return "";
}

std::string ToLowerCopy(const std::string& text) {
  std::string lowered = text;
  // std::tolower is undefined for negative values, which a plain char above 7Fh can have.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

std::string FormatInBase(std::uint16_t number, int base) {
  std::ostringstream out;
  out << std::setbase(base) << number;
  return out.str();
}
