#include "frontend/benchagent/testlog.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "frontend/benchagent/benchagent.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"

namespace {

long long countOf(const xml::XmlElement& element, const char* name) {
  return std::strtoll(element.getAttribute(name, "0").c_str(), nullptr, 10);
}

bool sameTest(const xml::XmlElement& record, const std::string& component, const std::string& device,
              const std::string& test) {
  return record.getAttribute("component") == component && record.getAttribute("device") == device &&
         record.getAttribute("test") == test;
}

// Every error element below the element, at any depth, in document order.
void collectErrors(const xml::XmlElement& element, std::vector<const xml::XmlElement*>& errors) {
  for (const xml::XmlObject* child : element.getChildren()) {
    const xml::XmlElement* childElement = child->asElement();
    if (!childElement) continue;
    if (childElement->getName() == "error") errors.push_back(childElement);
    collectErrors(*childElement, errors);
  }
}

}  // namespace

long long countedOnceMore(long long count) { return count == LLONG_MAX ? count : count + 1; }

// The lock lies in the write directory's own lock folder, so the file's name tells the logs apart. The
// whole path would not: a long write directory makes a lock name longer than a file name may be, and
// two spellings of one directory (a link, a relative name) would give one log two locks.
std::string logLockName(const std::string& logPath) {
  const std::size_t slash = logPath.rfind('/');
  return (slash == std::string::npos ? logPath : logPath.substr(slash + 1)) + ".lock";
}

LogFileLock::LogFileLock(const std::string& logPath)
    : semaphore(std::make_unique<WindowsNamedSemaphore>(logLockName(logPath), 0, true)) {}

LogFileLock::~LogFileLock() = default;

xml::XmlDocument openLog(const std::string& path, const std::string& type, const std::string& encoding) {
  xml::XmlDocument log;
  // Whatever stands at the name is read, and refused with its reason when it cannot be: a log this
  // process may not read (another user's) would otherwise be replaced by a fresh one, its records lost.
  // So is a log cut short: written back, it would lose for good what the cut hid.
  if (platform::entryExists(path)) {
    log.loadCompleteOwnFile(path);
    log.setName("diagOutput");
    log.setAttribute("type", type);
  } else {
    log = makeEmptyLog(type);
    log.setDeclarationAttribute("encoding", encoding);
  }
  return log;
}

void saveLog(const xml::XmlDocument& log, const std::string& path) {
  const std::string text = log.toString();
  // A log that would come back byte for byte is left as it lies, already on the disk: a host job
  // without errors costs the error log no rewrite and no flush.
  std::string kept;
  if (platform::readFile(path, kept, platform::ownFileReadLimits()) && kept == text) return;
  if (!platform::writeFileAtomic(path, text))
    ZUN_THROW_RUNTIME(path + ": write failed, " + platform::lastErrorText());
}

void addTestLogRecord(xml::XmlElement& log, xml::XmlElement& hostResult, bool online) {
  const std::string outcome = hostResult.getAttribute("result");
  if (outcome != "passed" && outcome != "failed") return;
  const std::string component = hostResult.getAttribute("component");
  const std::string device = hostResult.getAttribute("device");
  const std::string test = hostResult.getAttribute("test");
  xml::XmlElement* record = nullptr;
  for (xml::XmlElement* candidate : log.childElements()) {
    if (candidate->getName() == "testLogRecord" && sameTest(*candidate, component, device, test)) {
      record = candidate;
      break;
    }
  }
  if (!record) {
    xml::XmlElement fresh("testLogRecord");
    fresh.setAttribute("component", component);
    fresh.setAttribute("device", device);
    fresh.setAttribute("test", test);
    fresh.setAttribute("testCaption", hostResult.getAttribute("caption"));
    const std::string location = hostResult.getValue("testResult/@deviceLocation");
    if (!location.empty()) fresh.setAttribute("deviceLocation", location);
    record = log.appendElement(fresh);
    if (!record) ZUN_THROW_RUNTIME("Failed to add test log record");
  }
  const std::string slot = hostResult.getAttribute("Slot");
  if (!slot.empty()) record->setAttribute("Slot", slot);
  record->setAttribute("testTime", hostResult.getAttribute("testTime"));
  long long passed = countOf(*record, "passedCount");
  long long failed = countOf(*record, "failedCount");
  if (outcome == "passed")
    passed = countedOnceMore(passed);
  else
    failed = countedOnceMore(failed);
  record->setIntAttribute("passedCount", passed);
  record->setIntAttribute("failedCount", failed);
  if (!online) record->removeElements("testCompletion");
  xml::XmlElement completion("testCompletion");
  completion.setAttribute("completionTime", hostResult.getAttribute("completionTime"));
  completion.setAttribute("result", outcome);
  completion.setAttribute("testTime", hostResult.getAttribute("testTime"));
  record->appendElement(completion);
}

