// The job framework: every job that a child agent runs (identification, catalog, test run, diagnosis,
// the test notifications) is a YDProcess. It splits the work into host jobs, one test-component host
// process each behind a DiagnosticsProcessController, and runs them in one loop on the main thread:
// start what may start, look at what runs, fold the hosts' status into the job's own, collect the
// results after every pass. Between passes it sleeps until a host's record changes or a host ends, a
// host's timed cancel is due, or its own record changes. Job kinds fill in the hooks.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/windows/windowsdiagprocesscontroller.h"
#include "common/xml/xmldocument.h"

class YDProcess {
 public:
  explicit YDProcess(const xml::XmlElement& jobCommand);
  YDProcess(const YDProcess&) = delete;
  YDProcess& operator=(const YDProcess&) = delete;

  // Runs the whole job; returns when it is done.
  void run();
  // Throws, after an entry in the error log, when the machine description cannot be read; each job
  // process checks it before its job runs.
  void requireReadableMachine();
  // Files a failure of the job's own work (not a host's) in the error log: an `error` with the caption
  // and text under the test's name.
  void logJobError(const std::string& test, const std::string& caption, const std::string& errorCode,
                   const std::string& text);

  void checkCancelRequest();
  void startQueuedProcesses();
  void pollRunningProcesses();
  // Waits until there may be something to do: a host's record changed or a host ended, the job's own
  // record changed (a cancel request), a host's timed cancel is due, or the longest wait the job allows
  // has passed.
  void waitForWork();
  void collectResults();
  // Asks every running host job to cancel (0: no time-out) and cancels every queued one.
  void cancelAll(unsigned int timeoutSeconds);
  // Logs the errors of one finished host job in the error log (or the survey debug log).
  void writeErrorLog(DiagnosticsProcessController& controller);

  // The millisecond tick count the jobs measure time with.
  static std::uint64_t getMillisecondTicks();
  // Seconds from one tick count to a later one (0 for an earlier one).
  static double secondsBetween(std::uint64_t fromTick, std::uint64_t toTick);
  // Seconds since startTick.
  double elapsedSeconds() const;

  const xml::XmlElement& getStatus() const { return status; }
  const xml::XmlElement& getResult() const { return result; }
  const xml::XmlElement& getJobCommand() const { return command; }
  bool wasCanceled() const { return canceled; }
  bool isRebooting() const { return rebooting; }
  int getPercentComplete() const { return percentComplete; }
  const std::list<DiagnosticsProcessController>& queuedProcesses() const { return queued; }
  const std::list<DiagnosticsProcessController>& runningProcesses() const { return running; }
  const std::list<DiagnosticsProcessController>& finishedProcesses() const { return finished; }

 protected:
  virtual void begin() {}
  virtual void onProcessesQueued() {}
  virtual void onProcessStarting(DiagnosticsProcessController& controller) { (void)controller; }
  virtual void onProcessFinished(DiagnosticsProcessController& controller) { (void)controller; }
  virtual void updateProgress() {}
  virtual void onPassEnd() {}
  virtual void end() {}
  virtual bool nextPass() { return false; }
  virtual bool canStartProcess(DiagnosticsProcessController& controller) {
    (void)controller;
    return true;
  }
  virtual void queueProcesses() = 0;
  // The longest a pass may wait when nothing happens (milliseconds, scaled): a job whose passes keep a
  // clock (time shown, time limits) shortens it. Without the events the pass waits its poll interval.
  virtual std::int64_t idleWaitMs() const { return idleSafetyMs; }
  static constexpr std::int64_t idleSafetyMs = 10000;
  // Lists the hosts in the status again after a cancel moved queued ones to the finished.
  void relistAfterCancel();

 public:
  // Releases every host still running: its result is fetched, which lets it leave.
  virtual ~YDProcess();

 protected:
  bool rebooting = false;
  bool canceled = false;
  std::int32_t percentComplete = 0;
  std::uint32_t pollInterval = 100;
  // A test whose host died stays in the result, with the failure the job gave it.
  bool keepCrashedResults = false;
  std::int64_t timeStamp = 0;
  std::string language;
  std::string encoding;
  std::uint64_t startTick = 0;
  xml::XmlElement command;
  xml::XmlElement status;
  xml::XmlElement result;
  xml::XmlDocument config;
  std::list<DiagnosticsProcessController> queued;
  std::list<DiagnosticsProcessController> running;
  std::list<DiagnosticsProcessController> finished;
};

// The host program for a component: ostrelcdm for "cdm", else ostreltc, in the agent's directory.
std::string hostProgramFor(const std::string& component);
// The configuration's value at the path, with an outside value quoted into its predicate, e.g.
// configValue(config, "tc[@name=%s]/@debug", component).
std::string configValue(xml::XmlElement& config, const char* pathFormat, const std::string& value);
// A plain element copy of a document's root (a reply of a controller, a loaded file).
xml::XmlElement rootElementOf(const xml::XmlDocument& document);
// True when the document holds nothing, that is when no configuration was loaded.
bool isEmptyConfig(const xml::XmlDocument& config);
