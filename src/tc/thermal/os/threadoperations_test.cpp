/*
 * Checks processor counts, pinning, priorities, the barrier and the thread group against what the
 * Linux host itself reports. Tests that pin or reprioritise do so on threads of their own, which
 * leaves the test runner's thread as it was. The fixture captures the trace output, from which the
 * tests also read how many processor groups were walked.
 */
#include "tc/thermal/os/threadoperations.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process/affinity.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"

namespace {

// The processors this process may run on, in the system's order.
std::vector<int> allowedProcessors() {
  // On Linux the process id names the main thread, so this gives the main thread's set even when a
  // pinned worker calls it.
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(::getpid(), sizeof set, &set);
  std::vector<int> list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
  return list;
}

// The same for the calling thread, which is what an id of 0 stands for.
std::vector<int> threadProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  std::vector<int> list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
  return list;
}

// Linux keeps the nice value per thread, so it is asked for by the kernel's thread id rather than
// the process id.
int threadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// The trace tier into a text while it lives, and the group size back to the system's afterwards.
class ThreadOperationsTest : public testing::Test {
 protected:
  ThreadOperationsTest() { dbg::setDestination(dbg::traceTier, &trace_); }
  ~ThreadOperationsTest() override {
    // The destination is shared beyond this object and must let go of trace_ before the members
    // are destroyed.
    dbg::setDestination(dbg::traceTier, nullptr);
    platform::setProcessorGroupSize(0);
  }
  // The trace expected from a walk over the first groups. With 10 processors in groups of 4 the
  // lines say 4, 4 and 2, the last being min(4, 10 - 8). The subtraction is unsigned, so no more
  // groups may be asked for than exist.
  std::string groupLines(std::size_t groups) const {
    std::string lines;
    const std::size_t count = allowedProcessors().size(), size = platform::processorGroupSize();
    for (std::size_t g = 0; g < groups; ++g)
      lines += "Number of logical Processor on Group:" + std::to_string(g) + " is " +
               std::to_string(std::min(size, count - g * size)) + "\n";
    return lines;
  }
  std::ostringstream trace_;
  ThreadOperations operations_;
};

TEST_F(ThreadOperationsTest, CountsTheProcessorsNprocCounts) {
  std::string nproc;
  if (FILE* pipe = ::popen("nproc", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) nproc = line;
    ::pclose(pipe);
  }
  ASSERT_FALSE(nproc.empty());
  // fgets keeps the newline of nproc's output, hence the one added here.
  EXPECT_EQ(std::to_string(operations_.getNumberOfLogicalProcessors()) + "\n", nproc);
  platform::setProcessorGroupSize(4);
  EXPECT_EQ(operations_.getNumberOfLogicalProcessors(), allowedProcessors().size()) << "summed over groups of 4";
}

// Run on one thread in turn: each context pins it where it says, and each end gives the whole set back.
TEST_F(ThreadOperationsTest, APinnedThreadRunsOnEachProcessorAndGetsItsSetBack) {
  const std::vector<int> processors = allowedProcessors();
  // Groups of 64 and of 4 take the index through different group and bit pairs, while the
  // processor reached must be the same.
  for (std::uint16_t groupSize : {std::uint16_t{64}, std::uint16_t{4}}) {
    platform::setProcessorGroupSize(groupSize);
    std::thread([&] {
      const std::vector<int> before = threadProcessors();
      for (std::size_t index = 0; index < processors.size(); ++index) {
        // Emptied for each index, so the comparison below sees the lines of one walk only.
        trace_.str("");
        {
          const auto pinned = operations_.createThreadAffinityContext(index);
          // The index is a position among the allowed processors, not a processor number: if the
          // process may use 2 and 3, index 0 means processor 2.
          EXPECT_EQ(threadProcessors(), std::vector<int>{processors[index]}) << index;
          EXPECT_EQ(::sched_getcpu(), processors[index]) << index;
        }
        EXPECT_EQ(threadProcessors(), before) << "index " << index << ", groups of " << groupSize;
        // The walk stops at the group that holds the index, so index 5 in groups of 4 leaves 5 / 4
        // + 1 = 2 lines.
        EXPECT_EQ(trace_.str(), groupLines(index / groupSize + 1)) << index;
      }
    }).join();
  }
}

TEST_F(ThreadOperationsTest, AnIndexPastTheLastIsRefusedAfterWalkingEveryGroup) {
  platform::setProcessorGroupSize(4);
  const std::size_t count = allowedProcessors().size();
  std::thread([&] {
    const std::vector<int> before = threadProcessors();
    try {
      operations_.createThreadAffinityContext(count);
      ADD_FAILURE() << "index " << count << " accepted";
    } catch (const err::SoftwareAssertionError& e) {
      // Only the beginning is compared, because the system's error text follows it.
      EXPECT_EQ(e.getMessage().rfind(" Unsupported logicalProcessorIndex ", 0), 0u) << e.getMessage();
      EXPECT_NE(e.getThrower().find("WindowsThreadAffinityContext"), std::string::npos);
    }
    EXPECT_EQ(threadProcessors(), before);
  }).join();
  // Rounded up to whole groups: 10 processors make (10 + 3) / 4 = 3 lines, then the refusal.
  EXPECT_EQ(trace_.str(), groupLines((count + 3) / 4) + "Unsupported logicalProcessorIndex : " +
                              std::to_string(count) + "\n");
}

