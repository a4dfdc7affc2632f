#include "tc/thermal/cpu/simplestressalgorithm.h"

#include <complex>
#include <memory>
#include <random>

#include "platform/os/clock.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"

namespace cpu {

namespace {

constexpr unsigned long long unitsPerBatch = 1000;

// The operands come from a generator of each thread's own: the C library's rand takes one lock for the
// whole process, and with two threads on it they did a tenth of the work one thread did alone.
double operand() {
  thread_local std::minstd_rand generator(1);
  return static_cast<double>(generator());
}

// The work's results go here once per call, so the compiler cannot drop the square roots. Each thread
// has its own: the workers run this at once, and one shared sink was written by all of them unordered.
thread_local volatile double resultSink;

void work(unsigned long long count) {
  double sum = 0;
  for (unsigned long long unit = 0; unit < count; ++unit) {
    const double imaginary = operand();
    const double real = operand();
    sum += std::sqrt(std::complex<double>(real, imaginary)).real();
  }
  resultSink = sum;
}

}  // namespace

SimpleStressAlgorithm::SimpleStressAlgorithm(boost::shared_ptr<ThreadOperations> threadOperations,
                                             boost::shared_ptr<TimeOperations> timeOperations)
    : threadOperations_(std::move(threadOperations)), timeOperations_(std::move(timeOperations)) {}

void SimpleStressAlgorithm::runFor(boost::posix_time::time_duration duration) {
  const std::unique_ptr<ThreadPriorityContext> priority = threadOperations_->createThreadPriorityContext(priority_);
  const std::shared_ptr<ElapsedTimer> timer = timeOperations_->createElapsedTimer();
  while (!stopped_.load(std::memory_order_relaxed) && timer->getElapsedTime() < duration) {
    // The rest of the time slice to other ready threads, as a zero sleep gives it.
    platform::sleepMs(0);
    work(unitsPerBatch);
    unitsDone_.fetch_add(unitsPerBatch, std::memory_order_relaxed);
  }
}

boost::posix_time::time_duration SimpleStressAlgorithm::runIterations(unsigned long long count) {
  const std::unique_ptr<ThreadPriorityContext> priority = threadOperations_->createThreadPriorityContext(priority_);
  const std::shared_ptr<ElapsedTimer> timer = timeOperations_->createElapsedTimer();
  work(count);
  unitsDone_.fetch_add(count, std::memory_order_relaxed);
  return timer->getElapsedTime();
}

void SimpleStressAlgorithm::timeIterations(unsigned long long count, boost::posix_time::time_duration& elapsed) {
  elapsed = runIterations(count);
}

}  // namespace cpu
