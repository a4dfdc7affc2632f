// The stress workers on real threads of this process, watched from /proc: which processor each worker ran
// on and was allowed, how busy those processors were, the nice value a worker ran at, and how much work a
// run did before it ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/process/affinity.h"
#include "tc/thermal/cpu/multithreadedstressalgorithm.h"
#include "tc/thermal/cpu/simplestressalgorithm.h"
#include "tc/thermal/cpu/stressprocessors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"

namespace {

using boost::posix_time::milliseconds;

// Every test of this program that reaches a stress run loads two processors at the most, unless the
// environment already says otherwise.
const bool twoStressProcessors = [] {
  if (!platform::getEnvironmentVariable(cpu::stressProcessorsSetting))
    platform::setEnvironmentVariable(cpu::stressProcessorsSetting, "2");
  return true;
}();

// The fields of a /proc stat line after the command, numbered as proc(5) numbers them (3 is the state).
std::map<int, long long> statFields(const std::string& path) {
  std::ifstream in(path);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::map<int, long long> fields;
  std::string field;
  for (int number = 3; rest >> field; ++number) fields[number] = std::atoll(field.c_str());
  return fields;
}

std::string allowedList(const std::string& statusPath) {
  std::ifstream in(statusPath);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 18));
  return "";
}

// The system's processor numbers this process may run on, in the system's order.
std::vector<int> allowedProcessors() {
  std::vector<int> processors;
  const std::uint64_t mask = platform::processAffinityMask().value_or(0);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (mask & (std::uint64_t{1} << cpu)) processors.push_back(cpu);
  return processors;
}

// Busy and total ticks of each processor in /proc/stat.
std::map<int, std::pair<long long, long long>> processorTicks() {
  std::map<int, std::pair<long long, long long>> ticks;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = 0;
    long long value = 0, total = 0, idle = 0;
    fields >> cpu;
    for (int column = 0; fields >> value; ++column) {
      if (column >= 8) break;  // guest time is counted in user time already
      total += value;
      if (column == 3 || column == 4) idle += value;
    }
    ticks[cpu] = {total - idle, total};
  }
  return ticks;
}

// What one worker thread saw of itself.
struct WorkerView {
  int processor = -1;      // where it ran last
  std::string allowed;     // where it was allowed to run while pinned
  // Its time on a processor and waiting for one (schedstat): a thread that works never sleeps, however
  // long a loaded machine keeps it waiting.
  double runnableMs = 0;
  int niceWhileWorking = 0;
};

// The real operations, each worker thread noting its allowed processors once pinned and its nice value
// once its priority is applied.
class WatchedThreadOperations : public ThreadOperations {
 public:
  std::unique_ptr<ThreadAffinityContext> createThreadAffinityContext(std::uint64_t index) override {
    std::unique_ptr<ThreadAffinityContext> pinned = ThreadOperations::createThreadAffinityContext(index);
    note().allowed = allowedList("/proc/thread-self/status");
    return pinned;
  }
  std::unique_ptr<ThreadPriorityContext> createThreadPriorityContext(std::int32_t level) override {
    std::unique_ptr<ThreadPriorityContext> context = ThreadOperations::createThreadPriorityContext(level);
    note().niceWhileWorking = static_cast<int>(statFields("/proc/thread-self/stat")[19]);
    return context;
  }
  WorkerView& note() {
    const std::lock_guard<std::mutex> hold(lock);
    return views[platform::currentThreadId()];
  }
  std::mutex lock;
  std::map<std::uint32_t, WorkerView> views;
};

// The simple worker, and after each of its calls the calling thread's processor and time noted.
class WatchedSimpleWorker : public cpu::StressAlgorithm {
 public:
  explicit WatchedSimpleWorker(boost::shared_ptr<WatchedThreadOperations> threads)
      : threads_(threads), simple(threads, boost::make_shared<CommonTimeOperations>()) {}
  void runFor(boost::posix_time::time_duration duration) override {
    simple.runFor(duration);
    noteSelf();
  }
  boost::posix_time::time_duration runIterations(unsigned long long count) override {
    const boost::posix_time::time_duration elapsed = simple.runIterations(count);
    noteSelf();
    return elapsed;
  }
  void timeIterations(unsigned long long count, boost::posix_time::time_duration& elapsed) override {
    elapsed = runIterations(count);
  }
  void setPriority(int level) override { simple.setPriority(level); }
  void stop() override { simple.stop(); }

  boost::shared_ptr<WatchedThreadOperations> threads_;
  cpu::SimpleStressAlgorithm simple;

 private:
  void noteSelf() {
    std::map<int, long long> stat = statFields("/proc/thread-self/stat");
    WorkerView& view = threads_->note();
    view.processor = static_cast<int>(stat[39]);
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long runNs = 0, waitNs = 0;
    if (schedstat >> runNs >> waitNs) view.runnableMs = static_cast<double>(runNs + waitNs) / 1e6;
  }
};

