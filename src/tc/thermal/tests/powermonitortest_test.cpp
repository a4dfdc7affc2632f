// The power monitor over a meter that reads as the table says, on a clock that only counts and threads
// whose start and join are seen: the rise found early, at the edge, never; meters missing or doubled;
// failed readings; and every way out, a cancel or an exception included, joining the load before the
// fans are switched back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/tests/algorithmtestsupport.h"
#include "tc/thermal/tests/powermonitortest.h"

namespace {

using thermalbench::Status;

const double failed = std::numeric_limits<double>::quiet_NaN();
const double throws = -1.0;

// One meter (or as many as asked for) whose readings come in turn, the last one again once they run out;
// each good reading carries a note of its value.
struct Meter : thermalbench::DeviceOperations {
  int meters = 1;
  std::deque<double> readings;
  std::vector<std::string> log;
  std::atomic<int> stressRuns{0};
  std::atomic<bool> stressEnded{false};
  // A load that lasts until it is stopped, as the real one's ten seconds outlast a cancel.
  bool stressUntilStopped = false;
  std::atomic<bool> stopped{false};

  Status getPowerMeterDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override {
    for (int i = 0; i < meters; ++i) {
      IPMI::SensorDeviceRecord record;
      record.recordID = 5;
      record.sensorNumber = 9;
      records.push_back(record);
    }
    return {};
  }
  Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber, double& value) override {
    if (recordID != 5 || sensorNumber != 9) return {thermaltest::failureEvent(277)};
    const double next = readings.front();
    if (readings.size() > 1) readings.pop_front();
    if (next == throws) throw std::domain_error("DeviceOperations::getSensorReading not supported");
    if (std::isnan(next)) return {thermaltest::failureEvent(278)};
    value = next;
    return {EventStatus(23, informationCategory) << (UserMessage(186) % next)};
  }
  Status setFanBlowout(bool enable) override {
    log.push_back(enable ? "blowout on" : stressRuns ? (stressEnded ? "blowout off, load ended" : "blowout off, load running")
                                                     : "blowout off");
    return {};
  }
  Status stressProcessor() override {
    ++stressRuns;
    while (stressUntilStopped && !stopped) std::this_thread::yield();
    stressEnded = true;
    return {thermaltest::failureEvent(62)};
  }
  Status stopStressProcessor() override {
    log.push_back("load stopped");
    stopped = true;
    return {};
  }
};

class SeenGroup : public ThreadGroup {
 public:
  SeenGroup(ThreadOperations& operations, std::vector<std::string>& log) : ThreadGroup(operations), log_(log) {}
  void createThread(std::function<void()> work) override {
    log_.push_back("thread");
    ThreadGroup::createThread(std::move(work));
  }
  void joinAll() override {
    log_.push_back("join");
    ThreadGroup::joinAll();
  }

 private:
  std::vector<std::string>& log_;
};

class SeenThreads : public ThreadOperations {
 public:
  explicit SeenThreads(std::vector<std::string>& log) : log_(log) {}
  std::shared_ptr<ThreadGroup> createThreadGroup() override { return std::make_shared<SeenGroup>(*this, log_); }

 private:
  std::vector<std::string>& log_;
};

struct Monitored {
  bool completed;
  std::string events;
  std::vector<std::string> log;
  std::size_t sleeps;
};

Monitored monitor(std::deque<double> readings, int meters = 1, const std::string& cancelAtPercent = "",
                  bool stressUntilStopped = false) {
  auto meter = boost::make_shared<Meter>();
  meter->stressUntilStopped = stressUntilStopped;
  meter->readings = readings;
  meter->meters = meters;
  auto clock = boost::make_shared<thermaltest::CountingClock>();
  thermaltest::FacadeRun run;
  thermaltest::ScriptedOperator::cancelAtPercent = cancelAtPercent;
  bool completed = false;
  std::string error;
  try {
    completed = run.run(boost::make_shared<thermalbench::PowerMonitorTestAlgorithm>(
        meter, clock, boost::make_shared<SeenThreads>(meter->log)));
  } catch (const std::exception& e) {
    meter->log.push_back(e.what());
  }
  // A step's two seconds in slices of a quarter second, the host asked after each.
  for (std::uint32_t sleep : clock->sleeps) EXPECT_EQ(sleep, 250u);
  EXPECT_LE(meter->stressRuns, 1);
  return {completed, thermaltest::statusText(run.events), meter->log, clock->sleeps.size()};
}

const std::vector<std::string> loaded = {"blowout on", "thread", "join", "blowout off, load ended"};
const std::vector<std::string> canceled = {"blowout on", "thread", "load stopped", "join", "blowout off, load ended"};
const std::vector<std::string> unloaded = {"join", "blowout off"};

