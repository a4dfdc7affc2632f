#include "frontend/benchagent/ydidprocess.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "frontend/benchagent/diagprocessmain.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "frontend/benchagent/driverinstall.h"
#include "frontend/benchagent/logcommands.h"
#include "frontend/benchagent/surveycapture.h"
#include "frontend/benchagent/surveyreport.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "vm/hardware/dvm.h"
#include "vm/health/health.h"

namespace {

// The design names component libraries "*.dll"; here they are the shared objects lib*.so.
constexpr const char* componentPattern = "lib*.so";
constexpr const char* componentFolder = "test_components";
constexpr const char* cdmHost = "ostrelcdm";

bool isVideoComponent(const std::string& name) { return name.find("displaybench") != std::string::npos; }

void runIdentificationJob(const xml::XmlElement& jobCommand) {
  {
    YDIDProcess job(jobCommand);
    job.requireReadableMachine();
    job.run();
  }
  if (jobCommand.getName() == "diagID") updateActCfgLocation();
}

// The name of the stand-in for a section whose lines are carried over from a host's answer.
constexpr const char* carriedSectionName = "ostrelCarriedSection";
// Marks, until the job's end, the answer whose section's lines a host's answer carries, by the host.
constexpr const char* carriedAnswerMark = "ostrelCarriedAnswer";

[[maybe_unused]] const bool registered =
    (registerJobRunner("diagID", runIdentificationJob), registerJobRunner("diagCatalog", runIdentificationJob), true);

// Whether an end tag ("</") starts in the line at or after `from`.
bool holdsEndTag(std::string_view line, std::size_t from) {
  while (from < line.size()) {
    const void* found = std::memchr(line.data() + from, '<', line.size() - from);
    if (!found) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    if (at + 1 < line.size() && line[at + 1] == '/') return true;
    from = at + 1;
  }
  return false;
}

}  // namespace

// One pass over the section's lines, some 300,000 for a table of 30,000 structures, with as few library
// calls a line as it takes; the text is searched whole only before and after the section. No line
// within a section that passes is indented by six blanks but its first and last, so neither a second
// start nor an earlier close can stand there.
SmbiosSectionText findSmbiosSection(std::string_view answer, const xml::TextPassed& passed) {
  const std::string_view start = "\n      <structure name=\"SMBIOS\"";
  const std::string_view closeLine = "      </structure>\n";
  const std::size_t at = answer.find(start);
  if (at == std::string_view::npos) return {};
  const std::size_t startEnd = answer.find('\n', at + 1);
  // A section written as one empty-element tag has no end-tag line: what follows is its siblings'.
  if (startEnd == std::string_view::npos || answer.compare(startEnd - 2, 2, "/>") == 0) return {};
  SmbiosSectionText found;
  std::size_t depth = 0;  // below the section's start tag
  // Blank lines aside, the lines must be one tag each: judged a run between blank lines at a time.
  std::size_t run = at + 1;
  std::size_t sectionEnd = 0;
  std::size_t nextMark = passed ? at + xml::textPassedStride : std::string_view::npos;
  // A run of lines each one tag, searched for an error while it is at hand.
  const auto judge = [&found](std::string_view lines) {
    if (!xml::isTagPerLineText(lines)) return false;
    found.holdsError = found.holdsError || lines.find("<error") != std::string_view::npos;
    return true;
  };
  for (std::size_t from = at + 1; sectionEnd == 0;) {
    // Told a part at a time, the lines are judged so too: the reader is done with those behind it.
    if (from >= nextMark) {
      if (!judge(answer.substr(run, from - run))) return {};
      run = from;
      passed(answer.data() + run);
      nextMark = from + xml::textPassedStride;
    }
    const std::size_t lineEnd = answer.find('\n', from);
    // The text ends before the section's end-tag line.
    if (lineEnd == std::string_view::npos) return {};
    const std::size_t lineStart = from;
    const std::string_view line = answer.substr(from, lineEnd + 1 - from);
    ++found.lines;
    // The first such line after the start tag's closes the section.
    const bool last = from > at + 1 && line == closeLine;
    if (last) {
      found.close = from;
      sectionEnd = lineEnd + 1;
    }
    from = lineEnd + 1;
    std::size_t indent = 0;
    while (line[indent] == ' ') ++indent;
    if (indent + 1 == line.size()) {
      if (!judge(answer.substr(run, from - line.size() - run))) return {};
      run = from;
      ++found.blankLines;
      found.blankBytes += line.size();
      continue;
    }
    // Not blank, so the line holds a byte after its indentation besides its line feed.
    const bool closes = line[indent] == '<' && line[indent + 1] == '/';
    if (closes && depth-- == 0) return {};
    if (indent != 6 + 2 * depth) return {};
    if (depth == 1 && !closes) {
      ++found.childCount;
      found.childStarts.push_back(lineStart);
      found.childTags.push_back(readSmbiosStartTag(line.substr(0, line.size() - 1)));
    }
    const bool empty = line[line.size() - 3] == '/' && line[line.size() - 2] == '>';
    if (!closes && !empty && !holdsEndTag(line, indent + 1)) ++depth;
    // Closed before its last line: the lines after are not the section's.
    if (depth == 0 && !last) return {};
  }
  if (depth != 0 || !judge(answer.substr(run, sectionEnd - run))) return {};
  // One section only: a second start after this one's end (from the end-tag line's line feed on).
  if (answer.find(start, sectionEnd - 1) != std::string_view::npos) return {};
  found.start = at + 1;
  found.children = startEnd + 1;
  found.end = sectionEnd;
  for (std::size_t& childStart : found.childStarts) childStart -= found.children;
  return found;
}

