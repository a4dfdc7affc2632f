#include "common/windows/windowsdiagprocesscontroller.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/wake.h"

namespace {

// The record's first child element of that name.
xml::XmlElement* firstChild(xml::XmlElement& parent, const std::string& name) {
  for (xml::XmlElement* child : parent.childElements())
    if (child->getName() == name) return child;
  return nullptr;
}

// A child still at its work, with no result left yet, keeps its record and is not acknowledged: taken
// now, the result it is about to leave would be lost (it would leave at once, its record gone). The reply
// is the empty result; a later query takes the real one. A child that has ended, or is gone, gives its
// record up as before, with or without a result.
bool resultStillToCome(xml::XmlElement& record, bool noResultText, bool processRuns) {
  if (!noResultText || firstChild(record, "processResult")) return false;
  const xml::XmlElement* status = firstChild(record, "processStatus");
  const std::string state = status ? status->getAttribute("state") : "";
  return (state == "waiting" || state == "running" || state == "canceling") && processRuns;
}

// The first open prompt, in the record's status or the nested status of a process it started.
const xml::XmlElement* firstOpenPrompt(xml::XmlElement& status) {
  for (xml::XmlElement* child : status.childElements()) {
    if (child->getName() == "diagPrompt") return child;
    if (child->getName() == "processStatus")
      if (const xml::XmlElement* found = firstOpenPrompt(*child)) return found;
  }
  return nullptr;
}

// The prompt `promptId` where it is open: in `status` itself, or, for a prompt of the process `owner`
// that this one started, in that process's nested status. Null when it is not open there.
const xml::XmlElement* openPrompt(xml::XmlElement& status, const std::string& promptId, std::uint32_t owner,
                                  std::uint32_t ownId) {
  xml::XmlElement* holder = &status;
  if (owner != 0 && owner != ownId) {
    holder = nullptr;
    for (xml::XmlElement* child : status.childElements())
      if (child->getName() == "processStatus" && child->getAttribute("processID") == std::to_string(owner)) {
        holder = child;
        break;
      }
    if (!holder) return nullptr;
  }
  for (xml::XmlElement* child : holder->childElements())
    if (child->getName() == "diagPrompt" && child->getAttribute("promptID") == promptId) return child;
  return nullptr;
}

// Empty when `value` may answer the prompt; else why not. A prompt with options (other than a text prompt,
// whose options only label its field) is answered with an option's index: anything else would reach the
// test as some other number, the first button's 0 for an empty or wordy answer.
std::string refusedAnswer(const xml::XmlElement& prompt, const std::string& value) {
  if (prompt.getAttribute("type") == "text") return std::string();
  std::vector<std::string> captions;
  for (xml::XmlElement* child : prompt.childElements())
    if (child->getName() == "option") captions.push_back(child->getAttribute("caption"));
  if (captions.empty()) return std::string();
  const bool digits = !value.empty() && value.size() < 10 &&
                      std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (digits && std::strtoul(value.c_str(), nullptr, 10) < captions.size()) return std::string();
  std::string offered;
  for (std::size_t i = 0; i < captions.size(); ++i)
    offered += formatString("%s%zu (%s)", i == 0 ? "" : ", ", i, captions[i].c_str());
  return formatString("The answer \"%s\" is not one of the answers prompt %s offers: %s", value.c_str(),
                      prompt.getAttribute("promptID").c_str(), offered.c_str());
}

// `target` becomes a copy of `source`, keeping those of its own attributes that `source` lacks.
void replaceKeepingAttributes(xml::XmlElement& target, const xml::XmlElement& source) {
  xml::XmlElement merged(source);
  for (const auto& attribute : target.getAttributes())
    if (!merged.hasAttribute(attribute.getName())) merged.setAttribute(attribute.getName(), attribute.getValue());
  target = merged;
}

// As replaceKeepingAttributes, taking the source's content rather than copying it (the source is left
// empty).
void takeKeepingAttributes(xml::XmlElement& target, xml::XmlElement& source) {
  for (const auto& attribute : target.getAttributes())
    if (!source.hasAttribute(attribute.getName())) source.setAttribute(attribute.getName(), attribute.getValue());
  target = std::move(source);
}

// Turns a result cut from its record into the reply's text, in its own buffer: each of its lines two
// blanks less indented, at the root's depth, after the declaration `head`. False unless parsing and
// writing the text would give it back; it is then parsed instead, and lines already outdented parse
// as they would have (their indentation lies between tags).
bool outdentResult(std::string& kept, const std::string& head) {
  if (kept.empty() || !xml::isTagPerLineText(kept)) return false;
  bool outdented = true;
  std::size_t to = 0;
  for (std::size_t at = 0; at < kept.size();) {
    const std::size_t next = std::min(kept.find('\n', at), kept.size() - 1) + 1;
    const std::size_t skip = outdented && kept.compare(at, 2, "  ") == 0 ? 2 : 0;
    if (skip == 0) outdented = false;
    std::memmove(&kept[to], &kept[at + skip], next - at - skip);
    to += next - at - skip;
    at = next;
  }
  kept.resize(to);
  if (outdented) kept.insert(0, head);
  return outdented;
}

// The owner of a prompt: the decimal number that its id begins with, before any "-"; 0 when none.
std::uint32_t promptOwner(const std::string& promptId) {
  if (promptId.empty() || !std::isdigit(static_cast<unsigned char>(promptId[0]))) return 0;
  std::string head = promptId.substr(0, promptId.find('-'));
  std::uint64_t value = 0;
  for (char c : head) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// How long a child may take to mark itself initialised, and how long a killed one to go (real time: its
// end is heard at once, and one still tearing down its memory holds its record).
constexpr std::uint32_t initializationWaitMs = 10000;
constexpr double terminationWaitMs = 5000;
// How often a waiter that cannot hear of changes looks.
constexpr std::int64_t pollMs = 100;

}  // namespace

struct DiagnosticsProcessController::ChildWatch {
  ChildWatch(const std::string& mappingName, std::uint32_t id)
      : changes(SharedMemoryIPCInterface::wakeName(mappingName, SharedMemoryIPCInterface::Waiter::starter)), end(id) {}
  platform::WakeListener changes;
  platform::ProcessWatch end;
};

DiagnosticsProcessController::DiagnosticsProcessController() = default;

DiagnosticsProcessController::DiagnosticsProcessController(const std::string& programPath,
                                                           const xml::XmlElement& commandElement)
    : channel(programPath, 0), command(commandElement), status("processStatus") {
  status.setAttribute("state", "waiting");
  initLanguage();
}

DiagnosticsProcessController::DiagnosticsProcessController(const std::string& programPath, std::uint32_t processId)
    : channel(programPath, processId) {
  // The command is read from the record when it is asked for: a status query has no use for it.
  initLanguage();
}

DiagnosticsProcessController::DiagnosticsProcessController(std::uint32_t processId)
    : DiagnosticsProcessController(findProcessImagePath(processId), processId) {}

DiagnosticsProcessController::~DiagnosticsProcessController() {
  // A child that was never let through its gate has nothing to run on once we are gone.
  if (mainThreadId != 0) {
    terminateProcessById(mainThreadId);
    mainThreadId = 0;
  }
  platform::reapChildren();
}

void DiagnosticsProcessController::initLanguage() { encoding = "UTF-8"; }

xml::XmlDocument DiagnosticsProcessController::makeReply(const xml::XmlElement& root) const {
  xml::XmlDocument reply(root);
  reply.setDeclarationAttribute("encoding", encoding);
  return reply;
}

bool DiagnosticsProcessController::readChildRecord(xml::XmlElement& record, std::string* resultLines,
                                                   bool leaveResultLines, HeldText* viewed) {
  try {
    channel.readRecordBesideResult(record);
    if (resultLines) {
      // The record in shared memory may hold more than the limit (it is sized for the writer): the
      // result's own length decides, as a file's would. The record is left as it stands, so the result
      // can still be taken under a larger setting.
      std::uint64_t size = channel.leftResultSize();
      if (size == 0)
        if (const xml::XmlElement* recorded = firstChild(record, "processResult")) size = recorded->toString().size();
      if (size > platform::ownFileLimit())
        ZUN_THROW_RUNTIME(formatString("The result of process %u (record %s) cannot be read: ", channel.getProcessId(),
                                       channel.getMappingName().c_str()) +
                          platform::sizeRefusalText(size, platform::ownFileLimit(), platform::ownFileLimitSetting));
      if (viewed) *viewed = channel.viewLeftResult();
      if (!leaveResultLines && (!viewed || viewed->text.empty())) *resultLines = channel.leftResultText();
    }
    return true;
  } catch (const std::exception& error) {
    if (!startedHere) throw;
    // One child's answer that cannot be read ends that child alone: it is stopped and counts as
    // crashed, with an empty result, so the job reports it as that test's failure and goes on.
    debugPrint("DiagnosticsProcessController: the record of process %u cannot be read, the process is given up: %s\n",
               channel.getProcessId(), error.what());
    terminateProcess();
    status.setName("processStatus");
    status.setIntAttribute("processID", channel.getProcessId());
    status.setAttribute("state", "crashed");
    result.setName("processResult");
    result.removeAllChildren();
    // Named as the child's own result would be, so its failure is filed under its test.
    for (const char* name : {"component", "device", "test", "caption"})
      if (command.hasAttribute(name) && !result.hasAttribute(name)) result.setAttribute(name, command.getAttribute(name));
    resultFetched = true;
    channel.closeRecord();
    return false;
  }
}

std::uint32_t DiagnosticsProcessController::startProcess(bool debug) {
  const std::string& program = channel.getProgramPath();
  // A program that does not exist has no path: the failure names the one asked for.
  std::string commandLine = "\"" + (program.empty() ? channel.getProgramName() : program) + "\" -runprimary";
  platform::ChildProcessOptions options;
  options.program = program;
  options.arguments.push_back("-runprimary");
  if (debug) {
    commandLine += " debug";
    options.arguments.push_back("debug");
    // A visible console stands in as a log beside the other output of the installation.
    auto slash = program.rfind('/');
    std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    options.outputPath = joinPath(getWriteDirectory(), base + ".debug.log");
  }
  options.newProcessGroup = newProcessGroup;
  std::string error;
  std::uint32_t id = platform::spawnSuspended(options, error);
  if (id == 0) ZUN_THROW_RUNTIME("CreateProcess failed running " + commandLine + " with error: " + error);
  mainThreadId = id;
  // Watched before it can run: nothing it writes, nor its end, can pass unheard.
  watch = std::make_shared<ChildWatch>(SharedMemoryIPCInterface::makeMappingName(program, id), id);
  debugPrint("DiagnosticsProcessController::startProcess() started %s as process %u\n", commandLine.c_str(), id);
  return id;
}

int DiagnosticsProcessController::changeDescriptor() const { return watch ? watch->changes.descriptor() : -1; }

int DiagnosticsProcessController::endDescriptor() const {
  return watch && watch->end.pid() == channel.getProcessId() ? watch->end.descriptor() : -1;
}

void DiagnosticsProcessController::drainChanges() {
  if (watch) watch->changes.drain();
}

void DiagnosticsProcessController::stopWatching() { watch.reset(); }

std::int64_t DiagnosticsProcessController::cancelTimeLeftMs() const {
  if (cancelTimeoutMs == 0) return -1;
  // Past the time-out by a tick, as the query's test of the seconds passed demands.
  const std::uint32_t passed = platform::tickCountMs() - cancelRequestedTick;
  return passed > cancelTimeoutMs ? 0 : static_cast<std::int64_t>(cancelTimeoutMs - passed) + 1;
}

void DiagnosticsProcessController::resumeProcess() {
  if (mainThreadId == 0) return;
  const std::uint32_t id = mainThreadId;
  mainThreadId = 0;
  if (!platform::resumeChildProcess(id)) ZUN_THROW_RUNTIME("OpenThread failed: " + platform::errorText(ESRCH));
}

void DiagnosticsProcessController::terminateProcess() {
  const std::uint32_t id = channel.getProcessId();
  if (id == 0 || id == getCurrentProcessId()) return;
  // Watched before the kill, so its end cannot be missed; one not started here is watched from now.
  std::unique_ptr<platform::ProcessWatch> attached;
  int end = endDescriptor();
  if (end < 0) {
    attached = std::make_unique<platform::ProcessWatch>(id);
    end = attached->descriptor();
  }
  // The hosts that a job started share its process group: they go with it rather than run on alone.
  platform::killProcessTree(id);
  // On the tick clock, which runs 1/scale times as fast as real time.
  const auto limit = static_cast<std::uint32_t>(terminationWaitMs / platform::timeScale());
  const std::uint32_t started = platform::tickCountMs();
  while (processExists(id)) {
    const std::uint32_t waited = platform::tickCountMs() - started;
    if (waited >= limit) break;
    platform::waitForAny({end}, end >= 0 ? limit - waited : pollMs);
  }
}

bool DiagnosticsProcessController::childRuns(std::uint32_t id) const {
  // A child started here may not run its program yet (it waits at its gate, or is between the gate and
  // its program): it is this program then. A process found by its id must run the record's program: a
  // process of another that took over the id of one that is gone is not the child.
  if (startedHere || channel.getProgramPath().empty()) return processExists(id);
  return recordHolderRuns(id, channel.getProgramPath(), channel.getMappingName());
}

xml::XmlDocument DiagnosticsProcessController::start() {
  const bool debug = command.getAttribute("debugging") == "1";
  const std::uint32_t id = startProcess(debug);
  startedHere = true;
  channel.initRecord(command, id);
  xml::XmlDocument reply = getProcessStatus();
  resumeProcess();
  return reply;
}

xml::XmlDocument DiagnosticsProcessController::startAndWaitInitialized() {
  newProcessGroup = true;
  xml::XmlDocument reply = start();
  const std::uint32_t started = platform::tickCountMs();
  const bool heard = changeDescriptor() >= 0 && endDescriptor() >= 0;
  while (true) {
    drainChanges();
    xml::XmlElement record;
    {
      WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
      channel.readRecordBesideResult(record);
    }
    if (record.getValue("processStatus/@childInitialized") == "1") break;
    const std::uint32_t waited = platform::tickCountMs() - started;
    // A child that ended will never mark itself.
    if (waited >= initializationWaitMs || (watch && watch->end.ended())) break;
    const std::int64_t left = initializationWaitMs - waited;
    platform::waitForAny({changeDescriptor(), endDescriptor()}, heard ? left : std::min(left, pollMs));
  }
  return reply;
}

xml::XmlDocument DiagnosticsProcessController::getCommand() {
  if (command.isEmpty() && channel.getProcessId() != 0) {
    xml::XmlElement record;
    {
      WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
      channel.readRecordBesideResult(record);
    }
    if (xml::XmlElement* found = record.selectFirst("processCommand/*")) command = *found;
  }
  return makeReply(command);
}

xml::XmlDocument DiagnosticsProcessController::getProcessStatus() {
  const std::uint32_t id = channel.getProcessId();
  if (resultFetched || id == 0) return makeReply(status);
  status.setName("processStatus");
  status.setIntAttribute("processID", id);
  cancelTimeoutMs = 0;
  if (channel.recordExists()) {
    WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
    xml::XmlElement record;
    if (!readChildRecord(record)) return makeReply(status);
    if (xml::XmlElement* recorded = firstChild(record, "processStatus")) replaceKeepingAttributes(status, *recorded);
    if (xml::XmlElement* request = firstChild(record, "cancelRequest")) {
      status.setAttribute("state", "canceling");
      const long timeout = std::strtol(request->getAttribute("timeout", "0").c_str(), nullptr, 10);
      if (timeout != 0) {
        const std::uint64_t requested = std::strtoull(request->getAttribute("timeOfRequest", "0").c_str(), nullptr, 10);
        // A tick count that wrapped since the request makes the difference huge: the time-out has passed.
        const std::uint64_t now = platform::tickCountMs();
        const double elapsedSeconds = static_cast<double>(now - requested) / 1000.0;
        if (elapsedSeconds > static_cast<double>(timeout)) {
          terminateProcess();
          record.removeElements("cancelRequest");
          if (xml::XmlElement* recorded = firstChild(record, "processStatus")) recorded->setAttribute("state", "canceled");
          channel.writeRecordBesideResult(record);
          status.setAttribute("state", "canceled");
        } else {
          cancelRequestedTick = static_cast<std::uint32_t>(requested);
          cancelTimeoutMs = static_cast<std::uint64_t>(timeout) * 1000;
        }
      }
    }
    const std::string state = status.getAttribute("state");
    if (state == "running" && !childRuns(id)) status.setAttribute("state", "crashed");
    if (state == "canceling" && !childRuns(id)) status.setAttribute("state", "canceled");
    // A process that is gone takes no answer: the questions its record still shows, its own and those
    // of the processes it started, are closed (else a job would show them open for the rest of its run).
    const std::string ended = status.getAttribute("state");
    if (ended == "crashed" || ended == "canceled") {
      status.removeElements("diagPrompt");
      status.removeElements("processStatus/diagPrompt");
    }
  } else {
    FileIPCInterface file(channel.getProgramPath(), id);
    xml::XmlElement record;
    bool resultHeld = false;
    if (readRecordFile(file, record, &resultHeld)) {
      status = *firstChild(record, "processStatus");
      // A record that holds a result stays for the result query: a front end asks the status first, and
      // the result of a job that left before it was taken would be lost. So does the record of a job that
      // died under way, whose result tells why.
      const xml::XmlElement* left = firstChild(record, "processResult");
      resultHeld = resultHeld || (left && !left->childElements().empty());
      if (record.getAttribute("abandoned") != "1" && !resultHeld) file.closeRecord();
    } else {
      status.setAttribute("state", "idle");
    }
  }
  return makeReply(status);
}

bool DiagnosticsProcessController::readRecordFile(FileIPCInterface& file, xml::XmlElement& record, bool* resultHeld) {
  if (!file.recordExists()) return false;
  WindowsNamedSemaphore lock(file.semaphoreName(), 0, true);
  // Another query may have taken the file while this one waited for the lock.
  if (!file.recordExists()) return false;
  // Refused, the file stays as it is for whoever looks into it.
  if (resultHeld)
    *resultHeld = file.readRecordBesideResult(record);
  else
    file.readRecord(record);
  if (!firstChild(record, "processStatus"))
    ZUN_THROW_RUNTIME("Damaged process record file " + file.semaphoreName() + ": it holds no processStatus");
  return true;
}

void DiagnosticsProcessController::fetchResult(const std::function<void()>& beforeTaking, bool leaveResultLines) {
  const std::uint32_t id = channel.getProcessId();
  if (resultFetched || id == 0) return;
  result.setName("processResult");
  if (channel.recordExists()) {
    WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
    xml::XmlElement record;
    std::string kept;
    // A result whose lines the caller carries on is read in place (it outlives the record's handle).
    const bool viewing = keepingResultText && carriedLines && !leaveResultLines;
    HeldText viewed;
    if (!readChildRecord(record, &kept, leaveResultLines, viewing ? &viewed : nullptr)) return;
    const bool left = (leaveResultLines || !viewed.text.empty()) && channel.leftResultSize() != 0;
    if (resultStillToCome(record, kept.empty() && !left, childRuns(id))) {
      // Nothing is acknowledged, so the result the child leaves later is not lost; the mark tells the
      // child to leave it in a file copy as it finishes instead of waiting for an acknowledgment that the
      // front end, told the result is empty, may never send.
      if (record.getAttribute(resultAskedEarlyMark) != "1") {
        record.setAttribute(resultAskedEarlyMark, "1");
        channel.writeRecordBesideResult(record);
      }
      return;
    }
    // The result is parsed once, on its own, and only where it is read: passed on, it stays text. The
    // rest of the record goes back with its text unchanged.
    if (kept.empty() && !left)
      if (xml::XmlElement* recorded = firstChild(record, "processResult")) takeKeepingAttributes(result, *recorded);
    resultText = std::move(kept);
    resultLeftInRecord = left;
    if (beforeTaking) {
      try {
        beforeTaking();
      } catch (...) {
        resultLeftInRecord = false;
        throw;
      }
    }
    resultLeftInRecord = false;
    record.removeAttribute("resultAcknowledgmentRequested");
    record.setAttribute("resultAcknowledged", "1");
    // This write is the acknowledgment that the child waits for before it may leave.
    const std::size_t viewedAt = channel.leftResultOffset();
    channel.writeRecordBesideResult(record);
    // The acknowledgment moved the result within the record: it is viewed where it stands now.
    if (!viewed.text.empty() && channel.leftResultOffset() != viewedAt) viewed = channel.viewLeftResult();
    if (!viewed.text.empty()) {
      viewedResultText = std::move(viewed);
      // The view holds the record past the child's end, when its id may go to a new child: the name
      // goes now (the result is taken), so that child's record is a new one, not this.
      channel.removeRecordName();
    }
    // A child whose wait ran out just before left a file copy as well: the result is taken, so it goes.
    // The result is delivered already: a copy that cannot be reached is left, not made this reply's error.
    try {
      FileIPCInterface(channel.getProgramPath(), id).closeRecord();
    } catch (const std::exception& error) {
      debugPrint("DiagnosticsProcessController: the file copy of process %u stays: %s\n", id, error.what());
    }
    channel.closeRecord();
  } else {
    FileIPCInterface file(channel.getProgramPath(), id);
    xml::XmlElement record;
    if (readRecordFile(file, record)) {
      if (resultStillToCome(record, true, childRuns(id))) return;
      if (xml::XmlElement* recorded = firstChild(record, "processResult")) result = std::move(*recorded);
      if (beforeTaking) beforeTaking();
      file.closeRecord();
    }
  }
  resultFetched = true;
}

void DiagnosticsProcessController::parseFetchedResult() {
  if (resultText.empty() && viewedResultText.text.empty()) return;
  const std::string_view text = resultText.empty() ? viewedResultText.text : std::string_view(resultText);
  // Parsed as it stands in the record: its indentation lies between tags, where the parser drops it.
  xml::XmlElement parsed;
  const xml::TextPassed passed = resultText.empty() ? viewedResultText.passedHook() : xml::TextPassed();
  const bool parsesWhole = resultText.empty() && viewedResultText.parsesWhole;
  const auto carried = keepingResultText && carriedLines ? carriedLines(text, passed, parsesWhole)
                                                         : std::pair<std::size_t, std::size_t>{};
  if (carried.first < carried.second && carried.second <= text.size()) {
    std::string rest;
    rest.reserve(text.size() - (carried.second - carried.first));
    rest.append(text.substr(0, carried.first)).append(text.substr(carried.second));
    parsed.parseString(rest);
    carriedRange = carried;
  } else {
    parsed.parseString(std::string(text));
  }
  if (keepingResultText) {
    if (!resultText.empty()) {
      auto owned = std::make_shared<std::string>(std::move(resultText));
      keptResultText.text = *owned;
      keptResultText.holder = std::move(owned);
    } else {
      keptResultText = std::move(viewedResultText);
    }
  }
  resultText.clear();
  viewedResultText = {};
  takeKeepingAttributes(result, parsed);
}

xml::XmlDocument DiagnosticsProcessController::getProcessResult() {
  fetchResult();
  parseFetchedResult();
  return makeReply(result);
}

xml::XmlDocument DiagnosticsProcessController::takeProcessResult() {
  fetchResult();
  parseFetchedResult();
  xml::XmlDocument reply(std::move(result));
  reply.setDeclarationAttribute("encoding", encoding);
  return reply;
}

std::string DiagnosticsProcessController::fetchedResultReplyText() {
  // The declaration as the reply document writes it, before the root the text brings.
  std::string text = makeReply(xml::XmlElement("processResult")).toString();
  const std::size_t root = text.rfind("<processResult");
  text.resize(root == std::string::npos ? text.size() : root);
  if (outdentResult(resultText, text)) return std::exchange(resultText, std::string());
  parseFetchedResult();
  // An empty answer (taken before, never left, or not left yet) still names the job it is about.
  result.setName("processResult");
  if (!result.hasAttribute("processID") && channel.getProcessId() != 0)
    result.setIntAttribute("processID", channel.getProcessId());
  xml::XmlDocument reply(std::move(result));
  reply.setDeclarationAttribute("encoding", encoding);
  return reply.toString();
}

void DiagnosticsProcessController::deliverProcessResultText(const std::function<void(std::string& text)>& deliver) {
  bool delivered = false;
  fetchResult([&] {
    std::string text = fetchedResultReplyText();
    deliver(text);
    delivered = true;
  });
  // Nothing was read to deliver first: no record or file (a result fetched before), or one given up.
  if (!delivered) {
    std::string text = fetchedResultReplyText();
    deliver(text);
  }
}

// Every line feed but a last one followed by two blanks, sixteen bytes at a time: a result of tens of
// megabytes holds some 300,000 lines.
bool linesIndentedTwo(std::string_view part) {
  const char* const p = part.data();
  const std::size_t size = part.size();
  if (size == 0) return true;
  if (size < 2 || p[0] != ' ' || p[1] != ' ') return false;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i blank = _mm_set1_epi8(' ');
  for (; at + 18 <= size; at += 16) {
    const auto load = [&](std::size_t from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)); };
    const __m128i indented =
        _mm_and_si128(_mm_cmpeq_epi8(load(at + 1), blank), _mm_cmpeq_epi8(load(at + 2), blank));
    if (_mm_movemask_epi8(_mm_andnot_si128(indented, _mm_cmpeq_epi8(load(at), lineFeed))) != 0) return false;
  }
