// The survey road as the front end drives it: an identification job with survey capture over fixture
// components (the maintenance log's on the built agent, with the shipped inventory component), the files
// it keeps, the catalog job, and the survey page in a real browser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "browser.h"
#include "job_harness.h"
#include "platform/firmware/smbios_firmware.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// Machine strings with every character that could break a query, a path or a page.
const char* inventoryAnswer =
    "<idResult>"
    "<structure name=\"SMBIOS\" caption=\"SMBIOS\">"
    "<structure type=\"1\" caption=\"System Information\">"
    "<property name=\"serialNumber\" caption=\"Serial Number\" value=\"../SN'1\"/>"
    "</structure>"
    "</structure>"
    "<device name=\"O'Brien &lt;b&gt;NIC&lt;/b&gt;\" class=\"networkDevice\" deviceID=\"NIC'1/../..\""
    " caption=\"O'Brien &lt;b&gt;NIC&lt;/b&gt; &amp; co\" description=\"Port &lt;script&gt;alert(1)&lt;/script&gt;\">"
    "<property name=\"macAddress\" caption=\"MAC Address\" value=\"00:11:22:33:44:55\"/>"
    "</device>"
    "</idResult>";

const char* cdmAnswer =
    "<idResult>"
    "<device CIMv2_DeviceID=\"PCI\\VEN'X\" name=\"NIC'1/../..\" cdmDriver=\"drv'1\" caption=\"cdm nic\">"
    "<property name=\"driverDate\" caption=\"Driver Date\" value=\"2024\"/>"
    "</device>"
    "<device name=\"lonely\" deviceID=\"none\" caption=\"Lonely\"/>"
    "</idResult>";

// The job's own result element, the job run to its end.
xml::XmlDocument runToOutput(JobSandbox& sandbox, const std::string& job) {
  const std::string id = sandbox.start(job);
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  xml::XmlDocument output;
  if (xml::XmlElement* inner = reply.selectFirst("diagOutput")) output = *inner;
  return output;
}

// The names in the write directory, sorted.
std::vector<std::string> writeFilesOf(const JobSandbox& sandbox) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sandbox.writeDir()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A private installation with the fixture component as the inventory component and as cdm; the
// fixture answers with the files of `answers`.
class SurveySandbox : public JobSandbox {
 public:
  SurveySandbox(const std::string& name, const std::string& inner) : JobSandbox(name, configWith(inner)) {
    linkFixture("libinventorybench.so");
    linkFixture("libcdm.so");
    fs::create_directories(answers());
    ::setenv("SURVEYFIXTURE_DIR", answers().c_str(), 1);
  }
  fs::path root() const { return agentDir().parent_path(); }
  fs::path answers() const { return root() / "answers"; }
  void answer(const std::string& component, const char* kind, const std::string& text) {
    agenttest::writeWholeFile(answers() / (component + "." + kind + ".xml"), text);
  }
  std::vector<std::string> writeFiles() const { return writeFilesOf(*this); }
  // Runs a job to its end and returns the job's own result element.
  xml::XmlDocument runJob(const std::string& job) { return runToOutput(*this, job); }

 private:
  void linkFixture(const std::string& as) {
    std::error_code error;
    fs::create_hard_link(fs::path(OSTREL_TEST_BIN_DIR) / "libsurveyfixture.so", agentDir() / as, error);
    if (error) fs::copy_file(fs::path(OSTREL_TEST_BIN_DIR) / "libsurveyfixture.so", agentDir() / as);
  }
};

// The built agent surveying with the shipped inventory component and the maintenance log, on a copy of
// the default machine changed by `edit` (its description's text).
class ImlSurvey : public JobSandbox {
 public:
  template <typename Edit>
  ImlSurvey(const std::string& name, Edit edit)
      : JobSandbox(name, componentConfig("<tc name=\"libinventorybench.so\" load=\"1\"/><survey includeIML=\"1\"/>"),
                   BuiltAgent{}) {
    fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", machineDir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string machine = agenttest::readWholeFile(machineDir() / "machine.xml");
    edit(machine);
    setMachine(machine);
  }
};

// An old dated survey name, one per second.
std::string oldSurveyName(int second) {
  char name[64];
  std::snprintf(name, sizeof name, "survey2020-01-01-00-00-%02d.xml", second);
  return name;
}

// The default machine's SMBIOS document as the SMBIOS layer builds it.
// Built in a child process: the machine installed to build it would stay installed in this one, where
// later tests start hosts of their own.
std::string defaultMachineSmbiosText() {
  testsupport::TempWriteDir scratch("surveysmbioslocks");
  const std::string text = scratch.path + "/smbios.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    vm::installMachineHardware();
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(std::string(OSTREL_BIN_DIR) + "/machine"));
    agenttest::writeWholeFile(text, GetSmbiosXmlText());
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return agenttest::readWholeFile(text);
}

