#include "frontend/benchagent/surveycapture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "frontend/benchagent/surveyfiles.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "otherprogram.h"
#include "testsupport.h"
#include "wordcatalog.h"
#include "xmltestsupport.h"

namespace {

namespace fs = std::filesystem;

// The write directory is read once per process, so it is fixed before any test asks for it.
const testsupport::ProcessWriteDir captureWriteDir("surveycapture");

using testsupport::readTextFile;

using testsupport::parseElement;

// The names of the elements left, depth first.
std::string names(const xml::XmlElement& element) {
  std::string out;
  for (const xml::XmlElement* child : element.childElements()) {
    out += child->getAttribute("name", child->getName()) + " ";
    std::string inner = names(*child);
    if (!inner.empty()) out += "( " + inner + ") ";
  }
  return out;
}

TEST(SurveyCapture, VerbosityLevelIsClampedToOneToFive) {
  const std::pair<const char*, int> cases[] = {{"", 1}, {"0", 1}, {"abc", 1}, {"-3", 1}, {"1", 1},
                                               {"3", 3}, {"5", 5},  {"9", 5},   {"4x", 4}};
  for (const auto& [text, level] : cases) EXPECT_EQ(clampVerbosityLevel(text), level) << text;
}

TEST(SurveyCapture, FilterRemovesByLevelAndNeverVisitsRemovedSubtrees) {
  const char* survey =
      "<diagOutput>"
      "<category name='c'>"
      "<device name='logic' logical='1'><property name='p0'/></device>"
      "<device name='dev'>"
      "<property name='p1'/><structure name='tech' techDetail='1'/><structure name='hex' hexData='1'/>"
      "<test name='t'/><structure name='only' testOnly='1'/><structure name='keep'><test name='t2'/></structure>"
      "</device>"
      "</category>"
      "</diagOutput>";
  const std::pair<int, const char*> cases[] = {
      {5, "c ( logic ( p0 ) dev ( p1 tech hex keep ) ) "},
      {4, "c ( logic ( p0 ) dev ( p1 tech keep ) ) "},
      {3, "c ( logic ( p0 ) dev ( p1 keep ) ) "},
      {2, "c ( logic dev ( keep ) ) "},
      {1, "c ( dev ( keep ) ) "},
  };
  for (const auto& [level, expected] : cases) {
    xml::XmlElement element = parseElement(survey);
    filterSurvey(element, level);
    EXPECT_EQ(names(element), expected) << level;
  }
}

TEST(SurveyCapture, NamedAndSerialFilePaths) {
  const std::string write = getWriteDirectory();
  const std::int64_t stamp = 1700000000;
  const std::string dated = datedSurveyFileName(stamp);
  EXPECT_TRUE(isDatedSurveyName(dated)) << dated;
  EXPECT_EQ(dated.size(), std::string("survey2023-11-14-22-13-20.xml").size());
  {
    std::optional<DatedSurveyClaim> claim;
    EXPECT_EQ(namedSurveyFilePath("", stamp, claim), joinPath(write, dated));
    ASSERT_TRUE(claim.has_value());
  }
  // Never filled, the claimed file went with the claim.
  EXPECT_FALSE(fileExists(joinPath(write, dated)));
  const auto named = [stamp](const char* name) {
    std::optional<DatedSurveyClaim> none;
    std::string path = namedSurveyFilePath(name, stamp, none);
    EXPECT_FALSE(none.has_value()) << name;
    return path;
  };
  EXPECT_EQ(named("console"), "");
  EXPECT_EQ(named("mine.xml"), joinPath(write, "mine.xml"));
  // A relative name with a directory is the write directory's too, not the programs'; an absolute one
  // is the caller's choice; one that would climb out is refused.
  EXPECT_EQ(named("keep/mine.xml"), joinPath(write, "keep/mine.xml"));
  EXPECT_EQ(named("/srv/surveys/mine.xml"), "/srv/surveys/mine.xml");
  const auto refused = [&](const char* name, const char* why) {
    try {
      named(name);
      ADD_FAILURE() << name << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << error.what();
    }
  };
  for (const char* climbing : {"../escaped.xml", "keep/../../escaped.xml", ".."})
    refused(climbing, "would leave the write directory");
  // Nor may a link planted in the write directory in place of one of its folders carry it out.
  testsupport::TempDir outside("survey-outside");
  const std::string real = joinPath(write, "surveys-real");
  fs::create_directory(real);
  const std::string linked = joinPath(write, "surveys-linked");
  fs::create_directory_symlink(outside.path, linked);
  fs::create_directory_symlink(outside.path, joinPath(real, "linked"));
  EXPECT_EQ(named("surveys-real/mine.xml"), joinPath(write, "surveys-real/mine.xml"));
  for (const char* through : {"surveys-linked/mine.xml", "./surveys-linked//mine.xml", "surveys-real/linked/mine.xml"})
    refused(through, "is a link, which is not followed");
  fs::remove_all(real);
  fs::remove(linked);

  // A serial number is the machine's text: it never leaves the write directory.
  EXPECT_EQ(serialSurveyFilePath(""), "");
  EXPECT_EQ(serialSurveyFilePath("CLV0A4B2601"), joinPath(write, "CLV0A4B2601.xml"));
  EXPECT_EQ(serialSurveyFilePath("../../etc/x"), joinPath(write, ".._.._etc_x.xml"));
  EXPECT_EQ(serialSurveyFilePath("O'Neil\\1\n"), joinPath(write, "O'Neil_1_.xml"));
  EXPECT_EQ(serialSurveyFilePath(".."), joinPath(write, "...xml"));

  // A name the user or the machine chose replaces an earlier survey of that name, never the base survey
  // or another of the agent's files in the write directory.
  const auto plant = [&](const char* name, const std::string& text) {
    std::ofstream(joinPath(write, name)) << text;
  };
  const std::string survey = "<?xml version=\"1.0\"?>\n<!-- a <comment> -->\n<diagOutput type=\"idResult\" language=\"en\">";
  plant("surveybase.xml", survey);
  plant("earlier.xml", survey);
  plant("surveylog.xml", "<surveyLog/>");
  plant("errors.xml", "<diagOutput type=\"errorLog\"/>");
  plant("notes.xml", "plain text <diagOutput type=\"idResult\">");
  fs::create_directory(joinPath(write, "records.xml"));
  EXPECT_EQ(named("earlier.xml"), joinPath(write, "earlier.xml"));
  EXPECT_EQ(serialSurveyFilePath("earlier"), joinPath(write, "earlier.xml"));
  for (const char* other : {"surveylog.xml", "errors.xml", "notes.xml", "records.xml"}) refused(other, "which is not a survey");
  for (const char* base : {"surveybase.xml", "./surveybase.xml"}) refused(base, "would replace the base survey");
  // Spelt from the root, the write directory's files are its own still; elsewhere the caller chooses.
  for (const char* other : {"surveylog.xml", "errors.xml", "notes.xml", "records.xml"})
    refused(joinPath(write, other).c_str(), "which is not a survey");
  refused(joinPath(write, "surveybase.xml").c_str(), "would replace the base survey");
  refused((write + "//./surveybase.xml").c_str(), "would replace the base survey");
  EXPECT_EQ(named(joinPath(write, "earlier.xml").c_str()), joinPath(write, "earlier.xml"));
  for (const char* serial : {"surveylog", "surveybase", "records"}) {
    try {
      serialSurveyFilePath(serial);
      ADD_FAILURE() << serial << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("would replace"), std::string::npos) << error.what();
    }
  }
  for (const char* name : {"surveybase.xml", "earlier.xml", "surveylog.xml", "errors.xml", "notes.xml", "records.xml"})
    fs::remove(joinPath(write, name));
  // A serial number too long for a file's name is refused before any survey file is written; one that
  // just fits is taken.
  EXPECT_EQ(serialSurveyFilePath(std::string(NAME_MAX - 4, 'S')), joinPath(write, std::string(NAME_MAX - 4, 'S') + ".xml"));
  try {
    serialSurveyFilePath(std::string(NAME_MAX - 3, 'S'));
    ADD_FAILURE() << "a name longer than a file name was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("longer than a file name can be"), std::string::npos) << error.what();
  }

