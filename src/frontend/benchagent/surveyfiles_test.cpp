/*
 * Runs the survey file functions against real files in a write directory and compares the rows and
 * the page with exact HTML. Two small builders give a survey's text and its dated name; a test
 * writes the files it needs into the emptied directory, calls the listing, the upkeep or the page,
 * and checks the returned elements or what then lies on disk. Two things outlive a call: the write
 * directory, fixed by a namespace-scope object, and the row colour, which is put back before each
 * fixture test and again between pages within one test. Failing writes are tried in a child
 * process, because the file-size limit set for them would stay in force.
 */
#include "frontend/benchagent/surveyfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

namespace fs = std::filesystem;

// The write directory is read once per process, so it is fixed before any test asks for it.
const testsupport::ProcessWriteDir surveyWriteDir("surveyfiles");

using testsupport::readTextFile;
using testsupport::writeTextFile;

// Makes a survey file's text. Caption and body go in unescaped, so a caller passes text that is
// already valid XML.
std::string survey(long timeStamp, const std::string& caption, const std::string& body = "") {
  std::string root = "<diagOutput type=\"idResult\"";
  // A stamp of 0 leaves the attribute out altogether instead of writing timeStamp="0"; an empty
  // caption is treated the same way below. That is how the tests make surveys which the list has
  // to pass over.
  if (timeStamp != 0) root += " timeStamp=\"" + std::to_string(timeStamp) + "\"";
  if (!caption.empty()) root += " timeStampCaption=\"" + caption + "\"";
  // Declaration, comment and root each begin a line of their own. The upkeep test relies on it:
  // the log must drop the declaration of each survey and keep the comment, indented below the
  // surveyLog element.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--head-->\n" + root + ">\n" + body + "</diagOutput>\n";
}

// Day and second are padded to two digits, so the names sort as text in the order of the days: day
// 2 gives "survey2021-03-02-10-00-00.xml", which comes before day 10. The result has 29 characters
// and fits the buffer of 64.
std::string datedName(int day, int second = 0) {
  char name[64];
  std::snprintf(name, sizeof name, "survey2021-03-%02d-10-00-%02d.xml", day, second);
  return name;
}

using testsupport::parseElement;

// Every test starts from an empty write directory (ours alone: each test runs in its own process).
class SurveyFiles : public ::testing::Test {
 protected:
  // Empties the directory but keeps the directory itself, since its path is fixed for the process.
  // The colour goes back to its start because the expected rows name exact colours.
  void SetUp() override {
    dir = getWriteDirectory();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    surveyfiles_testing::resetRowColour();
  }
  fs::path dir;
};

// The cases sit at the edges of the rule. "survey" has no seventh character to look at,
// "survey2021.xml.xml" has its first ".xml" before the end, and a capital S does not match.
// "surveylog.xml" counts as neither kind, so the aggregate is not taken for one of the surveys it
// is made from.
TEST(SurveyFileNames, DatedNamesAndSurveyNames) {
  struct Case {
    const char* name;
    bool dated;
    bool survey;
  } cases[] = {
      {"survey2021-03-01-10-00-00.xml", true, true},
      {"survey9.xml", true, true},
      {"surveybase.xml", false, true},
      {"survey.lastsession.xml", false, true},
      {"survey2021.xml.bak", false, false},
      {"survey2021.xml.xml", false, false},
      {"Survey2021.xml", false, false},
      {"surveyX2021.xml", false, false},
      {"survey", false, false},
      {"diagconfig.xml", false, false},
      {"surveylog.xml", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDatedSurveyName(c.name), c.dated) << c.name;
    EXPECT_EQ(isSurveyFileName(c.name), c.survey) << c.name;
  }
}

