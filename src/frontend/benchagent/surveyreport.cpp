// The survey report as a whole: the build sequence, the categories that only copy selected elements,
// and the miscellaneous category that takes every element no other category placed.
#include "frontend/benchagent/surveyreport.h"

#include <initializer_list>

#include "common/text/translator.h"
#include "vm/hardware/dvm.h"

namespace {

// Texts by which a category recognises a component through its `component` attribute; they are parts of
// the library names under which the components run.
constexpr const char* inventoryComponent = "inventorybench";
constexpr const char* keyboardComponent = "typingbench";
constexpr const char* mouseComponent = "pointerbench";
constexpr const char* memoryComponent = "rambench";
constexpr const char* managementComponent = "mgmtbench";
constexpr const char* storageComponent = "diskbench";
constexpr const char* audioComponent = "soundbench";

std::string componentPath(const char* component, const char* rest) {
  return std::string("idResult[@#component='") + component + "']/" + rest;
}

// One source of a copying category: every match of a path below the identification result's root, a
// looked-up section itself, or the first SMBIOS structure whose name holds a text.
struct CopySource {
  // The kind of a source is told by which member is set, and copySources tests them in a fixed
  // order: a non-empty smbiosName wins, then a section that is not null, and otherwise the path is
  // used. The helpers below fill one of the three and leave the others empty.
  xml::XmlElement* SurveyBuildState::*section = nullptr;
  std::string path;
  // Whether the copied originals are noted as placed. A source with false here leaves its element
  // free for the miscellaneous category as well.
  bool record = true;
  std::string smbiosName;
};

CopySource rootPath(std::string path, bool record = true) { return {nullptr, std::move(path), record, ""}; }
CopySource field(xml::XmlElement* SurveyBuildState::*section, bool record) { return {section, "", record, ""}; }
CopySource smbiosNamed(std::string part, bool record) { return {nullptr, "", record, std::move(part)}; }

// Copies the matches in the order of the sources, so the order of a source list is the order in
// which the elements stand in the category. A source that finds nothing adds nothing and is no
// error.
void copySources(SurveyBuildState& state, xml::XmlElement& identificationResult, xml::XmlElement& category,
                 const std::vector<CopySource>& sources) {
  for (const CopySource& source : sources) {
    xml::ElementList found;
    if (!source.smbiosName.empty()) {
      // Looking up a structure by name may parse its lines at this moment, so the state is changed
      // even though the category merely copies.
      if (xml::XmlElement* element = state.firstSmbiosStructureNamed(source.smbiosName)) found.push_back(element);
    } else if (!source.section) {
      // The list holds pointers into the input tree, which stays as it is while the categories
      // copy from it.
      found = identificationResult.selectElements(source.path);
    } else if (xml::XmlElement* section = state.*source.section) {
      found.push_back(section);
    }
    for (xml::XmlElement* element : found) {
      category.appendChild(*element);
      // The original is recorded, not the copy, because completeMiscellaneousCategory later asks
      // isPlaced about the elements of the input tree.
      if (source.record) state.record(element);
    }
  }
}

void addCopyingCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult,
                        const std::string& name, const std::string& caption, const std::vector<CopySource>& sources) {
  xml::XmlElement category = makeSurveyCategory(name, caption);
  // The category is built apart from the report and appended afterwards, so one whose sources
  // found nothing leaves no empty element behind.
  copySources(state, identificationResult, category, sources);
  appendWhenFilled(report, category);
}

std::vector<CopySource> deviceClasses(std::initializer_list<const char*> classes) {
  std::vector<CopySource> sources;
  // Each class becomes a path of its own, so devices are grouped by class in the order given, not
  // in the order they stand in the input. "rack" becomes "idResult/device[@class='rack']".
  for (const char* name : classes) sources.push_back(rootPath(std::string("idResult/device[@class='") + name + "']"));
  return sources;
}

}  // namespace

