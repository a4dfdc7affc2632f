// How a job folds the progress of its host jobs into one percentage, and how a test run turns its loops
// or its desired test time into the percentage it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which list of the job a host job stands in during the fold.
enum class HostJobList { Running, Queued, Finished };

struct HostJobProgress {
  HostJobList list = HostJobList::Queued;
  std::string state;
  // The host's own percentComplete (a missing one reads 0).
  long long percent = 0;
};

// The integer average over the host jobs of the pass: running ones count their own percentage, queued
// ones 0, finished ones 100 except canceled ones, which keep their own. Not capped; 0 without host jobs.
int foldPercentComplete(const std::vector<HostJobProgress>& hostJobs);

// The percentage a test run shows: the elapsed share of the desired test time when one is set, else with
// several loops the completed loops plus this pass's share; nothing otherwise (the folded value stays).
std::optional<int> testRunPercentComplete(double elapsedSeconds, std::uint32_t desiredTestTime,
                                          std::uint32_t testLoops, std::uint32_t currentLoop, int passPercent);

// The smaller of the value and 99: a job never reports itself done before it has ended.
inline int cappedPercent(int percent) { return percent < 99 ? percent : 99; }
