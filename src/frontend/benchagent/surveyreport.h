// The survey report: the identification job's result (one `idResult` per component) regrouped into
// `category` elements by subject. Every category builder reads the same looked-up sections of the
// identification result and records the input elements it placed, so that the miscellaneous category
// can take whatever nobody else claimed.
//
// Values taken from the identification result (names, serial numbers, captions) only ever become
// attribute values or copies of whole elements; they are never turned into markup, paths or commands.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/xmldocument.h"

// A child's start-tag line of an SMBIOS section as the survey report reads it: whether it opens a
// structure, and when no parse is needed for them, its name and type.
struct SmbiosStartTag {
  enum class Kind : unsigned char { notStructure, read, wantsParse };
  Kind kind = Kind::wantsParse;
  std::string name, type;
};
// The line's tag (without its line feed).
SmbiosStartTag readSmbiosStartTag(std::string_view line);

// The inspection component's SMBIOS section in the merged identification result (null when none).
xml::XmlElement* surveySmbiosSection(xml::XmlElement& identificationResult);
// The section's child lines, given as runs of whole lines one after the other, parsed as the children
// of an element of their own (one tree, whose nodes share their blocks); `passed` is told as they are
// copied for the parse.
xml::XmlElement parseStructureLines(const std::vector<std::string_view>& lines, const xml::TextPassed& passed = {});

// What getValue("$name") gives on the element: the value of its first property of that name, empty
// when there is none. A walk of its children, where the path would be parsed again for each of the
// thousands of structures a large table holds.
std::string propertyValueOf(const xml::XmlElement& element, const std::string& name);

// The state of one report build. Every pointer refers into the identification result and is null when
// its container is null or nothing matched.
struct SurveyBuildState {
  xml::XmlElement* inspectionResult = nullptr;
  xml::XmlElement* systemSummary = nullptr;
  xml::XmlElement* smbios = nullptr;
  xml::XmlElement* pciSummary = nullptr;
  xml::XmlElement* osHWResources = nullptr;
  xml::XmlElement* osUSBResources = nullptr;
  xml::XmlElement* miscOSInfo = nullptr;
  xml::XmlElement* busArchitecture = nullptr;
  xml::XmlElement* sysInfo = nullptr;
  // Identities of the input elements (never their copies) that a category placed.
  std::set<const xml::XmlElement*> placedElements;
  // The SMBIOS section's structures in document order: the section holds one element per table
  // structure, so the builders read this list rather than walk it for each path they look up. A
  // section whose structures stayed lines of the host's answer has them here as lines, each parsed
  // when a builder first takes it.
  struct SmbiosStructure {
    xml::XmlElement* element = nullptr;
    // Its name and type attributes, as its element or its start tag holds them: kept here, they are not
    // read back from lines of tens of megabytes each time one is looked up.
    std::string name, type;
    std::string_view lines;
  };
  std::deque<SmbiosStructure> smbiosStructures;
  // By type, filled for each type when it is first asked for.
  std::map<std::string, xml::ElementList> smbiosStructuresOfType;
  // The structures parsed from lines.
  std::deque<xml::XmlElement> parsedSmbiosStructures;
  // Told when the lines read for a parse are no longer needed (see lookUp), and where they end.
  xml::TextPassed linesPassed;
  const char* linesEnd = nullptr;

  // Looks every section up in the identification result, with nothing placed yet. `smbiosLines` are
  // the child lines of an SMBIOS section whose tree was left without them (as its writer writes them:
  // one tag a line, each child eight blanks in), or empty.
  // `childStarts`, when given, are where its children's start-tag lines begin in them; `passed` is
  // told as they are read. `childTags`, when given beside them, are those lines' tags as read already,
  // so the lines are not read again for them (their names and types are taken).
  static SurveyBuildState lookUp(xml::XmlElement& identificationResult, std::string_view smbiosLines = {},
                                 const std::vector<std::size_t>& childStarts = {},
                                 const xml::TextPassed& passed = {}, std::vector<SmbiosStartTag> childTags = {});
  // What the SMBIOS section's structure[@#name='part'] selects first (null when none).
  xml::XmlElement* firstSmbiosStructureNamed(const std::string& part);
  // What structure[@type='type'] selects there (empty when none).
  const xml::ElementList& smbiosStructuresOf(const std::string& type);
  // What structure[@type='type']/property[@name='name'] selects first there.
  xml::XmlElement* firstSmbiosProperty(const std::string& type, const std::string& name);
  // The structure's element, parsed from its lines when it has none yet.
  xml::XmlElement* smbiosElement(SmbiosStructure& structure);
  void record(const xml::XmlElement* element) { placedElements.insert(element); }
  bool isPlaced(const xml::XmlElement* element) const { return placedElements.count(element) != 0; }
};