namespace {

// What a child's start-tag line, as the writer writes it (in a text that parsed strictly), tells.
using StructureTag = SmbiosStartTag::Kind;

// Plain loops where the library's search for one of several bytes makes a call for every byte: a
// survey of 30,000 structures reads some two million bytes of their start tags.
bool holdsReferenceOrTab(std::string_view value) {
  for (const char c : value)
    if (c == '&' || c == '\t') return true;
  return false;
}

// Its name and type, where no value holds a reference or a tab (which only a parse reads as the tree
// holds it).
StructureTag readStructureTag(std::string_view line, std::string_view& name, std::string_view& type) {
  // Without a '<' the search gives npos, and npos + 1 wraps to 0, so reading then starts at the
  // first byte of the line.
  std::size_t at = line.find('<') + 1;
  std::size_t tagEnd = at;
  while (tagEnd < line.size() && line[tagEnd] != ' ' && line[tagEnd] != '/' && line[tagEnd] != '>') ++tagEnd;
  // The whole tag name is compared, so a longer name that merely begins with "structure" is turned
  // away too.
  if (line.substr(at, tagEnd - at) != "structure") return StructureTag::notStructure;
  at = tagEnd;
  // One round reads one attribute. In <structure name="biosInfo" type="0"> the first round sets
  // name to biosInfo and leaves at behind the closing quote, the second sets type to 0, and the
  // third meets '>' and ends with read.
  for (;;) {
    while (at < line.size() && line[at] == ' ') ++at;
    // A tag without further attributes ends here, so name and type stay empty where the tag did
    // not give them.
    if (at >= line.size() || line[at] == '/' || line[at] == '>') return StructureTag::read;
    const std::size_t equals = line.find('=', at);
    // Checked before the byte behind the equals sign is read, which would otherwise lie past the
    // end of the line.
    if (equals == std::string_view::npos || equals + 1 >= line.size()) return StructureTag::wantsParse;
    const std::string_view attribute = line.substr(at, equals - at);
    // The value ends at the same kind of quote that opened it, so a value in double quotes may
    // hold a single quote and the other way round.
    const char quote = line[equals + 1];
    const std::size_t close = line.find(quote, equals + 2);
    if (close == std::string_view::npos) return StructureTag::wantsParse;
    const std::string_view value = line.substr(equals + 2, close - equals - 2);
    // The test covers the value of each attribute reached, not just name and type: a caption with
    // "&amp;" in it sends the whole tag to the parser, even when the name before it was read.
    if (holdsReferenceOrTab(value)) return StructureTag::wantsParse;
    if (attribute == "name") name = value;
    if (attribute == "type") type = value;
    at = close + 1;
  }
}

}  // namespace

SmbiosStartTag readSmbiosStartTag(std::string_view line) {
  SmbiosStartTag tag;
  std::string_view name, type;
  tag.kind = readStructureTag(line, name, type);
  // A tag that wants a parse may already have set one of the two views, so they are taken over
  // only when the whole tag was read.
  if (tag.kind == StructureTag::read) {
    tag.name = name;
    tag.type = type;
  }
  return tag;
}

namespace {

// Gives the first result whose component matches, or null where the inventory did not run, which
// the callers have to check.
xml::XmlElement* inspectionResultOf(xml::XmlElement& identificationResult) {
  return identificationResult.selectFirst(std::string("idResult[@#component='") + inventoryComponent + "']");
}

}  // namespace

xml::XmlElement* surveySmbiosSection(xml::XmlElement& identificationResult) {
  xml::XmlElement* inspection = inspectionResultOf(identificationResult);
  return inspection ? inspection->selectFirst("structure[@name='SMBIOS']") : nullptr;
}

// The first property of that name decides, even if it has no value. A missing property, a missing
// value and an empty value all come back as an empty string, so a caller cannot tell them apart.
std::string propertyValueOf(const xml::XmlElement& element, const std::string& name) {
  for (auto child = element.childBegin(); child != element.childEnd(); ++child) {
    // Children that are no elements give null here and are skipped.
    const xml::XmlElement* property = (*child)->asElement();
    if (!property || property->getName() != "property") continue;
    // A property without a name is one named "", as the path compares them.
    const std::string* key = property->findAttributeValue("name");
    if (key ? *key != name : !name.empty()) continue;
    const std::string* value = property->findAttributeValue("value");
    return value ? *value : std::string();
  }
  return std::string();
}

