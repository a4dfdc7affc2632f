#include "frontend/benchagent/logcommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "testsupport.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

// The agent keeps one write directory for its process: one that outlives every test.
const testsupport::ProcessWriteDir logCommandsWriteDir("logcommands");

// A maintenance log's entries, each given as event number, class, severity, count and message.
struct Entry {
  const char* number;
  const char* cls;
  const char* severity;
  const char* count;
  const char* message;
};

xml::XmlDocument imlLog(const std::vector<Entry>& entries) {
  std::string text = "<structure name=\"imlLog\" caption=\"n Recent Critical Events\">";
  for (const Entry& e : entries)
    text += std::string("<structure name=\"imlRecord") + e.number + "\" eventNumber=\"" + e.number + "\" code=\"x\" class=\"" +
            e.cls + "\" caption=\"c\"><property name=\"severity\" caption=\"Severity\" value=\"" + e.severity +
            "\"/><property name=\"initialUpdate\" caption=\"i\" value=\"2026-11-0" + e.number[0] +
            "\"/><property name=\"lastUpdate\" caption=\"l\" value=\"\"/><property name=\"count\" caption=\"Count\" value=\"" +
            e.count + "\"/><property name=\"message\" caption=\"Message\" value=\"" + e.message + "\"/></structure>";
  xml::XmlDocument log;
  log.parseString(text + "</structure>");
  return log;
}

std::string order(xml::XmlDocument& log, const char* attribute) {
  std::string text;
  for (xml::XmlElement* entry : log.selectElements("structure")) text += entry->getAttribute(attribute) + " ";
  return text;
}