const char* surveyComponents = "<tc name=\"libinventorybench.so\" load=\"1\"/><cdm load=\"1\"/>";

// What differs from run to run: the process and the time.
std::string comparable(std::string text) {
  for (const char* name : {"processID", "timeStamp", "timeStampCaption"}) {
    const std::string key = std::string(" ") + name + "=\"";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
      text.erase(at + key.size(), text.find('"', at + key.size()) - at - key.size());
  }
  return text;
}

// The inventory component answers with the machine's SMBIOS document as the SMBIOS layer builds it: the
// survey's system and architecture categories show the BIOS, the board and the chassis. The same with
// a survey kept on disk, whose report is written from the whole tree, and without, where the
// structures the report takes are parsed from the answer's lines alone and the rest carried as they
// stand: the two reports are one. And where another answer holds a text led by a blank, so that the
// report cannot be written around the carried lines, every structure still stands in it.
TEST(SurveyJob, TheSmbiosDocumentShowsBiosBoardAndChassis) {
  // One host after the other, so the reports take the answers in one order.
  SurveySandbox sandbox("surveysmbios", "<tc name=\"libinventorybench.so\" load=\"1\" runExclusive=\"1\"/>"
                                        "<cdm load=\"1\" runExclusive=\"1\"/>");
  const std::string smbios = defaultMachineSmbiosText();
  sandbox.answer("libinventorybench.so", "id", "<idResult>" + smbios + "</idResult>");
  xml::XmlElement document;
  document.parseString(smbios);
  const struct {
    const char* what;
    const char* capture;
    const char* cdmAnswer;
  } runs[] = {
      {"not kept", "", ""},
      {"kept on disk", "surveyCapture=\"1\" ", ""},
      {"a text led by a blank beside it", "",
       "<idResult><device name=\"lonely\" deviceID=\"none\" caption=\"Lonely\"> one</device></idResult>"},
  };
  std::string reports[2];
  for (std::size_t run = 0; run < std::size(runs); ++run) {
    SCOPED_TRACE(runs[run].what);
    sandbox.answer("cdm", "id", runs[run].cdmAnswer);
    xml::XmlDocument report = sandbox.runJob(std::string("<diagID ") + runs[run].capture + "language=\"en\"/>");
    const char* const shown[][2] = {
        {"system", "sysInfo0100"}, {"system", "BOARDINFO0200"}, {"system", "chassis0300"},
        {"system", "biosInfo0000"}, {"architecture", "biosInfo0000"},
    };
    for (const auto& [category, name] : shown)
      EXPECT_NE(report.selectFirst(std::string("category[@name='") + category + "']/structure[@name='" + name + "']"),
                nullptr)
          << category << " " << name;
    EXPECT_EQ(report.getValue("category[@name='system']/structure[@name='chassis0300']/property[@name='type']/@value"),
              "Rack Mount Chassis");
    EXPECT_EQ(
        report.getValue("category[@name='system']/structure[@name='BOARDINFO0200']/property[@name='product']/@value"),
        "Aster System Board");
    // Every structure of the document stands in the section.
    const xml::XmlElement* section = report.selectFirst("category[@name='miscellaneous']/structure[@name='SMBIOS']");
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(xml::XmlElement(*section).toString() == document.toString()) << section->childCount();
    if (run < 2) reports[run] = comparable(report.toString());
  }
  // Where they part, if they do.
  const std::size_t differ =
      std::mismatch(reports[0].begin(), reports[0].end(), reports[1].begin(), reports[1].end()).first - reports[0].begin();
  EXPECT_TRUE(reports[0] == reports[1]) << reports[0].substr(differ < 300 ? 0 : differ - 300, 600);
  sandbox.expectNothingLeft();
}