namespace {

// Whether `found` is the section's place in the answer: the start tag of `section`, and as many children
// as `section` holds with `carriedChildren` more (those its tree was left without).
bool isSmbiosSectionOf(std::string_view answer, const SmbiosSectionText& found, const xml::XmlElement& section,
                       std::size_t carriedChildren) {
  if (found.end == 0 || found.end > answer.size() || found.childCount != section.childCount() + carriedChildren)
    return false;
  // The start tag as the report's writer would write it.
  xml::XmlElement tag(section.getName());
  for (const xml::XmlAttribute& attribute : section.getAttributes()) tag.setAttribute(attribute.getName(), attribute.getValue());
  std::string written = tag.toString();
  if (written.size() < 3 || written.compare(written.size() - 3, 3, "/>\n") != 0) return false;
  written.replace(written.size() - 3, 3, ">\n");
  return answer.compare(found.start + 6, found.children - found.start - 6, written) == 0;
}

// The section's lines two blanks less indented, at the depth the survey report gives the section, but
// for the blank ones.
std::string outdentSmbiosSection(std::string answer, const SmbiosSectionText& found) {
  // In the answer's own buffer, front to back: a section of tens of megabytes is not copied.
  char* text = answer.data();
  std::size_t to = 0;
  for (std::size_t from = found.start; from < found.end;) {
    const std::size_t next = static_cast<const char*>(std::memchr(text + from, '\n', found.end - from)) - text + 1;
    const std::string_view line(text + from, next - from);
    if (found.blankLines == 0 || line.find_first_not_of(' ') + 1 != line.size()) {
      std::memmove(text + to, line.data() + 2, line.size() - 2);
      to += line.size() - 2;
    }
    from = next;
  }
  answer.resize(to);
  return answer;
}

}  // namespace

std::string smbiosSectionLines(std::string_view answer, const xml::XmlElement& section) {
  const SmbiosSectionText found = findSmbiosSection(answer);
  return isSmbiosSectionOf(answer, found, section, 0) ? outdentSmbiosSection(std::string(answer), found) : std::string();
}

std::pair<std::size_t, std::size_t> smbiosStructureLines(std::string_view answer, const SmbiosSectionText& found,
                                                         const xml::TextPassed& passed, bool parsesWhole) {
  const std::string_view children(answer.data() + found.children, found.close - found.children);
  // Lines left out of the tree are never read by the error log, and go to the report unparsed: only a
  // text that parses whole may leave them out. One the host checked so already is not checked again.
  if (found.end == 0 || children.empty() || found.holdsError ||
      (!parsesWhole && !xml::parsesStrictlyAndWhole(answer, passed)))
    return {0, 0};
  return {found.children, found.close};
}

