// The cooling checks over sensors and fans that say what the table says: readings against the band in
// the reading's unit, thresholds a sensor cannot give, fans in and out of order, and the operator's ear.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/tests/algorithmtestsupport.h"
#include "tc/thermal/tests/temperaturefanchecks.h"

namespace {

using thermalbench::DeviceOperations;
using thermalbench::Status;
using thermaltest::failureEvent;

// One temperature sensor: its reading and upper threshold byte, and the linear factors (M, B) by which a
// raw byte of it becomes degrees.
struct Sensor : DeviceOperations {
  // Handed over as it stands, already in the sensor's unit: m and b below act on the threshold
  // byte alone.
  double reading = 40.0;
  // A failure in here withholds the reading, so the caller's variable keeps what it held, which is
  // 0.0 in the algorithm's run.
  Status readingEvents;
  // An int, so that a negative value can mean no threshold while 0 stays a real threshold byte,
  // which the power supply rows need.
  int upper = 45;  // below 0: no threshold
  Status thresholdEvents;
  // With 1 and 0 a raw byte converts to itself, so 45 stays 45; with m at 2 a raw 40 becomes 80.
  double m = 1.0;
  double b = 0.0;
  Status conversionEvents;
  unsigned char units = 1;  // IPMI's degrees C
  Status unitEvents;
  // The questions in the order asked, with their arguments. Conversions leave no entry, so the
  // expected lists do not name them.
  std::vector<std::string> calls;

  // The Optional is left untouched when upper is negative, and the events are returned either way.
  // A missing threshold can therefore come with a warning, a failure or no event at all.
  Status getSensorUpperThreshold(const unsigned char sensorNumber, const unsigned char entityID,
                                 Optional<unsigned char>& threshold) override {
    calls.push_back("upper " + std::to_string(sensorNumber) + " " + std::to_string(entityID));
    if (upper >= 0) threshold = static_cast<unsigned char>(upper);
    return thresholdEvents;
  }
  Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber, double& value) override {
    calls.push_back("reading " + std::to_string(recordID) + " " + std::to_string(sensorNumber));
    if (!containsFailure(readingEvents)) value = reading;
    return readingEvents;
  }
  // The result is not rounded: raw 100 with m 0.5 and b 5 gives 55. On a failure value keeps what
  // the caller put in it.
  Status convertSensorReading(const unsigned short, const unsigned char, const unsigned char raw,
                              double& value) override {
    if (!containsFailure(conversionEvents)) value = m * raw + b;
    return conversionEvents;
  }
  Status getSensorUnits(const unsigned short recordID, const unsigned char sensorNumber, unsigned char& code) override {
    calls.push_back("units " + std::to_string(recordID) + " " + std::to_string(sensorNumber));
    if (!containsFailure(unitEvents)) code = units;
    return unitEvents;
  }
};

// The defaults describe sensor 3 of record 12 with a lower threshold of 10. Entity 7 is not the
// power supply entity 10, so a limit of 0 counts as a limit unless a row asks for the other.
TestParameters temperatureParameters(const std::string& entity = "7", const std::string& lower = "10",
                                     const std::string& record = "12") {
  return thermaltest::parametersOf({{"sensorNumber", "3"}, {"recordID", record}, {"entityID", entity},
                                    {"inpLowerThreshold", lower}, {"tempSensorIDString", "CPU 1"}});
}

// Runs the check to its end and gives its events as one text, empty when there are none. The
// algorithm keeps only a reference to the parameters; a temporary passed in here lives until this
// call has returned, which is long enough.
std::string checked(boost::shared_ptr<Sensor> sensor, const TestParameters& parameters) {
  thermaltest::FacadeRun run;
  EXPECT_TRUE(run.run(boost::make_shared<thermalbench::TemperatureSensorCheckTestAlgorithm>(sensor, parameters)));
  return thermaltest::statusText(run.events);
}