// Seven files are written and two may be listed. The base and last-session files carry both a
// stamp and a caption, so it is their names alone that keep them out.
TEST_F(SurveyFiles, ListTakesDatedSurveysWithStampAndCaptionOnly) {
  writeTextFile(dir / datedName(2), survey(200, "second"));
  writeTextFile(dir / datedName(1), survey(100, "first"));
  writeTextFile(dir / datedName(3), survey(0, "no stamp"));
  writeTextFile(dir / datedName(4), survey(400, ""));
  writeTextFile(dir / "surveybase.xml", survey(50, "base"));
  writeTextFile(dir / "survey.lastsession.xml", survey(60, "last"));
  // The root's attributes are complete and the damage comes after them, so a reader that stopped
  // at the root would list this file. The document has to parse as a whole.
  writeTextFile(dir / datedName(5), "<diagOutput timeStamp=\"500\" timeStampCaption=\"broken\"><a></b></diagOutput>");

  SurveyFileList list = listSurveyFiles();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.begin()->first, datedName(1));
  EXPECT_EQ(list.begin()->second.timeStamp, 100);
  EXPECT_EQ(list.begin()->second.caption, "first");
  EXPECT_EQ(list.rbegin()->first, datedName(2));

  // The reply is compared as text, which also fixes the order of the attributes and the
  // indentation.
  xml::XmlElement reply = buildSurveyList();
  EXPECT_EQ(reply.toString(),
            "<surveyList>\n"
            "  <surveyFile filename=\"" + datedName(1) + "\" timeStamp=\"100\" timeStampCaption=\"first\"/>\n"
            "  <surveyFile filename=\"" + datedName(2) + "\" timeStamp=\"200\" timeStampCaption=\"second\"/>\n"
            "</surveyList>\n");
  // The damaged file is left where it is.
  EXPECT_TRUE(fs::exists(dir / datedName(5)));
}

// Eleven listed surveys with the stamps 1001 to 1011 are one more than is kept, so day 1 alone has
// to go. The two extra files have the smallest names of all; if they counted, three files would be
// deleted instead of one.
TEST_F(SurveyFiles, UpkeepKeepsTheTenNewestAndAggregatesThemInOrder) {
  for (int day = 1; day <= 11; ++day)
    writeTextFile(dir / datedName(day), survey(1000 + day, "day " + std::to_string(day),
                                           "  <category name=\"d" + std::to_string(day) + "\"/>\n"));
  // Neither counted nor touched: not a listed survey.
  writeTextFile(dir / datedName(0), survey(0, ""));
  // The stamp 5 would make this the oldest survey and the first to be deleted if its root were
  // trusted in spite of the broken body.
  writeTextFile(dir / datedName(0, 1), "<diagOutput timeStamp=\"5\" timeStampCaption=\"x\"><a></b></diagOutput>");

  updateSurveyLog();

  EXPECT_FALSE(fs::exists(dir / datedName(1)));
  for (int day = 2; day <= 11; ++day) EXPECT_TRUE(fs::exists(dir / datedName(day))) << day;
  EXPECT_TRUE(fs::exists(dir / datedName(0)));
  EXPECT_TRUE(fs::exists(dir / datedName(0, 1)));

  const std::string log = readTextFile(dir / "surveylog.xml");
  // Searching backwards from position 0 can match at the start only, so this is a prefix test. It
  // ends before the version number, which may change.
  EXPECT_EQ(log.rfind("<?xml encoding=\"UTF-8\"?>\n<!--Pellix Diagnostics Version ", 0), 0u) << log;
  // The oldest survey left is day 2 with the stamp 1000 + 2, and its head comment comes along into
  // the log.
  EXPECT_NE(log.find("\n<surveyLog>\n  <!--head-->\n  <diagOutput type=\"idResult\" timeStamp=\"1002\""),
            std::string::npos)
      << log;
  // An XML declaration may stand only at the start of a document, so those of the surveys must not
  // be copied. The log's own begins with "<?xml encoding" and is not hit by this search.
  EXPECT_EQ(log.find("<?xml version"), std::string::npos);
  // "</surveyLog>" and the line end are 13 characters.
  EXPECT_EQ(log.substr(log.size() - 13), "</surveyLog>\n");
  // Holds where the previous survey was found. Each must lie further on in the log, which proves
  // the order from oldest to newest.
  std::size_t previous = 0;
  for (int day = 2; day <= 11; ++day) {
    const std::size_t at = log.find("<category name=\"d" + std::to_string(day) + "\"/>");
    ASSERT_NE(at, std::string::npos) << day;
    EXPECT_GT(at, previous);
    previous = at;
  }
  // The aggregate parses with the system's own parser.
  xml::XmlDocument parsed;
  // Text searches would miss a wrongly nested element; parsing shows that the log is one
  // well-formed document with ten surveys directly below its root.
  parsed.parseString(log);
  EXPECT_EQ(parsed.getName(), "surveyLog");
  EXPECT_EQ(parsed.selectElements("diagOutput").size(), 10u);
}

