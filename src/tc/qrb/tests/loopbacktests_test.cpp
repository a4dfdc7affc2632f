// The loopback flows on processors of the test's own, run as the framework runs them: each generation's
// flow, the counters that pass and fail it, a loopback that never stops, an external port that fails
// once and passes after the connector prompt, and the serial loopback's polls.
#include "tc/qrb/tests/loopbacktests.h"
#include "tc/qrb/tests/testfactory.h"

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/qrb/component/qrbtestcomponent.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbloopbacktests");

using Point = Description::LoopbackPoint;

class Loopbacks : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override { forget(); }
  // The processor's loopback state, as a fresh processor has it.
  static void forget() {
    platform::updateMachineState(platform::currentWriteDirectory(), "managementprocessor.loopback",
                                 [](std::string& content, bool) {
                                   content.clear();
                                   return true;
                                 });
  }
  // "passed", or the failure's caption and text.
  static std::string run(const std::string& test, std::uint32_t hardware, const std::vector<Point>& points,
                         const std::string& attributes, const std::function<void(Description&)>& edit = {}) {
    forget();
    Processor processor([&](Description& d) {
      d.hardwareVersion = hardware;
      d.loopbackPoints = points;
      if (edit) edit(d);
    });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    std::unique_ptr<::Test> made(createQrbTest(test, &device));
    XmlObject command("<runTest retries='0' " + attributes + "/>");
    const XmlObject result(made->Run(command));
    if (result.getAttribute("currentState") == "passed") return "passed";
    std::string failure = result.toString();
    return failure;
  }
  static void expect(const std::string& outcome, const std::string& failure, const std::string& what) {
    if (failure.empty())
      EXPECT_EQ(outcome, "passed") << what;
    else
      EXPECT_NE(outcome.find(failure), std::string::npos) << what << ": " << outcome;
  }
  InBinDirectory cwd;
};

Point point(std::uint32_t mode, std::uint32_t received, std::uint32_t bad, std::uint32_t failRuns = 0) {
  Point p;
  p.mode = mode;
  p.received = received;
  p.bad = bad;
  p.failRuns = failRuns;
  return p;
}

TEST_F(Loopbacks, ThePointsOfTheEarlyGenerationsAreJudgedByTheirStatistics) {
  const char* mismatch = "XMC sent packets do not match received packets or bad packets were received";
  const char* timed = "testtime='5' numberofiterations='1' ";
  const struct {
    const char* what;
    std::vector<Point> points;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"nothing selected", {}, timed, ""},
      {"MAC and UART A, every packet back", {}, std::string(timed) + "macloopback='1' uartaloopback='1'", ""},
      {"one packet short", {point(1, 999, 0)}, std::string(timed) + "macloopback='1'", ""},
      {"two packets short", {point(1, 998, 0)}, std::string(timed) + "macloopback='1'", mismatch},
      {"a bad packet", {point(2, 0xFFFFFFFF, 1)}, std::string(timed) + "backphyloopback='1'",
       "XMC Back Phy Loopback test failed"},
      {"discarded packets alone", {[] { Point p = point(3, 0xFFFFFFFF, 0); p.discarded = 7; return p; }()},
       std::string(timed) + "frontphyloopback='1'", ""},
      {"a selection other than true", {point(5, 0, 0)}, std::string(timed) + "frontexternalportloopback='yes'", ""},
      {"any case of true", {point(5, 0, 0)}, std::string(timed) + "frontexternalportloopback='TRUE'",
       "XMC Front External Port Loopback test failed"},
      {"the front RJ-45 port selected by its attribute", {point(5, 0, 0)},
       std::string(timed) + "frontexternalportloopback='1'", "XMC Front External Port Loopback test failed"},
      {"an external port failing once passes after the prompt", {point(4, 0, 0, 1)},
       std::string(timed) + "backexternalportloopback='1'", ""},
      {"a failure ends the run", {point(10, 0, 0)}, std::string(timed) + "uartaloopback='1' uartbloopback='1'",
       "XMC UART A Loopback test failed"},
      {"packet flow: the count", {point(11, 1499, 0)},
       "testtime='0' numberofpackets='1500' numberofiterations='1' uartbloopback='1'", ""},
      {"packet flow: two short", {point(11, 1498, 0)},
       "testtime='0' numberofpackets='1500' numberofiterations='1' uartbloopback='1'", mismatch},
  };
  for (const auto& c : cases) expect(run("LoopBackTest", 2, c.points, c.attributes), c.failure, c.what);
}

TEST_F(Loopbacks, TheEarlyFlowsStopAndSetTheSpeedAsTheyMust) {
  expect(run("LoopBackTest", 1, {}, "testtime='5' macloopback='1'", [](Description& d) { d.loopbackNeverStops = true; }),
         "XMC Loopback test does not stop", "a loopback that never stops");
  // The packet flow sets the serial speed first, selected or not.
  expect(run("LoopBackTest", 2, {}, "testtime='0'", [](Description& d) { d.errorCodes[0x84] = 1; }),
         "Error setting baud rate", "the speed refused");
  expect(run("LoopBackTest", 2, {}, "testtime='0' baudrate='Baud9600'"), "", "the slowest speed");
}