// The report comes to the front end the same by either road: from the job's shared record, whose result
// every other change leaves unread, and, once the job's wait for the fetch ran out, from the file copy
// it leaves, which is read whole.
TEST(SurveyJob, TheReportIsTheSameFromTheRecordAndFromItsFileCopy) {
  // One host after the other: the job takes the answers in the order the hosts end.
  SurveySandbox sandbox("surveyroads", "<tc name=\"libinventorybench.so\" load=\"1\" runExclusive=\"1\"/>"
                                       "<cdm load=\"1\" runExclusive=\"1\"/>");
  const std::string smbios = defaultMachineSmbiosText();
  const std::string answer = inventoryAnswer;
  sandbox.answer("libinventorybench.so", "id", answer.substr(0, answer.size() - 11) + smbios + "</idResult>");
  sandbox.answer("cdm", "id", cdmAnswer);
  const std::string job = "<startProcess><diagID language=\"en\"/></startProcess>";

  const std::string fromRecord = sandbox.start("<diagID language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(fromRecord).getAttribute("state"), "completed");
  const agenttest::RunResult recordReply = sandbox.run("<getProcessResult processID=\"" + fromRecord + "\"/>");
  ASSERT_EQ(recordReply.exitCode, 0) << recordReply.out.substr(0, 300);

  // A clock this fast runs out the job's wait for the fetch at once.
  const std::string fromFile = parseReply(sandbox.run(job, {}, {{"OSTRELTIMESCALE", "0.002"}}).out)
                                   .getAttribute("processID");
  ASSERT_FALSE(fromFile.empty());
  const fs::path copy = sandbox.writeDir() / "processinfo" / ("benchagent." + fromFile + ".xml");
  EXPECT_TRUE(agenttest::eventually([&] {
    return fs::exists(copy) && !platform::processExists(static_cast<std::uint32_t>(std::stoul(fromFile)));
  }, std::chrono::seconds(60)));
  const agenttest::RunResult fileReply = sandbox.run("<getProcessResult processID=\"" + fromFile + "\"/>");
  ASSERT_EQ(fileReply.exitCode, 0) << fileReply.out.substr(0, 300);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_NE(recordReply.out.find("biosInfo0000"), std::string::npos) << recordReply.out.substr(0, 300);
  EXPECT_EQ(comparable(recordReply.out), comparable(fileReply.out));
  sandbox.expectNothingLeft();
}

TEST(SurveyJob, IdentificationReturnsTheReportAndKeepsItsFiles) {
  SurveySandbox sandbox("surveyjob", surveyComponents);
  sandbox.answer("libinventorybench.so", "id", inventoryAnswer);
  sandbox.answer("cdm", "id", cdmAnswer);

  xml::XmlDocument report = sandbox.runJob(
      "<diagID surveyCapture=\"1\" serialNumberSurveyFile=\"1\" validateResults=\"1\" language=\"en\"/>");
  EXPECT_EQ(report.getAttribute("type"), "idResult");
  EXPECT_EQ(report.selectFirst("idResult"), nullptr) << report.toString();
  EXPECT_NE(report.selectFirst("category[@name='overview']"), nullptr);
  EXPECT_NE(report.selectFirst("category[@name='miscellaneous']"), nullptr);
  // The cdm device found its partner by name, apostrophes, slashes and all.
  xml::XmlElement* nic = report.selectFirst("category[@name='communication']/device[@class='networkDevice']");
  ASSERT_NE(nic, nullptr) << report.toString();
  EXPECT_EQ(nic->getAttribute("component"), "libinventorybench.so");
  EXPECT_EQ(nic->getAttribute("cdmDriver"), "drv'1");
  EXPECT_EQ(nic->getAttribute("CIMv2_DeviceID"), "PCI\\VEN'X");
  EXPECT_EQ(nic->getValue("property[@name='driverDate']/@value"), "2024");
  xml::ElementList cdm = report.selectElements("category[@name='cdm']/device");
  ASSERT_EQ(cdm.size(), 1u);
  EXPECT_EQ(cdm[0]->getAttribute("name"), "lonely");
  EXPECT_NE(report.selectFirst("category/device[@component='libexamplebench.so']"), nullptr);

  std::vector<std::string> files = sandbox.writeFiles();
  for (const char* name :
       {"surveybase.xml", "survey.lastsession.xml", "surveylog.xml", "survey.lastsession.html"})
    EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
  xml::XmlDocument list = sandbox.command("<getSurveyList/>");
  ASSERT_EQ(list.selectElements("surveyFile").size(), 1u) << list.toString();
  const std::string dated = list.getValue("surveyFile/@filename");
  EXPECT_EQ(list.getValue("surveyFile/@timeStamp"), report.getAttribute("timeStamp"));
  const std::string saved = agenttest::readWholeFile(sandbox.writeDir() / dated);
  EXPECT_EQ(saved, agenttest::readWholeFile(sandbox.writeDir() / "surveybase.xml"));
  xml::XmlDocument savedSurvey;
  savedSurvey.parseString(saved);
  EXPECT_EQ(savedSurvey.getValue("category/device[@class='networkDevice']/@cdmDriver"), "drv'1");
  EXPECT_NE(agenttest::readWholeFile(sandbox.writeDir() / "surveylog.xml").find(report.getAttribute("timeStamp")),
            std::string::npos);

  // The serial number stays one file name in the write directory.
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / ".._SN'1.xml"));
  EXPECT_FALSE(fs::exists(sandbox.root() / "SN'1.xml"));
  EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / ".._SN'1.xml"), saved);

  // Validation copies of each component's answer and of the job's result, in the write directory's own
  // folder, made for them, and nothing beside the programs.
  for (const char* copy : {"libexamplebench.idresult.xml", "libinventorybench.idresult.xml", "cdm.idresult.xml",
                           "benchagent.idresult.xml"})
    EXPECT_TRUE(fs::exists(sandbox.writeDir() / "schema" / copy)) << copy;
  EXPECT_FALSE(fs::exists(sandbox.root() / "schema"));
  xml::XmlDocument copy;
  copy.loadFile((sandbox.writeDir() / "schema" / "benchagent.idresult.xml").string());
  EXPECT_EQ(copy.getAttribute("xsi:schemaLocation"), "idresult.xsd idresult.xsd");
  sandbox.expectNothingLeft();
}