// Parses several structures as the children of one holder element named s. The parts must be in
// ascending order within one text, because the progress told to passed is measured by their
// addresses.
xml::XmlElement parseStructureLines(const std::vector<std::string_view>& lines, const xml::TextPassed& passed) {
  std::size_t size = 0;
  for (std::string_view part : lines) size += part.size();
  std::string text;
  // The 8 extra bytes are the four of the opening "<s>" with its newline and the four of "</s>",
  // so the text is not moved while it grows.
  text.reserve(size + 8);
  text.append("<s>\n");
  const char* nextMark = nullptr;
  for (std::string_view part : lines) {
    // Copied in the order they stand, the lines behind are told done with now and then.
    if (passed && (!nextMark || part.data() >= nextMark)) {
      // Told before this part is copied: everything in front of its address has been read, the
      // part itself has not. The first part just sets the mark, as nothing lies behind it yet.
      if (nextMark) passed(part.data());
      nextMark = part.data() + xml::textPassedStride;
    }
    text.append(part);
  }
  xml::XmlElement holder;
  holder.parseString(text.append("</s>"));
  return holder;
}

// Finds the sections once for all builders and lists the SMBIOS structures. Those already in the
// tree come first with their element, those from smbiosLines follow as views that smbiosElement
// parses on demand. The text behind smbiosLines must therefore outlive the state.
SurveyBuildState SurveyBuildState::lookUp(xml::XmlElement& identificationResult, std::string_view smbiosLines,
                                          const std::vector<std::size_t>& childStarts, const xml::TextPassed& passed,
                                          std::vector<SmbiosStartTag> childTags) {
  SurveyBuildState state;
  state.inspectionResult = inspectionResultOf(identificationResult);
  if (xml::XmlElement* inspection = state.inspectionResult) {
    state.systemSummary = inspection->selectFirst("structure[@name='systemSummary']");
    state.smbios = inspection->selectFirst("structure[@name='SMBIOS']");
    // The summary is looked for in three places, and a later one is tried only while the earlier
    // ones gave nothing, so the nested structure is preferred.
    state.pciSummary = inspection->selectFirst("structure/structure[@name='pciSummary']");
    if (!state.pciSummary) state.pciSummary = inspection->selectFirst("structure[@name='pciSummary']");
    // The hardware-summary library's own document, as the inventory appends it, is named after it.
    if (!state.pciSummary) state.pciSummary = inspection->selectFirst("pciSummary");
    state.osHWResources = inspection->selectFirst("structure[@name='osHWResources']");
    state.osUSBResources = inspection->selectFirst("structure[@name='osUSBResources']");
    state.miscOSInfo = inspection->selectFirst("structure[@name='miscOSInfo']");
    state.busArchitecture = inspection->selectFirst("structure[@name='busArchitecture']");
  }
  // Without an SMBIOS section in the tree the given lines are not looked at, and no structure is
  // listed.
  if (state.smbios) {
    for (auto child = state.smbios->childBegin(); child != state.smbios->childEnd(); ++child) {
      xml::XmlElement* structure = (*child)->asElement();
      if (!structure || structure->getName() != "structure") continue;
      const std::string* name = structure->findAttributeValue("name");
      const std::string* type = structure->findAttributeValue("type");
      // The lines stay empty for a structure that has its element. An entry has either an element
      // or lines, and the lookups below rely on that.
      state.smbiosStructures.push_back({structure, name ? *name : std::string(), type ? *type : std::string(), {}});
    }
    // Each child is the lines from one start tag eight blanks in to the next.
    constexpr std::string_view childIndent = "        <";
    // The indent is nine bytes, eight blanks and the '<'. A '/' behind them is the end tag of the
    // child at the same depth, which belongs to the lines of that child and must not open a new
    // one.
    const auto opensChild = [&](std::size_t at) {
      return smbiosLines.compare(at, childIndent.size(), childIndent) == 0 && at + childIndent.size() < smbiosLines.size() &&
             smbiosLines[at + childIndent.size()] != '/';
    };
    // Where the next child begins after `at`: from the starts given, or line by line.
    std::size_t given = 0;
    // Tags are matched to starts by index, so they are used only when there are as many of them.
    // Otherwise each tag is read from its line.
    const bool tagsGiven = !childStarts.empty() && childTags.size() == childStarts.size();
    const auto nextChild = [&](std::size_t at) {
      // The index only moves forward, so the starts must ascend. With starts 0, 900 and 2100, the
      // call for 0 passes over the first and returns 900, leaving given at 1; the start of the
      // current child is then the one at given - 1, which the lookup of its tag uses.
      if (!childStarts.empty()) {
        while (given < childStarts.size() && childStarts[given] <= at) ++given;
        // The start tags lie a kilobyte or so apart in tens of megabytes: asked for ahead of their turn.
        constexpr std::size_t ahead = 16;
        // (With their tags given they are not read at all.)
        if (!tagsGiven && given + ahead < childStarts.size() &&
            childStarts[given + ahead] + 128 <= smbiosLines.size()) {
          // Two fetches 64 bytes apart cover the beginning of the child; the test for 128 bytes
          // above keeps both addresses within the text.
          __builtin_prefetch(smbiosLines.data() + childStarts[given + ahead]);
          __builtin_prefetch(smbiosLines.data() + childStarts[given + ahead] + 64);
        }
        // Cut to the size of the text, so a start beyond the end cannot lead outside it. After the
        // last start the child runs to the end.
        return given < childStarts.size() ? std::min(childStarts[given], smbiosLines.size()) : smbiosLines.size();
      }
      std::size_t end = at;
      // Steps to the byte after the next newline. In the last line, with no newline left, the
      // search gives npos, which is cut to size - 1, and adding 1 gives the size, so the loop
      // ends.
      do end = std::min(smbiosLines.find('\n', end), smbiosLines.size() - 1) + 1;
      while (end < smbiosLines.size() && !opensChild(end));
      return end;
    };
    // Set before the loop, because a child that wants a parse calls smbiosElement there, which
    // uses both.
    state.linesPassed = passed;
    state.linesEnd = smbiosLines.data() + smbiosLines.size();
    // Without a callback the mark is npos, which no position reaches, so the empty callback is not
    // called.
    std::size_t nextMark = passed ? xml::textPassedStride : std::string_view::npos;
    for (std::size_t at = 0; at < smbiosLines.size();) {
      // A structure's lines are read again only when one of its type is looked up.
      if (at >= nextMark) {
        passed(smbiosLines.data() + at);
        nextMark = at + xml::textPassedStride;
      }
      const std::size_t end = nextChild(at);
      const std::string_view lines = smbiosLines.substr(at, end - at);
      // The tag read with the section, for a child that starts where one of the starts given does.
      SmbiosStartTag* const known =
          tagsGiven && given > 0 && childStarts[given - 1] == at ? &childTags[given - 1] : nullptr;
      // Moved on before the child is examined, so that the continue for a child that is no
      // structure still goes to the next one.
      at = end;
      SmbiosStructure structure;
      structure.lines = lines;
      // Declared outside the expression because tag may refer to it. Otherwise tag refers to an
      // entry of childTags, which this function owns, so its texts can be moved out.
      SmbiosStartTag read;
      SmbiosStartTag& tag = known ? *known : (read = readSmbiosStartTag(lines.substr(0, lines.find('\n'))));
      // A child that is no structure is not looked up; one whose values want a parse is parsed now.
      if (tag.kind == SmbiosStartTag::Kind::notStructure) continue;
      if (tag.kind == SmbiosStartTag::Kind::wantsParse) {
        // The lines are not empty here, as the end of a child lies past its start, so an element
        // comes back. It is kept in the structure and not parsed again later.
        xml::XmlElement* element = state.smbiosElement(structure);
        const std::string* parsedName = element->findAttributeValue("name");
        const std::string* parsedType = element->findAttributeValue("type");
        structure.name = parsedName ? *parsedName : std::string();
        structure.type = parsedType ? *parsedType : std::string();
      } else {
        structure.name = std::move(tag.name);
        structure.type = std::move(tag.type);
      }
      state.smbiosStructures.push_back(std::move(structure));
    }
    // Looked up after the loop, when the list is complete. If the structure is still lines, this
    // parses it.
    state.sysInfo = state.firstSmbiosStructureNamed("sysInfo");
  }
  return state;
}

