// The survey commands through the agent: list, remove and compare stored surveys.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "agent_harness.h"
#include "common/xml/xmldocument.h"

namespace {

using agenttest::AgentSandbox;
namespace fs = agenttest::fs;

// Runs the agent once per command on a sandbox's write directory and checks both the XML reply and
// the files on disk. Before each test the fixture writes two good surveys and one malformed file
// straight to disk, so the agent meets them as already stored. Texts built by survey() reach the
// disk through put(). Replies come back through run(), which leaves the exit code to the caller,
// or through ok(), which expects success and parses the reply. Many expectations rest on the two
// good surveys: the older has version 1.0 and size 10, the newer 1.1 and 20.
std::string survey(long timeStamp, const std::string& version, const std::string& disk) {
  // The caption is derived from the stamp, so survey(5, "", "1") carries "at 5". An empty version
  // leaves the buildVersion attribute out altogether instead of writing it empty, which the
  // compare test needs for its survey without a version.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<diagOutput type=\"idResult\" timeStamp=\"" +
         std::to_string(timeStamp) + "\" timeStampCaption=\"at " + std::to_string(timeStamp) + "\"" +
         (version.empty() ? "" : " buildVersion=\"" + version + "\"") +
         ">\n  <category name=\"storage\" caption=\"Storage\">\n    <device name=\"disk0\" caption=\"Disk\">\n"
         "      <property name=\"size\" caption=\"Size\" value=\"" + disk + "\"/>\n    </device>\n  </category>\n"
         "</diagOutput>\n";
}

xml::XmlDocument parse(const std::string& text) {
  xml::XmlDocument document;
  document.parseString(text);
  return document;
}

// Joins the file names in reply order with a space after each, the last included, so an expected
// string must end in a space. One comparison thus checks the names, their count and their order.
std::string listed(xml::XmlDocument& list) {
  std::string names;
  for (xml::XmlElement* file : list.selectElements("surveyFile")) names += file->getAttribute("filename") + " ";
  return names;
}

class SurveyCommands : public ::testing::Test {
 protected:
  // The agent is put in place here, before SetUp writes the surveys and before a test sends its
  // first command.
  SurveyCommands() : sandbox("surveycmd") { sandbox.useBuiltAgent(); }
  void SetUp() override {
    // The stamps agree with the names, read as UTC: 1704067201 is 2024-01-01 00:00:01, and
    // 1704153601 is exactly 86400 seconds later.
    put("survey2024-01-01-00-00-01.xml", survey(1704067201, "1.0", "10"));
    put("survey2024-01-02-00-00-01.xml", survey(1704153601, "1.1", "20"));
    // A dated file that does not parse: never listed, never in the way.
    put("survey2024-01-03-00-00-01.xml", "<diagOutput timeStamp=\"1\" timeStampCaption=\"x\"><a></b>");
  }
  void put(const std::string& name, const std::string& text) { agenttest::writeWholeFile(sandbox.writeDir() / name, text); }
  agenttest::RunResult run(const std::string& command) { return sandbox.run(command); }
  // The checks do not stop the test: after a bad exit code the reply is still parsed, and the
  // command and output in the message tell which call failed.
  xml::XmlDocument ok(const std::string& command) {
    agenttest::RunResult reply = run(command);
    EXPECT_EQ(reply.exitCode, 0) << command << "\n" << reply.out << reply.err;
    EXPECT_FALSE(reply.out.empty());
    return parse(reply.out);
  }
  std::string writePath(const std::string& name) const { return (sandbox.writeDir() / name).string(); }
  AgentSandbox sandbox;
};

TEST_F(SurveyCommands, ListShowsTheParsableDatedSurveys) {
  xml::XmlDocument list = ok("<getSurveyList/>");
  EXPECT_EQ(list.getName(), "surveyList");
  EXPECT_EQ(listed(list), "survey2024-01-01-00-00-01.xml survey2024-01-02-00-00-01.xml ");
  // A path without an index is expected to read the first surveyFile, which is the older survey.
  EXPECT_EQ(list.getValue("surveyFile/@timeStamp"), "1704067201");
  EXPECT_EQ(list.getValue("surveyFile/@timeStampCaption"), "at 1704067201");
}

TEST_F(SurveyCommands, RemoveDeletesOnlySurveyFilesOfTheWriteDirectory) {
  // This file has the same name as a stored survey, so only its directory tells the two apart; a
  // removal that matched by name alone would delete it.
  const fs::path outside = sandbox.root() / "survey2024-01-01-00-00-01.xml";
  agenttest::writeWholeFile(outside, survey(5, "", "1"));
  const std::string config = (sandbox.installationDir() / "diagconfig.xml").string();
  const std::string command =
      "<removeSurveyFiles>"
      "<surveyFile>survey2024-01-01-00-00-01.xml</surveyFile>"
      "<surveyFile>" + writePath("survey2024-01-03-00-00-01.xml") + "</surveyFile>"
      "<surveyFile>" + config + "</surveyFile>"
      "<surveyFile>" + writePath("../survey2024-01-01-00-00-01.xml") + "</surveyFile>"
      "<surveyFile>../survey2024-01-01-00-00-01.xml</surveyFile>"
      "<surveyFile>" + writePath("survey2099-01-01-00-00-00.xml") + "</surveyFile>"
      "</removeSurveyFiles>";
  // Refused entries and the 2099 name, which does not exist, must not fail the command: ok()
  // expects exit code 0 for the whole mixed list.
  xml::XmlDocument list = ok(command);
  EXPECT_EQ(listed(list), "survey2024-01-02-00-00-01.xml ");
  EXPECT_FALSE(fs::exists(writePath("survey2024-01-01-00-00-01.xml")));
  // The malformed file is absent from the list but can still be removed by its path, so removal
  // does not depend on the content parsing.
  EXPECT_FALSE(fs::exists(writePath("survey2024-01-03-00-00-01.xml")));
  EXPECT_TRUE(fs::exists(config));
  EXPECT_TRUE(fs::exists(outside));
  // The survey log follows the removal.
  xml::XmlDocument log;
  log.loadFile(writePath("surveylog.xml"));
  // One entry is left because only the survey of January 2 is both stored and readable.
  EXPECT_EQ(log.selectElements("diagOutput").size(), 1u);

  // Without entries: nothing deleted, the log still rewritten, the list returned.
  fs::remove(writePath("surveylog.xml"));
  xml::XmlDocument again = ok("<removeSurveyFiles/>");
  EXPECT_EQ(listed(again), "survey2024-01-02-00-00-01.xml ");
  // The log was deleted just before the command, so its presence proves that it was written anew.
  EXPECT_TRUE(fs::exists(writePath("surveylog.xml")));
}

TEST_F(SurveyCommands, CompareASurveyWithItselfAndWithAnother) {
  const std::string first = writePath("survey2024-01-01-00-00-01.xml");
  const std::string second = writePath("survey2024-01-02-00-00-01.xml");
  // The comparison files go to the write directory; the programs' directory is only read.
  const fs::path left = sandbox.writeDir() / "surveycompare.left.xml";
  const fs::path right = sandbox.writeDir() / "surveycompare.right.xml";

  xml::XmlDocument same = ok("<compareSurveyFiles leftFilename=\"" + first + "\" rightFilename=\"" + first + "\"/>");
  // The whole reply is compared as text, which fixes the attribute order and that a match has no
  // child elements.
  EXPECT_EQ(same.toString(), "<compareResult leftFilename=\"" + first + "\" leftVersion=\"1.0\" rightFilename=\"" +
                                 first + "\" rightVersion=\"1.0\" filesMatch=\"1\"/>\n");
  ASSERT_TRUE(fs::exists(left));
  ASSERT_TRUE(fs::exists(right));
  // Difference marks go into the right comparison file, so a match must leave none there; the
  // differing pair below must put some in.
  EXPECT_EQ(agenttest::readWholeFile(right).find("compareResult"), std::string::npos);

  xml::XmlDocument differ = ok("<compareSurveyFiles leftFilename=\"" + first + "\" rightFilename=\"" + second + "\"/>");
  EXPECT_EQ(differ.getAttribute("filesMatch"), "0");
  EXPECT_EQ(differ.getAttribute("leftVersion"), "1.0");
  EXPECT_EQ(differ.getAttribute("rightVersion"), "1.1");
  EXPECT_NE(agenttest::readWholeFile(right).find("compareResult"), std::string::npos);

  // Same size as the first survey but no version. The reply must still carry leftVersion, with an
  // empty value, hence the separate hasAttribute check.
  put("survey2024-01-07-00-00-01.xml", survey(7, "", "10"));
  xml::XmlDocument noVersion = ok("<compareSurveyFiles leftFilename=\"survey2024-01-07-00-00-01.xml\" rightFilename=\"" +
                                  first + "\"/>");
  EXPECT_EQ(noVersion.getAttribute("leftVersion"), "");
  EXPECT_TRUE(noVersion.hasAttribute("leftVersion"));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "surveycompare.left.xml"));
}