// A machine's serial number as long as a file name may hold keeps its survey under it, as a short one
// does: the save's temporary beside it no longer runs past the file system's name limit.
TEST(SurveyJob, ALongSerialNumberStillKeepsItsSurveyFile) {
  SurveySandbox sandbox("surveylongserial", surveyComponents);
  const std::string serial(240, 'S');
  sandbox.answer("libinventorybench.so", "id",
                 "<idResult><structure name=\"SMBIOS\" caption=\"SMBIOS\"><structure type=\"1\" caption=\"System "
                 "Information\"><property name=\"serialNumber\" caption=\"Serial Number\" value=\"" +
                     serial + "\"/></structure></structure></idResult>");
  sandbox.answer("cdm", "id", cdmAnswer);
  xml::XmlDocument report =
      sandbox.runJob("<diagID surveyCapture=\"1\" serialNumberSurveyFile=\"1\" language=\"en\"/>");
  EXPECT_EQ(report.getAttribute("type"), "idResult") << report.toString().substr(0, 600);
  const fs::path serialFile = sandbox.writeDir() / (serial + ".xml");
  ASSERT_TRUE(fs::exists(serialFile));
  EXPECT_EQ(agenttest::readWholeFile(serialFile), agenttest::readWholeFile(sandbox.writeDir() / "survey.lastsession.xml"));
  sandbox.expectNothingLeft();
}

// A survey kept under a name of the user's replaces an earlier survey of that name, never another of
// the agent's files in the write directory, nor the base survey: those jobs end crashed, saying why, and
// the file is as it was.
TEST(SurveyJob, ANamedSurveyReplacesOnlyAnEarlierSurvey) {
  SurveySandbox sandbox("surveynamed", surveyComponents);
  sandbox.answer("libinventorybench.so", "id", inventoryAnswer);
  for (int run = 0; run < 2; ++run) {
    sandbox.runJob("<diagID surveyCapture=\"1\" surveyFilename=\"mine.xml\" language=\"en\"/>");
    EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / "mine.xml"),
              agenttest::readWholeFile(sandbox.writeDir() / "survey.lastsession.xml"));
  }
  // Named bare or from the root.
  for (const std::string& name : {std::string("surveylog.xml"), std::string("surveybase.xml"),
                                  (sandbox.writeDir() / "surveylog.xml").string(),
                                  (sandbox.writeDir() / "surveybase.xml").string()}) {
    SCOPED_TRACE(name);
    const std::string before = agenttest::readWholeFile(sandbox.writeDir() / fs::path(name).filename());
    const std::string id =
        sandbox.start(std::string("<diagID surveyCapture=\"1\" surveyFilename=\"") + name + "\" language=\"en\"/>");
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "crashed");
    const std::string error = sandbox.result(id).getValue("error");
    EXPECT_NE(error.find("would replace"), std::string::npos) << error;
    EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / fs::path(name).filename()), before);
  }
  sandbox.expectNothingLeft();
}