bool isDirectDrawAvailable() {
  platform::LibraryHandle library = platform::openLibrary("ddraw.dll");
  if (!library) return false;
  platform::closeLibrary(library);
  return true;
}

YDIDProcess::YDIDProcess(const xml::XmlElement& jobCommand) : YDProcess(jobCommand) {
  validate = command.getAttribute("validateResults") == "1";
  serialize = command.getAttribute("serialize") == "1";
  includeIml = config.getValue("survey/@includeIML") == "1";
  result.setAttribute("type", command.getName() == "diagCatalog" ? "catalogResult" : "idResult");
}

void YDIDProcess::queueProcesses() {
  const bool directDraw = isDirectDrawAvailable();
  const std::string agentDirectory = getExecutableDirectory();
  if (isEmptyConfig(config)) {
    std::list<std::string> names = findFiles(joinPath(agentDirectory, componentPattern));
    names.splice(names.end(), findFiles(joinPath(joinPath(agentDirectory, componentFolder), componentPattern)));
    for (const std::string& name : names) {
      if (isVideoComponent(name) && !directDraw) continue;
      queueHostJob(name, isDebugOutputEnabled());
    }
    if (fileExists(joinPath(agentDirectory, cdmHost))) queueHostJob("cdm", isDebugOutputEnabled());
    return;
  }
  for (xml::XmlElement* entry : config.selectElements("*[@load='1']")) {
    std::string name;
    if (entry->getName() == "cdm") {
      if (!fileExists(joinPath(agentDirectory, cdmHost))) continue;
      name = "cdm";
    } else if (entry->getName() == "tc") {
      name = entry->getAttribute("name");
      if (name.empty() || !fileExists(joinPath(agentDirectory, name))) continue;
    } else {
      continue;
    }
    if (isVideoComponent(name) && !directDraw) continue;
    const std::string debug = entry->getAttribute("debug");
    queueHostJob(name, debug == "1" || debug == "2" || debug == "3");
  }
}

void YDIDProcess::queueHostJob(const std::string& component, bool hostDebugging) {
  const bool cdm = component == "cdm";
  const bool catalog = command.getName() == "diagCatalog";
  xml::XmlElement hostCommand(catalog ? (cdm ? "cdmCatalog" : "catalog") : (cdm ? "cdmID" : "id"));
  if (serialize) hostCommand.setAttribute("tcSaveFilename", component + ".dat");
  hostCommand.setAttribute("component", component);
  hostCommand.setAttribute("language", language);
  if (hostDebugging) hostCommand.setAttribute("debugging", "1");
  const std::string exclusive =
      cdm ? config.getValue("cdm/@runExclusive") : configValue(config, "tc[@name=%s]/@runExclusive", component);
  if (exclusive == "1") hostCommand.setAttribute("runExclusive", "1");

  DiagnosticsProcessController controller(hostProgramFor(component), hostCommand);
  // The survey passes the firmware table's section on from the answer's text (see end); its structures
  // are parsed only where the report takes one, unless the schema copies want each answer whole.
  if (!catalog) {
    if (validate)
      controller.keepResultText();
    else
      controller.keepResultText([this](std::string_view answer, const xml::TextPassed& passed, bool parsesWhole) {
        SmbiosSectionText found = findSmbiosSection(answer, passed);
        const auto lines = smbiosStructureLines(answer, found, passed, parsesWhole);
        pendingSection.reset();
        if (lines.first < lines.second) pendingSection = std::move(found);
        return lines;
      });
  }
  controller.setStatusAttribute("component", component);
  controller.setResultAttribute("component", component);
  queued.push_back(controller);
}

void YDIDProcess::updateProgress() { getDiagnosticsControlledProcess().updateStatusAttributes(status); }

void YDIDProcess::begin() {
  if (command.getName() != "diagID") return;
  deletePciSummaryCache();
  deleteIpmiSummaryCache();
  initializeVm();
}

bool YDIDProcess::canStartProcess(DiagnosticsProcessController& controller) {
  if (controller.getCommand().getAttribute("runExclusive") == "1") return running.empty();
  return true;
}