// A capture's surveyFilename and serial-number file are surveys of the write directory too: they are
// compared and removed by name as the dated ones are.
TEST_F(SurveyCommands, ASurveyKeptUnderItsOwnNameIsComparedAndRemoved) {
  put("before.xml", survey(1704067201, "0.9", "10"));
  put("CLV0A4B2601.xml", survey(1704153601, "1.1", "30"));
  xml::XmlDocument differ = ok("<compareSurveyFiles leftFilename=\"before.xml\" rightFilename=\"CLV0A4B2601.xml\"/>");
  EXPECT_EQ(differ.getAttribute("leftVersion"), "0.9");
  EXPECT_EQ(differ.getAttribute("rightVersion"), "1.1");
  EXPECT_EQ(differ.getAttribute("filesMatch"), "0");
  EXPECT_NE(agenttest::readWholeFile(sandbox.writeDir() / "surveycompare.right.xml").find("compareResult=\"changed\""),
            std::string::npos);

  // One file is named bare and the other by its full path, since both forms must be accepted.
  ok("<removeSurveyFiles><surveyFile>before.xml</surveyFile><surveyFile>" + writePath("CLV0A4B2601.xml") +
     "</surveyFile></removeSurveyFiles>");
  EXPECT_FALSE(fs::exists(writePath("before.xml")));
  EXPECT_FALSE(fs::exists(writePath("CLV0A4B2601.xml")));
  // Of the agent's own files, none is taken for a survey by its content.
  put("testlog.xml", survey(7, "", "1"));
  // The content is a well-formed survey, so only the name can make the agent keep the file. The
  // command still succeeds.
  ok("<removeSurveyFiles><surveyFile>testlog.xml</surveyFile></removeSurveyFiles>");
  EXPECT_TRUE(fs::exists(writePath("testlog.xml")));
}

