/*
 * Checks how a finished disk or cdm diagnosis is judged, written to the diagnosis log and
 * scheduled. diagnosisOutcome turns a host's result tree into one of three outcome words, and
 * addDiagnosisLogRecord counts such a word on the log record that has the result's component and
 * device. appendDiagnosisLog does the same on a file, creating it or giving it the expected root
 * first. The queue and start tests go through DiagnosisStartRules, which opens up the job's
 * protected lists and limit, so the rules can be checked on controllers that merely stand in a
 * list.
 */
#include "frontend/benchagent/yddiagnosisprocess.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <list>
#include <string>

#include "common/config/fileutils.h"
#include "common/xml/xmldocument.h"
#include "frontend/benchagent/benchagent.h"
#include "xmltestsupport.h"
#include "testsupport.h"

namespace {

using testsupport::parseElement;

// A finished host job's result as the job leaves it: the processResult with the attributes set on the
// controller, the host's diagnosisResult inside.
xml::XmlElement hostResult(const std::string& device, const std::string& caption, const std::string& outcome,
                           const std::string& testTime, const std::string& findings = "") {
  // The values are spliced into the XML text unescaped, so callers may pass only text that is
  // legal inside a double-quoted attribute. A name with quotes has to be put on the parsed element
  // with setAttribute afterwards.
  std::string text = "<processResult component=\"libdisk.so\" device=\"" + device + "\" test=\"diagnosis\" caption=\"" +
                     caption + "\"";
  // An empty outcome leaves the attribute out altogether, which is how a canceled job's result
  // looks here; an empty testTime below works the same way.
  if (!outcome.empty()) text += " result=\"" + outcome + "\"";
  if (!testTime.empty()) text += " testTime=\"" + testTime + "\"";
  // Every result carries a deviceAction, whatever the findings, so that the log tests can tell
  // that it is dropped while the findings stay.
  text += "><diagnosisResult currentState=\"x\">" + findings +
          "<deviceAction><LED_Start caption=\"Blink\"/></deviceAction></diagnosisResult></processResult>";
  return parseElement(text);
}

// The whole tree counts, not the first finding: in the row with a warning followed by a nested
// error, a search that stopped at the warning would answer passedWithWarnings instead of failed. A
// currentState of failed weighs as much as an error element, while other states, such as
// unavailable, leave the outcome to the elements inside.
TEST(DiagnosisOutcome, ErrorsAndFailedDiagnosesOutweighWarningsAtAnyDepth) {
  struct Case {
    const char* result;
    const char* outcome;
  } cases[] = {
      {"<processResult><diagnosisResult/></processResult>", "passed"},
      {"<processResult/>", "passed"},
      {"<processResult><diagnosisResult><warning/></diagnosisResult></processResult>", "passedWithWarnings"},
      {"<processResult><diagnosisResult><a><b><warning/></b></a></diagnosisResult></processResult>",
       "passedWithWarnings"},
      {"<processResult><diagnosisResult><warning/><x><error/></x></diagnosisResult></processResult>", "failed"},
      {"<processResult><diagnosisResult><error/></diagnosisResult></processResult>", "failed"},
      // A diagnosis that failed by its own state, without an error element, nested or not.
      {"<processResult><diagnosisResult currentState=\"failed\"/></processResult>", "failed"},
      {"<processResult><diagnosisResult currentState=\"passed\"><diagnosisResult currentState=\"failed\"/>"
       "<warning/></diagnosisResult></processResult>",
       "failed"},
      {"<processResult><diagnosisResult currentState=\"unavailable\"/></processResult>", "passed"},
      {"<processResult><diagnosisResult currentState=\"passed\"><warning/></diagnosisResult></processResult>",
       "passedWithWarnings"},
      // Only elements count, not words in texts or attribute values.
      {"<processResult><diagnosisResult note=\"error\">error warning</diagnosisResult></processResult>", "passed"},
  };
  // The row's XML is printed on a mismatch, as the line number is the same for all rows.
  for (const Case& c : cases) EXPECT_EQ(diagnosisOutcome(parseElement(c.result)), c.outcome) << c.result;
}

// Four diagnoses of two devices: disk0 passes, fails and passes with warnings, so each of its
// three counts ends at 1, and disk1 passes once in between without touching them.
TEST(DiagnosisLog, OneRecordPerComponentAndDeviceCountsEveryOutcome) {
  xml::XmlDocument log = makeEmptyLog("diagnosisLog");
  addDiagnosisLogRecord(log, hostResult("disk0", "First", "passed", "00:00:01"), "t1");
  addDiagnosisLogRecord(log, hostResult("disk1", "Other", "passed", "00:00:09"), "t2");
  addDiagnosisLogRecord(log, hostResult("disk0", "Second", "failed", "00:00:02", "<error caption=\"bad\"/>"), "t3");
  addDiagnosisLogRecord(log, hostResult("disk0", "Third", "passedWithWarnings", "00:00:03", "<warning/>"), "t4");

  xml::ElementList records = log.selectElements("diagnosisLogRecord");
  // Fatal on a mismatch, because the lines below index both records.
  ASSERT_EQ(records.size(), 2u) << log.toString();
  xml::XmlElement& disk0 = *records[0];
  EXPECT_EQ(disk0.getAttribute("device"), "disk0");
  EXPECT_EQ(records[1]->getAttribute("device"), "disk1");
  EXPECT_EQ(disk0.getAttribute("component"), "libdisk.so");
  // The caption of the first diagnosis stays; the test time is the latest one.
  EXPECT_EQ(disk0.getAttribute("diagnosisCaption"), "First");
  // Of disk0's three times the last one added stays; disk1's 00:00:09 must not show up here.
  EXPECT_EQ(disk0.getAttribute("testTime"), "00:00:03");
  EXPECT_EQ(disk0.getAttribute("passedCount"), "1");
  EXPECT_EQ(disk0.getAttribute("passedWithWarningsCount"), "1");
  EXPECT_EQ(disk0.getAttribute("failedCount"), "1");
  xml::ElementList logged = disk0.selectElements("diagnosisResult");
  ASSERT_EQ(logged.size(), 3u);
  // The third argument of addDiagnosisLogRecord becomes the time of the logged diagnosisResult, in
  // the order added. t2 is absent because that call went to disk1's record.
  const char* times[] = {"t1", "t3", "t4"};
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_EQ(logged[i]->getAttribute("time"), times[i]);
    EXPECT_TRUE(logged[i]->selectElements("deviceAction").empty()) << log.toString();
  }
  // Index 1 is the failed run (t3): its error element survives although its deviceAction was
  // removed.
  EXPECT_NE(logged[1]->selectFirst("error"), nullptr);
  EXPECT_EQ(records[1]->getAttribute("passedCount"), "1");
  // An outcome that has not occurred yet is written as 0 rather than left out.
  EXPECT_EQ(records[1]->getAttribute("failedCount"), "0");
}