// On the default machine with the older management board: the survey carries the maintenance log as a
// category of its own, in event order, and the board gets the page; an empty log adds no category, and
// a machine without the board still completes its survey.
TEST(SurveyJob, TheMaintenanceLogJoinsTheSurveyAndThePageReachesTheBoard) {
  struct Case {
    const char* name;
    bool board;
    bool emptyLog;
  } cases[] = {{"board", true, false}, {"emptylog", true, true}, {"noboard", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImlSurvey sandbox(std::string("surveyiml") + c.name, [&](std::string& machine) {
      if (c.board) machine.insert(machine.rfind("</machine>"), "  <qrb/>\n");
    });
    if (c.emptyLog) agenttest::writeWholeFile(sandbox.writeDir() / "machine-state" / "iml", "");

    xml::XmlDocument report = runToOutput(sandbox, "<diagID surveyCapture=\"1\" language=\"en\"/>");
    xml::ElementList categories = report.selectElements("category[@name='IML']");
    if (c.emptyLog) {
      EXPECT_TRUE(categories.empty()) << report.toString();
    } else {
      ASSERT_EQ(categories.size(), 1u) << report.toString();
      std::string numbers;
      for (xml::XmlElement* entry : categories[0]->selectElements("structure")) numbers += entry->getAttribute("eventNumber") + " ";
      EXPECT_EQ(numbers, "0 1 2 3 4 5 6 7 8 9 10 11 ");
    }
    const fs::path kept = sandbox.writeDir() / "machine-state" / "qrb-page";
    EXPECT_EQ(fs::exists(kept), c.board);
    if (c.board) {
      EXPECT_EQ(agenttest::readWholeFile(kept), agenttest::readWholeFile(sandbox.writeDir() / "survey.lastsession.html"));
    }
    sandbox.expectNothingLeft();
  }
}

// A maintenance log that cannot be read costs the survey its IML category only: the files are written
// and the error log says why.
TEST(SurveyJob, AnUnreadableMaintenanceLogLeavesTheRestOfTheSurvey) {
  struct Case {
    const char* name;
    const char* logState;  // the log's machine state; null: a machine without the channel library
  } cases[] = {{"undecodable", "zz\n"}, {"nolibrary", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImlSurvey sandbox(std::string("surveynoiml") + c.name, [&](std::string& machine) {
      if (!c.logState)
        machine.replace(machine.find("<managementProcessor "), 21, "<managementProcessor library=\"absent\" ");
    });
    if (c.logState) agenttest::writeWholeFile(sandbox.writeDir() / "machine-state" / "iml", c.logState);

    xml::XmlDocument report = runToOutput(sandbox, "<diagID surveyCapture=\"1\" language=\"en\"/>");
    EXPECT_TRUE(report.selectElements("category[@name='IML']").empty()) << report.toString();
    EXPECT_NE(report.selectFirst("category[@name='overview']"), nullptr) << report.toString();
    std::vector<std::string> files = writeFilesOf(sandbox);
    for (const char* name : {"surveybase.xml", "survey.lastsession.xml", "survey.lastsession.html"})
      EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    xml::XmlDocument errors = sandbox.log("errorlog.xml");
    xml::XmlElement* failure = errors.selectFirst("*[@test='IML']/error");
    ASSERT_NE(failure, nullptr) << errors.toString();
    EXPECT_EQ(failure->getAttribute("caption"), "Integrated Maintenance Log");
    EXPECT_FALSE(failure->getText().empty());
    sandbox.expectNothingLeft();
  }
}

TEST(SurveyJob, TheTenNewestDatedSurveysAreKeptPastADamagedOne) {
  SurveySandbox sandbox("surveyten", surveyComponents);
  for (int second = 0; second < 10; ++second) {
    agenttest::writeWholeFile(sandbox.writeDir() / oldSurveyName(second),
                              "<diagOutput timeStamp=\"" + std::to_string(1600000000 + second) +
                                  "\" timeStampCaption=\"old " + std::to_string(second) + "\"/>\n");
  }
  const std::string damaged = "survey2020-01-01-00-00-30.xml";
  agenttest::writeWholeFile(sandbox.writeDir() / damaged, "<diagOutput timeStamp=\"1\"><a></b>");
  agenttest::writeWholeFile(sandbox.writeDir() / "surveybase.xml", "<diagOutput><broken");

  xml::XmlDocument report = sandbox.runJob("<diagID surveyCapture=\"1\" verbosityLevel=\"abc\" language=\"en\"/>");
  ASSERT_NE(report.selectFirst("category"), nullptr);

  EXPECT_FALSE(fs::exists(sandbox.writeDir() / oldSurveyName(0)));
  for (int second = 1; second < 10; ++second) EXPECT_TRUE(fs::exists(sandbox.writeDir() / oldSurveyName(second)));
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / damaged));
  EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / "surveybase.xml.bad"), "<diagOutput><broken");

  xml::XmlDocument list = sandbox.command("<getSurveyList/>");
  xml::ElementList listed = list.selectElements("surveyFile");
  ASSERT_EQ(listed.size(), 10u) << list.toString();
  EXPECT_EQ(listed.front()->getAttribute("filename"), oldSurveyName(1));
  EXPECT_EQ(listed.back()->getAttribute("timeStamp"), report.getAttribute("timeStamp"));
  xml::XmlDocument log;
  log.loadFile((sandbox.writeDir() / "surveylog.xml").string());
  EXPECT_EQ(log.selectElements("diagOutput").size(), 10u);
  // Verbosity "abc" is level 1: no properties in the saved survey, while the job's result keeps them.
  const std::string saved = agenttest::readWholeFile(sandbox.writeDir() / listed.back()->getAttribute("filename"));
  EXPECT_EQ(saved.find("<property"), std::string::npos);
  EXPECT_NE(report.toString().find("<property"), std::string::npos);
}