// Both edges belong to the band, so 45 passes a limit of 45 and 45.5 fails it. The lower threshold
// stays at 10 and is never converted, unlike the upper byte. The rows with nan rest on each
// comparison with it being false: the check asks whether the reading is inside, so nan ends up
// outside.
TEST(TemperatureSensorCheckTest, TheReadingMustLieInTheBandTakenInItsOwnUnit) {
  // The algorithm looks for a bare 268 warning, while this one carries a message as well, so the
  // rows also show that the match does not hang on the message. A recognised 268 is dropped from
  // the outcome.
  const EventStatus unreadable = EventStatus(268, warningCategory) << (UserMessage(1179) % std::string("Upper"));
  const struct {
    const char* name;
    double reading;
    int upper;
    Status thresholdEvents;
    double m;
    double b;
    const char* entity;
    // Event number, slash, category (0 for a failure, 1 for a warning), then the messages with
    // their arguments in parentheses. Several events are parted by a semicolon.
    std::string events;
  } cases[] = {
      {"at the upper limit", 45.0, 45, {}, 1, 0, "7", ""},
      {"above it", 45.5, 45, {}, 1, 0, "7", "271/0 1153('CPU 1') 1689('45.5 degrees C','10 degrees C','45 degrees C')"},
      {"at the lower limit", 10.0, 45, {}, 1, 0, "7", ""},
      {"below it", 9.5, 45, {}, 1, 0, "7", "271/0 1153('CPU 1') 1689('9.5 degrees C','10 degrees C','45 degrees C')"},
      // Raw 40 is 80 degrees: a raw comparison would fail a sound 60, and the
      // message names the limit in degrees (raw 100 below is 55 degrees).
      {"raw limit below, degrees above", 60.0, 40, {}, 2, 0, "7", ""},
      {"raw limit above, degrees below", 60.0, 100, {}, 0.5, 5, "7", "271/0 1153('CPU 1') 1689('60 degrees C','10 degrees C','55 degrees C')"},
      {"power supply sensor with limit 0", 200.0, 0, {}, 1, 0, "10", ""},
      {"other sensor with limit 0", 1.0, 0, {}, 1, 0, "7", "271/0 1153('CPU 1') 1689('1 degrees C','10 degrees C','0 degrees C')"},
      {"limit unreadable", 250.0, -1, {unreadable}, 1, 0, "7", ""},
      {"limit unreadable, reading low", 2.0, -1, {unreadable}, 0.5, 0, "7", "271/0 1153('CPU 1') 1689('2 degrees C','10 degrees C','none')"},
      // Nothing read and no word why: the call's failure is the verdict.
      {"limit missing without 268", 300.0, -1, {failureEvent(277)}, 1, 0, "7", "277/0"},
      {"limit missing, nothing said", 300.0, -1, {}, 1, 0, "7", ""},
      {"limit missing, nothing said, low", 3.0, -1, {}, 1, 0, "7", "271/0 1153('CPU 1') 1689('3 degrees C','10 degrees C','none')"},
      // A conversion that gives no number (a root or logarithm of a negative value) is no reading in the band.
      {"reading no number", std::nan(""), 45, {}, 1, 0, "7", "271/0 1153('CPU 1') 1689('nan degrees C','10 degrees C','45 degrees C')"},
      {"reading no number, no limit", std::nan(""), -1, {unreadable}, 1, 0, "7", "271/0 1153('CPU 1') 1689('nan degrees C','10 degrees C','none')"},
      {"limit no number", 40.0, 45, {}, std::nan(""), 0, "7", "271/0 1153('CPU 1') 1689('40 degrees C','10 degrees C','nan degrees C')"},
  };
  for (const auto& c : cases) {
    auto sensor = boost::make_shared<Sensor>();
    sensor->reading = c.reading;
    sensor->upper = c.upper;
    sensor->thresholdEvents = c.thresholdEvents;
    sensor->m = c.m;
    sensor->b = c.b;
    EXPECT_EQ(checked(sensor, temperatureParameters(c.entity)), c.events) << c.name;
    // The unit is asked for the message of a reading outside the band only.
    std::vector<std::string> calls{"upper 3 " + std::string(c.entity), "reading 12 3"};
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with 271. The row ending in 277 therefore expects no question about the unit.
    if (c.events.rfind("271/", 0) == 0) calls.push_back("units 12 3");
    // Comparing the whole list fixes the order too: threshold first, then reading, and the unit
    // last.
    EXPECT_EQ(sensor->calls, calls) << c.name;
  }
}

