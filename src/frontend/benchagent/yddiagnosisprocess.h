// The diagnosis job (`diagRunDiagnosis`): every `runDiagnosis` child asks one component to diagnose one
// device, in one test-component host each. The job limits how many hosts run at once, turns each host's
// answer into an outcome and keeps a running history per component and device in the diagnosis log.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/benchagent/ydprocess.h"

class YDDiagnosisProcess : public YDProcess {
 public:
  explicit YDDiagnosisProcess(const xml::XmlElement& jobCommand);
  ~YDDiagnosisProcess() override;

  // Adds the host job's outcome to the diagnosis log.
  void logDiagnosis(DiagnosticsProcessController& controller);

 protected:
  void begin() override;
  void onProcessFinished(DiagnosticsProcessController& controller) override;
  void updateProgress() override;
  void end() override;
  bool canStartProcess(DiagnosticsProcessController& controller) override;
  void queueProcesses() override;

  bool failed = false;
  bool warnings = false;
  std::uint32_t threadLimit = 0;
};

// "failed" when the result holds an error, or a diagnosisResult whose currentState is "failed", at any
// depth; else "passedWithWarnings" when it holds a warning; else "passed".
std::string diagnosisOutcome(const xml::XmlElement& hostResult);
// The diagnosis log's part of logDiagnosis, on the log's root: a result whose `result` is an outcome is
// counted under its component and device and its answer appended with the logging time `now` and without
// its device actions. Anything else changes nothing.
void addDiagnosisLogRecord(xml::XmlElement& log, const xml::XmlElement& hostResult, const std::string& now);
// The locked file update around the above; the file is written also when nothing changed.
void appendDiagnosisLog(const std::string& path, const std::string& encoding, const xml::XmlElement& hostResult,
                        const std::string& now);