// A count that a damaged or edited log holds at (or past) the largest number stays there; it never
// wraps round to a negative count.
TEST(DiagnosisLog, ACountAtItsLargestStaysThere) {
  // Rows one and three start at 2^63 - 1, where adding one would overflow a signed 64-bit count.
  // Row two stores 10^20 - 1, which no 64-bit integer can hold, and must come out as 2^63 - 1 as
  // well.
  struct Case {
    const char* stored;
    const char* outcome;
    const char* counted;
    const char* findings;
  } cases[] = {{"9223372036854775807", "passed", "passedCount", ""},
               {"99999999999999999999", "failed", "failedCount", "<error caption=\"bad\"/>"},
               {"9223372036854775807", "passedWithWarnings", "passedWithWarningsCount", "<warning/>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.counted) + "=" + c.stored);
    xml::XmlDocument log = makeEmptyLog("diagnosisLog");
    xml::XmlElement stored("diagnosisLogRecord");
    // Component and device equal those of the result added below, so the diagnosis is counted on
    // this record instead of opening a second one.
    stored.setAttribute("component", "libdisk.so");
    stored.setAttribute("device", "disk0");
    stored.setAttribute(c.counted, c.stored);
    log.appendElement(stored);
    addDiagnosisLogRecord(log, hostResult("disk0", "Again", c.outcome, "00:00:01", c.findings), "t1");
    EXPECT_EQ(log.getValue(std::string("diagnosisLogRecord/@") + c.counted), "9223372036854775807")
        << log.toString();
  }
}

// Neither a missing result attribute nor a word other than the three outcomes may create a record,
// not even one with zero counts.
TEST(DiagnosisLog, CanceledAndUnknownResultsChangeNothing) {
  xml::XmlDocument log = makeEmptyLog("diagnosisLog");
  addDiagnosisLogRecord(log, hostResult("disk0", "Canceled", "", ""), "t1");
  addDiagnosisLogRecord(log, hostResult("disk0", "Odd", "canceled", ""), "t2");
  EXPECT_TRUE(log.selectElements("diagnosisLogRecord").empty()) << log.toString();
}

TEST(DiagnosisLog, ARecordWithoutTestTimeClearsTheRecordsTestTime) {
  xml::XmlDocument log = makeEmptyLog("diagnosisLog");
  addDiagnosisLogRecord(log, hostResult("disk0", "One", "passed", "00:00:05"), "t1");
  // No testTime here, as from a host that ended before reporting one. The 00:00:05 of the first
  // run must not stay beside the newer failure.
  addDiagnosisLogRecord(log, hostResult("disk0", "Crash", "failed", ""), "t2");
  xml::XmlElement* record = log.selectFirst("diagnosisLogRecord");
  ASSERT_NE(record, nullptr);
  // The attribute is emptied, not removed; the two checks together pin that down.
  EXPECT_TRUE(record->hasAttribute("testTime"));
  EXPECT_EQ(record->getAttribute("testTime"), "");
  EXPECT_EQ(record->getAttribute("failedCount"), "1");
}

// Device names take part in the search for a record, so a quote or bracket in one must be compared
// as plain text and not end the search expression early.
TEST(DiagnosisLog, NamesWithQuotesAndBracketsFindTheirOwnRecord) {
  xml::XmlDocument log = makeEmptyLog("diagnosisLog");
  // The first and third names are equal, hence two records with 2 and 1 passes.
  for (const char* device : {"d'0] @x='1", "d\"1", "d'0] @x='1"}) {
    // The device is set after parsing because the double quote in the second name would end the
    // attribute in hostResult's text.
    xml::XmlElement result = hostResult("", "c", "passed", "1");
    result.setAttribute("device", device);
    addDiagnosisLogRecord(log, result, "now");
  }
  xml::ElementList records = log.selectElements("diagnosisLogRecord");
  ASSERT_EQ(records.size(), 2u) << log.toString();
  EXPECT_EQ(records[0]->getAttribute("passedCount"), "2");
  EXPECT_EQ(records[1]->getAttribute("passedCount"), "1");
}

class DiagnosisLogFile : public ::testing::Test {
 protected:
  // Reads the file afresh, so the tests judge what was saved and not a document still in memory.
  xml::XmlDocument load() const {
    xml::XmlDocument document;
    document.loadFile(path_);
    return document;
  }
  // Must stay declared before dir_ and path_: members are initialized in declaration order, and
  // both derive from it.
  testsupport::TempDir temp_{"diagnosislog"};
  std::string dir_ = temp_.path;
  std::string path_ = joinPath(dir_, "diagnosislog.xml");
};

TEST_F(DiagnosisLogFile, ACanceledDiagnosisStillCreatesTheLogWithItsHeader) {
  appendDiagnosisLog(path_, "UTF-8", hostResult("disk0", "Canceled", "", ""), "now");
  ASSERT_TRUE(fileExists(path_));
  xml::XmlDocument log = load();
  EXPECT_EQ(log.getName(), "diagOutput");
  EXPECT_EQ(log.getAttribute("type"), "diagnosisLog");
  EXPECT_EQ(log.getDeclarationAttribute("encoding"), "UTF-8");
  int comments = 0;
  // The comments stand beside the root element, so the top-level nodes are walked and not the
  // root's children; each comparison adds 0 or 1.
  for (auto it = log.topLevelBegin(); it != log.topLevelEnd(); ++it) comments += (*it)->kind() == xml::NodeKind::Comment;
  EXPECT_EQ(comments, 2);
  EXPECT_TRUE(log.selectElements("diagnosisLogRecord").empty());
}

// A foreign root is renamed and retyped in place, while its children stay, unknown ones like note
// included. The stored 4 passes remain, the new failure makes failedCount 1, and the absent
// warnings count is filled in as 0.
TEST_F(DiagnosisLogFile, AnExistingLogKeepsItsRecordsAndGetsItsRootNameAndType) {
  {
    xml::XmlDocument old;
    old.parseString("<history type=\"other\"><diagnosisLogRecord component=\"libdisk.so\" device=\"disk0\" "
                    "diagnosisCaption=\"Old\" passedCount=\"4\"/><note/></history>");
    old.saveFile(path_);
  }
  appendDiagnosisLog(path_, "UTF-8", hostResult("disk0", "New", "failed", "2", "<error/>"), "now");
  xml::XmlDocument log = load();
  EXPECT_EQ(log.getName(), "diagOutput");
  EXPECT_EQ(log.getAttribute("type"), "diagnosisLog");
  EXPECT_NE(log.selectFirst("note"), nullptr);
  xml::ElementList records = log.selectElements("diagnosisLogRecord");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->getAttribute("diagnosisCaption"), "Old");
  EXPECT_EQ(records[0]->getAttribute("passedCount"), "4");
  EXPECT_EQ(records[0]->getAttribute("failedCount"), "1");
  EXPECT_EQ(records[0]->getAttribute("passedWithWarningsCount"), "0");
}