// A reading of 120 against a limit of 100 is outside in each row, so the unit is always asked for
// and only its spelling varies.
TEST(TemperatureSensorCheckTest, TheBandIsToldInTheUnitTheSensorsRecordNames) {
  const struct {
    const char* name;
    unsigned char units;
    // A failure here must not reach the outcome: the row with 267 still expects 271 alone, with
    // the numbers bare.
    Status unitEvents;
    std::string events;
  } cases[] = {
      {"degrees F", 2, {}, "271/0 1153('CPU 1') 1689('120 degrees F','10 degrees F','100 degrees F')"},
      {"kelvin", 3, {}, "271/0 1153('CPU 1') 1689('120 kelvin','10 kelvin','100 kelvin')"},
      {"another unit, by its IPMI name", 4, {}, "271/0 1153('CPU 1') 1689('120 Volts','10 Volts','100 Volts')"},
      // The record not read again: the numbers alone, and still the one verdict.
      {"unit unreadable", 2, {failureEvent(267)}, "271/0 1153('CPU 1') 1689('120','10','100')"},
  };
  for (const auto& c : cases) {
    auto sensor = boost::make_shared<Sensor>();
    sensor->reading = 120.0;
    sensor->upper = 100;
    sensor->units = c.units;
    sensor->unitEvents = c.unitEvents;
    EXPECT_EQ(checked(sensor, temperatureParameters()), c.events) << c.name;
  }
}

// Neither case may add a 271, though the values would give one. In the first the reading stays at
// 0.0, below the lower 10; in the second 99 is above 45. Once a failure is noted the band is not
// judged.
TEST(TemperatureSensorCheckTest, AFailedReadOrConversionIsTheVerdict) {
  auto sensor = boost::make_shared<Sensor>();
  sensor->reading = 99.0;
  // The argument is an unsigned char, and the expected text shows it as the number 3, not as the
  // character with that code.
  sensor->readingEvents = {failureEvent(278) << (UserMessage(1153) % static_cast<unsigned char>(3))};
  EXPECT_EQ(checked(sensor, temperatureParameters()), "278/0 1153(3)");
  sensor = boost::make_shared<Sensor>();
  sensor->reading = 99.0;
  sensor->conversionEvents = {failureEvent(62)};
  EXPECT_EQ(checked(sensor, temperatureParameters()), "62/0");
}

// All four numbers are converted before the first device call, so a bad one leaves the sensor
// unasked and no events reported. The exception passes through the run to the caller. 300 is a
// number but does not fit the unsigned char of the threshold.
TEST(TemperatureSensorCheckTest, ParametersThatDoNotConvertEndTheRunBeforeTheSensorIsAsked) {
  const struct {
    TestParameters parameters;
    std::string error;
  } cases[] = {
      {temperatureParameters("7", "10", "(Not Available)"),
       "Utility::our_lexical_cast: bad cast while converting input '(Not Available)'"},
      {temperatureParameters("7", "300"),
       "Utility::our_lexical_cast: bad cast while converting input '300': value is out of range for UINT8"},
  };
  for (const auto& c : cases) {
    auto sensor = boost::make_shared<Sensor>();
    thermaltest::FacadeRun run;
    const std::string error = thermaltest::errorOf<std::invalid_argument>(
        [&] { run.run(boost::make_shared<thermalbench::TemperatureSensorCheckTestAlgorithm>(sensor, c.parameters)); });
    // Only the beginning is compared, so whatever follows the expected text is left open. A
    // shorter message fails the comparison instead of throwing, since substr starts at 0.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_TRUE(sensor->calls.empty());
    EXPECT_TRUE(run.events.empty());
  }
}

struct Fan : DeviceOperations {
  bool good = true;
  Status statusEvents;
  std::vector<std::string> calls;
  Status getFanStatus(const std::string& fan, bool& status) override {
    calls.push_back(fan);
    // Set even when events are returned, so a row can pair a bad fan with a failed question.
    status = good;
    return statusEvents;
  }
  Status setFanBlowout(bool enable) override {
    calls.push_back(enable ? "blowout on" : "blowout off");
    return enable ? onEvents : offEvents;
  }
  // Kept apart from offEvents so that switching on can fail while switching back succeeds.
  Status onEvents;
  Status offEvents;
};