// Builds the report from the merged identification result's root element and returns the report's
// root. The build removes the operating-system structures from the input and moves the elements no
// category placed out of it; the caller replaces the input by the report at once.
xml::XmlElement buildSurveyReport(xml::XmlElement& identificationResult, std::string_view smbiosLines = {},
                                  const std::vector<std::size_t>& childStarts = {},
                                  const xml::TextPassed& passed = {}, std::vector<SmbiosStartTag> childTags = {});

// The category builders, in the order buildSurveyReport runs them. Each appends its category to the
// report when it holds anything (the overview and miscellaneous categories always).
void addOverviewCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addArchitectureCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult);
void addAssetControlCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult);
void addCommunicationCategory(SurveyBuildState& state, xml::XmlElement& report,
                              xml::XmlElement& identificationResult);
void addGraphicsCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addOtherProcessingDevicesCategory(SurveyBuildState& state, xml::XmlElement& report,
                                       xml::XmlElement& identificationResult);
void addInputDevicesCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult);
void addHealthCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addMemoryCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addRackTopologyCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult);
void addRemoteManagementCategory(SurveyBuildState& state, xml::XmlElement& report,
                                 xml::XmlElement& identificationResult);
void addMiscellaneousCategory(SurveyBuildState& state, xml::XmlElement& report,
                              xml::XmlElement& identificationResult);
void addFirmwareCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addOperatingSystemCategory(SurveyBuildState& state, xml::XmlElement& report,
                                xml::XmlElement& identificationResult);
void addResourcesCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addStorageCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addSystemCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addMultimediaCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
void addCdmCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult);
// Fills the miscellaneous category last: the version structure, then every unplaced element.
void completeMiscellaneousCategory(SurveyBuildState& state, xml::XmlElement& report,
                                   xml::XmlElement& identificationResult);

// Ordering of the PCI slot list: by the decimal value of each slot's SlotID property.
bool slotIdLess(xml::XmlElement* slotA, xml::XmlElement* slotB);

// Version information. Programs are run from the current directory (the agent's own) with
// "-diagversion"; their answers land in "<name>.version" in the write directory.
xml::XmlElement buildVersionStructure(xml::XmlElement& identificationResult);
void addProgramVersion(const std::string& programName, xml::XmlElement& versionStructure);
void addComponentVersion(const std::string& componentName, xml::XmlElement& versionStructure,
                         xml::XmlElement& identificationResult);
void addVersionEntry(const std::string& name, const std::string& date, const std::string& version,
                     xml::XmlElement& versionStructure);
// Month/day/year of the file's last change, local time, no leading zeros; empty when it cannot be read.
std::string fileDateText(const std::string& fileName);
std::string programVersionText(const std::string& programName);
std::string componentVersionText(const std::string& componentName, xml::XmlElement& identificationResult);
std::string versionEntryName(const std::string& name);

// Element makers shared by the builders. Built elements carry their attributes in this order.
xml::XmlElement makeSurveyCategory(const std::string& name, const std::string& caption);
xml::XmlElement makeSurveyStructure(const std::string& name, const std::string& caption);
xml::XmlElement makeSurveyStructure(const std::string& name, const std::string& caption,
                                    const std::string& description);
xml::XmlElement makeSurveyProperty(const std::string& name, const std::string& caption, const std::string& value);
// A device's attributes alone, as a `structure`.
xml::XmlElement makeSummaryCopy(const xml::XmlElement& device);
// Appends a copy of the element when it has a child element; returns whether it did.
bool appendWhenFilled(xml::XmlElement& parent, const xml::XmlElement& element);
// The paths of the communication devices, in the order the report lists them.
std::vector<std::string> communicationDevicePaths();
// False on the diagnostics boot disc and in the Emberlin environment.
bool isSurveyOnline();