void addErrorLogRecord(xml::XmlElement& log, const ErrorLogRecordKey& key, const xml::XmlElement& hostResult,
                       const std::string& now) {
  std::vector<const xml::XmlElement*> errors;
  collectErrors(hostResult, errors);
  if (errors.empty()) return;

  // The record that receives errors goes to the front; duplicates of it are dropped.
  xml::XmlElement record("errorLogRecord");
  bool found = false;
  for (auto it = log.childBegin(); it != log.childEnd();) {
    xml::XmlElement* candidate = (*it)->asElement();
    if (candidate && candidate->getName() == "errorLogRecord" &&
        sameTest(*candidate, key.component, key.device, key.test)) {
      if (!found) record = *candidate;
      found = true;
      it = log.eraseChild(it);
    } else {
      ++it;
    }
  }
  if (!found) {
    record.setAttribute("component", key.component);
    record.setAttribute("device", key.device);
    record.setAttribute("test", key.test);
    record.setAttribute("testCaption", key.testCaption);
    if (!key.deviceLocation.empty()) record.setAttribute("deviceLocation", key.deviceLocation);
  }

  for (const xml::XmlElement* reported : errors) {
    xml::XmlElement error(*reported);
    error.setAttribute("time", now);
    const std::string caption = error.getAttribute("caption");
    const std::string code = error.getAttribute("errorCode");
    auto same = record.childEnd();
    for (auto it = record.childBegin(); it != record.childEnd(); ++it) {
      xml::XmlElement* earlier = (*it)->asElement();
      if (earlier && earlier->getName() == "error" && earlier->getAttribute("caption") == caption &&
          earlier->getAttribute("errorCode") == code) {
        same = it;
        break;
      }
    }
    if (same != record.childEnd() && (*same)->asElement()->getText() == error.getText()) {
      error.setIntAttribute("count", countedOnceMore(countOf(*(*same)->asElement(), "count")));
      auto position = record.eraseChild(same);
      record.insertChild(position, error);
    } else {
      error.setAttribute("count", "1");
      record.insertChild(record.childBegin(), error);
    }
  }

  auto placed = log.insertChild(log.childBegin(), record);
  if (placed == log.childEnd()) ZUN_THROW_RUNTIME("Failed to add error log record");
}

void appendTestLog(const std::string& path, const std::string& encoding, xml::XmlElement& hostResult, bool online) {
  LogFileLock lock(path);
  xml::XmlDocument log = openLog(path, "testLog", encoding);
  addTestLogRecord(log, hostResult, online);
  saveLog(log, path);
}

void appendErrorLog(const std::string& path, const std::string& encoding, const ErrorLogRecordKey& key,
                    const xml::XmlElement& hostResult, const std::string& now) {
  LogFileLock lock(path);
  xml::XmlDocument log = openLog(path, "errorLog", encoding);
  addErrorLogRecord(log, key, hostResult, now);
  saveLog(log, path);
}