// A setting in place for one test, the earlier value back at its end.
class Setting {
 public:
  Setting(const std::string& name, const std::optional<std::string>& value)
      : name_(name), earlier_(platform::getEnvironmentVariable(name)) {
    set(value);
  }
  ~Setting() { set(earlier_); }
  void set(const std::optional<std::string>& value) {
    if (value)
      platform::setEnvironmentVariable(name_, *value);
    else
      platform::unsetEnvironmentVariable(name_);
  }

 private:
  std::string name_;
  std::optional<std::string> earlier_;
};

struct StressWorkersTest : ::testing::Test {
  boost::shared_ptr<WatchedThreadOperations> threads = boost::make_shared<WatchedThreadOperations>();
  boost::shared_ptr<CommonTimeOperations> time = boost::make_shared<CommonTimeOperations>();
  boost::shared_ptr<WatchedSimpleWorker> inner = boost::make_shared<WatchedSimpleWorker>(threads);
  cpu::MultiThreadedStressAlgorithm on(const std::set<unsigned long long>& processors) {
    return cpu::MultiThreadedStressAlgorithm(threads, time, processors, inner);
  }
  // A duration on the scaled clock that lasts about `ms` real milliseconds.
  static boost::posix_time::time_duration realMs(double ms) {
    return milliseconds(static_cast<long long>(ms / platform::timeScale()));
  }
};

TEST_F(StressWorkersTest, TheSettingCapsTheProcessorsARunMayLoad) {
  const std::uint64_t all = platform::logicalProcessorCount();
  ASSERT_GE(all, 2u) << "the cases need two processors";
  const struct {
    std::optional<std::string> setting;
    std::uint64_t loaded;
  } cases[] = {{std::nullopt, all}, {"2", 2}, {"1", 1}, {"0", 0}, {std::to_string(all + 5), all},
               {"", all},           {"2x", all}, {"-1", all}, {"99999999999", all}};
  Setting setting(cpu::stressProcessorsSetting, std::nullopt);
  for (const auto& c : cases) {
    setting.set(c.setting);
    std::set<unsigned long long> expected;
    for (unsigned long long index = 0; index < c.loaded; ++index) expected.insert(index);
    EXPECT_EQ(cpu::stressProcessors(), expected) << c.setting.value_or("(unset)");
  }
}

TEST_F(StressWorkersTest, ARunLoadsExactlyTheProcessorsOfItsSet) {
  Setting setting(cpu::stressProcessorsSetting, "2");
  const std::set<unsigned long long> processors = cpu::stressProcessors();
  ASSERT_EQ(processors.size(), 2u);
  const std::vector<int> system = allowedProcessors();
  const std::set<int> expected = {system[0], system[1]};

  const double runMs = 400;
  const auto before = processorTicks();
  const auto start = platform::scaledCountMs();
  on(processors).runFor(realMs(runMs));
  const auto took = platform::scaledCountMs() - start;
  const auto after = processorTicks();

  EXPECT_GE(took, static_cast<std::uint64_t>(realMs(runMs).total_milliseconds()));
  ASSERT_EQ(threads->views.size(), 2u) << "one thread per processor of the set, no more";
  std::set<int> ranOn;
  for (const auto& [thread, view] : threads->views) {
    ranOn.insert(view.processor);
    EXPECT_EQ(view.allowed, std::to_string(view.processor)) << "thread " << thread << " was pinned to one processor";
    EXPECT_GE(view.runnableMs, 0.75 * runMs) << "thread " << thread << " worked the whole run, never sleeping";
  }
  EXPECT_EQ(ranOn, expected);
  for (const int cpu : expected) {
    const double busy = static_cast<double>(after.at(cpu).first - before.at(cpu).first);
    const double total = static_cast<double>(after.at(cpu).second - before.at(cpu).second);
    EXPECT_GE(busy / std::max(total, 1.0), 0.75) << "processor " << cpu << " in /proc/stat";
  }
  EXPECT_GT(inner->simple.unitsDone(), 0u);
}

TEST_F(StressWorkersTest, WorkersNeverRunAboveTheProcesssOwnNiceValue) {
  const int processNice = static_cast<int>(statFields("/proc/self/stat")[19]);
  const struct {
    int level;
    int niceAdded;
  } cases[] = {{0, 2}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {9, 0}};
  for (const auto& c : cases) {
    threads->views.clear();
    cpu::MultiThreadedStressAlgorithm workers = on({0, 1});
    workers.setPriority(c.level);
    workers.runIterations(1000);
    ASSERT_EQ(threads->views.size(), 2u);
    for (const auto& [thread, view] : threads->views)
      EXPECT_EQ(view.niceWhileWorking, std::min(19, processNice + c.niceAdded)) << "level " << c.level;
  }
  // The simple worker on the calling thread gives the thread its own priority back.
  threads->views.clear();
  inner->setPriority(0);
  inner->runIterations(1000);
  EXPECT_EQ(threads->views.begin()->second.niceWhileWorking, std::min(19, processNice + 2));
  EXPECT_EQ(statFields("/proc/thread-self/stat")[19], processNice);
}