// The start rules of the diagnosis hosts, over a job whose lists are filled by hand.
class DiagnosisStartRules : public YDDiagnosisProcess {
 public:
  explicit DiagnosisStartRules(const std::string& configuration,
                               const xml::XmlElement& jobCommand = xml::XmlElement("diagRunDiagnosis"))
      : YDDiagnosisProcess(jobCommand) {
    // Drops whatever configuration the base constructor left, so a test depends only on the text
    // it passes; an empty text leaves the configuration empty instead of being parsed.
    config.clear();
    if (!configuration.empty()) config.parseString(configuration);
    // Has to follow the configuration, since the thread limit is taken from it here.
    begin();
  }
  static DiagnosticsProcessController host(const std::string& component) {
    xml::XmlElement command("runDiagnosis");
    command.setAttribute("component", component);
    return DiagnosticsProcessController(hostProgramFor(""), command);
  }
  void addRunning(const std::string& component, std::size_t count = 1) {
    for (std::size_t i = 0; i < count; ++i) running.push_back(host(component));
  }
  // The candidate is not in the running list, so the limit is compared with the other hosts only.
  bool mayStart(const std::string& component) {
    DiagnosticsProcessController candidate = host(component);
    return canStartProcess(candidate);
  }
  std::uint32_t limit() const { return threadLimit; }
  // Each call runs queueProcesses again, so a test calls this once and keeps the reference, which
  // is valid as long as the job object lives.
  std::list<DiagnosticsProcessController>& queue() {
    queueProcesses();
    return queued;
  }
};