// Gives the element of a structure, parsing its lines on the first call and returning the same
// element afterwards. The structure then has its element, so smbiosStructuresOf leaves it out of
// its common parse.
xml::XmlElement* SurveyBuildState::smbiosElement(SmbiosStructure& structure) {
  if (!structure.element && !structure.lines.empty()) {
    parsedSmbiosStructures.emplace_back();
    parsedSmbiosStructures.back().parseString(std::string(structure.lines));
    // The address is kept, so the container of parsed structures must not move its elements when
    // more are added.
    structure.element = &parsedSmbiosStructures.back();
    // Parsed one by one, the lines read go now and then.
    if (linesPassed && parsedSmbiosStructures.size() % 512 == 0) linesPassed(linesEnd);
  }
  return structure.element;
}

// The text may stand anywhere in the name, with case mattering, and the first structure in list
// order wins. At most that one is parsed; null means no name holds the text.
xml::XmlElement* SurveyBuildState::firstSmbiosStructureNamed(const std::string& part) {
  for (SmbiosStructure& structure : smbiosStructures)
    if (structure.name.find(part) != std::string_view::npos) return smbiosElement(structure);
  return nullptr;
}

// Gives the structures of one type in list order and keeps the answer, an empty one too. The type
// must match in full. The list of structures must be complete before the first call, since a kept
// answer is not renewed.
const xml::ElementList& SurveyBuildState::smbiosStructuresOf(const std::string& type) {
  const auto known = smbiosStructuresOfType.find(type);
  if (known != smbiosStructuresOfType.end()) return known->second;
  // Those still lines are parsed in one text: one tree, whose nodes share their blocks.
  std::vector<SmbiosStructure*> unparsed;
  std::vector<std::string_view> lines;
  for (SmbiosStructure& structure : smbiosStructures)
    if (structure.type == type && !structure.element && !structure.lines.empty()) {
      unparsed.push_back(&structure);
      lines.push_back(structure.lines);
    }
  if (!unparsed.empty()) {
    // The structures of one type lie all through the lines: once copied, none is read there again.
    parsedSmbiosStructures.push_back(parseStructureLines(lines, linesPassed));
    if (linesPassed) linesPassed(linesEnd);
    // The children are taken from the stored holder, not from the value returned by the parse,
    // because these are the addresses that stay.
    const xml::ElementList children = parsedSmbiosStructures.back().childElements();
    // Both lists have the same order, so the i-th child belongs to the i-th structure. If fewer
    // children came back, the remaining structures keep no element and the loop below parses them
    // one by one.
    for (std::size_t i = 0; i < unparsed.size() && i < children.size(); ++i) unparsed[i]->element = children[i];
  }
  xml::ElementList& found = smbiosStructuresOfType[type];
  for (SmbiosStructure& structure : smbiosStructures)
    if (structure.type == type)
      if (xml::XmlElement* element = smbiosElement(structure)) found.push_back(element);
  return found;
}

