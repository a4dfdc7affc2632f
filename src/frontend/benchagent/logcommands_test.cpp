#include "frontend/benchagent/logcommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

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