// The job's language is handed down to the host commands, and attributes without a special
// meaning, like extra, pass through unchanged.
TEST(DiagnosisQueue, OneHostJobPerDiagnosisInOstreltc) {
  const xml::XmlElement job = parseElement(
      "<diagRunDiagnosis language=\"fr\"><runDiagnosis component=\"libdisk.so\" device=\"disk0\" caption=\"C\" "
      "description=\"D\" extra=\"kept\" tcSaveFilename=\"errorlog.xml\"/><other/><runDiagnosis component=\"cdm\" device=\"x\"/></diagRunDiagnosis>");
  DiagnosisStartRules rules("<diagConfig><tc name=\"libdisk.so\" debug=\"1\"/><tc name=\"cdm\" debug=\"2\"/></diagConfig>",
                            job);
  std::list<DiagnosticsProcessController>& queued = rules.queue();
  ASSERT_EQ(queued.size(), 2u);
  DiagnosticsProcessController& disk = queued.front();
  xml::XmlDocument command = disk.getCommand();
  EXPECT_EQ(command.getName(), "runDiagnosis");
  // The component name plus .dat, the same name YDIDProcess::queueHostJob gives as tcSaveFilename
  // when it serializes: a diagnosis loads what an identification saved.
  EXPECT_EQ(command.getAttribute("tcLoadFilename"), "libdisk.so.dat");
  // A save name in the job's request must not reach the host.
  EXPECT_FALSE(command.hasAttribute("tcSaveFilename"));
  EXPECT_EQ(command.getAttribute("language"), "fr");
  EXPECT_EQ(command.getAttribute("debugging"), "1");
  EXPECT_EQ(command.getAttribute("extra"), "kept");
  xml::XmlDocument status = disk.getProcessStatus();
  xml::XmlDocument result = disk.getProcessResult();
  // Both need the attributes: the log finds its record by the component and device on the result.
  for (xml::XmlDocument* element : {&status, &result}) {
    EXPECT_EQ(element->getAttribute("component"), "libdisk.so");
    EXPECT_EQ(element->getAttribute("device"), "disk0");
    EXPECT_EQ(element->getAttribute("test"), "diagnosis");
    EXPECT_EQ(element->getAttribute("caption"), "C");
    EXPECT_EQ(element->getAttribute("description"), "D");
  }
  DiagnosticsProcessController& cdm = queued.back();
  // A debug value of 2 asks for no host debugging here, whereas YDIDProcess::queueProcesses
  // accepts 1, 2 and 3.
  EXPECT_FALSE(cdm.getCommand().hasAttribute("debugging"));
}