#endif
  for (; at < size; ++at)
    if (p[at] == '\n' && at + 1 < size && (at + 2 >= size || p[at + 1] != ' ' || p[at + 2] != ' ')) return false;
  return true;
}

void DiagnosticsProcessController::deliverProcessResultInParts(const PartDelivery& deliver) {
  // Lines of a result of tens of megabytes are taken a quarter megabyte at a time.
  constexpr std::size_t partSize = 256u << 10;
  bool delivered = false;
  const auto deliverWhole = [&] {
    std::string text = fetchedResultReplyText();
    deliver(text, true);
    delivered = true;
  };
  fetchResult(
      [&] {
        if (!resultLeftInRecord) return deliverWhole();
        // Passed on as it stands only when the whole text would be (see outdentResult): judged in a
        // first reading of its parts, each whole lines, before any of it goes out, unless the record
        // tells that its writer knew it to be so.
        bool passes = channel.leftResultSize() != 0;
        if (!channel.leftResultIsTagPerLine())
          channel.readLeftResultInParts(partSize, [&passes](std::string_view part) {
            passes = passes && xml::isTagPerLineText(part) && linesIndentedTwo(part);
          });
        if (!passes) {
          resultText = channel.leftResultText();
          return deliverWhole();
        }
        std::string head = makeReply(xml::XmlElement("processResult")).toString();
        const std::size_t root = head.rfind("<processResult");
        head.resize(root == std::string::npos ? head.size() : root);
        deliver(head, false);
        std::string outdented;
        outdented.reserve(partSize);
        channel.readLeftResultInParts(partSize, [&](std::string_view part) {
          outdented.clear();
          for (std::size_t at = 0; at < part.size();) {
            const std::size_t end = std::min(part.find('\n', at), part.size() - 1) + 1;
            outdented.append(part.substr(at + 2, end - at - 2));
            at = end;
          }
          deliver(outdented, false);
        });
        deliver(std::string_view(), true);
        delivered = true;
      },
      true);
  // Nothing was read to deliver first: no record or file (a result fetched before), or one given up.
  if (!delivered) deliverWhole();
}

