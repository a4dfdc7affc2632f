// The microcontroller's fan-duty and power-cap tests against a microcontroller that keeps its duty, mode
// and override, can be told to fail or ignore a call, and logs every call; what a run hands the facade
// and what it leaves behind.
#include "tc/thermal/tests/quenmoortestalgorithms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/machine/machine.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/algorithmtestsupport.h"
#include "tc/thermal/tests/operatorscript.h"

namespace {

using thermalbench::Status;

constexpr std::uint64_t callFailure = 9001;

// The microcontroller's duty, mode and override. A call named in `failing` ("op" for every call, "op#n"
// for the n-th) reports a failure and changes nothing; one in `ignoring` succeeds and changes nothing; one
// in `throwing` throws.
class FakeMicrocontroller : public thermalbench::DeviceOperations {
 public:
  Status setQuenmoorFanPWM(unsigned char& duty) override {
    return call("setQuenmoorFanPWM(" + std::to_string(duty) + ")", "setQuenmoorFanPWM", [&] { this->duty = duty; });
  }
  Status getQuenmoorPowerCAPMode(unsigned short& value) override {
    return call("getMode", "getQuenmoorPowerCAPMode", [&] { value = mode; });
  }
  Status getQuenmoorPowerCAPOverride(unsigned short& value) override {
    return call("getOverride", "getQuenmoorPowerCAPOverride", [&] { value = override; });
  }
  Status setQuenmoorPowerCAPMode(const unsigned short& value) override {
    return call("setMode(" + std::to_string(value) + ")", "setQuenmoorPowerCAPMode", [&] { mode = value; });
  }
  Status setQuenmoorPowerCAPOverride(const unsigned short& value) override {
    return call("setOverride(" + std::to_string(value) + ")", "setQuenmoorPowerCAPOverride", [&] { override = value; });
  }

  unsigned duty = 35;
  unsigned short mode = 3, override = 150;
  std::set<std::string> failing, ignoring, throwing;
  std::vector<std::string> calls;
  // Told of each call as it is made, before it acts.
  std::function<void(const std::string&)> onCall;