// The component reads the device in any letter case; the status and the log name the device it diagnosed.
TEST(DiagnosisQueue, ADeviceSpeltInAnotherCaseIsTheDiagnosedOne) {
  const xml::XmlElement job = parseElement(
      "<diagRunDiagnosis><runDiagnosis component=\"libdisk.so\" Device=\"disk1\"/></diagRunDiagnosis>");
  DiagnosisStartRules rules("<diagConfig/>", job);
  std::list<DiagnosticsProcessController>& queued = rules.queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front().getProcessStatus().getAttribute("device"), "disk1");
  EXPECT_EQ(queued.front().getProcessResult().getAttribute("device"), "disk1");
}

// A host may start while the number already running is not above the limit. With threads 2, a
// third starts beside two, but a fourth is refused beside three; without a configuration the limit
// is 24, so 25 may run.
TEST(DiagnosisStart, OneHostMoreThanTheLimitMayRun) {
  struct Case {
    const char* config;
    std::size_t running;
    bool mayStart;
  } cases[] = {
      {"", 24, true},
      {"", 25, false},
      {"<diagConfig><diagRunDiagnosis threads=\"0\"/></diagConfig>", 0, true},
      {"<diagConfig><diagRunDiagnosis threads=\"0\"/></diagConfig>", 1, false},
      {"<diagConfig><diagRunDiagnosis threads=\"2\"/></diagConfig>", 2, true},
      {"<diagConfig><diagRunDiagnosis threads=\"2\"/></diagConfig>", 3, false},
      // Compared as unsigned: a negative limit is no limit.
      {"<diagConfig><diagRunDiagnosis threads=\"-1\"/></diagConfig>", 300, true},
      // Past the 32-bit range the limit is lifted too, never wrapped into a small one.
      {"<diagConfig><diagRunDiagnosis threads=\"4294967296\"/></diagConfig>", 300, true},
      {"<diagConfig><diagRunDiagnosis threads=\"-4294967296\"/></diagConfig>", 300, true},
  };
  for (const Case& c : cases) {
    // A new job for each row, or the running hosts of earlier rows would add up.
    DiagnosisStartRules job(c.config);
    job.addRunning("libdisk.so", c.running);
    EXPECT_EQ(job.mayStart("libdisk.so"), c.mayStart) << c.config << " with " << c.running << " running";
  }
  EXPECT_EQ(DiagnosisStartRules("<diagConfig><diagRunDiagnosis threads=\"-1\"/></diagConfig>").limit(), 0xFFFFFFFFu);
}

// The component is recognized by a part of its name, so libmyboardbench2.so falls under the same
// rule as libboardbench.so.
TEST(DiagnosisStart, TheSystemManagementComponentStartsOnlyWhenNoHostRuns) {
  DiagnosisStartRules job("");
  EXPECT_TRUE(job.mayStart("libboardbench.so"));
  job.addRunning("libdisk.so");
  EXPECT_FALSE(job.mayStart("libboardbench.so"));
  EXPECT_FALSE(job.mayStart("libmyboardbench2.so"));
  DiagnosisStartRules beside("");
  beside.addRunning("libboardbench.so");
  // Once it runs, others may start beside it, but no second one.
  EXPECT_TRUE(beside.mayStart("libdisk.so"));
  // Refused although one host is far below the thread limit: the running list is not empty.
  EXPECT_FALSE(beside.mayStart("libboardbench.so"));
}

}  // namespace