TEST(PowerMonitorTest, TheMeterMustRiseATenthAboveItsReadingAtRest) {
  const std::deque<double> flat = {200, 210, 219.9, 205};
  std::deque<double> lastFailed(29, 210.0);
  lastFailed.push_front(200);
  lastFailed.push_back(failed);
  const struct {
    const char* name;
    std::deque<double> readings;
    const char* events;
    std::size_t sleeps;
  } cases[] = {
      {"rise at the third reading", {200, 205, 215, 221}, "23/2 186(221d)", 3},
      {"exactly a tenth", {200, 220}, "23/2 186(220d)", 1},
      {"short of a tenth", flat, "23/2 186(205d); 309/0 1387(200d) 1388(219.9d)", 30},
      {"from nothing", {0, 5}, "23/2 186(5d)", 1},
      {"nothing throughout", {0}, "23/2 186(0d); 309/0 1387(0d) 1388(0d)", 30},
      {"a failed reading forgotten", {200, failed, 230}, "23/2 186(230d)", 2},
      // The last reading's failure is the verdict, and no rise is judged from it.
      {"the last reading failed", lastFailed, "278/0", 30},
  };
  for (const auto& c : cases) {
    const Monitored run = monitor(c.readings);
    EXPECT_TRUE(run.completed) << c.name;
    EXPECT_EQ(run.events, c.events) << c.name;
    EXPECT_EQ(run.sleeps, c.sleeps * 8) << c.name;
    EXPECT_EQ(run.log, loaded) << c.name;
  }
}

TEST(PowerMonitorTest, TheRunStartsWithItsRunningLine) {
  std::ostringstream trace;
  dbg::setDestination(dbg::traceTier, &trace);
  monitor({200, 221});
  dbg::setDestination(dbg::traceTier, nullptr);
  EXPECT_NE(trace.str().find("\nRunning: void __cdecl thermalbench::PowerMonitorTestAlgorithm::run(class UI_Facade &)\n"),
            std::string::npos)
      << trace.str();
}

TEST(PowerMonitorTest, WithoutOneMeterOrAReadingAtRestNothingIsLoaded) {
  const struct {
    const char* name;
    int meters;
    std::deque<double> readings;
    const char* events;
  } cases[] = {
      {"no meter", 0, {200}, "308/0"},
      {"two meters", 2, {200}, "308/0"},
      {"reading at rest failed", 1, {failed}, "278/0"},
  };
  for (const auto& c : cases) {
    const Monitored run = monitor(c.readings, c.meters);
    EXPECT_TRUE(run.completed) << c.name;
    EXPECT_EQ(run.events, c.events) << c.name;
    EXPECT_EQ(run.sleeps, 0u) << c.name;
    EXPECT_EQ(run.log, unloaded) << c.name;
  }
}

TEST(PowerMonitorTest, ACancelOrAnExceptionJoinsTheLoadAndSwitchesTheFansBack) {
  // Each step reports 1/30 more: the first 3 %, the second 6 %.
  // A cancel is met within a quarter second of the step it falls in, and stops a load that would
  // otherwise run on before the fans go back.
  const struct {
    const char* percent;
    std::size_t sleeps;
  } cancels[] = {{"3", 0}, {"6", 8}};
  for (const auto& c : cancels) {
    const Monitored run = monitor({200, 201}, 1, c.percent, true);
    EXPECT_FALSE(run.completed) << c.percent;
    EXPECT_EQ(run.events, "") << c.percent;
    EXPECT_EQ(run.log, canceled) << c.percent;
    EXPECT_EQ(run.sleeps, c.sleeps) << c.percent;
  }
  const Monitored run = monitor({200, 201, throws});
  EXPECT_FALSE(run.completed);
  EXPECT_EQ(run.events, "");
  EXPECT_EQ(run.log, (std::vector<std::string>{"blowout on", "thread", "load stopped", "join",
                                                "blowout off, load ended",
                                                "DeviceOperations::getSensorReading not supported"}));
}

std::string blowoutNote() { return platform::currentWriteDirectory() + "/thermalbench.blowout"; }

// A power monitor run on `meter`, reading 200 at rest and 221 under load, in a write directory of its own
// in which a killed host left the note `note` gives (its path there) holding `left` (none when null): the
// run's events, and whether the note is there after it.
std::pair<std::string, bool> runAfterAKilledRun(const boost::shared_ptr<Meter>& meter, std::string (*note)(),
                                                const char* left) {
  meter->readings = {200, 221};
  thermaltest::FacadeRun run;
  if (left) {
    EXPECT_TRUE(platform::writeFileAtomic(note(), left));
  }
  thermaltest::ScriptedOperator::cancelAtPercent = "";
  EXPECT_TRUE(run.run(boost::make_shared<thermalbench::PowerMonitorTestAlgorithm>(
      meter, boost::make_shared<thermaltest::CountingClock>(), boost::make_shared<SeenThreads>(meter->log))));
  return {thermaltest::statusText(run.events), platform::fileExists(note())};
}