 private:
  template <typename Change>
  Status call(const std::string& logged, const std::string& name, Change change) {
    calls.push_back(logged);
    if (onCall) onCall(logged);
    const std::string nth = name + "#" + std::to_string(++counts_[name]);
    const auto named = [&](const std::set<std::string>& set) { return set.count(name) || set.count(nth); };
    if (named(throwing)) throw std::runtime_error(nth + " threw");
    if (named(failing)) return {EventStatus(callFailure, failureCategory)};
    if (!named(ignoring)) change();
    return {};
  }
  std::map<std::string, int> counts_;
};

// Sleeps are noted, not slept; one may be told to throw.
class NotedSleeps : public CommonTimeOperations {
 public:
  void sleep(std::uint32_t milliseconds) override {
    slept.push_back(milliseconds);
    if (throws) throw std::runtime_error("the sleep was interrupted");
  }
  std::vector<std::uint32_t> slept;
  bool throws = false;
};

TestParameters pwmParameters(const std::string& delay, const std::string& percentage) {
  TestParameters parameters;
  parameters.addParameter(testAlgorithmNameSpace, "delayInSeconds", boost::make_shared<TestParameterValue>(delay));
  parameters.addParameter(testAlgorithmNameSpace, "percentage", boost::make_shared<TestParameterValue>(percentage));
  return parameters;
}

// A hold of `ms` as it is slept: in quarter seconds, each one told to the host.
std::vector<std::uint32_t> quarters(std::uint32_t ms) { return std::vector<std::uint32_t>(ms / 250, 250); }

TEST(QuenmoorPWMTest, TheFansAreBackAtDutyZeroOnEveryWayOutOnceADutyWasSet) {
  const struct {
    const char* name;
    const char* delay;
    const char* percentage;
    std::set<std::string> failing;
    bool sleepThrows;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> slept;
    std::vector<std::uint64_t> events;
    unsigned dutyLeft;
  } cases[] = {
      {"held, then back", "5", "80", {}, false, {"setQuenmoorFanPWM(80)", "setQuenmoorFanPWM(0)"}, quarters(5000), {}, 0},
      {"no hold", "0", "255", {}, false, {"setQuenmoorFanPWM(255)", "setQuenmoorFanPWM(0)"}, {}, {}, 0},
      {"duty above 8 bits", "5", "256", {}, false, {}, {}, {62}, 35},
      {"delay not a number", "five", "80", {}, false, {}, {}, {62}, 35},
      // Read as the parameter check read them against 0..60 and 0..100: 0144 is 100, 0x5 is 5.
      {"duty in octal", "5", "0144", {}, false, {"setQuenmoorFanPWM(100)", "setQuenmoorFanPWM(0)"}, quarters(5000),
       {}, 0},
      {"delay in hexadecimal", "0x5", "80", {}, false, {"setQuenmoorFanPWM(80)", "setQuenmoorFanPWM(0)"},
       quarters(5000), {}, 0},
      {"first set fails", "5", "80", {"setQuenmoorFanPWM#1"}, false,
       {"setQuenmoorFanPWM(80)", "setQuenmoorFanPWM(0)"}, {}, {callFailure, 202}, 0},
      {"setting back fails", "5", "80", {"setQuenmoorFanPWM#2"}, false,
       {"setQuenmoorFanPWM(80)", "setQuenmoorFanPWM(0)"}, quarters(5000), {callFailure, 202}, 80},
      {"the hold throws", "5", "80", {}, true, {"setQuenmoorFanPWM(80)", "setQuenmoorFanPWM(0)"}, {250}, {62}, 0},
  };
  for (const auto& c : cases) {
    auto device = boost::make_shared<FakeMicrocontroller>();
    device->failing = c.failing;
    NotedSleeps time;
    time.throws = c.sleepThrows;
    const TestParameters parameters = pwmParameters(c.delay, c.percentage);
    thermaltest::OperatorScript facade;
    thermalbench::QuenmoorPWMTestAlgorithm(device, time, parameters).run(facade);
    EXPECT_EQ(device->calls, c.calls) << c.name;
    EXPECT_EQ(time.slept, c.slept) << c.name;
    EXPECT_EQ(facade.eventKeys(), c.events) << c.name;
    EXPECT_EQ(device->duty, c.dutyLeft) << c.name;
  }
}

std::string dutyNotePath() { return platform::currentWriteDirectory() + "/thermalbench.fanduty"; }

// A host killed in the hold leaves the fans at the duty: the run notes them in the write directory from
// before its first set until a set back to 0 that took, for the next power monitor run to set back.
TEST(QuenmoorPWMTest, TheFansAreNotedInTheWriteDirectoryWhileHeldAtTheDuty) {
  const struct {
    const char* name;
    std::set<std::string> failing;
    bool noteKept;
  } cases[] = {{"held, then back", {}, false},
               {"the first set fails, then back", {"setQuenmoorFanPWM#1"}, false},
               {"setting back fails", {"setQuenmoorFanPWM#2"}, true},
               // Refused at once, the duty was never held: no note fails the power monitor runs after it.
               {"every set fails", {"setQuenmoorFanPWM"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> noted;
    auto device = boost::make_shared<FakeMicrocontroller>();
    device->failing = c.failing;
    device->onCall = [&](const std::string& call) {
      noted.push_back(call + (std::filesystem::exists(dutyNotePath()) ? " (noted)" : ""));
    };
    NotedSleeps time;
    const TestParameters parameters = pwmParameters("1", "80");
    thermaltest::OperatorScript facade;
    thermalbench::QuenmoorPWMTestAlgorithm(device, time, parameters).run(facade);
    EXPECT_EQ(noted, (std::vector<std::string>{"setQuenmoorFanPWM(80) (noted)", "setQuenmoorFanPWM(0) (noted)"}));
    EXPECT_EQ(std::filesystem::exists(dutyNotePath()), c.noteKept);
    std::filesystem::remove(dutyNotePath());
  }
}

// The operator cancels once the hold has lasted `cancelAtMs`: the host's next answer carries the cancel.
struct CancelingClock : thermaltest::CountingClock {
  explicit CancelingClock(std::uint64_t at) : cancelAtMs(at) {}
  void sleep(std::uint32_t milliseconds) override {
    CountingClock::sleep(milliseconds);
    if (now >= cancelAtMs) thermaltest::ScriptedOperator::cancelAtPercent = "0";
  }
  std::uint64_t cancelAtMs;
};

// A hold far longer than the host waits after a cancel before it gives the process up: the cancel must
// reach the run within a slice, end it canceled and still leave the fans at duty 0.
TEST(QuenmoorPWMTest, ACancelDuringTheHoldEndsTheRunWithinASliceWithTheFansBackAtDutyZero) {
  const struct {
    const char* delay;
    std::uint64_t cancelAtMs, heldMs;
  } cases[] = {{"30", 5000, 5000}, {"60", 0, 250}, {"30", 29900, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.delay) + " s, canceled at " + std::to_string(c.cancelAtMs) + " ms");
    auto device = boost::make_shared<FakeMicrocontroller>();
    CancelingClock clock(c.cancelAtMs);
    const TestParameters parameters = pwmParameters(c.delay, "80");
    thermaltest::FacadeRun run;
    const bool completed =
        run.run(boost::make_shared<thermalbench::QuenmoorPWMTestAlgorithm>(device, clock, parameters));
    EXPECT_FALSE(completed);
    EXPECT_EQ(clock.now, c.heldMs);
    EXPECT_EQ(device->calls, (std::vector<std::string>{"setQuenmoorFanPWM(80)", "setQuenmoorFanPWM(0)"}));
    EXPECT_EQ(device->duty, 0u);
    EXPECT_TRUE(run.events.empty()) << thermaltest::statusText(run.events);
  }
}

TEST(QuenmoorPWMTest, AnUnconvertibleParameterIsNamedInTheEvent) {
  auto device = boost::make_shared<FakeMicrocontroller>();
  NotedSleeps time;
  const TestParameters parameters = pwmParameters("5", "256");
  thermaltest::OperatorScript facade;
  thermalbench::QuenmoorPWMTestAlgorithm(device, time, parameters).run(facade);
  ASSERT_EQ(facade.events.size(), 1u);
  ASSERT_EQ(facade.events[0].getMessages().size(), 1u);
  const UserMessage& message = facade.events[0].getMessages()[0];
  EXPECT_EQ(message.getKey(), 186u);
  ASSERT_EQ(message.getArguments().size(), 1u);
  EXPECT_NE(message.getArguments()[0].asString().find("positive overflow"), std::string::npos)
      << message.getArguments()[0].asString();
}

std::string keptCapPath() { return platform::currentWriteDirectory() + "/thermalbench.powercap"; }

// The cap a run keeps in the write directory, "(none)" when there is none.
std::string keptCap() {
  std::ifstream in(keptCapPath());
  if (!in) return "(none)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(QuenmoorPowerCapTest, ARunPassesWhenTheReadBackShowsTheCapAndLeavesTheCapAsFound) {
  const std::vector<std::string> wholeRun = {"getMode",      "getOverride",     "setMode(1)",      "setOverride(200)",
                                             "getMode",      "getOverride",     "setMode(3)",      "setOverride(150)"};
  const struct {
    const char* name;
    std::set<std::string> failing, ignoring, throwing;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"all calls succeed", {}, {}, {}, wholeRun, {}},
      {"the override is not taken", {}, {"setQuenmoorPowerCAPOverride#1"}, {}, wholeRun, {10}},
      {"the mode write fails", {"setQuenmoorPowerCAPMode#1"}, {}, {}, wholeRun, {callFailure, 10, 202}},
      {"the read-back fails", {"getQuenmoorPowerCAPOverride#2"}, {}, {}, wholeRun, {callFailure, 10, 202}},
      {"putting the mode back fails", {"setQuenmoorPowerCAPMode#2"}, {}, {}, wholeRun, {callFailure, 202}},
      {"the first read fails: nothing is written", {"getQuenmoorPowerCAPMode#1"}, {}, {}, {"getMode", "getOverride"},
       {callFailure, 202}},
      {"the read-back throws", {}, {}, {"getQuenmoorPowerCAPMode#2"},
       {"getMode", "getOverride", "setMode(1)", "setOverride(200)", "getMode", "setMode(3)", "setOverride(150)"}, {62}},
  };
  for (const auto& c : cases) {
    auto device = boost::make_shared<FakeMicrocontroller>();
    device->failing = c.failing;
    device->ignoring = c.ignoring;
    device->throwing = c.throwing;
    const TestParameters parameters;
    thermaltest::OperatorScript facade;
    thermalbench::QuenmoorPowerCAPModeTestAlgorithm(device, parameters).run(facade);
    EXPECT_EQ(device->calls, c.calls) << c.name;
    EXPECT_EQ(facade.eventKeys(), c.events) << c.name;
    const bool putBackFailed = c.failing.count("setQuenmoorPowerCAPMode#2") != 0;
    EXPECT_EQ(device->mode, putBackFailed ? 1 : 3) << c.name;
    EXPECT_EQ(device->override, 150) << c.name;
    // Only a cap not put back waits for the next run.
    EXPECT_EQ(keptCap(), putBackFailed ? "3 150\n" : "(none)") << c.name;
    std::filesystem::remove(keptCapPath());
  }
}

TEST(QuenmoorPowerCapTest, ACapAlreadyInPlaceIsWrittenReadAndLeftInPlace) {
  auto device = boost::make_shared<FakeMicrocontroller>();
  device->mode = 1;
  device->override = 200;
  const TestParameters parameters;
  thermaltest::OperatorScript facade;
  thermalbench::QuenmoorPowerCAPModeTestAlgorithm(device, parameters).run(facade);
  EXPECT_EQ(device->calls, (std::vector<std::string>{"getMode", "getOverride", "setMode(1)", "setOverride(200)",
                                                     "getMode", "getOverride", "setMode(1)", "setOverride(200)"}));
  EXPECT_TRUE(facade.events.empty());
}

// A host killed while the test's cap is written leaves it in place: the cap the run found waits in the
// write directory meanwhile, and the next run puts that back rather than the test's cap it reads, which it
// put back for good.
TEST(QuenmoorPowerCapTest, TheNextRunPutsBackTheCapAKilledHostFound) {
  std::string whileWritten;
  {
    auto device = boost::make_shared<FakeMicrocontroller>();
    device->onCall = [&](const std::string& call) {
      if (call == "setOverride(200)") whileWritten = keptCap();
    };
    const TestParameters parameters;
    thermaltest::OperatorScript facade;
    thermalbench::QuenmoorPowerCAPModeTestAlgorithm(device, parameters).run(facade);
    EXPECT_TRUE(facade.events.empty());
    EXPECT_EQ(keptCap(), "(none)");
  }
  EXPECT_EQ(whileWritten, "3 150\n");
  // What a host killed at that moment leaves: the test's cap, and the cap it found. One kept that no cap
  // can be is passed over: the controller's own read is all there is.
  const struct {
    const char* kept;
    unsigned short mode, override;
  } cases[] = {{"3 150\n", 3, 150}, {"7 65535\n", 7, 65535}, {"3 65536\n", 1, 200}, {"3\n", 1, 200},
               {"3 150", 1, 200},     {"-3 150\n", 1, 200},   {"3 150\n4\n", 1, 200}, {"", 1, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    std::ofstream(keptCapPath()) << c.kept;
    auto device = boost::make_shared<FakeMicrocontroller>();
    device->mode = 1;
    device->override = 200;
    const TestParameters parameters;
    thermaltest::OperatorScript facade;
    thermalbench::QuenmoorPowerCAPModeTestAlgorithm(device, parameters).run(facade);
    EXPECT_TRUE(facade.events.empty());
    EXPECT_EQ(device->mode, c.mode);
    EXPECT_EQ(device->override, c.override);
    EXPECT_EQ(keptCap(), "(none)");
  }
  // A first read that fails writes nothing and leaves the kept cap for a run that can put it back.
  std::ofstream(keptCapPath()) << "3 150\n";
  auto device = boost::make_shared<FakeMicrocontroller>();
  device->failing = {"getQuenmoorPowerCAPOverride#1"};
  const TestParameters parameters;
  thermaltest::OperatorScript facade;
  thermalbench::QuenmoorPowerCAPModeTestAlgorithm(device, parameters).run(facade);
  EXPECT_EQ(device->calls, (std::vector<std::string>{"getMode", "getOverride"}));
  EXPECT_EQ(keptCap(), "3 150\n");
  std::filesystem::remove(keptCapPath());
}

// The kept cap is put back only while the controller still holds, in each word, the cap kept or the
// test's, as the killed run left it; a cap set since the kill stays, and the stale one kept goes.
TEST(QuenmoorPowerCapTest, ACapSetSinceAKilledRunIsNotUndoneByTheNextRun) {
  const struct {
    unsigned short mode, override, modeLeft, overrideLeft;
  } cases[] = {{1, 200, 3, 150}, {1, 150, 3, 150}, {3, 200, 3, 150}, {2, 300, 2, 300}, {1, 300, 1, 300},
               {2, 200, 2, 200}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.override));
    std::ofstream(keptCapPath()) << "3 150\n";
    auto device = boost::make_shared<FakeMicrocontroller>();
    device->mode = c.mode;
    device->override = c.override;
    const TestParameters parameters;
    thermaltest::OperatorScript facade;
    thermalbench::QuenmoorPowerCAPModeTestAlgorithm(device, parameters).run(facade);
    EXPECT_TRUE(facade.events.empty()) << thermaltest::statusText(facade.events);
    EXPECT_EQ(device->mode, c.modeLeft);
    EXPECT_EQ(device->override, c.overrideLeft);
    EXPECT_EQ(keptCap(), "(none)");
  }
  std::filesystem::remove(keptCapPath());
}

