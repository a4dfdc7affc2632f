// Processor load on a set of logical processors: one new thread per processor of the set, each pinned to
// its processor, all running one inner algorithm at once; a call returns when every thread has ended.
#pragma once

#include <set>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/cpu/stressalgorithm.h"

class ThreadOperations;
class TimeOperations;

namespace cpu {

class MultiThreadedStressAlgorithm : public StressAlgorithm {
 public:
  // The processors are logical indices counted across the processor groups from 0.
  MultiThreadedStressAlgorithm(boost::shared_ptr<ThreadOperations> threadOperations,
                               boost::shared_ptr<TimeOperations> timeOperations,
                               const std::set<unsigned long long>& processors,
                               boost::shared_ptr<StressAlgorithm> inner);
  // A thread whose processor cannot be bound ends without work while the others run on; once all have
  // ended, the first failure of any thread is thrown on the calling thread.
  void runFor(boost::posix_time::time_duration duration) override;
  // From before the first thread starts until the slowest has ended.
  boost::posix_time::time_duration runIterations(unsigned long long count) override;
  void timeIterations(unsigned long long count, boost::posix_time::time_duration& elapsed) override;
  // Passed on to the inner algorithm, which applies it on each thread in its own call.
  void setPriority(int level) override;
  void stop() override { inner_->stop(); }

 private:
  template <typename Work>
  void runOnEachProcessor(const Work& work);

  boost::shared_ptr<ThreadOperations> threadOperations_;
  boost::shared_ptr<TimeOperations> timeOperations_;
  std::set<unsigned long long> processors_;
  boost::shared_ptr<StressAlgorithm> inner_;
  int priority_ = 3;
};

}  // namespace cpu