// Gives the property element itself, from the first structure of the type that has one of that
// name. Unlike propertyValueOf, it does not take a property without a name for one named "".
xml::XmlElement* SurveyBuildState::firstSmbiosProperty(const std::string& type, const std::string& name) {
  // Structure after structure, parsing none past the one that holds it.
  for (SmbiosStructure& entry : smbiosStructures) {
    if (entry.type != type) continue;
    xml::XmlElement* structure = smbiosElement(entry);
    for (auto child = structure->childBegin(); child != structure->childEnd(); ++child) {
      xml::XmlElement* property = (*child)->asElement();
      if (!property || property->getName() != "property") continue;
      const std::string* value = property->findAttributeValue("name");
      if (value && *value == name) return property;
    }
  }
  return nullptr;
}

xml::XmlElement makeSurveyCategory(const std::string& name, const std::string& caption) {
  xml::XmlElement category("category");
  category.setAttribute("name", name);
  category.setAttribute("caption", caption);
  return category;
}

xml::XmlElement makeSurveyStructure(const std::string& name, const std::string& caption) {
  xml::XmlElement structure("structure");
  structure.setAttribute("name", name);
  structure.setAttribute("caption", caption);
  return structure;
}

xml::XmlElement makeSurveyStructure(const std::string& name, const std::string& caption,
                                    const std::string& description) {
  xml::XmlElement structure = makeSurveyStructure(name, caption);
  structure.setAttribute("description", description);
  return structure;
}

xml::XmlElement makeSurveyProperty(const std::string& name, const std::string& caption, const std::string& value) {
  xml::XmlElement property("property");
  property.setAttribute("name", name);
  property.setAttribute("caption", caption);
  property.setAttribute("value", value);
  return property;
}

// Keeps the attributes of the device but drops its children and text and renames it, so a device
// can be listed as a structure without its details.
xml::XmlElement makeSummaryCopy(const xml::XmlElement& device) {
  xml::XmlElement copy(device);
  copy.removeAllChildren();
  copy.setText("");
  copy.setName("structure");
  return copy;
}

// Returns whether the element was added. Attributes do not count as content: a category with a
// name and caption but no children is left out.
bool appendWhenFilled(xml::XmlElement& parent, const xml::XmlElement& element) {
  if (element.childCount() == 0) return false;
  parent.appendChild(element);
  return true;
}

