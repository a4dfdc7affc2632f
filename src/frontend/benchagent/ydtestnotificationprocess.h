// The begin and end notifications of a test run: one host per component of the run, all at once, each
// given the whole diagRun command under a diagRunBegin or diagRunEnd element. A notification gets about
// ten seconds; hosts still running then are canceled.
#pragma once

#include <set>
#include <string>

#include "frontend/benchagent/ydprocess.h"

class YDTestNotificationProcess : public YDProcess {
 public:
  YDTestNotificationProcess(const xml::XmlElement& runCommand, const std::string& notificationName);

 protected:
  void updateProgress() override;
  // Its hosts' time limit is told by the clock.
  std::int64_t idleWaitMs() const override { return 1000; }
  void queueProcesses() override;

  std::string notificationName;

 private:
  // Hosts already asked to cancel, by process id.
  std::set<std::uint32_t> askedToCancel;
};