  // Nor the name of one of the agent's own files while it is not made yet (a fresh write directory): a
  // machine whose serial number is "testlog" would have its survey taken for the test log from then on.
  // (The program's other tests may have made some of them: those wait aside meanwhile.)
  const std::vector<std::string> unmade = {"testlog", "errorlog", "diagnosislog", "spdinfo", "ddResult", "schedule.diagRun"};
  for (const std::string& serial : unmade)
    if (fs::exists(joinPath(write, serial + ".xml"))) fs::rename(joinPath(write, serial + ".xml"), joinPath(write, serial + ".aside"));
  for (const std::string& serial : unmade) {
    try {
      serialSurveyFilePath(serial);
      ADD_FAILURE() << serial << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("one of the agent's own files"), std::string::npos) << error.what();
    }
  }
  for (const std::string& name : {std::string("testlog.xml"), joinPath(write, "errorlog.xml")})
    refused(name.c_str(), "one of the agent's own files");
  // Elsewhere the name is the caller's own.
  EXPECT_EQ(named("keep/testlog.xml"), joinPath(write, "keep/testlog.xml"));
  EXPECT_EQ(serialSurveyFilePath("testlogs"), joinPath(write, "testlogs.xml"));
  for (const std::string& serial : unmade)
    if (fs::exists(joinPath(write, serial + ".aside"))) fs::rename(joinPath(write, serial + ".aside"), joinPath(write, serial + ".xml"));
}

