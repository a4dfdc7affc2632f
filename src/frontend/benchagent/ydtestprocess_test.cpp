/*
 * Checks the job kinds by what they put in their queues and settings, without starting a host
 * process. Each test parses a small command, builds a job from it through Inspect, runs just the
 * step under test (grouping, queueing or the begin step) and reads the resulting commands,
 * statuses or limits back. Tests that need configuration write a file through JobConfig first and
 * name it in the command's configFile, so the file has to exist before the job is built. The
 * numeric tests go through tables whose rows sit on both sides of a 32-bit or 64-bit boundary.
 */
#include "frontend/benchagent/ydtestprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/config/fileutils.h"
#include "common/xml/xmldocument.h"
#include "frontend/benchagent/ydidprocess.h"
#include "frontend/benchagent/ydtestnotificationprocess.h"
#include "platform/files/fs.h"
#include "xmltestsupport.h"
#include "testsupport.h"

namespace {

using testsupport::parseElement;

// Opens the queue of a job kind for inspection; nothing is started.
template <typename Job>
class Inspect : public Job {
 public:
  using Job::Job;
  // The base is a template parameter, so its members are found only through this->; without it the
  // names would not compile. The wrappers turn protected members into public ones and add no
  // behavior of their own.
  void queue() { this->queueProcesses(); }
  std::list<DiagnosticsProcessController>& queue_() { return this->queued; }
  xml::XmlElement& jobCommand() { return this->command; }
  void beginJob() { this->begin(); }
  std::uint32_t jobThreadLimit() const { return this->threadLimit; }
  std::uint32_t jobDesiredTestTime() const { return this->desiredTestTime; }
  using Job::secondsBetween;
};

// A configuration file of the test's own, named by the command's configFile.
class JobConfig : public ::testing::Test {
 protected:
  // Every call replaces the same config.xml, so a table loop leaves just the current case's
  // settings on disk.
  std::string config(const std::string& text) {
    std::string file = joinPath(dir_, "config.xml");
    EXPECT_TRUE(platform::writeFileAtomic(file, text));
    return file;
  }
  // Must stay declared before dir_, which is initialized from its path: members are built in
  // declaration order.
  testsupport::TempDir temp_{"ydtestprocess"};
  std::string dir_ = temp_.path;
};

// A run's elapsed time past the 49.7 days of a 32-bit millisecond count is not taken modulo it.
TEST(TestRun, ElapsedTimeOutlastsAThirtyTwoBitTickCount) {
  EXPECT_DOUBLE_EQ(Inspect<YDTestProcess>::secondsBetween(1000, 3500), 2.5);
  // 6000000000 ms is past 2^32 (4294967296); a wrapped difference would be 1705032704 ms and give
  // 1705032.704 s instead of 6000000.
  EXPECT_DOUBLE_EQ(Inspect<YDTestProcess>::secondsBetween(1000, 1000 + 6000000000ULL), 6000000.0);
}

TEST(TestRun, SuperLedTestsAreGroupedWhereTheLastOneStood) {
  Inspect<YDTestProcess> job(parseElement(
      "<diagRun><runTest component='A' test='one'/>"
      "<runTest component='B' test='led1' superLedTest='1' retries='2'/>"
      "<runTest component='C' test='led2' superLedTest='1' retries='3'/>"
      "<runTest component='D' test='two'/></diagRun>"));
  job.groupSuperLedTests();
  // Four tests less the two marked ones plus the new group make three. The group stands between
  // "one" and "two", the place the last marked test had.
  xml::ElementList tests = job.jobCommand().childElements();
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[0]->getAttribute("test"), "one");
  EXPECT_EQ(tests[2]->getAttribute("test"), "two");
  xml::XmlElement& group = *tests[1];
  EXPECT_EQ(group.getAttribute("component"), "libtaskbench.so");
  EXPECT_EQ(group.getAttribute("device"), "process0");
  EXPECT_EQ(group.getAttribute("test"), "SuperLEDTest");
  EXPECT_EQ(group.getAttribute("interactive"), "1");
  EXPECT_EQ(group.getAttribute("singleThread"), "1");
  // The marked tests ask for 2 and 3 retries. The group carries 3 and its members drop to 0, so
  // retrying is left to the group alone.
  EXPECT_EQ(group.getAttribute("retries"), "3");
  xml::ElementList grouped = group.childElements();
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0]->getAttribute("test"), "led1");
  EXPECT_EQ(grouped[0]->getAttribute("retries"), "0");
  EXPECT_EQ(grouped[1]->getAttribute("retries"), "0");

  // At the end when nothing followed the last LED test; unchanged without LED tests.
  Inspect<YDTestProcess> last(parseElement(
      "<diagRun><runTest component='A' test='one'/><runTest component='B' test='led' superLedTest='1'/></diagRun>"));
  last.groupSuperLedTests();
  ASSERT_EQ(last.jobCommand().childElements().size(), 2u);
  EXPECT_EQ(last.jobCommand().childElements()[1]->getAttribute("test"), "SuperLEDTest");
  const std::string plainText = "<diagRun><runTest component='A' test='one'/></diagRun>";
  Inspect<YDTestProcess> plain(parseElement(plainText));
  plain.groupSuperLedTests();
  // Both sides are serialized from a parsed element, so differences of quoting or layout against
  // the literal cannot fail the comparison.
  EXPECT_EQ(plain.jobCommand().toString(), parseElement(plainText).toString());
}

