// The identification and catalog job: every test component that takes part is asked, through one host
// job each, for its devices (diagID) or its tests (diagCatalog). At the end the answers are folded into
// one result: devices tagged with their component, disabled device classes removed, the cdm devices
// merged into the others and, for diagID, the survey report with its files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/benchagent/surveyreport.h"
#include "frontend/benchagent/ydprocess.h"

// True when the DirectDraw library can be loaded; the video component takes part only then.
bool isDirectDrawAvailable();

// Merges every cdm device into the other components' device with the same deviceID (found by the cdm
// device's CIMv2_DeviceID, then its name, then its deviceID); merged cdm devices are removed.
void mergeCdmDevices(xml::XmlElement& result);
// Where the SMBIOS section stands in a host's answer as its record held it (the answer's root four
// blanks in, the section six): its start-tag line, its first child line, its end-tag line and the end
// of that, offsets into the answer, its count of children and of blank lines; all 0 unless the answer
// holds that section once, each line but a blank one a tag indented by its depth, so that parsing and
// writing it would give it back as it stands.
struct SmbiosSectionText {
  std::size_t start = 0, children = 0, close = 0, end = 0;
  std::size_t childCount = 0;
  std::size_t blankLines = 0;
  // Its lines, start and end tags' included, and the bytes of the blank ones.
  std::size_t lines = 0, blankBytes = 0;
  // Whether an "<error" tag stands in its lines.
  bool holdsError = false;
  // Where each child's start-tag line begins, from `children` on (the report takes the lines a
  // child at a time and need not look for them again).
  std::vector<std::size_t> childStarts;
  // Their start tags, read while the lines are at hand (the report's look-up need not read them again).
  std::vector<SmbiosStartTag> childTags;
};
// `passed` is told as the section's lines are read.
SmbiosSectionText findSmbiosSection(std::string_view answer, const xml::TextPassed& passed = {});
// The section's lines two blanks less indented, at the depth the survey report gives the section;
// empty unless the answer holds it as findSmbiosSection finds it, with the start tag and as many
// children as `section`. Blank lines go, as white space between tags goes in a parse.
std::string smbiosSectionLines(std::string_view answer, const xml::XmlElement& section);
// The section's child lines (`found` findSmbiosSection's), for a parse to leave out: [first, second)
// of the answer, empty unless the answer parses whole and none of them is an error. With `parsesWhole`
// the answer's record vouches for the parse, which is then not made again.
std::pair<std::size_t, std::size_t> smbiosStructureLines(std::string_view answer, const SmbiosSectionText& found,
                                                         const xml::TextPassed& passed = {}, bool parsesWhole = false);
// Removes the devices of the classes that the configuration disables for a loaded component.
void removeDisabledDevices(const std::string& commandRootTag, xml::XmlElement& result, xml::XmlElement& config);

class YDIDProcess : public YDProcess {
 public:
  explicit YDIDProcess(const xml::XmlElement& jobCommand);

  // Builds the host command and its controller for one component and queues it; starts nothing.
  void queueHostJob(const std::string& component, bool hostDebugging);
  // Keeps the survey report (the job's result) on disk as the command asks.
  void captureSurvey();
  // Gives the report to the record with the firmware table's section in the lines of the inspection
  // host's answer rather than written again from its tree (the greater part of a large survey); false,
  // the report untouched, when those lines are not the section's.
  bool setResultCarryingSmbiosText();

 protected:
  void begin() override;
  // A crashed host that left no error of its own gets the abnormal-termination result.
  void onProcessFinished(DiagnosticsProcessController& controller) override;
  // An exclusive host job starts only while no other runs.
  bool canStartProcess(DiagnosticsProcessController& controller) override;
  // The component list: the libraries beside the agent and under test_components when there is no
  // configuration, else the configured entries with load="1" whose files exist.
  void queueProcesses() override;
  // The job's status and result reach its record.
  void updateProgress() override;
  void end() override;

  // A host's answer whose parse left out the child lines of its SMBIOS section (`section`).
  // Its text is held where the controller read it (in the host's record, where it could).
  struct CarriedAnswer {
    HeldText held;
    // The answer as the job's result holds it (null when the result took none from this host), until
    // the survey report takes the result's place.
    xml::XmlElement* answer = nullptr;
    SmbiosSectionText section;
    std::string_view lines() const { return held.text.substr(section.children, section.close - section.children); }
  };
  // The finished hosts' answers whose parse left structures out; their controllers let go of them.
  std::vector<CarriedAnswer> takeCarriedAnswers();
  // Where the answer's section stands in the job's result (null when it is not there).
  xml::XmlElement* carriedSection(const CarriedAnswer& answer);

  bool validate = false;
  bool serialize = false;
  bool includeIml = false;
  std::vector<CarriedAnswer> carriedAnswers;
  // Where the section stood in each answer whose structures were left out, by host process: a
  // component asked twice gives two answers.
  std::map<std::uint32_t, SmbiosSectionText> foundSections;
  // The section found in the answer parsed last, until that host's onProcessFinished files it.
  std::optional<SmbiosSectionText> pendingSection;
  // The one of them whose structures the report reads from its lines, or null.
  CarriedAnswer* reportedAnswer = nullptr;
};
