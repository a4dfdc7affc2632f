#include "frontend/benchagent/jobprogress.h"

int foldPercentComplete(const std::vector<HostJobProgress>& hostJobs) {
  if (hostJobs.empty()) return 0;
  long long sum = 0;
  for (const HostJobProgress& job : hostJobs) {
    switch (job.list) {
      case HostJobList::Running:
        sum += job.percent;
        break;
      case HostJobList::Queued:
        break;
      case HostJobList::Finished:
        sum += job.state == "canceled" ? job.percent : 100;
        break;
    }
  }
  return static_cast<int>(sum / static_cast<long long>(hostJobs.size()));
}

std::optional<int> testRunPercentComplete(double elapsedSeconds, std::uint32_t desiredTestTime,
                                          std::uint32_t testLoops, std::uint32_t currentLoop, int passPercent) {
  if (desiredTestTime != 0) {
    // Elapsed time is a 64-bit count: far past a short desired time the share outgrows an int.
    const double share = elapsedSeconds * 100.0 / desiredTestTime;
    return share >= 2147483647.0 ? 2147483647 : static_cast<int>(share);
  }
  if (testLoops > 1) {
    return static_cast<int>(static_cast<double>(currentLoop) * 100.0 / testLoops +
                            static_cast<double>(passPercent) / testLoops);
  }
  return std::nullopt;
}