TEST_F(ThreadOperationsTest, PrioritiesNeverRiseAboveTheProcesssOwn) {
  const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  // A higher nice value means a lower priority, so only the two lowest levels add to it. The last
  // two rows are values outside the enum.
  const struct {
    std::int32_t level;
    int priority;
    int niceAdded;
  } cases[] = {{LOWEST, -2, 2}, {BELOW_NORMAL, -1, 1}, {NORMAL, 0, 0}, {ABOVE_NORMAL, 1, 0},
               {TIME_CRITICAL, 15, 0}, {5, 0, 0},        {-1, 0, 0}};
  for (const auto& c : cases) {
    // A new thread for each level, since Linux may refuse an unprivileged thread the way back to a
    // lower nice value; a shared one would carry it into the next case.
    std::thread([&] {
      {
        const auto context = operations_.createThreadPriorityContext(c.level);
        // The priority reads back as it was asked for, 15 included, even where the nice value
        // shows that nothing was raised.
        EXPECT_EQ(platform::currentThreadPriority(), c.priority) << c.level;
        EXPECT_EQ(threadNice(), processNice + c.niceAdded) << c.level;
        EXPECT_GE(threadNice(), processNice);
      }
      EXPECT_EQ(platform::currentThreadPriority(), 0) << c.level;
      // Only a lower bound, for the same reason: the nice value need not have come back.
      EXPECT_GE(threadNice(), processNice);
    }).join();
  }
  // The priority read when a context was made comes back, whatever it was.
  std::thread([&] {
    // The inner context ends at once and must give back -1, the outer one's priority, rather than
    // 0.
    const auto outer = operations_.createThreadPriorityContext(BELOW_NORMAL);
    { const auto inner = operations_.createThreadPriorityContext(TIME_CRITICAL); }
    EXPECT_EQ(platform::currentThreadPriority(), -1);
    EXPECT_EQ(threadNice(), processNice + 1);
  }).join();
  EXPECT_NE(trace_.str().find("WindowsThreadPriorityContext: level 4 asks for thread priority 15"), std::string::npos)
      << trace_.str();
}

TEST_F(ThreadOperationsTest, ABarrierLetsACycleGoWhenTheLastArrives) {
  const auto barrier = operations_.createThreadBarrier(3);
  std::atomic<int> lastCount{0};
  std::atomic<bool> thirdArrived{false};
  std::atomic<int> passedEarly{0};
  // The third party raises the flag before its first wait, and the first cycle cannot complete
  // without it. A thread that gets past wait() and finds the flag down was therefore let go too
  // early.
  auto party = [&](bool third) {
    for (int cycle = 0; cycle < 2; ++cycle) {
      if (third && cycle == 0) thirdArrived = true;
      if (barrier->wait()) ++lastCount;
      if (!thirdArrived) ++passedEarly;
    }
  };
  std::thread a(party, false), b(party, false);
  std::thread c(party, true);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(lastCount, 2) << "one last arrival in each of the two cycles";
  EXPECT_EQ(passedEarly, 0);

  // With a count of 1 each call is the last arrival; the second call returns true only if the
  // first cycle's count was reset.
  const auto alone = operations_.createThreadBarrier(1);
  EXPECT_TRUE(alone->wait());
  EXPECT_TRUE(alone->wait());
  for (std::int32_t count : {0, -1}) {
    try {
      operations_.createThreadBarrier(count);
      ADD_FAILURE() << "count " << count << " accepted";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument);
      EXPECT_EQ(std::string(e.what()).rfind("barrier constructor: count cannot be zero.", 0), 0u);
    }
  }
}

TEST_F(ThreadOperationsTest, AGroupJoinsItsThreadsAlsoWhenDroppedFirst) {
  auto group = operations_.createThreadGroup();
  // Joining a group without threads returns at once.
  group->joinAll();
  // Holds the four workers back until all threads are created. It must open before the group is
  // dropped, or the join would never end.
  std::atomic<bool> gate{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    group->createThread([&] {
      while (!gate) std::this_thread::yield();
      ++done;
    });
  // A plain int will do: the join inside reset() orders the worker's write before the read below.
  int processor = -1;
  group->createThreadOnProcessor([&] { processor = ::sched_getcpu(); }, 0);
  gate = true;
  // This is the sole owner, so the destructor runs here and joins; only then may the locals the
  // workers refer to be read.
  group.reset();
  EXPECT_EQ(done, 4);
  EXPECT_EQ(processor, allowedProcessors()[0]);

  auto again = operations_.createThreadGroup();
  again->createThread([&] { ++done; });
  again->joinAll();
  // The second call finds nothing left to join.
  again->joinAll();
  EXPECT_EQ(done, 5);
}

}  // namespace
