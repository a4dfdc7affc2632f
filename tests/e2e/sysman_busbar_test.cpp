// The bus-bar fixture of a factory line through the agent and the test-component host. Discovery never
// finds the fixture: the component's saved state holds it (written here through the component's own
// persistence), and an operator at the front end scans labels, answers the LED questions and resets the
// breakers the overload step trips.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "job_harness.h"
#include "sysman_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const std::string fiveEnds = "S5DLVA0A4B1613822-072";   // a single bar with five cable ends
const std::string threeEnds = "S5DLVA0A4B1613820-072";  // a single bar with three
const std::string pairRight = "R5DLVA0A4B1587332-R07";  // the halves of a five-end pair
const std::string pairLeft = "L5DLVA0A4B1587332-R07";

// In the factory each question first names the node the identification found (the machine's 3).
const std::string node = "Verify Node: 3\n";
const std::string scanAsks[] = {node + "Please Scan DATA COLLECTION LABEL!", node + "Please Scan DATA COLLECTION LABEL",
                                node + "Please Scan DATA COLLECTION LABEL - Final Try"};

// A factory installation on the bus-bar station's machine (of the tests' folder), identified, whose
// component state then gains the fixture. The component's host reads factory mode from the
// installation's own configuration: a copy of the installation.
class BusBarStation : public SysManSandbox {
 public:
  explicit BusBarStation(const std::string& name, const std::string& machine = "machine-busbar")
      : SysManSandbox(name, Factory{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_TEST_BIN_DIR) / machine).string());
    setEnvironment("OSTRELTIMESCALE", "0.01");
    runJob("<diagID serialize=\"1\" language=\"en\"/>");
    const fs::path state = writeDir() / "libboardbench.so.dat";
    const agenttest::RunResult written = agenttest::runProgram(
        (fs::path(OSTREL_TEST_BIN_DIR) / "busbarstate").string(), {state.string()}, "", {}, root() / "scratch");
    EXPECT_EQ(written.exitCode, 0) << written.err;
    device = written.out.substr(0, written.out.find('\n'));
  }

  // The operator's hand on the bar's breakers.
  void resetBreakers() {
    const agenttest::RunResult done =
        agenttest::runProgram(OSTREL_BUSBAR, {"reset"}, "", {{"OSTRELWRITEDIR", writeDir().string()}}, writeDir());
    EXPECT_EQ(done.exitCode, 0) << done.err;
  }

  // One run of the bus-bar test; each scan takes the next label (an empty answer once they are used up),
  // every question is answered with its first button, and the breakers are reset when asked.
  OperatedRun run(std::vector<std::string> labels) {
    return runOperated(
        *this,
        "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" + device +
            "\" test=\"busBarTest\" retries=\"0\"/></diagRun>",
        [&](const std::string& text, const std::vector<std::string>&) -> std::string {
          if (text.find("DATA COLLECTION LABEL") != std::string::npos) {
            if (labels.empty()) return emptyAnswer;
            const std::string label = labels.front();
            labels.erase(labels.begin());
            return label;
          }
          if (text.find("Circuit Breakers") != std::string::npos) resetBreakers();
          return "0";
        });
  }

  // The result files are left in the write directory, never beside the programs (the host's current
  // directory).
  fs::path resultFile(const char* name) const {
    EXPECT_FALSE(fs::exists(agentDir() / name)) << name;
    return writeDir() / name;
  }
  std::string resultText(const char* name) const { return agenttest::readWholeFile(resultFile(name)); }

  std::string device;
};

std::size_t count(const std::vector<std::string>& asked, const std::string& text) {
  std::size_t n = 0;
  for (const std::string& question : asked) n += question == text ? 1 : 0;
  return n;
}

}  // namespace