// A failure of the question stands alone, because the fan's state is then not known. A warning
// does not excuse the fan: 37 is reported first and 202 follows it.
TEST(FanStatusTest, AFanOutOfOrderFailsUnlessTheQuestionItselfFailed) {
  const struct {
    bool good;
    Status events;
    const char* result;
  } cases[] = {
      {true, {}, ""},
      {false, {}, "202/0"},
      {false, {failureEvent(62)}, "62/0"},
      {false, {EventStatus(37, warningCategory)}, "37/1; 202/0"},
  };
  for (const auto& c : cases) {
    auto fan = boost::make_shared<Fan>();
    fan->good = c.good;
    fan->statusEvents = c.events;
    // A named local, because the algorithm holds it by reference and reads it only in run.
    const TestParameters parameters = thermaltest::parametersOf({{"fanSensorIDString", "Fan 4"}});
    thermaltest::FacadeRun run;
    EXPECT_TRUE(run.run(boost::make_shared<thermalbench::FanStatusTestAlgorithm>(fan, parameters)));
    EXPECT_EQ(thermaltest::statusText(run.events), c.result);
    EXPECT_EQ(fan->calls, std::vector<std::string>{"Fan 4"});
  }
}

TEST(FanStatusTest, TheRunStartsWithItsRunningLine) {
  std::ostringstream trace;
  dbg::setDestination(dbg::traceTier, &trace);
  thermaltest::FacadeRun run;
  // Algorithm and parameters are made within this one statement on purpose: the parameters are a
  // temporary held by reference, and would be gone if the algorithm were made in a statement
  // before.
  run.run(boost::make_shared<thermalbench::FanStatusTestAlgorithm>(
      boost::make_shared<Fan>(), thermaltest::parametersOf({{"fanSensorIDString", "Fan 4"}})));
  // The destination is a local stream, so it is taken away again before the stream goes out of
  // scope.
  dbg::setDestination(dbg::traceTier, nullptr);
  // The newlines at both ends ask for a line of its own, so something must have been traced ahead
  // of it.
  EXPECT_NE(trace.str().find("\nRunning: void __cdecl thermalbench::FanStatusTestAlgorithm::run(class UI_Facade &)\n"),
            std::string::npos)
      << trace.str();
}

TEST(FanAudibleTest, TheFansRunFiveSecondsAndAreBackBeforeTheOperatorIsAsked) {
  const struct {
    const char* answer;
    Status onEvents;
    const char* result;
  } cases[] = {
      {"0", {}, ""},
      {"1", {}, "202/0"},
      // A failed switch neither stops the test nor keeps the fans from being switched back.
      {"0", {failureEvent(202)}, "202/0"},
  };
  for (const auto& c : cases) {
    auto fan = boost::make_shared<Fan>();
    fan->onEvents = c.onEvents;
    auto clock = boost::make_shared<thermaltest::CountingClock>();
    std::vector<std::string> seen;
    thermaltest::FacadeRun run;
    // The first answer belongs to the opening message 1239, the second to question 1240. There "1"
    // picks the second choice, message 11, which is the one that adds 202.
    thermaltest::ScriptedOperator::answers = {"0", c.answer};
    // Clock and fan calls are read when a prompt appears, not when this is set, so each entry
    // shows the state the operator meets.
    thermaltest::ScriptedOperator::heard = [&](const std::string& prompt) {
      seen.push_back(prompt + " after " + std::to_string(clock->now) + " ms, fans: " +
                     (fan->calls.empty() ? "" : fan->calls.back()));
    };
    EXPECT_TRUE(run.run(boost::make_shared<thermalbench::FanAudibleTestAlgorithm>(fan, clock)));
    EXPECT_EQ(thermaltest::statusText(run.events), c.result);
    // No switching has happened at the first prompt. By the second, 20 sleeps of 250 ms make 5000
    // and the last switch is off.
    EXPECT_EQ(seen, (std::vector<std::string>{"1239 listen after 0 ms, fans: ", "1240 heard? after 5000 ms, fans: blowout off"}));
    EXPECT_EQ(fan->calls, (std::vector<std::string>{"blowout on", "blowout off"}));
  }
}

}  // namespace