// The names of days 11 to 20 get the stamps 1001 to 1010, while the smallest name, day 1, gets the
// largest stamp. Deleting by name would take day 1; deleting by stamp takes day 11.
TEST_F(SurveyFiles, SurveysAgeByTheirTimeStampsNotByTheirNames) {
  // The names hold local times: after the zone moved west, or in the hour a clock turned back repeats,
  // the newest capture has the smallest name; and a stamp beyond 2038 is still the newest.
  for (int day = 1; day <= 10; ++day)
    writeTextFile(dir / datedName(10 + day), survey(1000 + day, "day " + std::to_string(day),
                                                    "  <category name=\"d" + std::to_string(day) + "\"/>\n"));
  // 2147483648 is one more than a signed 32-bit number can hold. Read into such a type it could
  // turn negative or be cut, and the newest survey would become the oldest or tie with another.
  writeTextFile(dir / datedName(1), survey(2147483648L, "newest", "  <category name=\"newest\"/>\n"));

  updateSurveyLog();

  EXPECT_TRUE(fs::exists(dir / datedName(1)));
  EXPECT_FALSE(fs::exists(dir / datedName(11)));
  const std::string log = readTextFile(dir / "surveylog.xml");
  // Days 2 and 10 have the stamps 1002 and 1010, and the newest comes after both although its name
  // sorts before theirs.
  EXPECT_LT(log.find("<category name=\"d2\"/>"), log.find("<category name=\"d10\"/>")) << log;
  EXPECT_LT(log.find("<category name=\"d10\"/>"), log.find("<category name=\"newest\"/>")) << log;

  // The front end's list has to follow the same order as the log, though the underlying map is
  // sorted by name.
  const xml::XmlElement reply = buildSurveyList();
  std::vector<std::string> listed;
  for (const xml::XmlElement* file : reply.childElements())
    listed.push_back(file->getAttribute("filename") + " " + file->getAttribute("timeStamp"));
  ASSERT_EQ(listed.size(), 10u);
  // Name day 12 holds the stamp 1002, the oldest one left after the upkeep. The last entry also
  // shows that the large stamp is written out in full.
  EXPECT_EQ(listed.front(), datedName(12) + " 1002");
  EXPECT_EQ(listed.back(), datedName(1) + " 2147483648");
}

// One line of more than 5000 characters would be split or cut by a line buffer of fixed size.
// Reading the value back from the parsed log shows that each character arrived.
TEST_F(SurveyFiles, LongLinesReachTheLogWhole) {
  const std::string value(5000, 'x');
  writeTextFile(dir / datedName(1), survey(10, "long", "  <property name=\"hex\" value=\"" + value + "\"/>\n"));
  updateSurveyLog();
  xml::XmlDocument parsed;
  parsed.loadFile((dir / "surveylog.xml").string());
  EXPECT_EQ(parsed.getValue("diagOutput/property/@value"), value);
}