void YDIDProcess::onProcessFinished(DiagnosticsProcessController& controller) {
  xml::XmlDocument hostStatus = controller.getProcessStatus();
  xml::XmlElement& hostResult = controller.processResult();
  // The result was parsed by now, the section found in it is this host's; its answer is marked, to be
  // found again in the job's result, where a component asked twice has two answers of one name.
  const std::uint32_t host = controller.getProcessId();
  if (pendingSection) foundSections[host] = std::move(*pendingSection);
  pendingSection.reset();
  const auto carried = controller.keptCarriedRange();
  xml::ElementList answers = hostResult.childElements();
  if (carried.first < carried.second && hostStatus.getAttribute("state") == "completed" && !answers.empty())
    answers.front()->setAttribute(carriedAnswerMark, std::to_string(host));
  if (hostStatus.getAttribute("state") == "crashed" && hostResult.selectFirst("idResult/error") == nullptr) {
    xml::XmlElement crashed("idResult");
    crashed.setAttribute("currentState", "crashed");
    xml::XmlElement error("error");
    error.setAttribute("caption", getLocalizedString("Abnormal termination"));
    error.setAttribute("errorCode", "903001");
    error.setAttribute("time", formatDateTime(platform::secondsSinceEpoch()));
    crashed.appendChild(error);
    controller.setResultElement(crashed);
  }
  if (validate) writeSchemaCopy(command.getName(), controller.processResult());
}

namespace {

// Gives the section the structures its parse left out, as a parse of the whole answer would have.
void addStructureLines(xml::XmlElement& section, std::string_view lines) {
  xml::XmlElement holder = parseStructureLines({lines});
  for (xml::XmlElement* child : holder.childElements()) section.adoptChild(new xml::XmlElement(std::move(*child)));
}

}  // namespace

std::vector<YDIDProcess::CarriedAnswer> YDIDProcess::takeCarriedAnswers() {
  std::vector<CarriedAnswer> answers;
  for (DiagnosticsProcessController& controller : finished) {
    const auto range = controller.keptCarriedRange();
    if (range.first >= range.second) continue;
    CarriedAnswer answer;
    answer.held = controller.takeKeptResultText();
    const std::uint32_t host = controller.getProcessId();
    answer.answer = result.selectFirst(formatString("idResult[@%s='%u']", carriedAnswerMark, host));
    if (answer.answer) answer.answer->removeAttribute(carriedAnswerMark);
    const auto found = foundSections.find(host);
    answer.section = found != foundSections.end() ? std::move(found->second) : findSmbiosSection(answer.held.text);
    answers.push_back(std::move(answer));
  }
  return answers;
}

xml::XmlElement* YDIDProcess::carriedSection(const CarriedAnswer& answer) {
  return answer.answer ? answer.answer->selectFirst("structure[@name='SMBIOS']") : nullptr;
}

void YDIDProcess::end() {
  const std::string& tag = command.getName();
  const bool identification = tag == "diagID";
  carriedAnswers = takeCarriedAnswers();
  if (identification || tag == "diagCatalog") {
    for (xml::XmlElement* answer : result.selectElements(identification ? "idResult" : "catResult")) {
      const std::string component = answer->getAttribute("component");
      for (xml::XmlElement* device : answer->selectElements("device")) device->setAttribute("component", component);
    }
  }
  removeDisabledDevices(tag, result, config);
  // The one answer whose structures the report reads from its lines and the result carries as they
  // stand: the survey's own section, where nothing is written from the tree before the result is.
  reportedAnswer = nullptr;
  if (identification && !dvmIsFactory() && command.getAttribute("surveyCapture") != "1" &&
      carriedAnswers.size() == 1 && result.selectElements("idResult/structure[@name='SMBIOS']").size() == 1) {
    const xml::XmlElement* section = carriedSection(carriedAnswers.front());
    if (section && section == surveySmbiosSection(result)) reportedAnswer = &carriedAnswers.front();
  }
  for (CarriedAnswer& answer : carriedAnswers)
    if (&answer != reportedAnswer) {
      // Only the report reads the start tags: kept for any other answer they would only hold memory.
      std::vector<SmbiosStartTag>().swap(answer.section.childTags);
      if (xml::XmlElement* section = carriedSection(answer)) addStructureLines(*section, answer.lines());
    }
  if (identification) {
    deletePciSummaryCache();
    mergeCdmDevices(result);
    result = reportedAnswer ? buildSurveyReport(result, reportedAnswer->lines(), reportedAnswer->section.childStarts,
                                                reportedAnswer->held.passedHook(),
                                                std::move(reportedAnswer->section.childTags))
                            : buildSurveyReport(result);
    if (dvmIsFactory()) {
      writeActCfgFile(result);
      writeFactoryLog(result, timeStamp);
    }
    if (command.getAttribute("surveyCapture") == "1") captureSurvey();
  }
  if (validate) writeSchemaCopy(tag, result);
  if (identification && setResultCarryingSmbiosText()) return;
  getDiagnosticsControlledProcess().setResult(std::move(result));
}