TEST(SurveyCapture, CapturesWithinOneSecondEachKeepTheirOwnDatedFile) {
  const std::string write = getWriteDirectory();
  const std::int64_t stamp = 1600000000;
  // A name taken already, as by an earlier capture of the same second.
  const std::string taken = joinPath(write, datedSurveyFileName(stamp + 1));
  testsupport::writeTextFile(taken, "<earlier/>");
  std::vector<std::string> claimed;
  {
    std::deque<DatedSurveyClaim> claims;
    for (int capture = 0; capture < 3; ++capture) claimed.push_back(claims.emplace_back(stamp).path());
    const std::vector<std::string> expected = {joinPath(write, datedSurveyFileName(stamp)),
                                               joinPath(write, datedSurveyFileName(stamp + 2)),
                                               joinPath(write, datedSurveyFileName(stamp + 3))};
    EXPECT_EQ(claimed, expected);
    // The names keep their form and sort in the order of the captures.
    for (const auto& path : claimed) {
      EXPECT_TRUE(isDatedSurveyName(path.substr(write.size() + 1))) << path;
      EXPECT_TRUE(fileExists(path)) << "claimed by creating it";
    }
    EXPECT_TRUE(std::is_sorted(claimed.begin(), claimed.end()));
    // The middle capture saved its survey; the others failed before theirs.
    testsupport::writeTextFile(claimed[1], "<saved/>");
  }
  // A claim ends keeping the survey written into it and removing the files that hold the claim alone;
  // a name it never claimed stays whatever it holds.
  EXPECT_FALSE(fileExists(claimed[0]));
  EXPECT_EQ(testsupport::readTextFile(claimed[1]), "<saved/>");
  EXPECT_FALSE(fileExists(claimed[2]));
  EXPECT_EQ(testsupport::readTextFile(taken), "<earlier/>");
  const std::string emptyOfAnother = joinPath(write, datedSurveyFileName(stamp + 10));
  testsupport::writeTextFile(emptyOfAnother, "");
  EXPECT_NE(DatedSurveyClaim(stamp + 10).path(), emptyOfAnother);
  EXPECT_TRUE(fileExists(emptyOfAnother));
  for (const auto& path : {claimed[1], taken, emptyOfAnother}) deleteFile(path);
}