// A log or page that cannot be written (a full disk, a file-size limit) ends the capture naming the file
// and why, and the one written before stays as it was.
TEST_F(SurveyFiles, ALogOrPageThatCannotBeWrittenSaysWhyAndTheOldOneStays) {
  // With 20000 characters, both the log and the page become far larger than the 4096 bytes allowed
  // below, so neither can be written whole.
  const std::string big(20000, 'x');
  writeTextFile(dir / datedName(1), survey(10, "big", "  <property name=\"hex\" value=\"" + big + "\"/>\n"));
  writeTextFile(dir / "surveylog.xml", "old log");
  writeTextFile(dir / "survey.lastsession.html", "old page");
  const xml::XmlElement report =
      parseElement("<diagOutput><category caption='Storage'><device caption='" + big + "'/></category></diagOutput>");
  // EXPECT_EXIT runs this in a child process. The lowered limit and the call of exit end with that
  // child and do not reach the test program itself.
  auto writeBeyondTheLimit = [&] {
    // Soft and hard limit, in bytes. The survey and the two old files are already on disk at this
    // point, and the limit does not hinder reading them.
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A write beyond the limit raises SIGXFSZ, which by default ends the process. The test needs
    // the write to return its error instead, so that the code can report "File too large".
    platform::letOversizedWritesFail();
    int failures = 0;
    // Each write has its own try block below, so a failure of the log does not keep the page from
    // being tried.
    const std::function<void()> writes[] = {updateSurveyLog, [&] { renderSurveyPage(report); }};
    for (const auto& write : writes) {
      try {
        write();
      } catch (const std::exception& error) {
        const std::string text = error.what();
        // A failure counts only if its message names both the file and the system's reason. Any
        // other message is printed, and the missing count then makes the child fail.
        if (text.find("Unable to write file: ") != std::string::npos &&
            text.find("File too large") != std::string::npos)
          ++failures;
        else
          std::fprintf(stderr, "%s\n", text.c_str());
      }
    }
    // Compared after both attempts: a writer that emptied or half filled the target before failing
    // would be caught here.
    const bool kept = readTextFile(dir / "surveylog.xml") == "old log" &&
                      readTextFile(dir / "survey.lastsession.html") == "old page";
    // A failed expectation inside the child would not reach the parent, so the outcome is handed
    // over as the exit code: 0 for two proper failures with both old files intact, otherwise 1.
    std::exit(failures == 2 && kept ? 0 : 1);
  };
  // The empty pattern matches whatever the child printed; the exit code alone decides.
  EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
}

// Hidden elements (techDetail, logical, hexData) give no row, nor do their children, and they use
// up no colour: Disk is #ffffff, Size #eeeeee and Plain #ffffff again. A category without rows
// gets a blank one.
TEST_F(SurveyFiles, RowsColourCategoriesAndAlternateAcrossThem) {
  xml::XmlElement page = parseElement(
      "<diagOutput>"
      "<category name='empty' caption='Empty'/>"
      "<category name='first' caption='First'>"
      "  <device caption='Disk' description='Bay 1'><property caption='Size' value='10 GB'/></device>"
      "  <structure caption='Hidden' techDetail='1'><property caption='Inner' value='x'/></structure>"
      "  <structure caption='Logical' logical='1'/>"
      "  <structure caption='Hex' hexData='1'/>"
      "  <structure caption='Plain'/>"
      "</category>"
      "<category name='second' caption='Second'><property caption='Speed' value='5'/></category>"
      "</diagOutput>");
  std::ostringstream rows;
  // The categories are written one after another without a reset, so the colour runs on. After
  // Plain in #ffffff the row of Second takes a turn, though it shows #006699 itself, and Speed is
  // #ffffff again.
  for (xml::XmlElement* category : page.childElements()) writeSurveyRows(rows, *category, 1);
  const std::string category = "<td colspan=2 nowrap><font color=\"#ffffff\"><b>";
  EXPECT_EQ(rows.str(),
            "    <tr bgcolor=\"#006699\" id=\"category-empty\">" + category + "Empty</b></font></td></tr>\n"
            "      <tr><td colspan=2>&nbsp;</td></tr>\n"
            "    <tr bgcolor=\"#006699\" id=\"category-first\">" + category + "First</b></font></td></tr>\n"
            "    <tr bgcolor=\"#ffffff\"><td colspan=2 nowrap><b>&nbsp;&nbsp;&nbsp;Disk - Bay 1</b></td></tr>\n"
            "    <tr bgcolor=\"#eeeeee\"><td nowrap>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Size</td><td>10 GB</td></tr>\n"
            "    <tr bgcolor=\"#ffffff\"><td colspan=2 nowrap><b>&nbsp;&nbsp;&nbsp;Plain</b></td></tr>\n"
            "    <tr bgcolor=\"#006699\" id=\"category-second\">" + category + "Second</b></font></td></tr>\n"
            "    <tr bgcolor=\"#ffffff\"><td colspan=2 nowrap><b>&nbsp;&nbsp;&nbsp;Speed - 5</b></td></tr>\n");
}