TEST_F(SurveyCommands, CompareFailsOnAMissingOrRefusedFileAndWritesNothing) {
  const std::string first = writePath("survey2024-01-01-00-00-01.xml");
  // A file of the write directory that holds no survey.
  put("diagconfig.xml", "<diagConfig anySystem=\"1\"/>");
  // Each pair holds a command and a piece of text its reply must contain. The first names no left
  // file, so its message ends in an empty name; the "<" after the before.xml path checks that
  // nothing follows the name.
  const std::pair<std::string, std::string> cases[] = {
      {"<compareSurveyFiles rightFilename=\"" + first + "\"/>", "Unable to find file: "},
      {"<compareSurveyFiles leftFilename=\"" + first + "\" rightFilename=\"survey2024-09-09-00-00-01.xml\"/>",
       "Unable to find file: survey2024-09-09-00-00-01.xml"},
      // A survey once kept under a chosen name or the serial number, and removed since, is not found either.
      {"<compareSurveyFiles leftFilename=\"CLV0A4B2601.xml\" rightFilename=\"" + first + "\"/>",
       "Unable to find file: CLV0A4B2601.xml"},
      {"<compareSurveyFiles leftFilename=\"" + first + "\" rightFilename=\"" + writePath("before.xml") + "\"/>",
       "Unable to find file: " + writePath("before.xml") + "<"},
      // Only the stored surveys are compared: no other file is read into the comparison files.
      {"<compareSurveyFiles leftFilename=\"/etc/passwd\" rightFilename=\"" + first + "\"/>",
       "compareSurveyFiles refused the file \"/etc/passwd\": only a survey file of the write directory is compared"},
      {"<compareSurveyFiles leftFilename=\"" + first + "\" rightFilename=\"" + writePath("diagconfig.xml") + "\"/>",
       "refused the file"},
      {"<compareSurveyFiles leftFilename=\"../survey2024-01-01-00-00-01.xml\" rightFilename=\"" + first + "\"/>",
       "refused the file"},
      {"<compareSurveyFiles leftFilename=\"" + (sandbox.installationDir() / "survey2024-01-01-00-00-01.xml").string() +
           "\" rightFilename=\"" + first + "\"/>",
       "refused the file"},
  };
  for (const auto& [command, message] : cases) {
    agenttest::RunResult reply = run(command);
    // The error is looked for in standard output, where the replies also go, and not in the error
    // stream.
    EXPECT_EQ(reply.exitCode, 1) << command;
    EXPECT_NE(reply.out.find(message), std::string::npos) << reply.out;
  }
  // No command in this test succeeds, so a left file here would mean that one was written before
  // both names had been accepted.
  EXPECT_FALSE(fs::exists(sandbox.writeDir() / "surveycompare.left.xml"));
  EXPECT_FALSE(fs::exists(sandbox.installationDir() / "surveycompare.left.xml"));
}