TEST(BusBarStation, TheSavedFixtureTestsASingleBarThatPassesAndLeavesItsSerialNumberAndThePassFlag) {
  BusBarStation station("busbarsingle");
  // The state came back from the component's own stream: the identified component with the fixture.
  const std::string state = agenttest::readWholeFile(station.writeDir() / "libboardbench.so.dat");
  for (const char* kept : {"SysManTestComponent", "BusBarDevice", "BusBarTest", "TrevalloTest"})
    EXPECT_NE(state.find(kept), std::string::npos) << kept;
  ASSERT_EQ(station.device, "busbar0");

  const OperatedRun ran = station.run({fiveEnds});
  EXPECT_EQ(ran.state, "passed") << ran.error;
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(station.resultText("bb.txt"), std::string("5DLVA0A4B1") + std::string(11, '\0'));
  ASSERT_TRUE(fs::exists(station.resultFile("pass.flg")));
  EXPECT_EQ(station.resultText("pass.flg"), "");
  EXPECT_FALSE(fs::exists(station.resultFile("fail.flg")));
  // One scan, the five-end bar's LED questions, the shield and the breaker reset (a translated text's
  // apostrophe shown as a backtick).
  EXPECT_EQ(count(ran.asked, scanAsks[0]), 1u);
  for (const char* question : {"Is Red UUT LED ON and Green LED OFF?", "Is Green UUT LED ON and Red LED OFF?",
                               "Please Lower Safety Shield - Test Will Pause Until Safety Shield Is Closed",
                               "Reset the UUT`s Circuit Breakers."})
    EXPECT_GE(count(ran.asked, node + question), 1u) << question << "\n" << testing::PrintToString(ran.asked);
  station.expectNothingLeft();
}

TEST(BusBarStation, APairIsTestedHalfByHalfWithTheOppositeScannedSecond) {
  BusBarStation station("busbarpair");
  const OperatedRun ran = station.run({pairRight, pairLeft});
  EXPECT_EQ(ran.state, "passed") << ran.error;
  EXPECT_EQ(count(ran.asked, node + "Please attach the OPPOSITE from previously tested Bus Bar to continue Testing!"), 1u);
  EXPECT_EQ(count(ran.asked, scanAsks[0]), 2u) << "the first half's scan and the opposite's";
  // The serial number is the first half's.
  EXPECT_EQ(station.resultText("bb.txt"), std::string("5DLVA0A4B1") + std::string(11, '\0'));
  EXPECT_TRUE(fs::exists(station.resultFile("pass.flg")));
  station.expectNothingLeft();
}

// Labels the fixture cannot test end the run with their captions before any step, leaving no result file.
TEST(BusBarStation, LabelsTheFixtureCannotTestEndTheRunWithTheirCaptions) {
  BusBarStation station("busbarlabels");
  const struct {
    const char* what;
    std::vector<std::string> labels;
    const char* caption;
    std::size_t scans;  // the asks seen
  } cases[] = {
      {"a part number not in the table", {"S5DLVA0A4B1999999-999"}, "Wrong DATA COLLECTION LABEL Error", 1},
      {"a three-end label on the five-end fixture", {threeEnds}, "Bus Bar BarCode Mismatch", 1},
      {"three empty scans", {}, "Bus Bar Failure", 3},
  };
  for (const auto& c : cases) {
    const OperatedRun ran = station.run(c.labels);
    EXPECT_EQ(ran.state, "failed") << c.what;
    EXPECT_EQ(ran.error, c.caption) << c.what;
    ASSERT_EQ(ran.asked.size(), c.scans) << c.what;
    for (std::size_t i = 0; i < c.scans; ++i) EXPECT_EQ(ran.asked[i], scanAsks[i]) << c.what;
    for (const char* file : {"bb.txt", "pass.flg", "fail.flg"})
      EXPECT_FALSE(fs::exists(station.resultFile(file))) << c.what << ": " << file;
  }
  station.expectNothingLeft();
}

namespace {

// The line's folder of the hand-off files and the external program that shares it.
struct Line {
  explicit Line(BusBarStation& station) : station(station), folder(station.writeDir() / "line") {
    fs::create_directories(folder);
  }
  std::string job() const {
    return "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" + station.device +
           "\" test=\"t5300EnclosureTest\" retries=\"0\" path=\"" + folder.string() + "\"/></diagRun>";
  }
  // The external program, started beside the run; its run once it ended.
  std::future<agenttest::RunResult> startConsole(const std::string& verdict) {
    for (const char* file : {"status.txt", "flag.txt"}) fs::remove(folder / file);
    const fs::path scratch = station.root() / "scratch";
    return std::async(std::launch::async, [=, dir = folder] {
      return agenttest::runProgram((fs::path(OSTREL_TEST_BIN_DIR) / "trevalloconsole").string(),
                                   {dir.string(), verdict}, "", {}, scratch);
    });
  }
  std::string flag() const { return agenttest::readWholeFile(folder / "flag.txt"); }

  BusBarStation& station;
  fs::path folder;
};

std::string flagOf(char verdict) { return std::string(1, verdict) + std::string(79, '\0'); }

}  // namespace

