// Processor load on the calling thread: complex square roots of pseudo-random operands, in batches of a
// thousand between the time checks, at the object's priority level.
#pragma once

#include <atomic>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/cpu/stressalgorithm.h"

class ThreadOperations;
class TimeOperations;

namespace cpu {

class SimpleStressAlgorithm : public StressAlgorithm {
 public:
  SimpleStressAlgorithm(boost::shared_ptr<ThreadOperations> threadOperations,
                        boost::shared_ptr<TimeOperations> timeOperations);
  // Until the scaled clock shows the duration; the time is read once per batch, after a yield.
  void runFor(boost::posix_time::time_duration duration) override;
  boost::posix_time::time_duration runIterations(unsigned long long count) override;
  void timeIterations(unsigned long long count, boost::posix_time::time_duration& elapsed) override;
  void setPriority(int level) override { priority_ = level; }
  void stop() override { stopped_.store(true, std::memory_order_relaxed); }
  // The units of work done by every call so far, on whatever thread: what a run achieved.
  unsigned long long unitsDone() const { return unitsDone_.load(std::memory_order_relaxed); }

 private:
  boost::shared_ptr<ThreadOperations> threadOperations_;
  boost::shared_ptr<TimeOperations> timeOperations_;
  int priority_ = 3;
  std::atomic<unsigned long long> unitsDone_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace cpu