namespace {

TEST(FanAudibleTest, ACancelAtEitherQuestionEndsTheRunCanceledWithTheFansNotLeftAtFullSpeed) {
  const struct {
    // Counted from 1. The first prompt comes before any switching, so no calls are expected; at
    // the second the fans are already back.
    std::size_t prompt;
    std::vector<std::string> calls;
  } cases[] = {{1, {}}, {2, {"blowout on", "blowout off"}}};
  for (const auto& c : cases) {
    auto fan = boost::make_shared<Fan>();
    thermaltest::FacadeRun run;
    thermaltest::ScriptedOperator::cancelAtPrompt = c.prompt;
    EXPECT_FALSE(run.run(boost::make_shared<thermalbench::FanAudibleTestAlgorithm>(
        fan, boost::make_shared<thermaltest::CountingClock>())));
    EXPECT_EQ(fan->calls, c.calls);
    EXPECT_TRUE(run.events.empty());
  }
}

// The host hands a cancel in with its answer to the next report: while the fans run, a report goes out
// every quarter second, so a cancel then ends the run at once and the fans go back on the way out.
TEST(FanAudibleTest, ACancelWhileTheFansRunIsMetWithinAQuarterSecondAndSwitchesThemBack) {
  const struct {
    const char* percent;
    // One quarter of 20 is 5 percent, so 50 percent is reported after 10 sleeps, at 2500 ms, and
    // 95 after 19, at 4750.
    std::uint64_t at;
  } cases[] = {{"5", 250}, {"50", 2500}, {"95", 4750}};
  for (const auto& c : cases) {
    auto fan = boost::make_shared<Fan>();
    auto clock = boost::make_shared<thermaltest::CountingClock>();
    thermaltest::FacadeRun run;
    thermaltest::ScriptedOperator::cancelAtPercent = c.percent;
    EXPECT_FALSE(run.run(boost::make_shared<thermalbench::FanAudibleTestAlgorithm>(fan, clock))) << c.percent;
    EXPECT_EQ(clock->now, c.at) << c.percent;
    // The cancel leaves the loop before the ordinary switch back, so this "blowout off" comes from
    // the BlowoutUndo destructor.
    EXPECT_EQ(fan->calls, (std::vector<std::string>{"blowout on", "blowout off"})) << c.percent;
    EXPECT_TRUE(run.events.empty()) << c.percent;
  }
}

TEST(CoolingChecksTest, AMissingCollaboratorIsRefusedByTheConstructor) {
  const TestParameters parameters;
  const boost::shared_ptr<DeviceOperations> none;
  // A real device lets the last row get past the first check and reach the one for the time
  // operations.
  const boost::shared_ptr<DeviceOperations> fan = boost::make_shared<Fan>();
  const struct {
    // Wrapped in a function so that the constructor runs, and throws, inside the try below.
    std::function<void()> make;
    const char* message;
    const char* thrower;
  } cases[] = {
      {[&] { thermalbench::TemperatureSensorCheckTestAlgorithm(none, parameters); },
       "Invalid deviceOperationsPtr pointer in TemperatureSensorCheckTestAlgorithm ctor.",
       "thermalbench::TemperatureSensorCheckTestAlgorithm::TemperatureSensorCheckTestAlgorithm("},
      {[&] { thermalbench::FanStatusTestAlgorithm(none, parameters); },
       "Invalid deviceOperationsPtr pointer in FanStatusTestAlgorithm ctor.",
       "thermalbench::FanStatusTestAlgorithm::FanStatusTestAlgorithm("},
      {[&] { thermalbench::FanAudibleTestAlgorithm(none, boost::make_shared<thermaltest::CountingClock>()); },
       "Invalid deviceOperationsPtr pointer in FanAudibleTestAlgorithm ctor.",
       "thermalbench::FanAudibleTestAlgorithm::FanAudibleTestAlgorithm("},
      {[&] { thermalbench::FanAudibleTestAlgorithm(fan, nullptr); },
       "Invalid timeOperationsPtr pointer in FanAudibleTestAlgorithm ctor.",
       "thermalbench::FanAudibleTestAlgorithm::FanAudibleTestAlgorithm("},
  };
  for (const auto& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.message;
    } catch (const err::SoftwareAssertionError& refused) {
      EXPECT_EQ(refused.getMessage(), c.message);
      // Looked for anywhere in the text and only up to the opening parenthesis, so return type and
      // parameter list are left open.
      EXPECT_NE(refused.getThrower().find(c.thrower), std::string::npos) << refused.getThrower();
    }
  }
}

}  // namespace