// Every row has a caption in words: the hardware summary's PCI block and properties, which carry names
// only, by their words, any other name split into its words; the translator's grave accents show as the
// apostrophes they replaced. An element's own value (the total memory) is shown as the report states it.
TEST_F(SurveyFiles, RowsWithoutACaptionShowTheirNamesInWords) {
  // The cases with a caption show that it goes before the name, and "serverID" that a run of
  // capitals stays one word. With neither caption nor name, the element's own name serves:
  // "Structure - bare". For the total memory the value is shown and not the description.
  struct Case {
    const char* element;
    const char* row;
  } cases[] = {
      {"<property name='vendorID' value='8086'/>", "Vendor ID - 8086"},
      {"<property name='BAR0' value='FE000000'/>", "Base address 0 - FE000000"},
      {"<property name='BAR5' value='0'/>", "Base address 5 - 0"},
      {"<property name='ioPortBaseAddress1' value='E000'/>", "I/O port base address 1 - E000"},
      {"<property name='subVendorID' value='103D'/>", "Subsystem vendor ID - 103D"},
      {"<pciSummary/>", "PCI devices"},
      {"<structure name='imlLog'/>", "Integrated Maintenance Log"},
      {"<structure name='pciDevice' description='Host bridge'/>", "PCI device - Host bridge"},
      {"<property name='someNewField' value='1'/>", "Some new field - 1"},
      {"<property name='serverID' value='2'/>", "Server ID - 2"},
      {"<structure description='bare'/>", "Structure - bare"},
      {"<property name='osVendorVersion' caption='Operating System Vendor`s Version' value='12'/>",
       "Operating System Vendor&#39;s Version - 12"},
      {"<device name='memory0' caption='Total memory' description='Test all available memory' value='278528 Mbytes'/>",
       "Total memory - 278528 Mbytes"},
  };
  for (const Case& c : cases) {
    std::ostringstream rows;
    // The wrapping category puts each element at depth 2, where caption and value share one cell,
    // joined by " - ".
    writeSurveyRows(rows, parseElement(std::string("<category name='c' caption='C'>") + c.element + "</category>"), 1);
    // The blanks before the text and the closing tag after it pin down both ends, so a longer
    // caption or an added value would not pass.
    EXPECT_NE(rows.str().find(std::string("&nbsp;&nbsp;&nbsp;") + c.row + "</b>"), std::string::npos) << rows.str();
  }
}

