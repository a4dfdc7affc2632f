#include "common/process/diagnosticscontrolledprocess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/os/clock.h"
#include "platform/process/process.h"
#include "platform/process/wake.h"

namespace {

// How long a finished child waits for its parent to collect the result, and how often it looks when it
// cannot hear of the record's changes.
constexpr std::uint32_t acknowledgmentWaitMs = 300000;
constexpr std::int64_t pollMs = 100;

xml::XmlElement* firstChild(xml::XmlElement& parent, const std::string& name) {
  for (xml::XmlElement* child : parent.childElements())
    if (child->getName() == name) return child;
  return nullptr;
}

// Puts a copy of `replacement` in the place of `old` among the children of `parent`.
void replaceChild(xml::XmlElement& parent, xml::XmlElement* old, const xml::XmlElement& replacement) {
  for (auto it = parent.childBegin(); it != parent.childEnd(); ++it) {
    if (*it == old) {
      auto position = parent.insertChild(it, replacement);
      parent.eraseChild(++position);
      return;
    }
  }
  parent.appendElement(replacement);
}

}  // namespace

// Made on first use: only a job's own process and its failure path need it.
DiagnosticsControlledProcess& getDiagnosticsControlledProcess() {
  static DiagnosticsControlledProcess theControlledProcess;
  return theControlledProcess;
}

DiagnosticsControlledProcess::DiagnosticsControlledProcess() = default;

DiagnosticsControlledProcess::~DiagnosticsControlledProcess() = default;

void DiagnosticsControlledProcess::openOwnRecord() {
  channel = SharedMemoryIPCInterface(std::string(), getCurrentProcessId());
  // Listening before the first look at the record: a change made after that look is heard, one made
  // before it is seen.
  changes.reset();  // the name is taken anew
  changes = std::make_unique<platform::WakeListener>(
      SharedMemoryIPCInterface::wakeName(channel.getMappingName(), SharedMemoryIPCInterface::Waiter::own));
  debugPrint("DiagnosticsControlledProcess::openOwnRecord() record %s %s\n", channel.getMappingName().c_str(),
             channel.isOpen() ? "opened" : "not found");
}

void DiagnosticsControlledProcess::giveUpWhenParentEnds(std::uint32_t parentId) {
  watchedParent = parentId;
  // Opened while it is still the parent (looked at after), so the watch cannot be of a stranger that
  // took over the id of a parent already gone.
  parent = std::make_unique<platform::ProcessWatch>(parentId);
}

bool DiagnosticsControlledProcess::parentEnded() const {
  if (watchedParent == 0) return false;
  return platform::parentProcessId() != watchedParent || (parent && parent->ended());
}

int DiagnosticsControlledProcess::changeDescriptor() const { return changes ? changes->descriptor() : -1; }

void DiagnosticsControlledProcess::drainChanges() {
  if (changes) changes->drain();
}

void DiagnosticsControlledProcess::waitForChange(std::int64_t timeoutMs, int extra, bool watchParent) {
  const int parentDescriptor = watchParent && parent ? parent->descriptor() : -1;
  const bool heard = changeDescriptor() >= 0 && (!watchParent || watchedParent == 0 || parentDescriptor >= 0);
  if (!heard && (timeoutMs < 0 || timeoutMs > pollMs)) timeoutMs = pollMs;
  platform::waitForAny({changeDescriptor(), parentDescriptor, extra}, timeoutMs);
  drainChanges();
}

void DiagnosticsControlledProcess::setIdeDebugCommand(const xml::XmlElement& command) {
  if (channel.getProcessId() == 0) openOwnRecord();
  if (!channel.recordExists()) channel.initRecord(command, getCurrentProcessId());
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (xml::XmlElement* recorded = record.selectFirst("processCommand/*")) {
    recorded->setAttribute("ideDebug", "1");
    channel.writeRecordBesideResult(record);
  }
}

xml::XmlElement DiagnosticsControlledProcess::getCommand() {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (xml::XmlElement* recorded = record.selectFirst("processCommand/*")) return *recorded;
  return xml::XmlElement();
}

std::uint32_t DiagnosticsControlledProcess::getStarter() {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  const xml::XmlElement* recorded = firstChild(record, "processCommand");
  return recorded ? static_cast<std::uint32_t>(std::strtoul(recorded->getAttribute("startedBy", "0").c_str(), nullptr, 10))
                  : 0;
}