TEST(ImlLogSort, OrdersByTheAskedColumnNaturallyAndStably) {
  const std::vector<Entry> entries = {
      {"10", "Network", "Caution", "1", "b"}, {"2", "Drive", "Repaired", "12", "a"}, {"3", "Drive", "Caution", "2", "c"},
      {"1", "Post", "", "2", "b"},
  };
  struct Case {
    const char* field;
    const char* numbers;
  } cases[] = {
      {"index", "1 2 3 10 "},
      {"eventNumber", "1 2 3 10 "},
      {"unknown", "1 2 3 10 "},
      // Equal keys keep the log's order: 2 before 3, 10 before 1.
      {"class", "2 3 10 1 "},
      {"severity", "1 10 3 2 "},
      {"count", "10 3 1 2 "},
      {"description", "2 10 1 3 "},
      {"initialUpdate", "10 1 2 3 "},
      {"lastUpdate", "10 2 3 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    xml::XmlDocument log = imlLog(entries);
    sortImlLog(c.field, log);
    EXPECT_EQ(order(log, "eventNumber"), c.numbers);
    EXPECT_EQ(log.getAttribute("caption"), "n Recent Critical Events");
    EXPECT_EQ(log.childCount(), entries.size());
  }
}

// A note in another language than English sorts by its bytes as signed values: the UTF-8 letter's lead
// byte before every ASCII letter.
TEST(ImlLogSort, ATextWithBytesPastAsciiSortsBeforeTheAsciiTexts) {
  xml::XmlDocument log = imlLog({{"1", "Note", "", "1", "Zone 2"}, {"2", "Note", "", "1", "\xC3\x9C" "berhitzung"},
                                 {"3", "Note", "", "1", "Alarm"}});
  sortImlLog("description", log);
  EXPECT_EQ(order(log, "eventNumber"), "2 3 1 ");
}

// The log built straight from the processor's records is, byte for byte, the log's text read into the
// reply's model and sorted there, for every sort field, with and without the filter.
TEST(ImlLogSort, TheLogBuiltFromTheRecordsIsTheTextReadBackAndSorted) {
  auto event = [](const char* severity, const char* cls, const char* last, const char* count, const char* description) {
    return std::string("<EVENT SEVERITY=\"") + severity + "\" CLASS=\"" + cls + "\" LAST_UPDATE=\"" + last +
           "\" INITIAL_UPDATE=\"11/01/2026 07:00\" COUNT=\"" + count + "\" DESCRIPTION=\"" + description + "\"/>\r\n";
  };
  const std::string reply =
      "<?xml version=\"1.0\"?>\r\n<QRBCL VERSION=\"2.0\">\r\n<RESPONSE STATUS=\"0x0000\" MESSAGE='No error'/>\r\n"
      "<EVENT_LOG DESCRIPTION=\"Event Log\">\r\n" +
      event("Caution", "System Fans", "11/02/2026 08:15", "10", "Fan: failed &amp; &lt;removed&gt; &quot;2&quot;") +
      event("Critical", "POST", "11/02/2026 08:14", "9", "POST Error: 1785-Drive Array not Configured") +
      event("", "Main Memory", "11/03/2026 01:00", "2", "Non-Corrected: byte &#233; tab&#09;x ctl &#01; raw \x01 \xff.") +
      event("Repaired", "Cache &amp; Memory", "11/02/2026 08:15", "10", "no colon here") +
      event("Informational", "\xc3\xa9t\xc3\xa9", "", "1", "Note: 9 apples") +
      event("Caution", "System Fans", "11/02/2026 08:15", "1", "Note: 10 apples") +
      "</EVENT_LOG>\r\n</QRBCL>\r\n";
  struct Filter {
    std::uint32_t count;
    const char* severities;
    bool on;
  } filters[] = {{0, "", false}, {3, "Caution Critical", true}};
  for (const Filter& f : filters)
    for (const char* field : {"index", "eventNumber", "class", "severity", "initialUpdate", "lastUpdate", "count",
                              "description", "message", "CLASS", ""}) {
      SCOPED_TRACE(std::string(field) + (f.on ? " filtered" : ""));
      xml::XmlDocument read;
      read.parseString(imlLogFromEventLogReply(reply, f.count, f.severities, f.on));
      sortImlLog(field, read);
      const xml::XmlDocument built = sortedImlLog(imlRecordsFromEventLogReply(reply, f.count, f.severities, f.on), field);
      EXPECT_EQ(built.toString(), read.toString());
      EXPECT_EQ(built.childCount(), f.on ? 3u : 6u);
    }
  // Records that do not come in rising numbers are put in their order.
  ImlRecords reversed = imlRecordsFromEventLogReply(reply, 0, "", false);
  std::reverse(reversed.records.begin(), reversed.records.end());
  EXPECT_EQ(sortedImlLog(reversed, "index").toString(),
            sortedImlLog(imlRecordsFromEventLogReply(reply, 0, "", false), "index").toString());
}

TEST(SelLogSort, SortsACopyByTheAskedColumn) {
  xml::XmlDocument log;
  log.parseString(
      "<structure name=\"IpmiSel\" caption=\"System Event Log\">"
      "<structure name=\"log0\" index=\"10\"><property name=\"sensorName\" value=\"Fan 2\"/>"
      "<property name=\"sensorType\" value=\"Fan\"/><property name=\"description\" value=\"z\"/>"
      "<property name=\"count\" value=\"3\"/></structure>"
      "<structure name=\"log0\" index=\"9\"><property name=\"sensorName\" value=\"Fan 10\"/>"
      "<property name=\"sensorType\" value=\"Fan\"/><property name=\"description\" value=\"a\"/>"
      "<property name=\"count\" value=\"20\"/></structure>"
      "<structure name=\"log0\" index=\"1\"><property name=\"sensorName\" value=\"CPU 1\"/>"
      "<property name=\"sensorType\" value=\"Temperature\"/><property name=\"count\" value=\"3\"/></structure>"
      "</structure>");
  struct Case {
    const char* field;
    const char* indexes;
  } cases[] = {
      {"index", "1 9 10 "},       {"sensorName", "1 10 9 "}, {"sensorType", "10 9 1 "},
      {"description", "1 9 10 "}, {"count", "10 1 9 "},      {"initialOccurrence", "10 9 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    xml::XmlDocument sorted = sortSelLog(c.field, log);
    EXPECT_EQ(order(sorted, "index"), c.indexes);
    EXPECT_EQ(order(log, "index"), "10 9 1 ");
  }
}

TEST(EventLogSort, TimeColumnsSortByTheTimeTheyShow) {
  // Month-first dates and 12-hour times: evening after morning, the new year after December; a text
  // that is no such time sorts as text.
  const std::vector<const char*> selTimes = {"11/6/2026 6:30:00 PM", "11/6/2026 9:00:00 AM", "1/2/2027 12:05:00 AM",
                                             "12/31/2026 11:59:59 PM", "11/6/2026 12:00:00 PM", ""};
  std::string text = "<structure name=\"IpmiSel\" caption=\"System Event Log\">";
  for (std::size_t i = 0; i < selTimes.size(); ++i)
    text += "<structure name=\"log0\" index=\"" + std::to_string(i) + "\"><property name=\"initialOccurrence\" value=\"" +
            selTimes[i] + "\"/><property name=\"lastOccurrence\" value=\"" + selTimes[i] + "\"/></structure>";
  xml::XmlDocument sel;
  sel.parseString(text + "</structure>");
  for (const char* field : {"initialOccurrence", "lastOccurrence"}) {
    xml::XmlDocument sorted = sortSelLog(field, sel);
    EXPECT_EQ(order(sorted, "index"), "5 1 4 0 3 2 ") << field;
  }

  const std::vector<const char*> imlTimes = {"12/31/2026 23:59", "01/01/2027 00:00", "11/02/2026 07:58",
                                             "02/29/2028 12:00", "13/40/2027 25:61"};
  text = "<structure name=\"imlLog\">";
  for (std::size_t i = 0; i < imlTimes.size(); ++i)
    text += "<structure name=\"imlRecord\" eventNumber=\"" + std::to_string(i) +
            "\"><property name=\"initialUpdate\" value=\"" + imlTimes[i] + "\"/><property name=\"lastUpdate\" value=\"" +
            imlTimes[i] + "\"/></structure>";
  for (const char* field : {"initialUpdate", "lastUpdate"}) {
    xml::XmlDocument iml;
    iml.parseString(text + "</structure>");
    sortImlLog(field, iml);
    EXPECT_EQ(order(iml, "eventNumber"), "4 2 0 1 3 ") << field;
  }
}

// selGetLog on a log of a test's own machine: a failed power supply, CPU 1 over its threshold and a lost
// fan redundancy, in that order, with the site's filter in the current directory (where the agent runs,
// beside the programs).
class SelGetLogCommand : public bmctest::BmcMachine {
 protected:
  // Before any fixture names a write directory of its own: the agent's stays the process's.
  static void SetUpTestSuite() { getWriteDirectory(); }
  void SetUp() override {
    BmcMachine::SetUp();
    setSensors({{1, 1, "CPU 1", "1"}, {8, 32, "Power Supply 1", "0"}});
    writeSel({bmctest::selRecord(1, 0x08, 32, 0x6F, 0x01), bmctest::selRecord(2, 0x01, 1, 0x01, 0x57),
              bmctest::selRecord(3, 0x04, 0x18, 0x0B, 0x01)});
    install("imb='yes'", "<sel file='sel.bin'/>");
  }
  std::string reply(const std::string& text) {
    xml::XmlDocument command;
    command.parseString(text);
    testing::internal::CaptureStdout();
    selGetLogCommand(command);
    return testing::internal::GetCapturedStdout();
  }
  static std::string column(const std::string& text, const std::string& property) {
    xml::XmlDocument log;
    log.parseString(text);
    std::string values;
    for (xml::XmlElement* entry : log.selectElements("structure"))
      values += entry->getValue("property[@name='" + property + "']/@value") + "|";
    return values;
  }

  testsupport::TempDir programs_{"selgetlogprograms"};
  bmctest::CurrentDirectory cwd_{programs_.path};
};

TEST_F(SelGetLogCommand, SavesEveryEventAndAnswersThoseTheFilterLeavesSortedByTheField) {
  testsupport::writeTextFile(programs_.file("selfilter.xml"),
                             "<filters><SEL><property name=\"sensorType\" value=\"Fan\"/></SEL></filters>");
  const std::string sorted = reply("<selGetLog sortField=\"sensorName\"/>");
  EXPECT_EQ(column(sorted, "sensorName"), "CPU 1|Power Supply 1|") << sorted;
  EXPECT_EQ(sorted.rfind("<structure name=\"IpmiSel\"", 0), 0u) << sorted;
  // The saved log holds the filtered event too, in the log's order, under the reply header.
  const std::string saved = testsupport::readTextFile(joinPath(getWriteDirectory(), "ipmisellog.xml"));
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Pellix Diagnostics Version ", 0), 0u) << saved;
  EXPECT_EQ(column(saved, "sensorName"), "Power Supply 1|CPU 1|Fan|") << saved;
  EXPECT_EQ(column(reply("<selGetLog sortField=\"index\"/>"), "sensorName"), "Power Supply 1|CPU 1|");

  // Without a filter every event is answered; without a sort field in the log's order.
  std::filesystem::remove(programs_.file("selfilter.xml"));
  const std::string all = reply("<selGetLog/>");
  EXPECT_EQ(column(all, "sensorName"), "Power Supply 1|CPU 1|Fan|") << all;
  EXPECT_EQ(column(reply("<selGetLog sortField=\"sensorName\"/>"), "sensorName"), "CPU 1|Fan|Power Supply 1|");
}

TEST(ImlIndexList, ReadsTheLeadingNumberOfEachPieceOrRefusesTheList) {
  struct Case {
    const char* list;  // null: no attribute
    std::vector<std::int32_t> numbers;
    const char* error;
  } cases[] = {
      {"3 7 12", {3, 7, 12}, nullptr},
      {"  3 \t 7    12 ", {3, 7, 12}, nullptr},
      {"5,6", {5}, nullptr},
      {"12a 0", {12, 0}, nullptr},
      {"", {}, nullptr},
      {"   ", {}, nullptr},
      {"2147483647", {2147483647}, nullptr},
      {"3 x", {}, "Invalid indexList attribute: 3 x"},
      {"-1", {}, "Invalid indexList attribute: -1"},
      {"4 2147483648", {}, "Invalid indexList attribute: 4 2147483648"},
      {"99999999999999999999", {}, "Invalid indexList attribute: 99999999999999999999"},
      {nullptr, {}, "Missing indexList attribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(none)");
    xml::XmlDocument command;
    command.parseString("<imlSetItemsToRepaired/>");
    if (c.list) command.setAttribute("indexList", c.list);
    if (c.error) {
      const std::string message = testsupport::messageOf([&] { parseIndexList(command); });
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      EXPECT_EQ(message.substr(message.size() - std::string(c.error).size()), c.error);
    } else {
      EXPECT_EQ(parseIndexList(command), c.numbers);
    }
  }
}

}  // namespace