TEST_F(JobConfig, TestHostCommandsCarryWhatTheHostNeeds) {
  const std::string file = config("<diagConfig><tc name='libA.so' debug='1'/><cdm debug='0'/></diagConfig>");
  Inspect<YDTestProcess> job(parseElement(
      "<diagRun language='fr' configFile='" + file +
      "'><runTest component='libA.so' device='d0' test='t' caption='T' description='D' Slot='2' extra='x' "
      "tcSaveFilename='testlog.xml' tcLoadFilename='other.dat'/>"
      "<runTest component='cdm' device='c0' test='u' tcLoadFilename='cdm.dat' tcSaveFilename='cdm.dat'/></diagRun>"));
  job.queue();
  // Stops the test on a wrong count, since back() and front() on an empty list are undefined.
  ASSERT_EQ(job.queue_().size(), 2u);
  // "cdm" sorts before "libA.so".
  DiagnosticsProcessController& a = job.queue_().back();
  xml::XmlDocument command = a.getCommand();
  // The command asked for other.dat; the queue puts the component's own state file name in its
  // place.
  EXPECT_EQ(command.getAttribute("tcLoadFilename"), "libA.so.dat");
  EXPECT_EQ(command.getAttribute("language"), "fr");
  EXPECT_EQ(command.getAttribute("debugging"), "1");
  // An attribute with no special meaning to the job still travels on to the host.
  EXPECT_EQ(command.getAttribute("extra"), "x");
  EXPECT_FALSE(command.hasAttribute("tcSaveFilename"));
  EXPECT_EQ(hostProgramFor("libA.so"), joinPath(getExecutableDirectory(), "ostreltc"));
  EXPECT_EQ(hostProgramFor("cdm"), joinPath(getExecutableDirectory(), "ostrelcdm"));
  xml::XmlDocument status = a.getProcessStatus();
  EXPECT_EQ(status.getAttribute("state"), "waiting");
  EXPECT_EQ(status.getAttribute("Slot"), "2");
  EXPECT_EQ(status.getAttribute("caption"), "T");

  DiagnosticsProcessController& cdm = job.queue_().front();
  // What the run command asks of the state files is not the host's: a test never saves a state.
  EXPECT_FALSE(cdm.getCommand().hasAttribute("tcLoadFilename"));
  EXPECT_FALSE(cdm.getCommand().hasAttribute("tcSaveFilename"));
  EXPECT_FALSE(cdm.getCommand().hasAttribute("debugging"));
  // Slot appears in the status just when the runTest had one; it is left out here, not set to an
  // empty value.
  EXPECT_FALSE(cdm.getProcessStatus().hasAttribute("Slot"));
}

