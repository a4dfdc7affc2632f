#include "host/hostsession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "common/config/fileutils.h"
#include "common/xml/anycaseattribute.h"
#include "common/xml/markscan.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "platform/process/process.h"
#include "platform/process/wake.h"
#include "vm/hardware/machine.h"
#include "vm/iml/datarepository.h"

namespace host {
namespace {

// The job process that started this host, taken before anything else runs.
const std::uint32_t startingParent = platform::parentProcessId();

// How often the cancel watcher repeats a cancel (every tenth interval), and how long (in ticks) a
// command may run on after its cancel was acknowledged before the host gives it up.
constexpr std::int64_t watchIntervalMs = 100;
constexpr std::uint32_t cancelGraceMs = 10000;

using CallbackFunction = char* (*)(const char*);
using TextFunction = void (*)(const char*);
using ExecuteFunction = const char* (*)(const char*);
using VoidFunction = void (*)();
using SetCallbackFunction = const char* (*)(CallbackFunction);

// The component's C interface. The first four are required of every component.
// SetDataRepositoryProvider hands back the provider it was given.
using RepositoryProvider = DataRepository* (*)();
using RepositoryProviderSetter = RepositoryProvider (*)(RepositoryProvider);

struct ComponentInterface {
  TextFunction initialize = nullptr;
  TextFunction uninitialize = nullptr;
  ExecuteFunction execute = nullptr;
  VoidFunction freeLastResult = nullptr;
  TextFunction initializeTranslator = nullptr;
  SetCallbackFunction setCallback = nullptr;
  VoidFunction freeLastCallbackResult = nullptr;
  RepositoryProviderSetter setDataRepositoryProvider = nullptr;
  // A component without ZunFree never frees the callback's answers: the host keeps them.
  bool freesAnswers = false;
};

// What the host publishes in its record while the command runs, and the calls that touch the record,
// which come from the command's thread, the cancel watcher and the component's own threads alike.
class RecordRelay {
 public:
  explicit RecordRelay(DiagnosticsControlledProcess& process) : process_(process) {}

  void publishRunning() {
    std::lock_guard<std::mutex> guard(mutex_);
    publishLocked();
  }

  void relayUpdate(const xml::XmlElement& update) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string percent = update.getAttribute("percentComplete");
    if (!percent.empty()) {
      long value = std::strtol(percent.c_str(), nullptr, 10);
      // 100 is written when the host finishes, not before.
      percent_ = value < 0 ? 0 : value > 99 ? 99 : static_cast<int>(value);
    }
    lastUpdate_ = update;
    hasUpdate_ = true;
    publishLocked();
  }

  // Raises the prompt in the record and waits for its answer; the answer's text for the component, or
  // empty when the run is canceled first. One prompt is open at a time (the record shows one), so a
  // second question waits its turn.
  std::string ask(const xml::XmlElement& prompt) {
    std::lock_guard<std::mutex> turn(promptTurn_);
    const std::string promptId = formatString("%u-%u", platform::currentProcessId(), ++promptCount_);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // An answer left over from an earlier question must not answer this one.
      xml::XmlElement stale = process_.takePromptResponse();
      if (!stale.getName().empty()) debugPrint("ostreltc: dropping an unclaimed prompt answer\n");
      openPrompt_ = prompt;
      openPrompt_.setAttribute("promptID", promptId);
      hasPrompt_ = true;
      publishLocked();
    }
    std::string answer;
    std::unique_lock<std::mutex> guard(mutex_);
    while (true) {
      // Only this prompt's answer: one sent for an earlier prompt is dropped.
      xml::XmlElement response = process_.takePromptResponse(promptId);
      if (!response.getName().empty()) {
        // The component gets the answer as it always has, without the id it was routed by.
        response.removeAttribute("promptID");
        answer = response.toString();
        break;
      }
      if (canceled_) break;
      // The watcher hears of every change to the record and says so; without it the record is looked
      // at on the interval.
      const unsigned seen = looks_;
      const auto interval = std::chrono::microseconds(
          static_cast<long long>(static_cast<double>(watchIntervalMs) * 1000.0 * platform::timeScale()));
      if (watched_)
        lookAgain_.wait(guard, [&] { return looks_ != seen || canceled_ || !watched_; });
      else
        lookAgain_.wait_for(guard, interval);
    }
    hasPrompt_ = false;
    publishLocked();
    return answer;
  }

  bool canceled() {
    std::lock_guard<std::mutex> guard(mutex_);
    return canceled_;
  }