// A capture killed between its claim and its save, or while it saved, leaves its claim behind, and then
// the save's temporary too; the next claim removes both, never the claim of a capture still running.
TEST(SurveyCapture, AClaimLeftByAKilledCaptureGoesAtTheNextClaim) {
  const std::string write = getWriteDirectory();
  const std::int64_t stamp = 1500000000;
  auto inChild = [](const auto& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  const std::string abandoned = joinPath(write, datedSurveyFileName(stamp));
  // Killed while it saved: the claim's process ends without the claim ending, its save's temporary half
  // written beside it (the name the file layer's writes give a temporary).
  EXPECT_TRUE(inChild([&] {
    testsupport::writeTextFile(abandoned + ".tmp." + std::to_string(::getpid()) + ".5eed", "<diagOutput type=\"idResult\"");
    return new DatedSurveyClaim(stamp) != nullptr;
  }));
  std::string temporary;
  for (const auto& entry : fs::directory_iterator(write))
    if (entry.path().filename().string().rfind(datedSurveyFileName(stamp) + ".tmp.", 0) == 0) temporary = entry.path();
  ASSERT_FALSE(temporary.empty());
  ASSERT_TRUE(fileExists(abandoned));
  EXPECT_EQ(listSurveyFiles().count(datedSurveyFileName(stamp)), 0u);
  {
    const DatedSurveyClaim running(stamp + 5);
    const std::string saving = running.path() + ".tmp." + std::to_string(::getpid()) + ".5eed";
    testsupport::writeTextFile(saving, "<diagOutput");
    EXPECT_TRUE(inChild([&] {
      const DatedSurveyClaim next(stamp + 10);
      return !fileExists(abandoned) && !fileExists(temporary) && fileExists(running.path()) && fileExists(saving);
    }));
    deleteFile(saving);
  }
  EXPECT_FALSE(fileExists(joinPath(write, datedSurveyFileName(stamp + 10))));
}

// The claim of a killed capture, and its save's temporary, under an id that a process of another
// program has taken over since (a child of this test running another program stands for it): the next
// claim removes them as it does those of an id nobody holds. Before, they stayed for as long as that
// other program ran, and the temporary for good.
TEST(SurveyCapture, AClaimWhoseIdAnotherProgramTookOverGoesAtTheNextClaim) {
  const std::string write = getWriteDirectory();
  const std::int64_t stamp = 1600000000;
  const testsupport::OtherProgramChild child;
  const std::uint32_t other = child.pid();
  ASSERT_NE(other, 0u) << child.error();
  const std::string abandoned = joinPath(write, datedSurveyFileName(stamp));
  const std::string temporary = abandoned + ".tmp." + std::to_string(other) + ".5eed";
  testsupport::writeTextFile(abandoned, "<!--claimed by process " + std::to_string(other) + "-->");
  testsupport::writeTextFile(temporary, "<diagOutput type=\"idResult\"");
  {
    const DatedSurveyClaim next(stamp + 10);
    EXPECT_FALSE(fileExists(abandoned));
    EXPECT_FALSE(fileExists(temporary));
  }
  for (const auto& path : {abandoned, temporary})
    if (fileExists(path)) deleteFile(path);
}

class SaveSurvey : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = getWriteDirectory();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  }
  static xml::XmlElement report(long stamp, const char* marker) {
    return parseElement("<diagOutput type='idResult' timeStamp='" + std::to_string(stamp) +
                 "' timeStampCaption='then'><category name='" + marker +
                 "' caption='C'><device name='d' caption='D'><property name='p' caption='P' value='1'/>"
                 "<test name='t'/></device></category></diagOutput>");
  }
  fs::path dir;
};