bool YDIDProcess::setResultCarryingSmbiosText() {
  xml::XmlElement* misc = result.selectFirst("category[@name='miscellaneous']");
  const xml::ElementList sections = misc ? misc->selectElements("structure[@name='SMBIOS']") : xml::ElementList();
  // Structures still lines go back into the tree, which is written instead: into the one section the
  // report holds without children, wherever it stands.
  CarriedAnswer* reported = reportedAnswer;
  reportedAnswer = nullptr;
  const auto writeTree = [&](std::string_view structures) {
    if (!reported) return false;
    for (xml::XmlElement* candidate : result.selectElements("category/structure[@name='SMBIOS']"))
      if (candidate->childCount() == 0) {
        addStructureLines(*candidate, structures);
        break;
      }
    return false;
  };
  if (sections.size() != 1) return writeTree(reported ? reported->lines() : std::string_view());
  xml::XmlElement& section = *sections.front();
  // The section's lines as the result takes them: where they stand in the reported answer, two blanks
  // less indented as they are written (its blank lines left out), or those of another answer.
  std::string lines;
  HeldText reportedText;
  ResultLines carried{std::string_view()};
  if (reported) {
    const SmbiosSectionText& found = reported->section;
    if (!isSmbiosSectionOf(reported->held.text, found, section, found.childCount)) return writeTree(reported->lines());
    reportedText = reported->held;
    carried = ResultLines(reportedText.text.substr(found.start, found.end - found.start), 2, found.blankLines != 0);
    carried.passed = reportedText.passedHook();
    // Every line but a blank one is indented six blanks or more, and the blank ones are left out.
    carried.counted = true;
    carried.keptLines = found.lines - found.blankLines;
    carried.keptBytes = found.end - found.start - found.blankBytes - 2 * carried.keptLines;
  } else {
    for (DiagnosticsProcessController& controller : finished) {
      const HeldText answer = controller.takeKeptResultText();
      if (lines.empty()) lines = smbiosSectionLines(answer.text, section);
    }
    for (const CarriedAnswer& answer : carriedAnswers)
      if (lines.empty()) lines = smbiosSectionLines(answer.held.text, section);
    if (lines.empty()) return false;
    carried = ResultLines(lines);
  }
  // The section's tree gives way to a stand-in whose line the section's lines take.
  xml::XmlElement tree(std::move(section));
  section.setName(carriedSectionName);
  std::string text = result.toString();
  const std::string standIn = std::string(4, ' ') + "<" + carriedSectionName + "/>\n";
  const std::size_t at = text.find(standIn);
  if (at == std::string::npos || at == 0 || text[at - 1] != '\n' || text.find(standIn, at + 1) != std::string::npos ||
      !xml::isTagPerLineText(text)) {
    section = std::move(tree);
    misc->relink();
    // The section's lines but its first and last (a parse drops how they are indented).
    if (reported) return writeTree(reported->lines());
    const std::size_t first = lines.find('\n') + 1;
    return writeTree(std::string_view(lines).substr(first, lines.rfind('\n', lines.size() - 2) + 1 - first));
  }
  // Gone before the record is written: the answers and the tree are the larger part of the job's memory.
  carriedAnswers.clear();
  {
    const xml::XmlElement released(std::move(tree));
  }
  const std::string_view written(text);
  // Every line is a tag, as the record's reader would otherwise check over tens of megabytes: the
  // written text was judged above, the section's lines where they were found, their blank ones left out.
  getDiagnosticsControlledProcess().setResultText({written.substr(0, at), carried, written.substr(at + standIn.size())},
                                                  ResultVouch{.tagPerLine = true});
  // The host's record the lines were read from goes once the job's own result is final.
  getDiagnosticsControlledProcess().keepUntilFinished(std::move(reportedText.holder));
  return true;
}