TEST_F(Loopbacks, TheThirdGenerationFailsOnTheRunningRepliesAlone) {
  const struct {
    const char* what;
    std::vector<Point> points;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"every point passing", {}, "macloopback='1' backphyloopback='1' frontexternalportloopback='1'", ""},
      {"packets short", {point(1, 10, 0)}, "macloopback='1'", "Bad or discarded packets found"},
      {"the front port failing once", {point(5, 0, 0, 1)}, "frontexternalportloopback='1'", ""},
      {"the front port failing twice", {point(5, 0, 0, 4)}, "frontexternalportloopback='1' numberofiterations='1'",
       "XMC Front External Port Loopback test failed"},
  };
  for (const auto& c : cases) expect(run("LoopBackTest", 4, c.points, c.attributes), c.failure, c.what);
  // No statistics and no speed setting on these processors.
  expect(run("LoopBackTest", 3, {}, "testtime='0' macloopback='1'", [](Description& d) { d.errorCodes[0x84] = 1; }), "",
         "no speed");
}

TEST_F(Loopbacks, TheSerialLoopbackIsPolledToItsEndAndJudged) {
  const char* timeLimit = "XMC Loopback test did not complete within expected time limit";
  const struct {
    const char* what;
    std::uint32_t hardware;
    std::uint32_t runningPolls;
    std::uint32_t received, bad;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"generation 2: the full count", 2, 3, 0xFFFFFFFF, 0, "", ""},
      {"generation 2: one short when it ends", 2, 2, 9, 0, "", "Number of packets received does not equal packets sent"},
      {"generation 2: never ending", 2, 0xFFFFFFFF, 9, 0, "timeoutseconds='10'", timeLimit},
      {"generation 2: a bad packet", 2, 2, 0xFFFFFFFF, 2, "baudrate='Baud57600'", "Baud: Baud57600, Bad Packets: 2"},
      {"generation 4: finished at the first poll", 4, 0, 0xFFFFFFFF, 0, "", ""},
      {"generation 4: short from the start", 4, 2, 3, 0, "", "Bad or discarded packets found"},
      {"generation 4: running with the full count", 4, 3, 0xFFFFFFFF, 0, "", ""},
      {"generation 4: never stops", 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, "timeoutseconds='10'", timeLimit},
      {"generation 4: a bad packet while running", 4, 2, 0xFFFFFFFF, 1, "", "Bad or discarded packets found"},
  };
  for (const auto& c : cases) {
    const std::string outcome = run("SerialTest", c.hardware, {}, "numberofpackets='10' " + c.attributes, [&](Description& d) {
      d.loopbackRunningPolls = c.runningPolls;
      d.loopbackReceived = c.received;
      d.loopbackBad = c.bad;
    });
    expect(outcome, c.failure, c.what);
    // Whatever the outcome, the loopback was stopped.
    std::string state;
    platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.loopback", state);
    EXPECT_EQ(state.substr(0, 2), "0 ") << c.what << ": " << state;
  }
  expect(run("SerialTest", 2, {}, "", [](Description& d) { d.errorCodes[0x84] = 1; }), "XMC Serial Loopback test failed",
         "the speed refused");
}

// The generation is the one the run's channel found when it opened: a processor that refuses the version
// query then has none known (0), and the run takes the early flows, judged on the loopback alone, rather
// than ending at a second version query as an internal error.
TEST_F(Loopbacks, AVersionQueryTheProcessorRefusesLeavesTheEarlyFlows) {
  const struct {
    const char* test;
    std::string attributes;
    std::vector<Point> points;
    const char* failure;
  } cases[] = {
      {"LoopBackTest", "testtime='5' numberofiterations='1' macloopback='1'", {}, ""},
      {"LoopBackTest", "testtime='5' numberofiterations='1' macloopback='1'", {point(1, 0, 3)},
       "XMC MAC Loopback test failed"},
      {"SerialTest", "numberofpackets='10' timeoutseconds='10'", {}, ""},
  };
  for (const auto& c : cases) {
    const std::string outcome =
        run(c.test, 4, c.points, c.attributes, [](Description& d) { d.errorCodes[dwek::version::command] = 5; });
    expect(outcome, c.failure, std::string(c.test) + " " + c.attributes);
    EXPECT_EQ(outcome.find("internal error"), std::string::npos) << outcome;
  }
}

