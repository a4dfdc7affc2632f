// Processor load for a power measurement: floating-point work for a time or a number of units, on the
// calling thread or on one bound thread per processor of a set.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/noncopyable.hpp>

namespace cpu {

class StressAlgorithm : private boost::noncopyable {
 public:
  virtual ~StressAlgorithm() = default;
  virtual void runFor(boost::posix_time::time_duration duration) = 0;
  // The time the work took.
  virtual boost::posix_time::time_duration runIterations(unsigned long long count) = 0;
  virtual void timeIterations(unsigned long long count, boost::posix_time::time_duration& elapsed) = 0;
  // 0 lowest, 1 below normal, 3 above normal, 4 time critical, any other normal; never above the process's own.
  virtual void setPriority(int level) = 0;
  // Ends a timed run early, from any thread: the load must not outlast a cancel of the test that asked
  // for it. Stays in force for the object's later runs.
  virtual void stop() = 0;
};

}  // namespace cpu