// The two comparison files are one answer: a run that cannot write one of them, or dies while it writes
// them, leaves the pair of the comparison before, and the next comparison replaces both.
TEST_F(SurveyCommands, AComparisonThatFailsOrDiesWhileWritingLeavesTheFormerPair) {
  const fs::path left = sandbox.writeDir() / "surveycompare.left.xml";
  const fs::path right = sandbox.writeDir() / "surveycompare.right.xml";
  // Comparing the newer survey with itself gives a former pair made from version 1.1. The later
  // command compares 1.0 with 2.0, so a replaced file can be told from a kept one on either side.
  ok("<compareSurveyFiles leftFilename=\"survey2024-01-02-00-00-01.xml\" rightFilename=\"survey2024-01-02-00-00-01.xml\"/>");
  const std::string formerLeft = agenttest::readWholeFile(left);
  const std::string formerRight = agenttest::readWholeFile(right);
  // The right survey's disk has a value of 256 KB: its comparison file is that large, the left one small.
  put("survey2024-01-05-00-00-01.xml", survey(1704412801, "2.0", std::string(256 * 1024, '7')));
  const std::string command =
      "<compareSurveyFiles leftFilename=\"survey2024-01-01-00-00-01.xml\" rightFilename=\"survey2024-01-05-00-00-01.xml\"/>";

  {
    SCOPED_TRACE("the right file cannot be replaced: a directory stands in its place");
    fs::remove(right);
    fs::create_directory(right);
    // With a file inside, the directory cannot be removed as an empty one to make room for the new
    // file.
    agenttest::writeWholeFile(right / "kept", "");
    agenttest::RunResult refused = run(command);
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find("surveycompare.right.xml: open failed"), std::string::npos) << refused.out;
    // The left file could have been written without trouble, so finding it unchanged shows that it
    // is not replaced when its partner fails.
    EXPECT_EQ(agenttest::readWholeFile(left), formerLeft);
    fs::remove_all(right);
    // Puts the former right file back, so the next block again starts from a complete pair.
    agenttest::writeWholeFile(right, formerRight);
  }
  {
    SCOPED_TRACE("files may not grow beyond 64 KB: the right one is stopped while it is written");
    // runProgram is called directly here, not through sandbox.run, so the directories the agent
    // works on are passed by hand.
    std::map<std::string, std::string> environment{{"OSTRELWRITEDIR", sandbox.writeDir().string()},
                                                   {"OSTRELMACHINE", sandbox.machineDir().string()}};
    agenttest::RunResult killed =
        agenttest::runProgram("/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\"", sandbox.agentPath()}, command,
                              environment, sandbox.captureDirectory());
    EXPECT_NE(killed.exitCode, 0) << killed.out;
    EXPECT_EQ(agenttest::readWholeFile(left), formerLeft);
    EXPECT_EQ(agenttest::readWholeFile(right), formerRight);
  }

  // The same command without an obstacle must now succeed, so neither failure left anything behind
  // that blocks a later comparison.
  xml::XmlDocument reply = ok(command);
  EXPECT_EQ(reply.getAttribute("rightVersion"), "2.0");
  // The left file now comes from the 1.0 survey instead of the 1.1 one, so it must differ from the
  // saved text.
  EXPECT_NE(agenttest::readWholeFile(left), formerLeft);
  EXPECT_NE(agenttest::readWholeFile(right).find("buildVersion=\"2.0\""), std::string::npos);
  // No temporary of the killed run stays beside them.
  for (const auto& entry : fs::directory_iterator(sandbox.writeDir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
