#include "tc/thermal/cpu/multithreadedstressalgorithm.h"

#include <exception>
#include <memory>
#include <mutex>
#include <ostream>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"

namespace cpu {

namespace {

// The first thing any worker thread threw, kept for the calling thread: an exception that leaves a
// thread's function would end the program.
class FirstFailure {
 public:
  void keep(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!first_) first_ = failure;
  }
  void rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex lock_;
  std::exception_ptr first_;
};

}  // namespace

MultiThreadedStressAlgorithm::MultiThreadedStressAlgorithm(boost::shared_ptr<ThreadOperations> threadOperations,
                                                           boost::shared_ptr<TimeOperations> timeOperations,
                                                           const std::set<unsigned long long>& processors,
                                                           boost::shared_ptr<StressAlgorithm> inner)
    : threadOperations_(std::move(threadOperations)),
      timeOperations_(std::move(timeOperations)),
      processors_(processors),
      inner_(std::move(inner)) {}

template <typename Work>
void MultiThreadedStressAlgorithm::runOnEachProcessor(const Work& work) {
  // Declared before the group, whose end joins any thread still running when a start fails.
  FirstFailure failure;
  const std::shared_ptr<ThreadGroup> group = threadOperations_->createThreadGroup();
  for (const unsigned long long processor : processors_) {
    // Each thread holds its own references to the inner algorithm and to the operations that bind it.
    group->createThread([threads = threadOperations_, inner = inner_, processor, work, &failure] {
      try {
        const std::unique_ptr<ThreadAffinityContext> pinned = threads->createThreadAffinityContext(processor);
        work(*inner);
      } catch (const std::exception& caught) {
        dbg::infoStream() << "The stress thread for logical processor " << processor
                          << " ended without its work: " << caught.what() << std::endl;
        failure.keep(std::current_exception());
      } catch (...) {
        // Carried to the caller as it was thrown, a cancel included.
        dbg::infoStream() << "The stress thread for logical processor " << processor
                          << " ended without its work" << std::endl;
        failure.keep(std::current_exception());
      }
    });
  }
  group->joinAll();
  failure.rethrow();
}

void MultiThreadedStressAlgorithm::runFor(boost::posix_time::time_duration duration) {
  runOnEachProcessor([duration](StressAlgorithm& inner) { inner.runFor(duration); });
}

boost::posix_time::time_duration MultiThreadedStressAlgorithm::runIterations(unsigned long long count) {
  const std::shared_ptr<ElapsedTimer> timer = timeOperations_->createElapsedTimer();
  runOnEachProcessor([count](StressAlgorithm& inner) { inner.runIterations(count); });
  return timer->getElapsedTime();
}

void MultiThreadedStressAlgorithm::timeIterations(unsigned long long count,
                                                  boost::posix_time::time_duration& elapsed) {
  elapsed = runIterations(count);
}

void MultiThreadedStressAlgorithm::setPriority(int level) {
  priority_ = level;
  inner_->setPriority(level);
}

}  // namespace cpu