// Online means running neither from the diagnostics CD nor under dvmIsEmberlin. The answer decides
// whether the operating-system facts may appear in the report.
bool isSurveyOnline() { return !dvmIsDiagsCD() && !dvmIsEmberlin(); }

void addArchitectureCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  // The BIOS structure is not recorded, and addSystemCategory copies it again for its own
  // category.
  addCopyingCategory(state, report, identificationResult, "architecture", getLocalizedString("Architecture"),
                     {smbiosNamed("biosInfo", false),
                      field(&SurveyBuildState::pciSummary, true), field(&SurveyBuildState::busArchitecture, true)});
}

std::vector<std::string> communicationDevicePaths() {
  std::vector<std::string> paths;
  for (const char* name : {"parallelDevice", "firewireDevice", "serialDevice", "usbDevice", "networkDevice",
                           "infinibandDevice", "MODEM"})
    paths.push_back(std::string("idResult/device[@class='") + name + "']");
  return paths;
}

void addCommunicationCategory(SurveyBuildState& state, xml::XmlElement& report,
                              xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "communication", getLocalizedString("Communication"),
                     [] {
                       std::vector<CopySource> sources;
                       for (const std::string& path : communicationDevicePaths()) sources.push_back(rootPath(path));
                       return sources;
                     }());
}

void addGraphicsCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "graphics", getLocalizedString("Graphics"),
                     deviceClasses({"Graphics"}));
}

void addOtherProcessingDevicesCategory(SurveyBuildState& state, xml::XmlElement& report,
                                       xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "otherProcessingDevices",
                     getLocalizedString("Other Processing Devices"), deviceClasses({"ProcessingDevice"}));
}

void addInputDevicesCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "inputDevices", getLocalizedString("Input Devices"),
                     {rootPath(componentPath(keyboardComponent, "device")),
                      rootPath(componentPath(mouseComponent, "device"))});
}

void addHealthCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  // The list is put together in pieces because deviceClasses makes paths for device elements only,
  // while two of the sources are structure elements that have to keep their place in the order.
  std::vector<CopySource> sources{rootPath("idResult/structure[@class='Sysman']")};
  for (const CopySource& source : deviceClasses({"fanSlot", "Sysman", "powerSlot", "powerManagementPIC"}))
    sources.push_back(source);
  sources.push_back(rootPath("idResult/structure[@class='redundantSupplyMode']"));
  for (const CopySource& source :
       deviceClasses({"temp", "uid", "InternalHealthLED", "ExternalHealthLED", "CommonHealthLED",
                      "internalHealthLED_Device", "uidDevice"}))
    sources.push_back(source);
  addCopyingCategory(state, report, identificationResult, "health", getLocalizedString("Internal Conditions"),
                     sources);
}

void addMemoryCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "memory", getLocalizedString("Memory"),
                     {rootPath(componentPath(memoryComponent, "*"))});
}

void addRackTopologyCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "rackTopology", getLocalizedString("Rack Topology"),
                     deviceClasses({"rack"}));
}

void addRemoteManagementCategory(SurveyBuildState& state, xml::XmlElement& report,
                                 xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "remoteManagement",
                     getLocalizedString("Remote Management"), {rootPath(componentPath(managementComponent, "*"))});
}

void addResourcesCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  std::vector<CopySource> sources;
  // Off line the hardware resources are not copied into this category, and so are not recorded by
  // it either.
  if (isSurveyOnline()) sources.push_back(field(&SurveyBuildState::osHWResources, true));
  // The USB resources stay unrecorded, so the miscellaneous category shows them as well.
  sources.push_back(field(&SurveyBuildState::osUSBResources, false));
  addCopyingCategory(state, report, identificationResult, "resources", getLocalizedString("Resources"), sources);
}

void addStorageCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "storage", getLocalizedString("Storage"),
                     {rootPath(componentPath(storageComponent, "*"))});
}

void addSystemCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  addCopyingCategory(state, report, identificationResult, "system", getLocalizedString("System"),
                     {field(&SurveyBuildState::sysInfo, false), rootPath("idResult[@#component='cpu']/device"),
                      rootPath("idResult/device[@class='pciChipset']"),
                      smbiosNamed("BOARDINFO", false),
                      smbiosNamed("chassis", false),
                      smbiosNamed("biosInfo", false),
                      rootPath("idResult/device[@class='systemSpeaker']"), rootPath("idResult/device[@class='PCI']"),
                      rootPath("idResult/device[@class='Stress']")});
}

void addMultimediaCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  // The system speaker is left out here because addSystemCategory takes it.
  addCopyingCategory(state, report, identificationResult, "multimedia", getLocalizedString("Multimedia"),
                     {rootPath(componentPath(audioComponent, "*[@!class='systemSpeaker']"))});
}

void addCdmCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  // The one caption that is not translated.
  addCopyingCategory(state, report, identificationResult, "cdm", "CDM",
                     {rootPath("idResult[@component='cdm']/device")});
}

void addMiscellaneousCategory(SurveyBuildState&, xml::XmlElement& report, xml::XmlElement&) {
  // Appended although empty, without appendWhenFilled, to hold the place of the category among the
  // others. Its content can be settled only after the other builders have recorded what they
  // placed.
  report.appendChild(makeSurveyCategory("miscellaneous", getLocalizedString("Miscellaneous")));
}

void completeMiscellaneousCategory(SurveyBuildState& state, xml::XmlElement& report,
                                   xml::XmlElement& identificationResult) {
  xml::XmlElement* category = report.selectFirst("category[@name='miscellaneous']");
  if (!category)
    category = report.appendElement(makeSurveyCategory("miscellaneous", getLocalizedString("Miscellaneous")));
  // Built before the loop below, which moves elements out of the very tree this reads.
  category->appendChild(buildVersionStructure(identificationResult));
  // The last builder: what no category placed moves into this one (the input is discarded).
  for (xml::XmlElement* element : identificationResult.selectElements("idResult/*")) {
    // The category takes ownership of the new element. The moved-from originals stay in the input
    // tree, so the selected list remains valid during the loop, but nothing may read their content
    // afterwards.
    if (!state.isPlaced(element)) category->adoptChild(new xml::XmlElement(std::move(*element)));
  }
}

xml::XmlElement buildSurveyReport(xml::XmlElement& identificationResult, std::string_view smbiosLines,
                                  const std::vector<std::size_t>& childStarts, const xml::TextPassed& passed,
                                  std::vector<SmbiosStartTag> childTags) {
  // The report takes over the name and attributes of the input's root; its children come from the
  // builders alone.
  xml::XmlElement report(identificationResult.getName());
  for (const xml::XmlAttribute& attribute : identificationResult.getAttributes())
    report.setAttribute(attribute.getName(), attribute.getValue());

  // The state keeps pointers into the input tree and views into smbiosLines, so both must stay in
  // place until the last builder has run.
  SurveyBuildState state =
      SurveyBuildState::lookUp(identificationResult, smbiosLines, childStarts, passed, std::move(childTags));

  using Builder = void (*)(SurveyBuildState&, xml::XmlElement&, xml::XmlElement&);
  auto run = [&](std::initializer_list<Builder> builders) {
    for (Builder builder : builders) builder(state, report, identificationResult);
  };
  // The order of the builders is the order of the categories in the report. The miscellaneous
  // category gets its place here and its content at the very end.
  run({addOverviewCategory, addArchitectureCategory, addAssetControlCategory, addCommunicationCategory,
       addGraphicsCategory, addOtherProcessingDevicesCategory, addInputDevicesCategory, addHealthCategory,
       addMemoryCategory, addRackTopologyCategory, addRemoteManagementCategory, addMiscellaneousCategory,
       addFirmwareCategory});

  if (isSurveyOnline()) {
    addOperatingSystemCategory(state, report, identificationResult);
  } else {
    // Off line the operating-system facts describe the boot medium, not the server: they stand nowhere.
    if (state.systemSummary) state.systemSummary->removeElements("structure[@#name='operatingSystem']");
    // Removed from the input tree itself, and before completeMiscellaneousCategory runs, which
    // would otherwise move the section into the report as something not yet placed.
    if (state.inspectionResult) state.inspectionResult->removeElements("structure[@name='miscOSInfo']");
    // The element it pointed to has just been removed, so the pointer must not reach the builders
    // that follow.
    state.miscOSInfo = nullptr;
  }

  // completeMiscellaneousCategory has to stay last: a builder after it would find moved-out
  // elements, and what that builder recorded would come too late to be kept out of the
  // miscellaneous category.
  run({addResourcesCategory, addStorageCategory, addSystemCategory, addMultimediaCategory, addCdmCategory,
       completeMiscellaneousCategory});
  return report;
}