// A PCI function's row names it once: its description repeats its caption.
TEST_F(SurveyFiles, AValueThatRepeatsTheCaptionIsNotShownTwice) {
  // Caption and description are both "Host bridge", so the row spans both columns with the text
  // given once.
  std::ostringstream rows;
  writeSurveyRows(rows, parseElement("<category caption='C'><pciSummary><structure name='pciDevice' caption='Host "
                                     "bridge' description='Host bridge'><property name='bus' value='0'/></structure>"
                                     "</pciSummary></category>"),
                  1);
  const std::string text = rows.str();
  EXPECT_NE(text.find("<td colspan=2 nowrap><b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Host bridge</b></td></tr>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(">&nbsp;&nbsp;&nbsp;PCI devices</b>"), std::string::npos) << text;
  // A value of "0" is a value like any other and must not be dropped as if it were empty.
  EXPECT_NE(text.find("Bus</td><td>0</td>"), std::string::npos) << text;
}

// S is at depth 2, T at 3, U at 4. T has a visible child and is bold in both cells; U has one too
// but lies too deep, so it stays plain. Each level below the category indents by three blanks.
// Without a description U spans both columns.
TEST_F(SurveyFiles, DeepRowsAreBoldOnlyWithVisibleChildrenUpToDepthThree) {
  xml::XmlElement category = parseElement(
      "<category caption='C'><structure caption='S'><structure caption='T' description='d'>"
      "<structure caption='U'><property caption='P' value='v'/></structure></structure></structure></category>");
  std::ostringstream rows;
  writeSurveyRows(rows, category, 1);
  const std::string text = rows.str();
  EXPECT_NE(text.find("<td nowrap><b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;T</b></td><td><b>d</b></td>"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<td colspan=2 nowrap>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;U</td>"),
            std::string::npos)
      << text;
}

TEST_F(SurveyFiles, PageShowsMachineStringsAsText) {
  // The parser turns the entities into plain characters, so the elements hold a real "<script>"
  // and quotes. The page has to escape them afresh.
  xml::XmlElement report = parseElement(
      "<diagOutput><category caption='Storage &amp; more'>"
      "<device caption='O&apos;Brien &lt;b&gt;disk&lt;/b&gt;' description='&quot;x&quot; &lt;script&gt;'/>"
      "</category></diagOutput>");
  const std::string page = buildSurveyPage(report);
  EXPECT_EQ(page.rfind("<html>\n<head>\n  <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>\n"
                       "  <title>Pellix Diagnostics</title>\n"
                       "  <link rel=\"stylesheet\" type=\"text/css\" href=\"navdu.css\">\n</head>\n<body>\n"
                       "  <h1>Pellix Diagnostics Version ",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("&#169;"), std::string::npos);
  EXPECT_NE(page.find("Storage &amp; more"), std::string::npos);
  EXPECT_NE(page.find("O&#39;Brien &lt;b&gt;disk&lt;/b&gt; - &quot;x&quot; &lt;script&gt;"), std::string::npos) << page;
  // No markup of the page itself contains this tag, so a hit could come only from the description.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The three closing lines are 27 characters: 11 for the table, 8 each for body and html.
  EXPECT_EQ(page.substr(page.size() - 27), "  </table>\n</body>\n</html>\n");
  // The page says it is UTF-8: a whole sequence stands as it is, a stray byte (a Latin-1 string of the
  // firmware) is its reference, as the survey file has it, and a control character a question mark.
  surveyfiles_testing::resetRowColour();
  // Built by hand because an XML document could not carry these bytes: a lone E9 or FF is not
  // valid UTF-8, and XML 1.0 does not allow the character 1.
  xml::XmlElement bytes("diagOutput"), category("category"), device("device"), property("property");
  category.setAttribute("caption", "Storage");
  // The byte E9 is 233, so the page must show it as "&#233;". The two pairs beginning with C3 in
  // the description are whole two-byte sequences and stay.
  device.setAttribute("caption", "Caf\xE9 disk");
  device.setAttribute("description", "Gr\xC3\xBC\xC3\x9F");
  property.setAttribute("caption", "Serial");
  property.setAttribute("value", std::string("S\x01N\xFF"));
  device.appendChild(property);
  category.appendChild(device);
  bytes.appendChild(category);
  const std::string shown = buildSurveyPage(bytes);
  EXPECT_NE(shown.find("Caf&#233; disk - Gr\xC3\xBC\xC3\x9F</b>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<td>S?N&#255;</td>"), std::string::npos) << shown;
  // Searches for the three raw bytes one by one; none of them may be left in the page. The length
  // is given explicitly with the bytes.
  EXPECT_EQ(shown.find_first_of(std::string("\x01\xE9\xFF", 3)), std::string::npos) << shown;
  // The list of categories leads to each category's row.
  surveyfiles_testing::resetRowColour();
  // The hyphen of "pci-bus" is dropped in the anchor. Link and row id have to be formed alike, or
  // the link would lead nowhere; the row is checked below.
  const std::string two = buildSurveyPage(parseElement(
      "<diagOutput><category name='overview' caption='Overview'/><category name='pci-bus' caption='PCI'/></diagOutput>"));
  EXPECT_NE(two.find("  <p class=\"categories\"><a href=\"#category-overview\">Overview</a> "
                     "<a href=\"#category-pcibus\">PCI</a> </p>\n  <table>\n"),
            std::string::npos)
      << two;
  EXPECT_NE(two.find("<tr bgcolor=\"#006699\" id=\"category-pcibus\">"), std::string::npos) << two;

  // The page of a capture is kept in the write directory.
  surveyfiles_testing::resetRowColour();
  renderSurveyPage(report);
  const std::string kept = readTextFile(dir / "survey.lastsession.html");
  // Rendering has moved the colour on. Without this reset the page built for the comparison could
  // start with the other colour and differ from the kept one.
  surveyfiles_testing::resetRowColour();
  EXPECT_EQ(kept, buildSurveyPage(report));
}

}  // namespace