// A meter that tells, at each switch of the fans and each reading, whether the write directory holds the
// note of fans at blowout; its switch off fails when asked to.
struct NotingMeter : Meter {
  bool offFails = false;
  static std::string noted() { return platform::fileExists(blowoutNote()) ? " (noted)" : ""; }
  Status setFanBlowout(bool enable) override {
    Meter::setFanBlowout(enable);
    log.back() += noted();
    if (!enable && offFails) return {thermaltest::failureEvent(279)};
    return {};
  }
  Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber, double& value) override {
    log.push_back("reading" + noted());
    return Meter::getSensorReading(recordID, sensorNumber, value);
  }
};

// A host killed while the fans are at blowout leaves them at full speed: the run notes them in the write
// directory meanwhile, and the next run switches them back before its reading at rest, which it would
// otherwise take under the load it looks for.
TEST(PowerMonitorTest, FansAKilledRunLeftAtBlowoutAreSwitchedBackBeforeTheReadingAtRest) {
  const std::vector<std::string> noted = {"reading", "blowout on (noted)", "thread", "reading (noted)", "join",
                                          "blowout off, load ended (noted)"};
  std::vector<std::string> putBack = noted;
  putBack.insert(putBack.begin(), "blowout off (noted)");
  const struct {
    const char* name;
    bool left, offFails;
    std::vector<std::string> log;
    const char* events;
    bool noteKept;
  } cases[] = {
      {"nothing left", false, false, noted, "23/2 186(221d)", false},
      {"left at blowout", true, false, putBack, "23/2 186(221d)", false},
      // Fans that cannot be switched back give no reading at rest; the note waits for a run that can.
      {"left, and the switch off fails", true, true, {"blowout off (noted)", "join", "blowout off (noted)"},
       "279/0; 279/0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meter = boost::make_shared<NotingMeter>();
    meter->offFails = c.offFails;
    EXPECT_EQ(runAfterAKilledRun(meter, blowoutNote, c.left ? "on\n" : nullptr),
              std::make_pair(std::string(c.events), c.noteKept));
    EXPECT_EQ(meter->log, c.log);
  }
}

std::string dutyNote() { return platform::currentWriteDirectory() + "/thermalbench.fanduty"; }

// A meter that also takes the fans' duty, its set failing when asked to.
struct DutyMeter : Meter {
  bool dutyFails = false;
  Status setQuenmoorFanPWM(unsigned char& duty) override {
    log.push_back("duty " + std::to_string(duty) + (platform::fileExists(dutyNote()) ? " (noted)" : ""));
    if (dutyFails) return {thermaltest::failureEvent(401)};
    return {};
  }
};

// A host killed in the duty test's hold leaves the fans at its duty, noted in the write directory: the
// next power monitor run sets them back to 0 before its reading at rest, and touches no duty without it.
TEST(PowerMonitorTest, FansAKilledDutyRunLeftAtItsDutyAreSetBackBeforeTheReadingAtRest) {
  const struct {
    const char* name;
    bool left, dutyFails;
    std::vector<std::string> log;
    const char* events;
    bool noteKept;
  } cases[] = {
      {"nothing left", false, false, {"blowout on", "thread", "join", "blowout off, load ended"}, "23/2 186(221d)",
       false},
      {"left at its duty", true, false, {"duty 0 (noted)", "blowout on", "thread", "join", "blowout off, load ended"},
       "23/2 186(221d)", false},
      // Fans that cannot be set back give no reading at rest; the note waits for a run that can.
      {"left, and the set back fails", true, true, {"duty 0 (noted)", "join", "blowout off"}, "401/0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meter = boost::make_shared<DutyMeter>();
    meter->dutyFails = c.dutyFails;
    EXPECT_EQ(runAfterAKilledRun(meter, dutyNote, c.left ? "held\n" : nullptr),
              std::make_pair(std::string(c.events), c.noteKept));
    EXPECT_EQ(meter->log, c.log);
  }
}

TEST(PowerMonitorTest, AMissingDeviceObjectOrClockIsRefusedByTheConstructor) {
  auto meter = boost::make_shared<Meter>();
  auto clock = boost::make_shared<thermaltest::CountingClock>();
  const struct {
    boost::shared_ptr<thermalbench::DeviceOperations> devices;
    boost::shared_ptr<TimeOperations> time;
    const char* message;
  } cases[] = {
      {nullptr, clock, "Invalid deviceOperationsPtr pointer in PowerMonitorTestAlgorithm ctor."},
      {meter, nullptr, "Invalid timeOperationsPtr pointer in PowerMonitorTestAlgorithm ctor."},
  };
  for (const auto& c : cases) {
    try {
      thermalbench::PowerMonitorTestAlgorithm(c.devices, c.time, boost::make_shared<ThreadOperations>());
      ADD_FAILURE() << c.message;
    } catch (const err::SoftwareAssertionError& refused) {
      EXPECT_EQ(refused.getMessage(), c.message);
      EXPECT_NE(refused.getThrower().find("thermalbench::PowerMonitorTestAlgorithm::PowerMonitorTestAlgorithm("),
                std::string::npos);
    }
  }
}

}  // namespace