// A cancel that has come when the flows wait (between the iterations, in a timed or MAC wait, between the
// serial polls) ends the run at the first of them, unjudged, with no loopback left running; waited out,
// the iterations and the serial polls of a loopback that never ends outlast the host's grace.
TEST_F(Loopbacks, ACancelEndsTheWaitsWithTheLoopbackStopped) {
  const struct {
    const char* what;
    const char* test;
    std::uint32_t hardware;
    std::string attributes;
  } cases[] = {
      {"timed flow", "LoopBackTest", 2, "testtime='30000' numberofiterations='10' macloopback='1' uartaloopback='1'"},
      {"packet flow", "LoopBackTest", 2, "testtime='0' numberofpackets='5000' numberofiterations='10' macloopback='1'"},
      {"third generation", "LoopBackTest", 4,
       "numberofiterations='10' macloopback='1' backphyloopback='1' uartbloopback='1'"},
      {"serial, second generation", "SerialTest", 2, "numberofpackets='10' timeoutseconds='100'"},
      {"serial, fourth generation", "SerialTest", 4, "numberofpackets='10' timeoutseconds='100'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    Processor processor([&](Description& d) {
      d.hardwareVersion = c.hardware;
      d.loopbackRunningPolls = 0xFFFFFFFF;
    });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    std::unique_ptr<::Test> made(createQrbTest(c.test, &device));
    made->ResetParameters();
    operatorfixture::Operator op(std::make_unique<QRBTestComponent>());
    made->Cancel();
    EXPECT_EQ(outcomeOf(*made, c.attributes), "returned false");
    EXPECT_TRUE(op.questions.empty());
    std::string state;
    platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.loopback", state);
    EXPECT_EQ(state.substr(0, 2), "0 ") << state;
  }
}

// Canceled at the connector question, the empty answer reads as OK: the port is not run again, and the
// loopback of its first run is stopped.
TEST_F(Loopbacks, ACancelAtTheConnectorQuestionEndsTheRunThere) {
  for (const std::uint32_t hardware : {2u, 4u}) {
    SCOPED_TRACE(hardware);
    forget();
    Processor processor([&](Description& d) {
      d.hardwareVersion = hardware;
      d.loopbackPoints = {point(4, 0, 0, 1)};
    });
    TamselDevice device("xmcDevice");
    std::unique_ptr<::Test> made(createQrbTest("LoopBackTest", &device));
    operatorfixture::Operator op(std::make_unique<QRBTestComponent>(), [&](const operatorfixture::Question&) {
      made->Cancel();
      return 0;
    });
    XmlObject command("<runTest retries='0' testtime='5' numberofiterations='1' backexternalportloopback='1'/>");
    EXPECT_EQ(XmlObject(made->Run(command)).getAttribute("currentState"), "canceled");
    EXPECT_EQ(op.questions.size(), 1u);
    // The port's first run is not left looping.
    std::string state;
    platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.loopback", state);
    EXPECT_EQ(state.substr(0, 2), "0 ") << state;
  }
}

// Another job's loopback run holds the processor: let in, this run stopped that one's loopback, started
// its own under it and counted its packets. It starts and stops nothing.
TEST_F(Loopbacks, ARunFindingTheProcessorHeldElsewhereLeavesTheLoopbackAlone) {
  const struct {
    const char* name;
    const char* attributes;
  } cases[] = {{"LoopBackTest", "testtime='5' macloopback='1'"}, {"SerialTest", "numberofpackets='10'"}};
  for (const auto& [name, attributes] : cases) {
    SCOPED_TRACE(name);
    forget();
    Processor processor([](Description& d) { d.hardwareVersion = 4; });
    TamselDevice device("xmcDevice");
    device.SetDescription("Integrated Tevron IV");
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
    std::unique_ptr<::Test> made(createQrbTest(name, &device));
    operatorfixture::Operator op;
    XmlObject command("<runTest retries='0' " + std::string(attributes) + "/>");
    const XmlObject result(made->Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "failed");
    const XmlObject* error = result.selectNode("error");
    EXPECT_EQ(error ? error->getAttribute("caption") : "", "Device in use") << result.toString();
    EXPECT_TRUE(op.questions.empty());
    std::string state;
    platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.loopback", state);
    EXPECT_EQ(state, "");
  }
}

TEST(LoopbackTests, TheParametersFollowTheFrameworksRun) {
  TamselDevice device("xmcDevice");
  LoopBackTest loopback(&device);
  loopback.ResetParameters();
  std::vector<std::string> names;
  for (const Parameter* p : loopback.GetParameters().Items()) names.push_back(p->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"testtime", "numberofpackets", "numberofiterations", "baudrate",
                                             "macloopback", "backphyloopback", "frontphyloopback",
                                             "backexternalportloopback", "uartaloopback", "uartbloopback"}));
  SerialTest serial(&device);
  EXPECT_EQ(serial.GetCaption(), "");
  serial.ResetParameters();
  EXPECT_EQ(serial.GetCaption(), "Serial Loopback Test");
  EXPECT_EQ(qrbtests::baudRateCode("Baud38400"), 2);
  EXPECT_EQ(qrbtests::baudRateCode("Baud2400"), 0);
}

}  // namespace