  // True once for a new cancel request; the run is canceled from then on.
  bool takeCancelRequest() {
    if (!acknowledgeCancel()) return false;
    markCanceled();
    return true;
  }
  // True once for a new cancel request, the open question left open.
  bool acknowledgeCancel() {
    std::lock_guard<std::mutex> guard(mutex_);
    return process_.acknowledgeCancelRequest();
  }
  // The open question and every later one end with no answer.
  void markCanceled() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      canceled_ = true;
    }
    lookAgain_.notify_all();
  }

  // The job that started this host has ended: nobody will answer a prompt or collect the result, so the
  // run is given up like a canceled one.
  void abandon() {
    std::lock_guard<std::mutex> guard(mutex_);
    canceled_ = true;
  }

  // The watcher runs (`watching`) or has stopped; while it runs it tells each look at a changed record,
  // which an open prompt waits for.
  void setWatched(bool watching) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      watched_ = watching;
    }
    lookAgain_.notify_all();
  }
  void noteLook() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++looks_;
    }
    lookAgain_.notify_all();
  }

 private:
  void publishLocked() {
    xml::XmlElement status("processStatus");
    status.setAttribute("state", canceled_ ? "canceling" : "running");
    status.setAttribute("percentComplete", std::to_string(percent_));
    if (hasUpdate_) status.appendElement(lastUpdate_);
    if (hasPrompt_) status.appendElement(openPrompt_);
    process_.updateStatusAttributes(status);
  }

  DiagnosticsControlledProcess& process_;
  std::mutex mutex_;
  std::condition_variable lookAgain_;
  std::mutex promptTurn_;
  int percent_ = 0;
  unsigned looks_ = 0;
  bool watched_ = false;
  bool canceled_ = false;
  bool hasUpdate_ = false;
  bool hasPrompt_ = false;
  unsigned promptCount_ = 0;
  xml::XmlElement lastUpdate_;
  xml::XmlElement openPrompt_;
};

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The callback is a plain C function, so the relay it reports to is process-wide, and so are the running
// command and the interface it runs through.
std::atomic<RecordRelay*> currentRelay{nullptr};
const ComponentInterface* currentApi = nullptr;
const xml::XmlElement* currentCommand = nullptr;
// The last answer given to a component that does not free answers; released at the next callback of the
// same thread or at the command's end. One per thread: a component may call back from several threads at
// once (a question on a thread of its own while the test's body reports its progress), and another
// thread's callback must neither write it nor free an answer the asking thread still reads.
thread_local std::string heldAnswer;

void releaseHeldAnswer() {
  heldAnswer.clear();
  heldAnswer.shrink_to_fit();
}

// Names the test the component runs, however the command spelt the attributes ("Device", "TEST"): a
// cancel naming no device never reaches the run, which then goes on until the grace gives it up.
xml::XmlElement cancelCommandFor(const xml::XmlElement& command) {
  xml::XmlElement cancel("cancelTest");
  for (const char* attribute : {"component", "device", "test"})
    cancel.setAttribute(attribute, xml::getAttributeAnyCase(command, attribute));
  return cancel;
}

// Answers of cancelTest given in the callback, freed with the command's own result.
std::atomic<int> callbackOwedFrees{0};

// A test canceled while its thread is in the callback of a component of its own kind (one without
// ZunFree, which keeps no cancel flag): the cancel goes through the component on this thread, so that
// what its cancelTest raises unwinds its running test. The framework's components take the watcher's.
void passCancelIntoComponent() {
  RecordRelay* relay = currentRelay.load();
  if (!relay || !currentApi || currentApi->freesAnswers || !currentCommand || !relay->canceled()) return;
  if (lowerCase(currentCommand->getName()) != "runtest") return;
  const char* answer = currentApi->execute(cancelCommandFor(*currentCommand).toString().c_str());
  debugPrint("ostreltc: cancelTest in the callback answered %s\n", answer ? answer : "(nothing)");
  ++callbackOwedFrees;
}

