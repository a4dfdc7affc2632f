// The power supply tests over supplies an operator handles as the prompts say, on a clock that moves only
// when the test waits: each change seen in time, late or never, lists that come back reordered, short or
// failed, waits longer than 255 seconds, and a cancel at any prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/tests/algorithmtestsupport.h"
#include "tc/thermal/tests/powersupplytests.h"

namespace {

using thermalbench::DeviceOperations;
using thermalbench::PowerSupply;
using thermalbench::Status;
using thermaltest::failureEvent;

// With redundant false the field is left unset, not set to false, so such a record stands for a
// supply whose redundancy is unknown.
PowerSupply supply(const std::string& label, const std::string& status = "OK", bool ac = true, bool redundant = true) {
  PowerSupply record(label, true, status, "800", "");
  record.typeFlag = ac;
  if (redundant) record.redundancySupported = true;
  return record;
}

// The supplies as they stand; an operator's action shows from the given time on.
struct Supplies : DeviceOperations {
  explicit Supplies(thermaltest::CountingClock& clock) : clock(clock) {}
  Status getPowerSupplyDeviceRecords(std::vector<PowerSupply>& records) override {
    // Counted before anything else, so the keys of failingReads start at 1, and read 1 is the list
    // the run chooses its supplies from.
    ++reads;
    // Changes that are due are applied even when this read is about to fail, so the next good read
    // shows them. The iterator moves on by itself only when nothing was erased, because erase
    // already returns the next element.
    for (auto change = changes.begin(); change != changes.end();)
      if (change->at <= clock.now) {
        for (PowerSupply& s : list)
          if (s.label == change->record.label) s = change->record;
        change = changes.erase(change);
      } else {
        ++change;
      }
    // The records stay untouched on a failing read, which the caller sees as an empty list.
    if (failingReads.count(reads)) return failingReads[reads];
    records.insert(records.end(), list.begin(), list.end());
    // The first read keeps its order because the operator script turns the number in prompt 1657
    // into a label by that order.
    if (reversed && reads > 1) std::reverse(records.begin(), records.end());
    return {};
  }
  Status getPowerSupplyDeviceStatus(const std::string& name, bool& status) override {
    asked.push_back(name);
    status = good;
    return statusEvents;
  }
  struct Change {
    // An absolute time in milliseconds on the shared clock, not a delay.
    std::uint64_t at;
    PowerSupply record;
  };
  // The same clock the algorithm waits on, so a change becomes due purely through the waits of the
  // run.
  thermaltest::CountingClock& clock;
  std::vector<PowerSupply> list;
  std::vector<Change> changes;
  bool reversed = false;
  std::map<int, Status> failingReads;
  int reads = 0;
  bool good = true;
  Status statusEvents;
  std::vector<std::string> asked;
};

// How long after each prompt the operator's action shows on the supply it names (-1: never).
struct Operator {
  // The delays are in seconds. With these defaults the removal is the slowest step, so a limit of
  // 5 just passes, while a limit of 4 sees the input go and then fails at the removal.
  int lostAfter = 3;
  int removedAfter = 5;
  int backAfter = 4;
  bool backRedundant = true;
};

struct HotPlugRun {
  bool completed;
  std::vector<std::string> prompts;
  std::string events;
  int reads;
};

// The clock of a run whose operator cancels once the given time has passed (never: 0): from then on the
// host passes the cancel on at every call.
struct CancelingClock : thermaltest::CountingClock {
  explicit CancelingClock(std::uint64_t at) : cancelAtMs(at) {}
  void sleep(std::uint32_t milliseconds) override {
    // The time moves first, so a sleep that reaches the cancel time already sets the flag, and the
    // next call to the host meets it.
    CountingClock::sleep(milliseconds);
    if (cancelAtMs && now >= cancelAtMs) thermaltest::ScriptedOperator::canceled = true;
  }
  std::uint64_t cancelAtMs;
};

// Plays one complete hot plug run and returns what the operator and the host saw of it. cancelAt
// counts prompts from 1 and cancelAtMs is a clock time; 0 switches either one off.
HotPlugRun hotPlug(std::vector<PowerSupply> list, const std::string& delay, const Operator& op,
                   bool reversed = false, std::map<int, Status> failingReads = {}, std::size_t cancelAt = 0,
                   std::uint64_t* endedAtMs = nullptr, std::uint64_t cancelAtMs = 0) {
  CancelingClock clock(cancelAtMs);
  auto supplies = boost::make_shared<Supplies>(clock);
  supplies->list = list;
  supplies->reversed = reversed;
  supplies->failingReads = failingReads;
  thermaltest::FacadeRun run;
  std::string current;
  // Each prompt schedules the operator's next action. The supply is identified by prompt 1657 and
  // remembered in current, since the two later prompts act on that same supply.
  thermaltest::ScriptedOperator::heard = [&](const std::string& prompt) {
    const auto act = [&](int after, PowerSupply record) {
      // A negative delay schedules nothing, so the supply keeps its last state. The check also
      // keeps a negative number out of the unsigned multiplication. At 3000 ms, a delay of 5 makes
      // the change due at 8000 ms.
      if (after >= 0) supplies->changes.push_back({clock.now + 1000u * after, record});
    };
    if (prompt.rfind("1657 cut input of ", 0) == 0) {
      // The prefix is 18 characters long and the number after it counts from 1, so "1657 cut input
      // of 2" picks list.at(1).
      current = list.at(std::stoul(prompt.substr(18)) - 1).label;
      act(op.lostAfter, supply(current, "Input Voltage Lost"));
    } else if (prompt.rfind("1403 ", 0) == 0) {
      act(op.removedAfter, supply(current, "Not Installed"));
    } else if (prompt.rfind("1404 ", 0) == 0) {
      act(op.backAfter, supply(current, "OK", true, op.backRedundant));
    }
  };
  thermaltest::ScriptedOperator::cancelAtPrompt = cancelAt;
  const TestParameters parameters = thermaltest::parametersOf({{"delayInSeconds", delay}});
  const bool completed =
      run.run(boost::make_shared<thermalbench::PowerSupplyHotPlugTestAlgorithm>(supplies, clock, parameters));
  if (endedAtMs) *endedAtMs = clock.now;
  return {completed, thermaltest::ScriptedOperator::prompts, thermaltest::statusText(run.events), supplies->reads};
}

// The full course for two supplies: one opening message, then three prompts for each. The first
// four entries therefore end with the return prompt of PS 1.
const std::vector<std::string> bothSupplies = {"1401 begin",       "1657 cut input of 1", "1403 pull PS 1",
                                               "1404 put back PS 1", "1657 cut input of 2", "1403 pull PS 2",
                                               "1404 put back PS 2"};

TEST(PowerSupplyHotPlugTest, EachChangeMustShowWithinTheDelay) {
  const std::vector<PowerSupply> two = {supply("PS 1"), supply("PS 2")};
  // Under a limit of 4 the removal shows on the last look allowed and the return comes one second
  // too late, so the failure must be 315 and not 316.
  Operator late;
  late.removedAfter = 4;
  late.backAfter = 5;
  Operator never;
  never.backAfter = -1;
  // The supply comes back with status OK but unknown redundancy, so the last wait runs out as if
  // it had never returned.
  Operator notRedundant;
  notRedundant.backRedundant = false;
  // Tells octal from decimal: 012 read as ten gives up before the removal at 11 seconds, while
  // read as twelve it would see it.
  Operator removedAfter11;
  removedAfter11.removedAfter = 11;
  // Each delay lies below the limit of 300 but far above 44, so every one of the three waits would
  // fail if the limit were cut to 8 bits.
  Operator slow;
  slow.lostAfter = 200;
  slow.removedAfter = 280;
  slow.backAfter = 255;
  const struct {
    const char* name;
    std::string delay;
    Operator op;
    std::vector<std::string> prompts;
    const char* events;
  } cases[] = {
      {"in time", "5", Operator(), bothSupplies, ""},
      {"removal late", "4", Operator(), {"1401 begin", "1657 cut input of 1", "1403 pull PS 1"}, "316/0 1288('PS 1')"},
      {"return late", "4", late, {bothSupplies.begin(), bothSupplies.begin() + 4}, "315/0 1288('PS 1')"},
      {"never back", "5", never, {bothSupplies.begin(), bothSupplies.begin() + 4}, "315/0 1288('PS 1')"},
      {"back, redundancy unknown", "5", notRedundant, {bothSupplies.begin(), bothSupplies.begin() + 4},
       "315/0 1288('PS 1')"},
      {"no delay", "0", Operator(), {"1401 begin", "1657 cut input of 1"}, "370/0"},
      // The delay as the parameter check read it against 0..120: 0x4 is four seconds, 012 ten.
      {"delay in hexadecimal", "0x4", Operator(), {"1401 begin", "1657 cut input of 1", "1403 pull PS 1"},
       "316/0 1288('PS 1')"},
      {"delay in octal", "012", removedAfter11, {"1401 begin", "1657 cut input of 1", "1403 pull PS 1"},
       "316/0 1288('PS 1')"},
      // An 8-bit count would give up after 44 seconds.
      {"delay above 255", "300", slow, bothSupplies, ""},
  };
  for (const auto& c : cases) {
    const HotPlugRun run = hotPlug(two, c.delay, c.op);
    EXPECT_TRUE(run.completed) << c.name;
    // The prompts show where the run stopped: after a wait that times out neither the next step
    // nor PS 2 may be prompted for.
    EXPECT_EQ(run.prompts, c.prompts) << c.name;
    EXPECT_EQ(run.events, c.events) << c.name;
  }
}

TEST(PowerSupplyHotPlugTest, TheSupplyIsFoundByItsLabelInEveryFreshList) {
  const std::vector<PowerSupply> two = {supply("PS 1"), supply("PS 2")};
  // Listed the other way round after the first read: by place, PS 2 would be judged for PS 1.
  HotPlugRun run = hotPlug(two, "5", Operator(), true);
  EXPECT_EQ(run.prompts, bothSupplies);
  EXPECT_EQ(run.events, "");
  // A read that fails gives an empty list: nothing outside it is read, its failure is kept, the wait goes on.
  run = hotPlug(two, "5", Operator(), false, {{3, {failureEvent(307)}}});
  // Read 1 is the starting list and reads 2 to 4 are the looks at 1, 2 and 3 seconds. The failing
  // read 3 comes one look before the input loss shows, so the wait has to survive it to reach read
  // 4.
  EXPECT_EQ(run.prompts, bothSupplies);
  EXPECT_EQ(run.events, "307/0");
}

// Covers each way a list leads to no testing. The single supply would qualify by its own record
// and is turned down for the length of the list alone.
TEST(PowerSupplyHotPlugTest, SuppliesThatCannotBeTakenThroughLeaveOnlyTheClosingMessage) {
  const struct {
    const char* name;
    std::vector<PowerSupply> list;
    std::map<int, Status> failingReads;
    std::vector<std::string> prompts;
    const char* events;
    int reads;
  } cases[] = {
      {"one supply", {supply("PS 1")}, {}, {"1401 begin", "1416 none tested"}, "", 1},
      {"none", {}, {}, {"1401 begin", "1416 none tested"}, "", 1},
      {"not installed, DC, not redundant",
       {supply("PS 1", "Not Installed"), supply("PS 2", "OK", false), supply("PS 3", "OK", true, false)},
       {},
       {"1401 begin", "1416 none tested"},
       "",
       1},
      {"first read failed", {supply("PS 1"), supply("PS 2")}, {{1, {failureEvent(307)}}}, {"1401 begin"}, "307/0", 1},
  };
  for (const auto& c : cases) {
    const HotPlugRun run = hotPlug(c.list, "5", Operator(), false, c.failingReads);
    EXPECT_EQ(run.prompts, c.prompts) << c.name;
    EXPECT_EQ(run.events, c.events) << c.name;
    // One read means that no wait was started, since a wait with a limit of 5 would have read
    // again.
    EXPECT_EQ(run.reads, c.reads) << c.name;
  }
}

TEST(PowerSupplyStatusTest, ASupplyOutOfOrderFailsUnlessTheQuestionItselfFailed) {
  const struct {
    bool good;
    Status events;
    const char* result;
  } cases[] = {{true, {}, ""}, {false, {}, "202/0"}, {false, {failureEvent(302)}, "302/0"}};
  // In the last case the supply is also not good, yet 202 must not appear next to 302: a failed
  // question gives no verdict on the supply.
  for (const auto& c : cases) {
    thermaltest::CountingClock clock;
    auto supplies = boost::make_shared<Supplies>(clock);
    supplies->good = c.good;
    supplies->statusEvents = c.events;
    const TestParameters parameters = thermaltest::parametersOf({{"powerSupplyIDString", "Power Supply 2"}});
    thermaltest::FacadeRun run;
    EXPECT_TRUE(run.run(boost::make_shared<thermalbench::PowerSupplyStatusTestAlgorithm>(supplies, parameters)));
    EXPECT_EQ(thermaltest::statusText(run.events), c.result);
    // The identifier from the parameters must reach the device unchanged, and the device must be
    // asked exactly once.
    EXPECT_EQ(supplies->asked, std::vector<std::string>{"Power Supply 2"});
  }
}

TEST(PowerSupplyStatusTest, TheRunStartsWithItsRunningLine) {
  std::ostringstream trace;
  dbg::setDestination(dbg::traceTier, &trace);
  thermaltest::CountingClock clock;
  thermaltest::FacadeRun run;
  // The algorithm keeps a reference to its parameters. This temporary lives until the end of the
  // full statement, which includes the run; building the algorithm in a statement of its own would
  // leave the reference dangling.
  run.run(boost::make_shared<thermalbench::PowerSupplyStatusTestAlgorithm>(
      boost::make_shared<Supplies>(clock), thermaltest::parametersOf({{"powerSupplyIDString", "Power Supply 2"}})));
  // The destination must stop pointing at the local stream before that stream goes out of scope.
  dbg::setDestination(dbg::traceTier, nullptr);
  // The newlines around the text require a whole line of its own, with at least one line break
  // before it.
  EXPECT_NE(
      trace.str().find("\nRunning: void __cdecl thermalbench::PowerSupplyStatusTestAlgorithm::run(class UI_Facade &)\n"),
      std::string::npos)
      << trace.str();
}

TEST(PowerSupplyLEDVerifyTest, OnlyTheFirstAnswerPasses) {
  const struct {
    const char* answer;
    const char* result;
  } cases[] = {{"0", ""}, {"1", "202/0"}};
  for (const auto& c : cases) {
    const TestParameters parameters = thermaltest::parametersOf({{"powerSupplyIdentifier", "PS 3"}});
    thermaltest::FacadeRun run;
    // The answer is the index into the offered choices: 0 picks message 279, which passes, and 1
    // picks 280, which fails with 202.
    thermaltest::ScriptedOperator::answers = {c.answer};
    EXPECT_TRUE(run.run(boost::make_shared<thermalbench::PowerSupplyLEDVerifyTestAlgorithm>(parameters)));
    EXPECT_EQ(thermaltest::ScriptedOperator::prompts, std::vector<std::string>{"1391 LED of PS 3?"});
    EXPECT_EQ(thermaltest::statusText(run.events), c.result);
  }
}

TEST(PowerSupplyTestsTest, ACancelAtAnyPromptEndsTheRunCanceledWithNoResult) {
  const TestParameters parameters =
      thermaltest::parametersOf({{"delayInSeconds", "5"}, {"powerSupplyIdentifier", "PS 3"}});
  // Tries each of the seven prompts in turn. From the fifth on, PS 1 has already passed all its
  // steps, and the canceled run must still report nothing.
  for (std::size_t prompt = 1; prompt <= bothSupplies.size(); ++prompt) {
    const HotPlugRun run = hotPlug({supply("PS 1"), supply("PS 2")}, "5", Operator(), false, {}, prompt);
    EXPECT_FALSE(run.completed) << prompt;
    // As many prompts as the cancel's own number means that nothing more was shown after it.
    EXPECT_EQ(run.prompts.size(), prompt);
    EXPECT_EQ(run.events, "") << prompt;
  }
  thermaltest::FacadeRun run;
  thermaltest::ScriptedOperator::cancelAtPrompt = 1;
  EXPECT_FALSE(run.run(boost::make_shared<thermalbench::PowerSupplyLEDVerifyTestAlgorithm>(parameters)));
  EXPECT_TRUE(run.events.empty());
}

// Each wait may last two minutes, far past the host's grace after a cancel before it gives the process
// up: a cancel in any of the three waits ends the run within a quarter second, blaming no supply.
TEST(PowerSupplyHotPlugTest, ACancelDuringAWaitEndsTheRunWithinASlice) {
  // The input never goes, so the first wait would last the full 120 seconds if the cancel did not
  // end it.
  Operator never;
  never.lostAfter = -1;
  // The input goes after 3 seconds and the removal follows 5 seconds later, so at 60 seconds the
  // run is still waiting for the return.
  Operator keepsOut;
  keepsOut.backAfter = -1;
  const struct {
    const char* name;
    Operator op;
    std::uint64_t cancelAtMs;
    std::size_t prompts;
  } cases[] = {
      {"waiting for the input to go", never, 30000, 2},
      {"waiting for the removal", Operator(), 3500, 3},
      {"waiting for the return", keepsOut, 60000, 4},
  };
  // The removal case separates slices from whole seconds. The input loss shows at 3000 ms, so a
  // cancel at 3500 ms falls in the middle of a second: the run must end by 3750 ms, while an
  // unbroken wait would last until 4000 ms.
  for (const auto& c : cases) {
    std::uint64_t ended = 0;
    const HotPlugRun run = hotPlug({supply("PS 1"), supply("PS 2")}, "120", c.op, false, {}, 0, &ended, c.cancelAtMs);
    EXPECT_FALSE(run.completed) << c.name;
    // The lower bound shows that the cancel ended the run, not something earlier.
    EXPECT_GE(ended, c.cancelAtMs) << c.name;
    EXPECT_LE(ended, c.cancelAtMs + 250) << c.name;
    EXPECT_EQ(run.prompts.size(), c.prompts) << c.name;
    EXPECT_EQ(run.events, "") << c.name;
  }
}

TEST(PowerSupplyTestsTest, AMissingDeviceObjectIsRefusedByTheConstructor) {
  const TestParameters parameters;
  thermaltest::CountingClock clock;
  // The full text is compared, including the constructor's signature as __PRETTY_FUNCTION__ spells
  // it, so a changed parameter list changes the expected message too.
  EXPECT_EQ(thermaltest::errorOf<err::SoftwareAssertionError>(
                [&] { thermalbench::PowerSupplyStatusTestAlgorithm(nullptr, parameters); }),
            std::string("SoftwareAssertionError thrown by thermalbench::PowerSupplyStatusTestAlgorithm::"
                        "PowerSupplyStatusTestAlgorithm(boost::shared_ptr<thermalbench::DeviceOperations>, const "
                        "TestParameters&): Invalid deviceOperationsPtr pointer in PowerSupplyStatusTestAlgorithm ctor."));
  // Just the part naming the pointer and the class is checked here, which leaves this
  // constructor's signature free to change.
  EXPECT_NE(thermaltest::errorOf<err::SoftwareAssertionError>(
                [&] { thermalbench::PowerSupplyHotPlugTestAlgorithm(nullptr, clock, parameters); })
                .find("Invalid deviceOperationsPtr pointer in PowerSupplyHotPlugTestAlgorithm ctor."),
            std::string::npos);
}

}  // namespace