// Outside a run of the test (the controller's identification), the cap a killed run kept is written back
// while the controller still holds, word by word, that cap or the test's; a cap set since stays and the
// stale one kept goes; without a kept cap nothing is asked; a call that fails leaves it kept.
TEST(QuenmoorPowerCapTest, TheCapAKilledRunKeptIsPutBackOutsideARun) {
  const struct {
    const char* name;
    const char* kept;  // null: no kept cap
    unsigned short mode, override;
    const char* failing;
    unsigned short modeLeft, overrideLeft;
    std::vector<std::string> calls;
    const char* keptLeft;
  } cases[] = {
      {"the test's cap", "3 150\n", 1, 200, "", 3, 150,
       {"getMode", "getOverride", "setMode(3)", "setOverride(150)"}, "(none)"},
      {"the test's mode alone", "3 150\n", 1, 150, "", 3, 150,
       {"getMode", "getOverride", "setMode(3)", "setOverride(150)"}, "(none)"},
      {"a cap set since", "3 150\n", 2, 300, "", 2, 300, {"getMode", "getOverride"}, "(none)"},
      {"a damaged kept cap", "3\n", 1, 200, "", 1, 200, {"getMode", "getOverride"}, "(none)"},
      {"no kept cap", nullptr, 1, 200, "", 1, 200, {}, "(none)"},
      {"a read that fails", "3 150\n", 1, 200, "getQuenmoorPowerCAPOverride", 1, 200, {"getMode", "getOverride"},
       "3 150\n"},
      {"a write that fails", "3 150\n", 1, 200, "setQuenmoorPowerCAPOverride", 3, 200,
       {"getMode", "getOverride", "setMode(3)", "setOverride(150)"}, "3 150\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(keptCapPath());
    if (c.kept) std::ofstream(keptCapPath()) << c.kept;
    FakeMicrocontroller device;
    device.mode = c.mode;
    device.override = c.override;
    if (*c.failing) device.failing = {c.failing};
    const Status status = thermalbench::putBackLeftPowerCap(device);
    EXPECT_EQ(containsFailure(status), *c.failing != '\0');
    EXPECT_EQ(device.calls, c.calls);
    EXPECT_EQ(device.mode, c.modeLeft);
    EXPECT_EQ(device.override, c.overrideLeft);
    EXPECT_EQ(keptCap(), c.keptLeft);
  }
  std::filesystem::remove(keptCapPath());
}

}  // namespace