// After the station's hardware pass the external program's own verdict decides the test.
TEST(BusBarStation, TheExternalProgramsVerdictDecidesAfterTheHardwarePass) {
  BusBarStation station("trevalloverdict");
  Line line(station);
  const struct {
    const char* verdict;
    const char* state;
    const char* error;
  } cases[] = {
      {"pass", "passed", ""},
      {"fail", "failed", "Console Failure"},
  };
  for (const auto& c : cases) {
    std::future<agenttest::RunResult> console = line.startConsole(c.verdict);
    const OperatedRun ran = runOperated(station, line.job(), [](const std::string&, const std::vector<std::string>&) {
      return std::string("0");
    });
    EXPECT_EQ(ran.state, c.state) << c.verdict;
    EXPECT_EQ(ran.error, c.error) << c.verdict;
    EXPECT_EQ(line.flag(), flagOf('1')) << c.verdict;
    const agenttest::RunResult program = console.get();
    EXPECT_EQ(program.exitCode, 0) << c.verdict << ": " << program.err;
  }
  station.expectNothingLeft();
}

// A hardware failure, the station's fail bit or its silence through every poll, is flagged "0" and ends
// the test; the program, seeing it, writes no verdict.
TEST(BusBarStation, AHardwareFailureIsFlaggedAndEndsTheTestBeforeTheProgramsVerdict) {
  for (const std::string machine : {"machine-busbarfail", "machine-busbarsilent"}) {
    BusBarStation station("trevallo" + machine.substr(machine.find("busbar") + 6), machine);
    Line line(station);
    std::future<agenttest::RunResult> console = line.startConsole("pass");
    const OperatedRun ran = runOperated(station, line.job(), [](const std::string&, const std::vector<std::string>&) {
      return std::string("0");
    });
    EXPECT_EQ(ran.state, "failed") << machine;
    EXPECT_EQ(ran.error, "Hardware KAZ Failure") << machine;
    EXPECT_EQ(line.flag(), flagOf('0')) << machine;
    EXPECT_EQ(console.get().exitCode, 3) << machine << ": the program saw the hardware failure";
    station.expectNothingLeft();
  }
}

// Neither wait ends by itself: a cancel ends the wait for the program and the wait for its verdict, where
// a text other than the two verdicts ("pass" with a line end) is shown as the operation.
TEST(BusBarStation, ACancelEndsTheWaitForTheProgramAndForItsVerdict) {
  BusBarStation station("trevallocancel");
  Line line(station);
  struct Case {
    const char* what;
    const char* verdict;  // null: no program
    const char* flag;     // null: none written
  };
  for (const Case& c : {Case{"no program", nullptr, nullptr}, Case{"pass with a line end", "pass\n", "1"}}) {
    std::future<agenttest::RunResult> console;
    if (c.verdict) console = line.startConsole(c.verdict);
    const std::string id = station.start(line.job());
    std::string shown;
    xml::XmlDocument status;
    bool canceled = false;
    EXPECT_TRUE(agenttest::eventually(
        [&] {
          status = station.status(id);
          if (isFinal(status.getAttribute("state"))) return true;
          for (xml::XmlElement* host : hostStatuses(status)) {
            xml::XmlElement* update = host->selectFirst("diagUpdate");
            const std::string caption = update ? update->getAttribute("OperationCaption") : "";
            // Without a program, a running test is in its first wait; with one, once its text is shown.
            const bool waiting = c.verdict ? caption.rfind("pass", 0) == 0 : host->getAttribute("state") == "running";
            if (!canceled && waiting) {
              shown = caption;
              station.cancel(id);
              canceled = true;
            }
          }
          return false;
        },
        std::chrono::seconds(90)))
        << status.toString();
    EXPECT_TRUE(canceled) << c.what;
    EXPECT_EQ(status.getAttribute("state"), "canceled") << c.what << "\n" << status.toString();
    station.result(id);
    if (c.verdict) {
      EXPECT_EQ(shown.substr(0, 4), "pass") << c.what;
      EXPECT_NE(shown, "pass") << c.what << ": the text as the program wrote it, not the verdict";
      EXPECT_EQ(line.flag(), flagOf(*c.flag)) << c.what;
      EXPECT_EQ(console.get().exitCode, 0) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(line.folder / "flag.txt")) << c.what;
    }
  }
  station.expectNothingLeft();
}