TEST_F(JobConfig, TheThreadSettingIsTakenAsAnUnsignedNumber) {
  struct Case {
    const char* setting;  // null: no diagRun element
    std::uint32_t limit;
  };
  // Negative settings wrap when their magnitude fits 32 bits: -1 becomes 4294967295 and
  // -4294967295 becomes 1. A magnitude that does not fit gives the maximum whatever its sign:
  // 4294967298 must not be cut down to 2. Zero and text that is no number end at 1, so at least
  // one test can run, and without a diagRun element the member's default of 24 stands.
  const Case cases[] = {{nullptr, 24}, {"3", 3}, {"0", 1}, {"x", 1}, {"-1", 0xFFFFFFFFu},
                         {"-4294967295", 1}, {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu},
                         {"4294967298", 0xFFFFFFFFu}, {"-4294967296", 0xFFFFFFFFu},
                         {"99999999999999999999", 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    const std::string file = config(c.setting ? std::string("<diagConfig><diagRun threads='") + c.setting +
                                                    "'/></diagConfig>"
                                              : std::string("<diagConfig/>"));
    Inspect<YDTestProcess> job(parseElement("<diagRun configFile='" + file + "'/>"));
    job.beginJob();
    EXPECT_EQ(job.jobThreadLimit(), c.limit) << (c.setting ? c.setting : "absent");
  }
  // A negative setting lifts the limit: a test starts beside many running ones.
  TestStartState state;
  state.threadLimit = 0xFFFFFFFFu;
  // Thirty running tests exceed the default limit of 24, and all belong to the candidate's own
  // component.
  state.runningComponents.assign(30, "libB.so");
  EXPECT_TRUE(mayStartTest(parseElement("<runTest component='libB.so' device='d'/>"), state));
}

// The desired test time is whole minutes held in seconds: a setting past what the seconds hold is the
// longest run, never a product that overflowed into a short run or none.
TEST(TestRun, TheDesiredTestTimeIsHeldToTheLongestRun) {
  struct Case {
    const char* setting;  // null: no attribute
    std::uint32_t seconds;
  };
  // 71582788 minutes are 4294967280 s, the last product that fits 32 bits; one minute more would
  // wrap to 44 s. 153722867280912931 times 60 exceeds even a signed 64-bit number, so the bound
  // has to be applied before multiplying. Negative and unreadable settings give 0, the same as no
  // setting.
  const Case cases[] = {{nullptr, 0},
                        {"2", 120},
                        {"x", 0},
                        {"-1", 0},
                        {"-9223372036854775808", 0},
                        {"71582788", 71582788u * 60},
                        {"71582789", 0xFFFFFFFFu},
                        {"153722867280912931", 0xFFFFFFFFu},
                        {"9223372036854775807", 0xFFFFFFFFu},
                        {"99999999999999999999", 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    const std::string attribute = c.setting ? std::string(" desiredTestTime='") + c.setting + "'" : "";
    Inspect<YDTestProcess> job(parseElement("<diagRun" + attribute + "/>"));
    // Read straight after construction, unlike the thread limit, which is checked after the begin
    // step.
    EXPECT_EQ(job.jobDesiredTestTime(), c.seconds) << (c.setting ? c.setting : "absent");
  }
}

TEST(TestNotifications, OneHostPerComponentInNameOrder) {
  // Six tests lead to three hosts: the repeated libB.so counts once, and cdm and the empty
  // component name get none.
  const xml::XmlElement run = parseElement(
      "<diagRun><runTest component='libB.so'/><runTest component='libA.so'/><runTest component='libB.so'/>"
      "<runTest component='cdm'/><runTest component=''/><runTest component='libC.so'/></diagRun>");
  Inspect<YDTestNotificationProcess> job(run, "diagRunBegin");
  job.queue();
  std::vector<std::string> components;
  for (DiagnosticsProcessController& controller : job.queue_()) {
    xml::XmlDocument command = controller.getCommand();
    EXPECT_EQ(command.getName(), "diagRunBegin");
    EXPECT_EQ(command.getAttribute("tcLoadFilename"), command.getAttribute("component") + ".dat");
    // The host passes a null language to the component's translator when this attribute is absent,
    // whereas an empty attribute would arrive as an empty string.
    EXPECT_FALSE(command.hasAttribute("language"));
    ASSERT_EQ(command.childElements().size(), 1u);
    EXPECT_EQ(command.childElements()[0]->getName(), "diagRun");
    // Each component is sent the whole run, including the tests of other components and those that
    // got no host.
    EXPECT_EQ(command.childElements()[0]->childElements().size(), 6u);
    components.push_back(command.getAttribute("component"));
  }
  EXPECT_EQ(components, (std::vector<std::string>{"libA.so", "libB.so", "libC.so"}));

  Inspect<YDTestNotificationProcess> none(parseElement("<diagRun/>"), "diagRunEnd");
  none.queue();
  EXPECT_TRUE(none.queue_().empty());
}

TEST_F(JobConfig, IdentificationAsksTheConfiguredComponentsWhoseFilesExist) {
  // The test program itself stands in for a component library beside the agent.
  const std::string present = std::filesystem::path(getExecutableFileName()).filename().string();
  // One of the four entries qualifies: the others fail for a missing file, for load='0' and for an
  // element that is not a tc.
  const std::string file = config(
      "<diagConfig><tc name='" + present + "' load='1' debug='2' runExclusive='1'/>"
      "<tc name='libmissing.so' load='1'/><tc name='" + present + "' load='0'/>"
      "<other name='" + present + "' load='1'/></diagConfig>");
  for (const char* root : {"diagID", "diagCatalog"}) {
    Inspect<YDIDProcess> job(parseElement(std::string("<") + root + " serialize='1' language='de' configFile='" +
                                          file + "'/>"));
    job.queue();
    ASSERT_EQ(job.queue_().size(), 1u) << root;
    xml::XmlDocument command = job.queue_().front().getCommand();
    // root is a plain character pointer, so it is made a string first; comparing it directly with
    // the literal would compare addresses.
    EXPECT_EQ(command.getName(), std::string(root) == "diagID" ? "id" : "catalog");
    EXPECT_EQ(command.getAttribute("component"), present);
    // The host refuses to save under any name but the component's own with ".dat" added, so this
    // value has to match that rule exactly.
    EXPECT_EQ(command.getAttribute("tcSaveFilename"), present + ".dat");
    EXPECT_EQ(command.getAttribute("language"), "de");
    // The configuration says debug='2', yet the host command carries "1", the value the host
    // compares debugging with.
    EXPECT_EQ(command.getAttribute("debugging"), "1");
    EXPECT_EQ(command.getAttribute("runExclusive"), "1");
    EXPECT_EQ(job.queue_().front().getProcessStatus().getAttribute("component"), present);
  }
  Inspect<YDIDProcess> plain(parseElement("<diagID configFile='" + file + "'/>"));
  plain.queue();
  ASSERT_EQ(plain.queue_().size(), 1u);
  // Without serialize the attribute is absent, and the host then uninitializes the component with
  // no state file to write.
  EXPECT_FALSE(plain.queue_().front().getCommand().hasAttribute("tcSaveFilename"));
}

}  // namespace