TEST_F(SaveSurvey, FirstCaptureMakesTheBaseAndLaterOnesLeaveIt) {
  const std::string first = joinPath(dir.string(), "survey2024-01-01-00-00-01.xml");
  saveSurveyFiles(report(1, "one"), 5, first, "");
  const std::string base = readTextFile(dir / "surveybase.xml");
  EXPECT_EQ(base, readTextFile(dir / "survey.lastsession.xml"));
  EXPECT_EQ(base, readTextFile(first));
  EXPECT_EQ(base.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Pellix Diagnostics Version ", 0), 0u) << base;
  EXPECT_EQ(base.find("<test"), std::string::npos);
  EXPECT_NE(base.find("<property"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "surveylog.xml"));
  EXPECT_TRUE(fs::exists(dir / "survey.lastsession.html"));

  const std::string second = joinPath(dir.string(), "survey2024-01-01-00-00-02.xml");
  saveSurveyFiles(report(2, "two"), 2, second, "");
  EXPECT_EQ(readTextFile(dir / "surveybase.xml"), base);
  const std::string last = readTextFile(dir / "survey.lastsession.xml");
  EXPECT_NE(last.find("name=\"two\""), std::string::npos);
  EXPECT_EQ(last.find("<property"), std::string::npos);
  EXPECT_EQ(last, readTextFile(second));
  EXPECT_EQ(buildSurveyList().childCount(), 2u);
}

TEST_F(SaveSurvey, DamagedBaseIsMovedAsideAndReplaced) {
  {
    std::ofstream(dir / "surveybase.xml") << "<diagOutput><broken";
    std::ofstream(dir / "surveybase.xml.bad") << "older";
  }
  saveSurveyFiles(report(3, "three"), 5, "", "");
  EXPECT_EQ(readTextFile(dir / "surveybase.xml.bad"), "<diagOutput><broken");
  EXPECT_EQ(readTextFile(dir / "surveybase.xml"), readTextFile(dir / "survey.lastsession.xml"));
}

// A base this process may not read (another user's) is no missing base: it is moved aside whole, not
// written over.
TEST_F(SaveSurvey, ABaseThatCannotBeReadIsMovedAsideNotOverwritten) {
  const fs::path base = dir / "surveybase.xml";
  std::ofstream(base) << "<diagOutput>the first survey</diagOutput>";
  ASSERT_EQ(::chmod(base.c_str(), 0), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!testsupport::dropFileAccessOverrides()) ::_exit(2);
    try {
      saveSurveyFiles(report(5, "five"), 5, "", "");
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(::chmod((dir / "surveybase.xml.bad").c_str(), 0600), 0);
  EXPECT_EQ(readTextFile(dir / "surveybase.xml.bad"), "<diagOutput>the first survey</diagOutput>");
  EXPECT_EQ(readTextFile(base), readTextFile(dir / "survey.lastsession.xml"));
}

TEST_F(SaveSurvey, WithoutANamedFileTheDatedFileIsAbsentButTheRestIsWritten) {
  const fs::path serial = dir / "serial.xml";
  saveSurveyFiles(report(4, "four"), 5, "", serial.string());
  EXPECT_TRUE(fs::exists(dir / "surveybase.xml"));
  EXPECT_TRUE(fs::exists(dir / "survey.lastsession.xml"));
  EXPECT_TRUE(fs::exists(dir / "surveylog.xml"));
  EXPECT_EQ(readTextFile(serial), readTextFile(dir / "survey.lastsession.xml"));
  EXPECT_EQ(buildSurveyList().childCount(), 0u);
}

TEST(FactoryLog, IdentityMacsAndConfiguration) {
  xml::XmlElement report = parseElement(
      "<diagOutput>"
      "<category name='overview'>"
      "<structure name='system'><property name='serialNumber' value='SN&lt;1&gt;'/></structure>"
      "<device name='nic0' class='networkDevice'><property name='macAddress' value='00:11'/>"
      "<property name='linkStatus' value='Active'/><structure name='s'/><test name='t'/>"
      "<property name='tech' techDetail='1'/></device>"
      "<device name='nic1' class='networkDevice'><property name='macAddress' value='00:22'/>"
      "<property name='linkStatus' value='Down'/></device>"
      "<device name='nic2' class='networkDevice'><property name='macAddress' value='00:33'/>"
      "<property name='linkStatus' value='Active'/></device>"
      // As the network component writes its adapters.
      "<device name='eth0' class='networkDevice'><property name='linkStatus' value='Active'/>"
      "<property name='MAC_ADDR' value='00-1A-4B-0A-4B-20'/></device>"
      "<device name='eth1' class='networkDevice'><property name='linkStatus' value='Inactive'/>"
      "<property name='MAC_ADDR' value='00-1A-4B-0A-4B-21'/></device>"
      "</category>"
      "<category name='miscellaneous'><structure name='SMBIOS'>"
      "<structure type='0'><property name='biosReleaseDate' value='01/02/2024'/></structure>"
      "<structure type='1'><property name='universalUniqueID' value='U-1'/></structure>"
      "<structure type='2'><property name='product' value='Board 7'/></structure>"
      "</structure></category>"
      "</diagOutput>");
  xml::XmlElement log = buildFactoryLog(report, 1700000000);
  EXPECT_EQ(log.getName(), "YUPS");
  std::string order;
  for (const xml::XmlElement* child : log.childElements()) order += child->getName() + "=" + child->getText() + " ";
  EXPECT_EQ(order.substr(0, order.find("DATE")),
            "GENERATOR=Pellix Diagnostics SENDER=VEZ SN=SN<1> ORDER=SN<1> MAC_ADDR0=00:11 PrimaryNIC=00:11 "
            "MAC_ADDR1=00:22 MAC_ADDR2=00:33 PrimaryNIC=00:33 MAC_ADDR3=00-1A-4B-0A-4B-20 "
            "PrimaryNIC=00-1A-4B-0A-4B-20 MAC_ADDR4=00-1A-4B-0A-4B-21 UUID=U-1 ");
  EXPECT_EQ(log.getValue("DATE").size(), 8u);
  EXPECT_FALSE(log.getValue("GENERATOR/@version").empty());
  xml::XmlElement* configuration = log.selectFirst("Configuration");
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(names(*configuration),
            "System ( ID Firmware SMBIOSFirmware ) nic0 ( macAddress linkStatus ) nic1 ( macAddress linkStatus ) "
            "nic2 ( macAddress linkStatus ) eth0 ( linkStatus MAC_ADDR ) eth1 ( linkStatus MAC_ADDR ) ");
  EXPECT_EQ(configuration->getValue("device[@name='System']/property[@name='SMBIOSFirmware']/@caption"),
            "SMBIOS Firmware");

  xml::XmlElement bare = parseElement("<diagOutput><category name='c'><device name='d'/></category></diagOutput>");
  xml::XmlElement bareLog = buildFactoryLog(bare, 1700000000);
  EXPECT_EQ(bareLog.getValue("SN", "absent"), "");
  EXPECT_EQ(bareLog.selectFirst("MAC_ADDR0"), nullptr);
  EXPECT_EQ(bareLog.selectFirst("PrimaryNIC"), nullptr);
  EXPECT_EQ(names(*bareLog.selectFirst("Configuration")), "d ");
}

// The link state comes as "Active" in the job's language: translated, its adapter is still the primary one.
TEST(FactoryLog, ATranslatedActiveLinkIsThePrimaryNic) {
  testsupport::WordCatalog french("sdl", "fr", {{"Active", "Actif"}});
  ASSERT_TRUE(french.entered);
  french.load();
  xml::XmlElement report = parseElement(
      "<diagOutput><category name='overview'>"
      "<device name='eth0' class='networkDevice'><property name='linkStatus' value='Actif'/>"
      "<property name='MAC_ADDR' value='00-1A-4B-0A-4B-20'/></device>"
      "<device name='eth1' class='networkDevice'><property name='linkStatus' value='Inactif'/>"
      "<property name='MAC_ADDR' value='00-1A-4B-0A-4B-21'/></device>"
      "<device name='eth2' class='networkDevice'><property name='linkStatus' value='Active'/>"
      "<property name='MAC_ADDR' value='00-1A-4B-0A-4B-22'/></device>"
      "</category></diagOutput>");
  xml::XmlElement log = buildFactoryLog(report, 1700000000);
  std::string primary;
  for (const xml::XmlElement* child : log.childElements())
    if (child->getName() == "PrimaryNIC") primary += child->getText() + " ";
  EXPECT_EQ(primary, "00-1A-4B-0A-4B-20 00-1A-4B-0A-4B-22 ");
}

}  // namespace