TEST(SurveyJob, CatalogReturnsEveryComponentsCatalogAndWritesNoSurvey) {
  SurveySandbox sandbox("surveycat",
                        "<tc name=\"libinventorybench.so\" load=\"1\"><device class=\"hiddenClass\" enabled=\"0\"/></tc>"
                        "<cdm load=\"1\"/>");
  sandbox.answer("libinventorybench.so", "catalog",
                 "<catResult><device name=\"a\" class=\"hiddenClass\"/>"
                 "<device name=\"b\" class=\"shown\"><test name=\"t\"/></device></catResult>");

  xml::XmlDocument output = sandbox.runJob("<diagCatalog surveyCapture=\"1\" language=\"en\"/>");
  EXPECT_EQ(output.getAttribute("type"), "catalogResult");
  std::vector<std::string> components;
  for (xml::XmlElement* catalog : output.selectElements("catResult")) components.push_back(catalog->getAttribute("component"));
  // In the order the hosts finished.
  std::sort(components.begin(), components.end());
  EXPECT_EQ(components, (std::vector<std::string>{"cdm", "libexamplebench.so", "libinventorybench.so"}))
      << output.toString();
  EXPECT_EQ(output.selectFirst("catResult/device[@name='a']"), nullptr);
  EXPECT_EQ(output.getValue("catResult[@component='libinventorybench.so']/device[@name='b']/@component"),
            "libinventorybench.so");
  EXPECT_EQ(output.getValue("catResult[@component='cdm']/device/@component"), "cdm");
  EXPECT_EQ(output.selectFirst("category"), nullptr);
  std::vector<std::string> after = sandbox.writeFiles();
  for (const std::string& name : after)
    EXPECT_TRUE(name == "surveydebuglog.xml" || name.rfind("survey", 0) == std::string::npos) << name;
  sandbox.expectNothingLeft();
}