char* copyForComponent(const std::string& text) {
  // The component frees the reply with the shared C heap's free.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char* hostCallback(const char* text) {
  RecordRelay* relay = currentRelay.load();
  releaseHeldAnswer();
  if (!text || !relay) return nullptr;
  char* reply = nullptr;
  bool replyHeld = false;
  try {
    xml::XmlElement message;
    message.parseString(text, false);
    const std::string& name = message.getName();
    if (name == "diagUpdate") {
      relay->relayUpdate(message);
    } else if (name == "diagPrompt") {
      std::string answer = relay->ask(message);
      if (!answer.empty() && currentApi && !currentApi->freesAnswers) {
        heldAnswer = answer;
        reply = &heldAnswer[0];
        replyHeld = true;
      } else if (!answer.empty()) {
        reply = copyForComponent(answer);
      }
    } else if (name == "diagEvent") {
      debugPrint("ostreltc: event %s: %s\n", message.getAttribute("caption").c_str(),
                 message.getAttribute("description").c_str());
    } else {
      debugPrint("ostreltc: ignoring the callback message %s\n", name.c_str());
    }
  } catch (const std::exception& error) {
    // Nothing may be thrown back into the component.
    debugPrint("ostreltc: callback message not handled: %s\n", error.what());
  }
  // What cancelTest raises goes back into the component, the reply then being nobody's.
  try {
    passCancelIntoComponent();
  } catch (...) {
    if (reply && !replyHeld) std::free(reply);
    throw;
  }
  return reply;
}

xml::XmlElement errorElement(const std::string& caption, const std::string& text, const std::string& code) {
  ZunError error(caption, text, "");
  error.errorCode = code;
  xml::XmlElement element;
  element.parseString(error.toString(), false);
  return element;
}

// A failure of the host itself, in the form the agent reads for the command.
xml::XmlElement failedResult(const xml::XmlElement& command, const xml::XmlElement& error) {
  std::string tag = resultTagFor(command.getName());
  if (tag.empty()) return error;
  xml::XmlElement result(tag);
  if (command.hasAttribute("component")) result.setAttribute("component", command.getAttribute("component"));
  // The device and test as the component would have named them, whatever the case the command spelt.
  for (const char* attribute : {"device", "test"})
    if (const std::string* value = xml::findAttributeValueAnyCase(command, attribute))
      result.setAttribute(attribute, *value);
  result.setAttribute("currentState", "failed");
  result.appendElement(error);
  return result;
}

// Whether the line that begins at `p` opens with a tag after its indentation, or is blank.
bool lineStartsAsMarkup(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p == end || *p == '\n' || *p == '<';
}

// Whether the line that ends at `p` (its line break or the text's end) closes a tag, or is blank.
bool lineEndsAsMarkup(const char* begin, const char* p) {
  if (p > begin && p[-1] == '>') return true;
  while (p > begin && p[-1] == ' ') --p;
  return p == begin || p[-1] == '\n';
}

// Whether every line of the text that is not blank is markup from end to end (after its indentation):
// line breaks and the blanks that indent lines then stand only between tags, where the parser drops
// them, so indenting the text deeper changes nothing it holds. No comment, CDATA section or processing
// instruction (the record's reader takes none), no NUL. One pass, sixteen bytes at a time: answers run
// to tens of megabytes.
// `firstAtMargin` gets the offset of the first line break followed by a tag at the left margin (npos for
// none), found on the same pass.
bool isMarkupPerLine(std::string_view text, std::size_t& firstAtMargin) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  firstAtMargin = std::string_view::npos;
  const auto allowed = [&](const char* p) {
    if (*p == '<') return p + 1 == end || (p[1] != '!' && p[1] != '?');
    if (*p != '\n' || !lineEndsAsMarkup(begin, p) || !lineStartsAsMarkup(p + 1, end)) return false;
    if (p + 1 < end && p[1] == '<' && firstAtMargin == std::string_view::npos)
      firstAtMargin = static_cast<std::size_t>(p - begin);
    return true;
  };
  if (!lineStartsAsMarkup(begin, end)) return false;
  static constexpr char marks[] = {'\0', '\n', '<'};
  if (!everyMarkAllowed(text, marks, allowed)) return false;
  return lineEndsAsMarkup(begin, end);
}

// The root's name when the answer's text, trimmed and ended by a line break, can go into the record
// unparsed: it parses strictly, is markup line by line and has one root, not an error, whose start and end
// tags stand on lines of their own at the left margin. Empty when it cannot.
std::string rootPassedOn(std::string_view body) {
  std::size_t firstAtMargin = 0;
  if (!isMarkupPerLine(body, firstAtMargin)) return {};
  const std::size_t nameEnd = body.find_first_of(" \t/>\n", 1);
  std::string name(body.substr(1, nameEnd - 1));
  const std::size_t firstLineEnd = body.find('\n');
  const std::size_t lastLine = body.rfind('\n', body.size() - 2) + 1;
  if (name.empty() || name == "error" || lastLine <= firstLineEnd) return {};
  if (body.substr(lastLine) != "</" + name + ">\n") return {};
  // One root: no line between its first and its last starts at the margin (every line break comes at
  // or after the first line's end).
  if (firstAtMargin != lastLine - 1) return {};
  if (!xml::parsesStrictlyAndWhole(body)) return {};
  return name;
}

