// The two logs that outlive the jobs: the test log (per component, device and test, how often it passed
// and failed, and when it ran) and the error log (per component, device and test, every distinct error,
// newest first, with a repeat count); identification errors go to the survey debug log, which has the
// error log's form.
//
// Several job processes may finish host jobs at the same moment, so every update of a log holds that
// log's named lock across the whole read-modify-write, and the new text replaces the file in one rename:
// no writer loses another's records and no reader sees half a file.
#pragma once

#include <memory>
#include <string>

#include "common/xml/xmldocument.h"

class WindowsNamedSemaphore;

// A log's count once more. One already at the largest a log holds (one edited or damaged) stays there
// rather than wrap round to a negative one.
long long countedOnceMore(long long count);

// The lock name of a log file; whoever rewrites a log (the clear commands too) takes it.
std::string logLockName(const std::string& logPath);

// Holds a log's lock for the life of the object.
class LogFileLock {
 public:
  explicit LogFileLock(const std::string& logPath);
  ~LogFileLock();
  LogFileLock(const LogFileLock&) = delete;
  LogFileLock& operator=(const LogFileLock&) = delete;

 private:
  std::unique_ptr<WindowsNamedSemaphore> semaphore;
};

// The log as it stands, its root named diagOutput and given the type; a new log with its header when
// the file does not exist.
xml::XmlDocument openLog(const std::string& path, const std::string& type, const std::string& encoding);
// Replaces the file by the document in one step, unless the file already holds just that text; throws
// when it cannot.
void saveLog(const xml::XmlDocument& log, const std::string& path);

// What a finished host job's errors are filed under.
struct ErrorLogRecordKey {
  std::string component;
  std::string device;
  std::string test;
  std::string testCaption;
  std::string deviceLocation;
};

// Counts one finished test (the host job's result element, with the attributes the job set on it) in the
// log's root. Results other than "passed" and "failed" change nothing. Off-line only the latest
// completion of a test is kept.
void addTestLogRecord(xml::XmlElement& log, xml::XmlElement& hostResult, bool online);
// Files every error below the result element under its record, which moves to the front; an error equal
// to an earlier one (caption, code and text) is counted on it. `now` is the logging time's text.
void addErrorLogRecord(xml::XmlElement& log, const ErrorLogRecordKey& key, const xml::XmlElement& hostResult,
                       const std::string& now);

// The locked file updates around the two above; the file is written also when nothing changed.
void appendTestLog(const std::string& path, const std::string& encoding, xml::XmlElement& hostResult, bool online);
void appendErrorLog(const std::string& path, const std::string& encoding, const ErrorLogRecordKey& key,
                    const xml::XmlElement& hostResult, const std::string& now);