// A catalog's validation copies are "catresult" files: each host's answer under its library's name cut
// before the last dot, the job's own result as benchagent's, each root marked with the catalog schema.
// Where the copies' folder cannot be made the job ends at its first finished host.
TEST(SurveyJob, CatalogValidationCopiesAndAFolderThatCannotBeMade) {
  SurveySandbox sandbox("surveycatcopies", surveyComponents);
  sandbox.runJob("<diagCatalog validateResults=\"1\" language=\"en\"/>");
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(sandbox.writeDir() / "schema"))
    copies.push_back(entry.path().filename().string());
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"benchagent.catresult.xml", "cdm.catresult.xml",
                                              "libexamplebench.catresult.xml", "libinventorybench.catresult.xml"}));
  for (const std::string& name : copies) {
    SCOPED_TRACE(name);
    xml::XmlDocument copy;
    copy.loadFile((sandbox.writeDir() / "schema" / name).string());
    EXPECT_EQ(copy.getAttribute("xmlns"), "catresult.xsd");
    EXPECT_EQ(copy.getAttribute("xmlns:xsi"), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_EQ(copy.getAttribute("xsi:schemaLocation"), "catresult.xsd catresult.xsd");
    EXPECT_EQ(fs::status(sandbox.writeDir() / "schema" / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  xml::XmlDocument own;
  own.loadFile((sandbox.writeDir() / "schema" / "benchagent.catresult.xml").string());
  EXPECT_EQ(own.getName(), "diagOutput");
  EXPECT_EQ(own.getAttribute("type"), "catalogResult");
  EXPECT_EQ(own.selectElements("catResult").size(), 3u) << own.toString();
  xml::XmlDocument host;
  host.loadFile((sandbox.writeDir() / "schema" / "libinventorybench.catresult.xml").string());
  EXPECT_NE(host.selectFirst("catResult/device[@name='plain0']"), nullptr) << host.toString();

  fs::remove_all(sandbox.writeDir() / "schema");
  agenttest::writeWholeFile(sandbox.writeDir() / "schema", "not a folder");
  const std::string id = sandbox.start("<diagID validateResults=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "crashed");
  const std::string error = sandbox.result(id).getValue("error");
  EXPECT_NE(error.find("schema"), std::string::npos) << error;
  EXPECT_EQ(agenttest::readWholeFile(sandbox.writeDir() / "schema"), "not a folder");
  sandbox.expectNothingLeft();
}

// A component asked twice (listed twice, or found beside the agent and under test_components) answers
// twice: each answer's SMBIOS section keeps its own structures, whether the hosts end one after the
// other or together.
TEST(SurveyJob, AComponentAskedTwiceKeepsEachAnswersStructures) {
  for (const char* exclusive : {" runExclusive=\"1\"", ""}) {
    SCOPED_TRACE(*exclusive ? "one after the other" : "together");
    const std::string entry = std::string("<tc name=\"libinventorybench.so\" load=\"1\"") + exclusive + "/>";
    SurveySandbox sandbox("surveytwice", entry + entry);
    const std::string smbios = defaultMachineSmbiosText();
    sandbox.answer("libinventorybench.so", "id", "<idResult>" + smbios + "</idResult>");
    xml::XmlElement document;
    document.parseString(smbios);
    xml::XmlDocument report = sandbox.runJob("<diagID language=\"en\"/>");
    xml::ElementList sections = report.selectElements("category[@name='miscellaneous']/structure[@name='SMBIOS']");
    ASSERT_EQ(sections.size(), 2u) << report.toString().substr(0, 300);
    for (xml::XmlElement* section : sections)
      EXPECT_TRUE(xml::XmlElement(*section).toString() == document.toString())
          << section->childCount() << " structures, not " << document.childCount();
    sandbox.expectNothingLeft();
  }
}

TEST(SurveyJob, ACrashedComponentLeavesTheSurveyToTheOthers) {
  SurveySandbox sandbox("surveycrash", surveyComponents);
  sandbox.answer("libinventorybench.so", "id", "CRASH");
  xml::XmlDocument report = sandbox.runJob("<diagID surveyCapture=\"1\" language=\"en\"/>");
  EXPECT_NE(report.selectFirst("category/device[@component='libexamplebench.so']"), nullptr) << report.toString();
  EXPECT_EQ(report.selectFirst("category//*[@component='libinventorybench.so']"), nullptr);
  const std::string logs = agenttest::readWholeFile(sandbox.writeDir() / "errorlog.xml") +
                           agenttest::readWholeFile(sandbox.writeDir() / "surveydebuglog.xml");
  EXPECT_NE(logs.find("903001"), std::string::npos) << logs;
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "survey.lastsession.xml"));
  sandbox.expectNothingLeft();
}

TEST(SurveyJob, FactoryModeExportsTheReportAndTheIdentityRecord) {
  SurveySandbox sandbox("surveyfactory", std::string(surveyComponents) + "<factory/>");
  sandbox.answer("libinventorybench.so", "id", inventoryAnswer);
  xml::XmlDocument report = sandbox.runJob("<diagID language=\"en\"/>");
  xml::XmlDocument actCfg;
  actCfg.loadFile((sandbox.writeDir() / "act_cfg.xml").string());
  EXPECT_EQ(actCfg.toString().substr(actCfg.toString().find("<diagOutput")),
            report.toString().substr(report.toString().find("<diagOutput")));
  xml::XmlDocument log;
  log.loadFile((sandbox.writeDir() / "log.xml").string());
  EXPECT_EQ(log.getName(), "YUPS");
  EXPECT_EQ(log.getValue("MAC_ADDR0"), "00:11:22:33:44:55");
  EXPECT_NE(log.selectFirst("Configuration/device[@class='networkDevice']"), nullptr) << log.toString();
  // Without surveyCapture no survey is kept.
  EXPECT_FALSE(fs::exists(sandbox.writeDir() / "survey.lastsession.xml"));
  sandbox.expectNothingLeft();
}

// The installation as built, in factory (a mode of the configuration beside the agent: a private copy):
// the record carries each of the default machine's adapters' addresses as the network component reports
// them, the active ones also as a primary NIC.
TEST(SurveyJob, TheFactoryRecordCarriesTheDefaultMachinesAdapterAddresses) {
  JobSandbox sandbox("surveyfactorynics", agenttest::shippedConfigWith("<factory/>"), JobSandbox::InstallationCopy{});
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  std::string expected;
  for (xml::XmlElement* nic : reply.selectElements("diagOutput/category/device[@class='networkDevice']")) {
    const std::string mac = nic->getValue("property[@name='MAC_ADDR']/@value");
    expected += "MAC_ADDR=" + mac + " ";
    if (nic->getValue("property[@name='linkStatus']/@value") == "Active") expected += "PrimaryNIC=" + mac + " ";
  }
  EXPECT_EQ(expected.rfind("MAC_ADDR=00-1A-4B-0A-4B-20 PrimaryNIC=00-1A-4B-0A-4B-20 ", 0), 0u) << expected;
  xml::XmlDocument log;
  log.loadFile((sandbox.writeDir() / "log.xml").string());
  std::string written;
  for (const xml::XmlElement* child : log.childElements()) {
    const std::string name = child->getName();
    if (name == "PrimaryNIC") written += name + "=" + child->getText() + " ";
    if (name.rfind("MAC_ADDR", 0) == 0) written += "MAC_ADDR=" + child->getText() + " ";
  }
  EXPECT_EQ(written, expected);
  sandbox.expectNothingLeft();
}

// A capture whose save fails before the dated survey is written ends the job with the failure named,
// and leaves no empty dated file behind for the survey list to skip and its upkeep never to remove.
TEST(SurveyJob, ACaptureThatFailsToSaveLeavesNoDatedSurvey) {
  SurveySandbox sandbox("surveysavefails", surveyComponents);
  sandbox.answer("libinventorybench.so", "id", inventoryAnswer);
  // A directory where the last session's survey goes: its save fails.
  fs::create_directories(sandbox.writeDir() / "survey.lastsession.xml");
  for (int capture = 0; capture < 2; ++capture) {
    const std::string id = sandbox.start("<diagID surveyCapture=\"1\" language=\"en\"/>");
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "crashed");
    const std::string error = sandbox.result(id).getValue("error");
    EXPECT_NE(error.find("survey.lastsession.xml: open failed"), std::string::npos) << error;
  }
  for (const std::string& name : sandbox.writeFiles()) EXPECT_NE(name.rfind("survey20", 0), 0u) << name;
  EXPECT_TRUE(sandbox.command("<getSurveyList/>").selectElements("surveyFile").empty());
  sandbox.expectNothingLeft();
}

TEST(SurveyPage, OpensInABrowserWithMachineStringsAsText) {
  const std::string chromium = browsertest::findChromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH (scripts/setup installs it); the page is not opened";
  SurveySandbox sandbox("surveypage", surveyComponents);
  sandbox.answer("libinventorybench.so", "id", inventoryAnswer);
  sandbox.runJob("<diagID surveyCapture=\"1\" language=\"en\"/>");
  const fs::path page = sandbox.writeDir() / "survey.lastsession.html";
  ASSERT_TRUE(fs::exists(page));
  const fs::path scratch = sandbox.root() / "browser";
  fs::create_directories(scratch);

  agenttest::RunResult dom = browsertest::runChromium(chromium, scratch, "dom", {"--dump-dom", "file://" + page.string()});
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  // The browser built the page: the heading and the category rows are there.
  EXPECT_NE(dom.out.find("<h1>Pellix Diagnostics Version "), std::string::npos) << dom.out;
  EXPECT_NE(dom.out.find("<table>"), std::string::npos);
  EXPECT_NE(dom.out.find(">Overview<"), std::string::npos);
  EXPECT_NE(dom.out.find(">Communication<"), std::string::npos);
  // The device's caption and description are text nodes: the browser serialises them escaped, and no
  // element of theirs exists.
  EXPECT_NE(dom.out.find("O'Brien &lt;b&gt;NIC&lt;/b&gt; &amp; co - Port &lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos)
      << dom.out;
  EXPECT_EQ(dom.out.find("<script"), std::string::npos);
  EXPECT_EQ(dom.out.find("<b>NIC</b>"), std::string::npos);

  // What the browser paints: the survey page's screenshot holds far more than an empty page's.
  const fs::path blank = scratch / "blank.html";
  agenttest::writeWholeFile(blank, "<html><body></body></html>\n");
  const std::string size = "--window-size=1024,768";
  agenttest::RunResult shot = browsertest::runChromium(chromium, scratch, "shot",
                                          {size, "--screenshot=" + (scratch / "page.png").string(), "file://" + page.string()});
  agenttest::RunResult empty = browsertest::runChromium(chromium, scratch, "empty",
                                           {size, "--screenshot=" + (scratch / "blank.png").string(), "file://" + blank.string()});
  ASSERT_EQ(shot.exitCode, 0) << shot.err;
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  const std::string png = agenttest::readWholeFile(scratch / "page.png");
  const std::string blankPng = agenttest::readWholeFile(scratch / "blank.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_GT(png.size(), 2 * blankPng.size()) << png.size() << " vs " << blankPng.size();
  sandbox.expectNothingLeft();
}

}  // namespace