// Whether the text can go into the record unparsed (see rootPassedOn); its root is then renamed to `tag`.
bool passesOnAsText(std::string& body, const std::string& tag) {
  const std::string name = rootPassedOn(body);
  if (name.empty()) return false;
  if (!tag.empty() && tag != name) {
    body.replace(body.rfind('\n', body.size() - 2) + 3, name.size(), tag);
    body.replace(1, name.size(), tag);
  }
  return true;
}

// Makes the answer the text the record takes unparsed (see passesOnAsText), in its own buffer; false,
// the answer left as it was, when it cannot pass.
bool passOnAnswer(std::string& answer, const std::string& tag) {
  std::size_t begin = answer.find_first_not_of(" \t\r\n");
  if (begin != std::string::npos && answer.compare(begin, 5, "<?xml") == 0) {
    const std::size_t end = answer.find("?>", begin);
    begin = end == std::string::npos ? end : answer.find_first_not_of(" \t\r\n", end + 2);
  }
  if (begin == std::string::npos || answer[begin] != '<') return false;
  const std::size_t last = answer.find_last_not_of(" \t\r\n");
  // What lies around the text is kept aside, to give a refused answer back whole to the parse.
  std::string head = answer.substr(0, begin);
  std::string tail = answer.substr(last + 1);
  answer.resize(last + 1);
  answer.erase(0, begin);
  answer += '\n';
  if (passesOnAsText(answer, tag)) return true;
  answer.pop_back();
  answer.insert(0, head);
  answer += tail;
  return false;
}

}  // namespace

HostResult resultFromAnswer(const xml::XmlElement& command, std::string answer) {
  if (answer.empty()) return {};
  const std::string tag = resultTagFor(command.getName());
  if (passOnAnswer(answer, tag)) {
    HostResult passed;
    passed.text = std::move(answer);
    return passed;
  }
  xml::XmlElement element;
  try {
    element.parseString(answer, false);
  } catch (const std::exception& error) {
    return failedResult(command, errorElement("Abnormal termination", "The test component's answer is not XML: " +
                                                                          std::string(error.what()), "903001"));
  }
  if (element.getName() == "error") return failedResult(command, element);
  if (!tag.empty()) element.setName(tag);
  return element;
}