void DiagnosticsControlledProcess::setStatusAttribute(const std::string& name, const std::string& value) {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (xml::XmlElement* status = firstChild(record, "processStatus")) {
    status->setAttribute(name, value);
    channel.writeRecordBesideResult(record);
  }
}

void DiagnosticsControlledProcess::updateStatusAttributes(xml::XmlElement& status) {
  status.setName("processStatus");
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (xml::XmlElement* recorded = firstChild(record, "processStatus")) {
    // A process that took a cancel stays canceling: the "running" its element carries from before would
    // make the record take a second cancel as a first one, its time-out starting anew.
    const bool canceling = recorded->getAttribute("state") == "canceling";
    for (const auto& attribute : status.getAttributes()) recorded->setAttribute(attribute.getName(), attribute.getValue());
    if (canceling && recorded->getAttribute("state") == "running") recorded->setAttribute("state", "canceling");
    status.removeAllAttributes();
    for (const auto& attribute : recorded->getAttributes()) status.setAttribute(attribute.getName(), attribute.getValue());
    replaceChild(record, recorded, status);
  } else {
    status.setIntAttribute("processID", channel.getProcessId());
    record.appendElement(status);
  }
  channel.writeRecordBesideResult(record);
}

void DiagnosticsControlledProcess::appendStatusElement(const xml::XmlElement& element) {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (xml::XmlElement* status = firstChild(record, "processStatus")) {
    status->appendElement(element);
    channel.writeRecordBesideResult(record);
  }
}

void DiagnosticsControlledProcess::setResult(const xml::XmlElement& result) { setResult(xml::XmlElement(result)); }

void DiagnosticsControlledProcess::setResult(xml::XmlElement&& result) {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  // The result before this one is replaced unread.
  channel.readRecordBesideResult(record);
  xml::XmlElement* processResult = firstChild(record, "processResult");
  // The stand-in for the result left unread carries none of its attributes.
  if (processResult && channel.leftResultSize() != 0) processResult->setIntAttribute("processID", channel.getProcessId());
  if (!processResult) {
    xml::XmlElement fresh("processResult");
    fresh.setIntAttribute("processID", channel.getProcessId());
    processResult = record.appendElement(fresh);
  }
  processResult->removeAllChildren();
  processResult->adoptChild(new xml::XmlElement(std::move(result)));
  // The result's lines are written as the whole record's text would hold them, and go in beside the
  // rest, so the record tells where they stand.
  std::string lines;
  processResult->writeTo(lines);
  *processResult = xml::XmlElement("processResult");
  channel.writeRecordKeepingResult(record, lines);
}

void DiagnosticsControlledProcess::setResultText(std::string result) { setResultText({std::string_view(result)}); }

void DiagnosticsControlledProcess::setResultText(std::initializer_list<ResultLines> pieces, ResultVouch vouch) {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  // The record's text gets the result's lines two levels deeper in place of an empty stand-in.
  xml::XmlElement* processResult = firstChild(record, "processResult");
  if (processResult)
    *processResult = xml::XmlElement("processResult");
  else
    record.appendElement(xml::XmlElement("processResult"));
  const std::string head = formatString("  <processResult processID=\"%u\">\n", channel.getProcessId());
  // Indented as it is written: a result of tens of megabytes is not copied.
  channel.writeRecordKeepingResult(record, head, pieces, 4, "  </processResult>\n", vouch);
}

xml::XmlElement DiagnosticsControlledProcess::takePromptResponse(const std::string& promptId) {
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  if (!firstChild(record, "promptResponse")) return xml::XmlElement();
  xml::XmlElement taken;
  for (xml::XmlElement* response : record.childElements()) {
    if (response->getName() != "promptResponse") continue;
    const std::string answered = response->getAttribute("promptID");
    if (promptId.empty() || answered.empty() || answered == promptId) {
      taken = *response;
      break;
    }
  }
  // The others answer prompts that are no longer open.
  record.removeElements("promptResponse");
  channel.writeRecordBesideResult(record);
  return taken;
}