std::string DiagnosticsProcessController::takeProcessResultText() {
  std::string reply;
  deliverProcessResultText([&reply](std::string& text) { reply = std::move(text); });
  return reply;
}

xml::XmlElement& DiagnosticsProcessController::processResult() {
  fetchResult();
  parseFetchedResult();
  return result;
}

void DiagnosticsProcessController::cancelProcess(unsigned int timeoutSeconds) {
  const std::uint32_t id = channel.getProcessId();
  if (id == 0) {
    status.setAttribute("state", "canceled");
    return;
  }
  if (!processExists(id)) return;
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (record.getValue("processStatus/@state") != "running") return;
  record.removeElements("cancelRequest");
  xml::XmlElement request("cancelRequest");
  if (timeoutSeconds != 0) {
    request.setIntAttribute("timeout", timeoutSeconds);
    request.setIntAttribute("timeOfRequest", static_cast<long long>(platform::tickCountMs()));
  }
  record.appendElement(request);
  channel.writeRecordBesideResult(record);
}

void DiagnosticsProcessController::sendPromptResponse(const std::string& value, const std::string& namedId) {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  const std::uint32_t ownId = channel.getProcessId();
  xml::XmlElement* status = firstChild(record, "processStatus");
  // A reply that names no prompt is for the one the status shows open. Taken by its id, it reaches the
  // process that asked it (a host's prompt is answered in the host's own record, never in this one).
  std::string promptId = namedId;
  if (promptId.empty() && status)
    if (const xml::XmlElement* open = firstOpenPrompt(*status)) promptId = open->getAttribute("promptID");
  const std::uint32_t owner = promptOwner(promptId);
  // The id comes from the front end: quoted, it can only ever be compared.
  const std::string quotedId = xml::quotePathValue(promptId);
  const xml::XmlElement* prompt = nullptr;
  if (promptId.empty()) {
    prompt = status ? firstOpenPrompt(*status) : nullptr;
  } else {
    // An answer to a prompt that is not open (made up, answered already, or answered by another front end
    // first) would otherwise be taken by whatever question its process asks by then.
    prompt = status ? openPrompt(*status, promptId, owner, ownId) : nullptr;
    if (!prompt) {
      const xml::XmlElement* open = status ? firstOpenPrompt(*status) : nullptr;
      const std::string openNow =
          open ? "the open prompt is \"" + open->getAttribute("promptID") + "\"" : "no prompt is open";
      ZUN_THROW_RUNTIME(formatString("Prompt \"%s\" is not open in process %u (answered already, or never asked); %s",
                                     promptId.c_str(), ownId, openNow.c_str()));
    }
    // The process's own prompt can still show while its answer waits to be taken (a status it wrote in
    // the meantime): a second answer is refused all the same.
    if ((owner == 0 || owner == ownId) &&
        record.selectFirst(formatString("promptResponse[@promptID=%s]", quotedId.c_str())))
      ZUN_THROW_RUNTIME(formatString("Prompt \"%s\" of process %u is answered already", promptId.c_str(), ownId));
  }
  // A refused answer leaves the prompt open, for the front end to answer again.
  if (prompt) {
    const std::string refusal = refusedAnswer(*prompt, value);
    if (!refusal.empty()) ZUN_THROW_RUNTIME(refusal);
  }
  if (promptId.empty())
    record.removeElements("processStatus/diagPrompt");
  else
    record.removeElements(formatString("processStatus/diagPrompt[@promptID=%s]", quotedId.c_str()));
  if (owner != 0 && owner != ownId) {
    // A relay can still show the question of a process that has ended since: nobody takes its answer.
    if (!processExists(owner))
      ZUN_THROW_RUNTIME(formatString("Prompt \"%s\" is not open any more: process %u, which asked it, has ended",
                                     promptId.c_str(), owner));
    // A prompt of a process that this child started: answered in that process's own record too. The lock
    // order is always the outer process first.
    DiagnosticsProcessController ownerController(owner);
    ownerController.sendPromptResponse(value, promptId);
    record.removeElements(formatString("processStatus/processStatus[@processID=%s]/diagPrompt[@promptID=%s]",
                                       xml::quotePathValue(std::to_string(owner)).c_str(), quotedId.c_str()));
  }
  xml::XmlElement response("promptResponse");
  response.setAttribute("value", value);
  // The process takes only the answer to the prompt it has open.
  if (!promptId.empty()) response.setAttribute("promptID", promptId);
  record.appendElement(response);
  channel.writeRecordBesideResult(record);
}

void DiagnosticsProcessController::setResultElement(const xml::XmlElement& element) {
  parseFetchedResult();
  result.removeAllChildren();
  result.appendElement(element);
}

void DiagnosticsProcessController::setResultAttribute(const std::string& name, const std::string& value) {
  parseFetchedResult();
  result.setAttribute(name, value);
}

void DiagnosticsProcessController::setStatusAttribute(const std::string& name, const std::string& value) {
  status.setAttribute(name, value);
}

std::set<std::uint32_t> DiagnosticsProcessController::listOtherProcessIds() { return channel.listOtherProcessIds(); }