void YDIDProcess::captureSurvey() {
  const int level = clampVerbosityLevel(command.getAttribute("verbosityLevel", "5"));
  if (includeIml && dvmIsHealthAvailable()) {
    xml::XmlElement category("category");
    category.setAttribute("name", "IML");
    category.setAttribute("caption", getLocalizedString("Integrated Maintenance Log"));
    try {
      xml::XmlDocument log = buildSortedImlLog("eventNumber");
      for (auto node = log.childBegin(); node != log.childEnd(); ++node) category.appendChild(**node);
      if (category.childCount() > 0) result.appendChild(category);
    } catch (const std::exception& error) {
      // One log that cannot be read costs its own category, not the survey.
      logJobError("IML", category.getAttribute("caption"), "", error.what());
    } catch (const ZunWarning& warning) {
      logJobError("IML", category.getAttribute("caption"), "", warning.caption + (warning.text.empty() ? "" : ": " + warning.text));
    }
  }
  std::string serialFile;
  if (command.getAttribute("serialNumberSurveyFile") == "1") serialFile = serialSurveyFilePath(surveySerialNumber(result));
  // Held until the survey is saved: a save that fails first gives the dated name back.
  std::optional<DatedSurveyClaim> dated;
  const std::string namedFile = namedSurveyFilePath(command.getAttribute("surveyFilename"), timeStamp, dated);
  saveSurveyFiles(result, level, namedFile, serialFile);
}

void removeDisabledDevices(const std::string& commandRootTag, xml::XmlElement& result, xml::XmlElement& config) {
  const char* tag = commandRootTag == "diagID" ? "idResult" : commandRootTag == "diagCatalog" ? "catResult" : nullptr;
  if (tag == nullptr) return;
  for (xml::XmlElement* disabled : config.selectElements("tc[@load='1']/device[@enabled='0']")) {
    const std::string deviceClass = disabled->getAttribute("class");
    const std::string component = disabled->getParent() ? disabled->getParent()->getAttribute("name") : "";
    if (deviceClass.empty() || component.empty()) continue;
    // Both values come from outside; quoted, they can only ever be compared.
    const std::string path = formatString("%s/device[@class=%s @component=%s]", tag,
                                          xml::quotePathValue(deviceClass).c_str(),
                                          xml::quotePathValue(component).c_str());
    for (xml::XmlElement* device : result.selectElements(path)) device->setAttribute("deleteDevice", "1");
  }
  result.removeElements(formatString("%s/device[@deleteDevice='1']", tag));
}

void mergeCdmDevices(xml::XmlElement& result) {
  for (xml::XmlElement* cdmDevice : result.selectElements("idResult[@component='cdm']/device")) {
    xml::XmlElement* target = nullptr;
    // Device names and ids come from the machine: quoted, an apostrophe in one cannot change the query.
    for (const char* key : {"CIMv2_DeviceID", "name", "deviceID"}) {
      const std::string value = cdmDevice->getAttribute(key);
      if (std::string(key) == "CIMv2_DeviceID" && value.empty()) continue;
      target = result.selectFirst(
          formatString("idResult[@!component='cdm']/device[@deviceID=%s]", xml::quotePathValue(value).c_str()));
      if (target != nullptr) break;
    }
    if (target == nullptr) continue;
    for (const xml::XmlAttribute& attribute : cdmDevice->getAttributes())
      if (!target->hasAttribute(attribute.getName())) target->setAttribute(attribute.getName(), attribute.getValue());
    for (xml::XmlElement* child : cdmDevice->childElements()) target->appendChild(*child);
    cdmDevice->setAttribute("deleteMe", "1");
  }
  result.removeElements("idResult[@component='cdm']/device[@deleteMe='1']");
}