namespace {

// The result of the component's answer while the component still holds it: the answer itself when it
// passes on as it stands (trimmed, its last line ended, its root already the result's tag), else the
// result of a copy.
HostResult resultFromHeldAnswer(const xml::XmlElement& command, std::string_view answer) {
  const std::string tag = resultTagFor(command.getName());
  const std::size_t begin = answer.find_first_not_of(" \t\r\n");
  const std::size_t last = answer.find_last_not_of(" \t\r\n");
  if (begin != std::string_view::npos && answer[begin] == '<' && last + 1 < answer.size() && answer[last + 1] == '\n') {
    const std::string_view body = answer.substr(begin, last + 2 - begin);
    const std::string name = rootPassedOn(body);
    if (!name.empty() && (tag.empty() || tag == name)) {
      HostResult passed;
      passed.borrowed = body;
      return passed;
    }
  }
  // Room for the line end the passed-on text gets and the indentation the record gives its lines, so
  // the answer is copied once (room never written takes no memory).
  std::string copy;
  copy.reserve(answer.size() + answer.size() / 4 + 128);
  copy.assign(answer);
  return resultFromAnswer(command, std::move(copy));
}

bool loadInterface(platform::LibraryHandle library, ComponentInterface& api, std::string& missing) {
  auto symbol = [&](const char* name) { return platform::librarySymbol(library, name); };
  api.initialize = reinterpret_cast<TextFunction>(symbol("Initialize"));
  api.uninitialize = reinterpret_cast<TextFunction>(symbol("Uninitialize"));
  api.execute = reinterpret_cast<ExecuteFunction>(symbol("ExecuteXMLCommand"));
  api.freeLastResult = reinterpret_cast<VoidFunction>(symbol("FreeLastExecuteXMLCommandResult"));
  api.initializeTranslator = reinterpret_cast<TextFunction>(symbol("InitializeTCTranslator"));
  api.setCallback = reinterpret_cast<SetCallbackFunction>(symbol("SetCallback"));
  api.freeLastCallbackResult = reinterpret_cast<VoidFunction>(symbol("FreeLastSetCallbackResult"));
  api.setDataRepositoryProvider =
      reinterpret_cast<RepositoryProviderSetter>(symbol("SetDataRepositoryProvider"));
  api.freesAnswers = symbol("ZunFree") != nullptr;
  if (!api.initialize) missing = "Initialize";
  else if (!api.uninitialize) missing = "Uninitialize";
  else if (!api.execute) missing = "ExecuteXMLCommand";
  else if (!api.freeLastResult) missing = "FreeLastExecuteXMLCommandResult";
  return missing.empty();
}

// The command did not return within its grace after the cancel: the run ends "canceled" without it.
// The library cannot be unloaded under the thread that is still inside it, so the process leaves at
// once after finishing its record.
[[noreturn]] void giveUpCanceledCommand() {
  debugPrint("ostreltc: the command did not end within %u ms of its cancel; the run ends canceled\n",
             cancelGraceMs);
  try {
    getDiagnosticsControlledProcess().finish();
  } catch (const std::exception& error) {
    debugPrint("ostreltc: %s\n", error.what());
  }
  std::_Exit(0);
}

// The command's answer: the component's own text (`held`), or a copy once it freed its texts.
struct CommandAnswer {
  std::string_view held;
  std::string copy;
};

// Runs the command on this thread while a watcher passes cancel requests on as cancelTest commands from
// a second thread. No returned text is freed until both threads are done: the library frees the most
// recently returned text, so a free racing the other thread's result could release the wrong one.
CommandAnswer executeWithCancel(const ComponentInterface& api, const xml::XmlElement& command, RecordRelay& relay) {
  std::mutex frees;
  int owedFrees = 0;
  // The watcher waits on this beside the record and the job, so the command's end wakes it at once.
  std::mutex doneMutex;
  platform::WakeSignal doneSignal;
  bool done = false;
  DiagnosticsControlledProcess& process = getDiagnosticsControlledProcess();
  bool isTest = lowerCase(command.getName()) == "runtest";
  relay.setWatched(true);
  std::thread watcher([&] {
    bool canceled = false;
    bool abandoned = false;
    int pollsSinceSent = 0;
    std::uint32_t canceledAt = 0;
    std::unique_lock<std::mutex> lock(doneMutex);
    while (!done) {
      lock.unlock();
      bool wasCanceled = canceled;
      if (relay.acknowledgeCancel()) canceled = true;
      relay.noteLook();
      if (!abandoned && (platform::parentProcessId() != startingParent || process.parentEnded())) {
        // A host whose job was killed would otherwise run its test to the end, however long that is.
        abandoned = canceled = true;
        relay.abandon();
      }
      if (canceled && !wasCanceled) canceledAt = platform::tickCountMs();
      // The request is repeated every second until the command returns: one that reaches the component
      // while it is still setting the test up can be cleared by the test's start.
      if (canceled && isTest && (pollsSinceSent == 0 || pollsSinceSent >= 10)) {
        pollsSinceSent = 0;
        // A component may raise the cancel to its caller instead of answering it; then nothing is kept.
        try {
          const char* answer = api.execute(cancelCommandFor(command).toString().c_str());
          debugPrint("ostreltc: cancelTest answered %s\n", answer ? answer : "(nothing)");
          std::lock_guard<std::mutex> guard(frees);
          ++owedFrees;
        } catch (...) {
          debugPrint("ostreltc: cancelTest raised its cancel\n");
        }
      }
      // Only once the component has heard the cancel does an open question end unanswered, so the test
      // that asked finds itself canceled when the empty answer comes back (else it acts on an answer
      // nobody gave before the cancel reaches it).
      if (canceled && !wasCanceled) relay.markCanceled();
      if (canceled) ++pollsSinceSent;
      // Any command, a test or not, may hang in its component; the run must still end.
      if (canceled && static_cast<std::uint32_t>(platform::tickCountMs() - canceledAt) > cancelGraceMs) {
        lock.lock();
        if (!done) giveUpCanceledCommand();
        break;
      }
      // Until a cancel only a change of the record, the job's end or the command's end can bring work;
      // after it the request is repeated and the grace runs out on the interval.
      process.waitForChange(canceled ? watchIntervalMs : -1, doneSignal.descriptor(), !abandoned);
      lock.lock();
    }
  });
  auto finishWatcher = [&] {
    {
      std::lock_guard<std::mutex> guard(doneMutex);
      done = true;
    }
    doneSignal.raise();
    watcher.join();
    relay.setWatched(false);
  };
  const char* text = nullptr;
  try {
    text = api.execute(command.toString().c_str());
  } catch (...) {
    finishWatcher();
    throw;
  }
  finishWatcher();
  owedFrees += callbackOwedFrees.exchange(0);
  // A cancel that came after the command's last look still makes the run canceled at finish.
  relay.takeCancelRequest();
  // The only text returned, and so the last: the component keeps it until it is freed, which waits until
  // the record has taken it from there (see runHostCommand).
  if (text && owedFrees == 0) return {std::string_view(text), std::string()};
  std::string answer;
  if (text) answer = text;
  api.freeLastResult();
  for (int i = 0; i < owedFrees; ++i) api.freeLastResult();
  return {std::string_view(), std::move(answer)};
}

// The component's own version, the text of its getDiagVersion answer; empty when it gives none.
std::string componentVersion(const ComponentInterface& api, const std::string& component) {
  xml::XmlElement ask("getDiagVersion");
  ask.setAttribute("component", component);
  std::string answer;
  try {
    const char* text = api.execute(ask.toString().c_str());
    if (text) answer = text;
  } catch (...) {
    return {};
  }
  api.freeLastResult();
  try {
    xml::XmlElement version;
    version.parseString(answer, false);
    return version.getName() == "diagVersion" ? version.getText() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// The survey lists each component's version, which it takes from the component's idResult.
void addComponentVersion(HostResult& result, const std::string& version) {
  static const std::string root = "<idResult";
  if (version.empty()) return;
  if (result.passesText()) {
    if (!result.lead.empty()) {
      result.text = result.joinedText();
      result.lead.clear();
      result.textFrom = 0;
      result.borrowed = {};
    }
    // Passed on as text: the root's start tag stands alone on the first line.
    const std::string_view text = result.passedText();
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    if (text.substr(0, root.size()) != root || firstLine.find(" diagVersion=") != std::string_view::npos) return;
    result.lead = root + " diagVersion=\"" + xml::escapeAttributeValue(version) + "\"";
    if (result.borrowed.empty()) result.textFrom = root.size();
    else result.borrowed.remove_prefix(root.size());
  } else if (result.element.getName() == "idResult" && !result.element.hasAttribute("diagVersion")) {
    result.element.setAttribute("diagVersion", version);
  }
}

// Why the component's state did not reach its save file during the command; empty when it did. A
// component replaces the file whole, so a saved state is a regular file other than the one before. A
// component that failed, as its own error says, may have had nothing to save.
std::string unsavedStateReason(const std::string& path, const std::string& before, bool componentFailed) {
  const std::string after = platform::fileFingerprint(path);
  if (!after.empty() && after != before) return {};
  if (platform::directoryExists(path)) return "a directory stands in its place";
  if (after.empty() && platform::entryExists(path)) return "something other than a regular file stands in its place";
  const char* const likely =
      componentFailed ? " after the error it reported" : " (the write directory may be full or not writable)";
  if (!after.empty()) return std::string("the component could not replace the file of an earlier save") + likely;
  return std::string("the component wrote no file there") + likely;
}

// A result passed on as text becomes an element, for a change the host makes to it.
void takeAsElement(HostResult& result) {
  if (!result.passesText()) return;
  result.element.parseString(result.joinedText(), false);
  result.text.clear();
  result.lead.clear();
  result.textFrom = 0;
  result.borrowed = {};
}

// A failure found after the component answered goes into its result beside what it answered.
void addError(HostResult& result, const xml::XmlElement& command, const xml::XmlElement& error) {
  takeAsElement(result);
  if (result.element.getName().empty())
    result.element = failedResult(command, error);
  else
    result.element.appendElement(error);
}

void clearCommand() {
  currentRelay = nullptr;
  currentApi = nullptr;
  currentCommand = nullptr;
  callbackOwedFrees = 0;
  releaseHeldAnswer();
}

}  // namespace

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

std::string componentLibraryName(const std::string& component) {
  return component == "cdm" ? "libcdm.so" : component;
}

std::string findComponentLibrary(const std::string& hostDirectory, const std::string& component,
                                 std::string& reason) {
  std::string file = componentLibraryName(component);
  if (!isPlainFileName(file)) {
    reason = "The component name is not a plain library file name: \"" + component + "\"";
    return {};
  }
  for (const std::string& dir : {hostDirectory, joinPath(hostDirectory, "test_components")}) {
    std::string path = joinPath(dir, file);
    if (platform::fileExists(path) && !platform::directoryExists(path)) return path;
  }
  reason = "The test component library was not found: " + file;
  return {};
}

std::string resultTagFor(const std::string& commandTag) {
  std::string tag = lowerCase(commandTag);
  if (tag == "id" || tag == "cdmid") return "idResult";
  if (tag == "catalog" || tag == "cdmcatalog") return "catResult";
  if (tag == "runtest") return "testResult";
  if (tag == "rundiagnosis") return "diagnosisResult";
  return {};
}

xml::XmlElement failedResult(const xml::XmlElement& command, const std::string& caption, const std::string& text,
                             const std::string& code) {
  return failedResult(command, errorElement(caption, text, code));
}

namespace {

// A component whose own answer the result still is: its answer is freed and the library unloaded once
// the record has it.
struct HeldComponent {
  platform::LibraryHandle library = nullptr;
  VoidFunction freeAnswer = nullptr;
  ~HeldComponent() {
    // After the uninitialize, which the component's texts outlive (they stay until freed); a component
    // that throws here is not let out of the host's end.
    try {
      if (freeAnswer) freeAnswer();
    } catch (...) {
    }
    if (library) platform::closeLibrary(library);
  }
};

// The command's result; `held` gets the component when the result is the component's own answer.
HostResult runCommand(const xml::XmlElement& command, const std::string& hostDirectory, bool debug,
                      HeldComponent& held) {
  // A component's write past the file-size limit fails and is answered, instead of killing the host.
  platform::letOversizedWritesFail();
  try {
    if (command.getName().empty()) return xml::XmlElement();
    DiagnosticsControlledProcess& process = getDiagnosticsControlledProcess();
    RecordRelay relay(process);
    relay.publishRunning();

    std::string component = command.getAttribute("component");
    std::string reason;
    std::string path = findComponentLibrary(hostDirectory, component, reason);
    if (path.empty()) return failedResult(command, errorElement("Invalid test component", reason, "903001"));
    // The state files are the agent's "<component>.dat"; other names than plain ones are not taken.
    std::string loadFile = command.getAttribute("tcLoadFilename");
    std::string saveFile = command.getAttribute("tcSaveFilename");
    for (const std::string* name : {&loadFile, &saveFile})
      if (!name->empty() && !isPlainFileName(*name))
        return failedResult(command, errorElement("Invalid component state file",
                                                  "Not a plain file name: \"" + *name + "\"", "903001"));
    // A save replaces the file whole: any other file of the write directory (a log, another
    // component's state) would be lost to it.
    if (!saveFile.empty() && saveFile != component + ".dat")
      return failedResult(command, errorElement("Invalid component state file",
                                                "A component's state is saved only to its own state file \"" +
                                                    component + ".dat\", not to \"" + saveFile + "\"",
                                                "903001"));
    // A device action acts on the devices an identification left: without them it could only do nothing.
    if (lowerCase(command.getName()) == "deviceaction" && loadFile.empty())
      return failedResult(command, errorElement("Missing component state file",
                                                "The deviceAction names no tcLoadFilename: the state file of the "
                                                "identification whose devices it acts on",
                                                "903001"));

    // A host killed while it saved the state left the save's temporary, as large as the state; a save
    // sweeps those, but the next identification may never come, so every command naming the file does.
    for (const std::string* name : {&loadFile, &saveFile})
      if (!name->empty()) platform::removeAbandonedTemporaries(joinPath(getWriteDirectory(), *name));

    // What stands at the save path now, to tell a state saved during this command from none.
    const std::string savePath = saveFile.empty() ? saveFile : joinPath(getWriteDirectory(), saveFile);
    const std::string savedBefore = platform::fileFingerprint(savePath);

    // A description damaged since the job began would leave the component a machine without that
    // hardware, failing (or passing) on it in hardware words: the command fails naming the file.
    vm::MachineDescription::current();

    unsigned long loadError = 0;
    platform::LibraryHandle library = platform::openLibrary(path, &loadError);
    if (!library)
      return failedResult(command, errorElement("Test component could not be loaded",
                                                formatString("%s (error %lu): %s", path.c_str(), loadError,
                                                             platform::lastLibraryError().c_str()),
                                                "903001"));
    ComponentInterface api;
    std::string missing;
    if (!loadInterface(library, api, missing)) {
      platform::closeLibrary(library);
      return failedResult(command, errorElement("Test component could not be loaded",
                                                path + " does not export " + missing, "903001"));
    }

    // Always first: a component may build itself here (a command without a language, such as a run's
    // notification, gets the component's own default).
    const std::string language = command.getAttribute("language");
    if (api.initializeTranslator) api.initializeTranslator(command.hasAttribute("language") ? language.c_str() : nullptr);
    // A state file is written to the write directory and read from there, or else from beside the
    // programs, where an installation may ship one.
    xml::XmlElement init("initialize");
    init.setAttribute("persistentFilename",
                      loadFile.empty() ? loadFile : writtenOrShippedFile(loadFile, getWriteDirectory(), hostDirectory));
    init.setAttribute("debugEnabled", debug || command.getAttribute("debugging") == "1" ? "1" : "0");
    init.setAttribute("component", component);
    api.initialize(init.toString().c_str());
    currentRelay = &relay;
    currentApi = &api;
    currentCommand = &command;
    if (api.setCallback) {
      api.setCallback(&hostCallback);
      if (api.freeLastCallbackResult) api.freeLastCallbackResult();
    }
    // Every library of this host shares the host's repository, so shared objects exist once.
    if (api.setDataRepositoryProvider) api.setDataRepositoryProvider(&GetDataRepository);

    CommandAnswer answer;
    try {
      answer = executeWithCancel(api, command, relay);
    } catch (...) {
      // The relay and the interface die with this scope: no callback may find them after it.
      clearCommand();
      throw;
    }
    const std::string version =
        resultTagFor(command.getName()) == "idResult" ? componentVersion(api, component) : std::string();

    xml::XmlElement uninit("uninitialize");
    uninit.setAttribute("persistentFilename", savePath);
    api.uninitialize(saveFile.empty() ? nullptr : uninit.toString().c_str());
    clearCommand();
    HostResult result = answer.held.data() ? resultFromHeldAnswer(command, answer.held)
                                           : resultFromAnswer(command, std::move(answer.copy));
    // A test, identification, catalog or diagnosis that answered nothing would leave the job no result
    // to count: the test would pass out of the run unseen, neither passed nor failed. A canceled run
    // needs none.
    if (!result.passesText() && result.element.getName().empty() && !resultTagFor(command.getName()).empty() &&
        !relay.canceled())
      result = failedResult(command, errorElement("Abnormal termination",
                                                  "The test component gave no answer to " + command.getName(),
                                                  "903001"));
    addComponentVersion(result, version);
    // The next command would load an older state, or none, and act on devices this one did not leave.
    // Only an identification must leave one: after a catalog, a test or a diagnosis a component may save
    // nothing (the power-and-cooling component saves on an identification alone), its earlier state standing.
    const bool mustSave = !savePath.empty() && resultTagFor(command.getName()) == "idResult";
    std::string unsaved = mustSave ? unsavedStateReason(savePath, savedBefore, false) : std::string();
    if (!unsaved.empty()) {
      // Rare: the text is read whole only here.
      takeAsElement(result);
      if (result.element.selectFirst("error")) unsaved = unsavedStateReason(savePath, savedBefore, true);
    }
    if (!unsaved.empty())
      addError(result, command, errorElement("Component state not saved",
                                             "The component's state file " + savePath + " was not written: " + unsaved,
                                             "903001"));
    // The component's answer, when it was kept, is freed after the uninitialize: the result's copy, or
    // the record, has it.
    if (!result.borrowed.empty()) {
      held.library = library;
      held.freeAnswer = api.freeLastResult;
      return result;
    }
    if (answer.held.data()) api.freeLastResult();
    platform::closeLibrary(library);
    return result;
  } catch (const std::exception& error) {
    clearCommand();
    return failedResult(command, errorElement("Abnormal termination", error.what(), "903001"));
  } catch (...) {
    // A component's own exception type, such as a cancel raised to its caller.
    clearCommand();
    return failedResult(command, errorElement("Abnormal termination",
                                              "The test component raised an exception of its own", "903001"));
  }
}

}  // namespace

void runHostCommand(const xml::XmlElement& command, const std::string& hostDirectory, bool debug,
                    const std::function<void(HostResult&)>& leave) {
  HeldComponent held;
  HostResult result = runCommand(command, hostDirectory, debug, held);
  leave(result);
}

}  // namespace host