bool DiagnosticsControlledProcess::acknowledgeCancelRequest() {
  // Asked at every poll of a run: a record that holds no cancel request at all is told without its lock.
  if (!channel.mayHold("<cancelRequest")) return false;
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  xml::XmlElement* request = record.selectFirst("cancelRequest[@!acknowledged='1']");
  if (!request) return false;
  request->setAttribute("acknowledged", "1");
  xml::XmlElement* status = firstChild(record, "processStatus");
  if (!status) {
    xml::XmlElement fresh("processStatus");
    fresh.setIntAttribute("processID", channel.getProcessId());
    status = record.appendElement(fresh);
  }
  status->setAttribute("state", "canceling");
  channel.writeRecordBesideResult(record);
  return true;
}

void DiagnosticsControlledProcess::finish() {
  {
    WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
    xml::XmlElement record;
    channel.readRecordBesideResult(record);
    xml::XmlElement* status = firstChild(record, "processStatus");
    if (firstChild(record, "cancelRequest")) {
      // A request that came after the job's last look still decides the outcome, even after a crash.
      record.removeElements("cancelRequest");
      if (status) status->setAttribute("state", "canceled");
    } else if (status && status->getAttribute("state") == "running") {
      status->setAttribute("state", "completed");
      status->setAttribute("percentComplete", "100");
    }
    record.setAttribute("resultAcknowledgmentRequested", "1");
    channel.writeRecordBesideResult(record);
  }
  heldUntilFinished.reset();
  waitForResultAcknowledgment();
}

void DiagnosticsControlledProcess::waitForResultAcknowledgment() {
  std::uint32_t started = platform::tickCountMs();
  const bool ideDebug = getCommand().getAttribute("ideDebug") == "1";
  bool copyNow = ideDebug;
  while (true) {
    xml::XmlElement record;
    {
      WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
      record = channel.readRecordRoot();
    }
    const bool acknowledged = record.getAttribute("resultAcknowledged") == "1";
    // A front end that asked before the result was there was told it is empty: the result waits for its
    // next query in a file copy, not here. A host's job watches it and is waited for instead.
    if (!acknowledged && watchedParent == 0 && record.getAttribute(resultAskedEarlyMark) == "1") copyNow = true;
    if (!acknowledged && parentEnded()) {
      channel.closeRecord();
      return;
    }
    // The time test comes first: an acknowledgment on the very poll where the time runs out still
    // leaves a file copy.
    if (copyNow || static_cast<std::uint32_t>(platform::tickCountMs() - started) > acknowledgmentWaitMs) {
      if (leaveFileCopy(ideDebug)) {
        channel.closeRecord();
        return;
      }
      // Let go of now, the record would take the result with it: it is held on for the parent to
      // collect, and the copy is tried again after another wait.
      copyNow = false;
      started = platform::tickCountMs();
    }
    if (acknowledged) {
      channel.closeRecord();
      return;
    }
    const std::uint32_t waited = platform::tickCountMs() - started;
    waitForChange(waited >= acknowledgmentWaitMs ? 0 : acknowledgmentWaitMs - waited + 1);
  }
}

bool DiagnosticsControlledProcess::leaveFileCopy(bool ideDebug) {
  // Without a record of its own (started by hand, or its parent left before it opened it) the process
  // has nothing that a parent could read: it leaves nothing.
  if (!channel.isOpen()) return true;
  // The copy is the whole record.
  xml::XmlElement record;
  {
    WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
    channel.readRecord(record);
  }
  FileIPCInterface file(channel.getProgramPath(), channel.getProcessId());
  try {
    file.writeWholeRecord(record);
  } catch (const std::exception& error) {
    const std::string failure = "Process " + std::to_string(channel.getProcessId()) +
                                " cannot leave the copy of its record that its result waits in, and holds the "
                                "record on until the result is collected: " +
                                error.what();
    debugPrint("DiagnosticsControlledProcess: %s\n", failure.c_str());
    std::fprintf(stderr, "%s\n", failure.c_str());
    try {
      // The empty record that a copy begins as would be read as a damaged one.
      file.closeRecord();
    } catch (const std::exception&) {
      // Nothing is there to remove, or nothing can be.
    }
    return false;
  }
  // An acknowledgment that came while the copy was made leaves nobody to read it. The parent takes the
  // same lock to acknowledge and then removes any copy, so one side or the other removes it.
  if (!ideDebug) {
    try {
      WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
      if (channel.readRecordRoot().getAttribute("resultAcknowledged") == "1") file.closeRecord();
    } catch (const std::exception&) {
      // The copy stays for a later parent.
    }
  }
  return true;
}