TEST_F(StressWorkersTest, ARunEndsByItsTimeOrItsUnits) {
  const struct {
    const char* run;
    bool simple;  // the simple worker alone, on the calling thread
    std::set<unsigned long long> processors;
    bool timed;
    boost::posix_time::time_duration duration;
    unsigned long long units;      // on each thread, when not timed
    unsigned long long unitsDone;  // a timed run does batches of 1000: at least this many
  } cases[] = {
      {"simple, no time", true, {}, true, milliseconds(0), 0, 0},
      {"simple, timed", true, {}, true, realMs(50), 0, 1000},
      {"simple, no units", true, {}, false, {}, 0, 0},
      {"simple, 4321 units", true, {}, false, {}, 4321, 4321},
      {"two threads, timed", false, {0, 1}, true, realMs(100), 0, 2000},
      {"two threads, 4321 units each", false, {0, 1}, false, {}, 4321, 8642},
      {"no processor, an hour", false, {}, true, boost::posix_time::hours(1), 0, 0},
      {"no processor, units", false, {}, false, {}, 4321, 0},
  };
  for (const auto& c : cases) {
    const unsigned long long earlier = inner->simple.unitsDone();
    threads->views.clear();
    cpu::MultiThreadedStressAlgorithm workers = on(c.processors);
    cpu::StressAlgorithm& worker = c.simple ? static_cast<cpu::StressAlgorithm&>(*inner) : workers;
    const auto start = platform::scaledCountMs();
    if (c.timed) {
      worker.runFor(c.duration);
      const auto took = static_cast<long long>(platform::scaledCountMs() - start);
      if (!c.processors.empty() || c.simple) {
        EXPECT_GE(took, c.duration.total_milliseconds()) << c.run;
      }
      EXPECT_LT(took, std::min(c.duration, realMs(100)).total_milliseconds() + realMs(2000).total_milliseconds())
          << c.run;
    } else {
      boost::posix_time::time_duration elapsed;
      worker.timeIterations(c.units, elapsed);
      EXPECT_LE(elapsed.total_milliseconds(), static_cast<long long>(platform::scaledCountMs() - start)) << c.run;
    }
    const unsigned long long done = inner->simple.unitsDone() - earlier;
    if (c.timed) {
      EXPECT_TRUE(done >= c.unitsDone && done % 1000 == 0 && (done == 0) == (c.unitsDone == 0)) << c.run << ": " << done;
    } else {
      EXPECT_EQ(done, c.unitsDone) << c.run;
    }
    EXPECT_EQ(threads->views.size(), c.simple ? 1u : c.processors.size()) << c.run;
  }
}

// A cancel of the test that asked for the load must end it long before its time: a stop from another
// thread ends every worker of an hour's run once it is seen, and a later run on the same object has none.
TEST_F(StressWorkersTest, AStopFromAnotherThreadEndsEveryWorkerOfATimedRunAtOnce) {
  cpu::MultiThreadedStressAlgorithm workers = on({0, 1});
  const unsigned long long earlier = inner->simple.unitsDone();
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    // Stopped only once the workers are seen at work, so the stop meets a run under way.
    while (inner->simple.unitsDone() == earlier) std::this_thread::yield();
    workers.stop();
  });
  workers.runFor(boost::posix_time::hours(1));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(threads->views.size(), 2u);
  const unsigned long long stoppedAt = inner->simple.unitsDone();
  workers.runFor(boost::posix_time::hours(1));
  EXPECT_EQ(inner->simple.unitsDone(), stoppedAt);
}

TEST_F(StressWorkersTest, AThreadThatCannotBeBoundEndsWithoutWorkAndTheRunReportsIt) {
  const unsigned long long missing = platform::logicalProcessorCount();
  for (const bool timed : {false, true}) {
    threads->views.clear();
    const unsigned long long earlier = inner->simple.unitsDone();
    cpu::MultiThreadedStressAlgorithm workers = on({0, missing});
    try {
      if (timed)
        workers.runFor(realMs(50));
      else
        workers.runIterations(4321);
      ADD_FAILURE() << "processor " << missing << " was bound";
    } catch (const err::SoftwareAssertionError& e) {
      EXPECT_NE(e.getMessage().find("Unsupported logicalProcessorIndex"), std::string::npos) << e.getMessage();
    }
    // Processor 0's thread did its whole work before the failure was reported.
    const unsigned long long done = inner->simple.unitsDone() - earlier;
    if (timed) {
      EXPECT_GE(done, 1000u);
    } else {
      EXPECT_EQ(done, 4321u);
    }
    ASSERT_EQ(threads->views.size(), 1u);
    EXPECT_EQ(threads->views.begin()->second.processor, allowedProcessors()[0]);
  }
}

}  // namespace