// Another job's run on the fixture while a bus-bar run asks whether the red LED is on: both tests drive
// the fixture's output ports, so each is refused in use before it touches them, rather than switching
// the bar to the other polarity (or pulling the hand-off's trigger) under that question.
TEST(BusBarStation, ARunBesideABusBarRunAtItsLedQuestionIsRefusedInUse) {
  BusBarStation station("busbarbeside");
  Line line(station);
  const fs::path ports = station.writeDir() / "machine-state" / "fixture-daq";
  const std::string first = station.start(
      "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" + station.device +
      "\" test=\"busBarTest\" retries=\"0\"/></diagRun>");
  bool atQuestion = false;
  std::string driven;
  const Answerer operatorOfFirst = [&](const std::string& text, const std::vector<std::string>&) -> std::string {
    if (text.find("DATA COLLECTION LABEL") != std::string::npos) return fiveEnds;
    if (text.find("Is Red UUT LED ON") == std::string::npos) return "0";
    atQuestion = true;
    driven = agenttest::readWholeFile(ports);
    return noAnswer;
  };
  const struct {
    const char* test;
    std::string job;
  } beside[] = {{"busBarTest", "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" +
                                   station.device + "\" test=\"busBarTest\" retries=\"0\"/></diagRun>"},
                {"t5300EnclosureTest", line.job()}};
  bool tried = false;
  std::vector<std::string> asked;
  runWithOperator(station, first, operatorOfFirst, asked, [&] {
    if (!atQuestion || tried) return;
    tried = true;
    for (const auto& other : beside) {
      const OperatedRun second = runOperated(station, other.job, [](const std::string&, const std::vector<std::string>&) {
        return std::string("0");
      });
      EXPECT_EQ(second.state, "failed") << other.test;
      EXPECT_EQ(second.error, "Device in use") << other.test << ": " << second.errorText;
      EXPECT_TRUE(second.asked.empty()) << other.test << ": " << testing::PrintToString(second.asked);
      EXPECT_EQ(agenttest::readWholeFile(ports), driven) << other.test;
    }
    station.cancel(first);
  });
  EXPECT_TRUE(tried) << testing::PrintToString(asked);
  EXPECT_NE(driven, "");
  station.result(first);
  station.expectNothingLeft();
}

// A host killed while its bus-bar run asks whether the red LED is on leaves the bar driven at that
// polarity; the fixture's next run sets both ports idle before its first question, rather than scanning
// the next bar's label with the last one still powered.
TEST(BusBarStation, TheNextRunSetsIdleThePortsAKilledHostLeftDriven) {
  BusBarStation station("busbarkilled");
  const fs::path ports = station.writeDir() / "machine-state" / "fixture-daq";
  const std::string job = "<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" + station.device +
                          "\" test=\"busBarTest\" retries=\"0\"/></diagRun>";
  const std::string first = station.start(job);
  bool atQuestion = false;
  std::string host;
  std::vector<std::string> asked;
  runWithOperator(
      station, first,
      [&](const std::string& text, const std::vector<std::string>&) -> std::string {
        if (text.find("DATA COLLECTION LABEL") != std::string::npos) return fiveEnds;
        if (text.find("Is Red UUT LED ON") == std::string::npos) return "0";
        atQuestion = true;
        return noAnswer;
      },
      asked,
      [&] {
        if (!atQuestion || !host.empty()) return;
        host = station.status(first).getValue("processStatus/@processID");
        ASSERT_FALSE(host.empty());
        ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
      });
  ASSERT_FALSE(host.empty()) << testing::PrintToString(asked);
  station.result(first);
  const std::string left = agenttest::readWholeFile(ports);
  EXPECT_EQ(left, "2 245\n5 239\n") << "polarity A on the five-end bar's last cable end";

  std::string atScan;
  const OperatedRun next = runOperated(station, job, [&](const std::string& text, const std::vector<std::string>&) {
    if (atScan.empty()) atScan = agenttest::readWholeFile(ports);
    EXPECT_NE(text.find("DATA COLLECTION LABEL"), std::string::npos) << text;
    return emptyAnswer;
  });
  EXPECT_EQ(atScan, "2 4294967295\n5 4294967295\n");
  EXPECT_EQ(next.error, "Bus Bar Failure") << "three empty scans";
  EXPECT_FALSE(fs::exists(station.writeDir() / "boardbench.busbar.busbar0"));
  station.expectNothingLeft();
}
