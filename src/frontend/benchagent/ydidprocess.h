// The identification and catalog job: every test component that takes part is asked, through one host
// job each, for its devices (diagID) or its tests (diagCatalog). This part decides which components take
// part and builds their host jobs.
#pragma once

#include <string>

#include "frontend/benchagent/ydprocess.h"

// True when the DirectDraw library can be loaded; the video component takes part only then.
bool isDirectDrawAvailable();

class YDIDProcess : public YDProcess {
 public:
  explicit YDIDProcess(const xml::XmlElement& jobCommand);

  // Builds the host command and its controller for one component and queues it; starts nothing.
  void queueHostJob(const std::string& component, bool hostDebugging);

 protected:
  // The component list: the libraries beside the agent and under test_components when there is no
  // configuration, else the configured entries with load="1" whose files exist.
  void queueProcesses() override;
  // The job's status and result reach its record.
  void updateProgress() override;
  void end() override;

  bool validate = false;
  bool serialize = false;
};
