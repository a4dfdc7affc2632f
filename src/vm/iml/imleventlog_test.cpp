#include "vm/iml/imleventlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

namespace {

std::string event(const std::string& severity, const std::string& description = "Fan: failed", const std::string& cls = "System Fans") {
  return "<EVENT SEVERITY=\"" + severity + "\" CLASS=\"" + cls + "\" LAST_UPDATE=\"11/02/2026 08:15\" INITIAL_UPDATE=\"11/01/2026 07:00\" COUNT=\"2\" DESCRIPTION=\"" +
         description + "\"/>";
}

std::string reply(const std::vector<std::string>& events) {
  std::string text = "<QRBCL><RESPONSE STATUS=\"0x0000\" MESSAGE=\"No error\"/><EVENT_LOG>";
  for (const std::string& e : events) text += e;
  return text + "</EVENT_LOG></QRBCL><QRBCL><RESPONSE STATUS=\"0x0000\"/></QRBCL>";
}

std::string names(const XmlObject& log) {
  std::string text;
  for (const XmlObject* record : log.selectNodes("structure")) text += record->getAttribute("name") + " ";
  return text;
}

TEST(ImlFromEventLog, TakesTheEventsTheFilterAccepts) {
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(event(i == 2 || i == 9 || i == 24 ? (i == 9 ? "Critical" : "Caution") : "Informational"));
  const std::vector<std::string> fiveFailed(5, event("Failed"));
  const std::vector<std::string> mixed = {event("Informational"), event(""), event("Caution"), event("Repaired")};
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::uint32_t count;
    const char* filter;
    bool filterOn;
    const char* records;
    const char* caption;  // null: none
  } cases[] = {
      {"twelve, no filter", std::vector<std::string>(12, event("Caution")), 0, "", false,
       "imlRecord0 imlRecord1 imlRecord2 imlRecord3 imlRecord4 imlRecord5 imlRecord6 imlRecord7 imlRecord8 imlRecord9 imlRecord10 imlRecord11 ",
       "12 Recent Critical Events"},
      {"three of thirty", thirty, 20, "Caution Failed Critical", true, "imlRecord2 imlRecord9 imlRecord24 ", nullptr},
      {"the first two", fiveFailed, 2, "Caution Failed Critical", true, "imlRecord0 imlRecord1 ", nullptr},
      {"empty filter, still at most count", mixed, 3, "", true, "imlRecord0 imlRecord1 imlRecord2 ", nullptr},
      {"empty severity passes any filter", mixed, 20, "Caution Failed", true, "imlRecord1 imlRecord2 ", nullptr},
      {"count ignored without filter", mixed, 2, "Failed", false, "imlRecord0 imlRecord1 imlRecord2 imlRecord3 ",
       "4 Recent Critical Events"},
      {"no events", {}, 0, "", false, "", "0 Recent Critical Events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject log(imlLogFromEventLogReply(reply(c.events), c.count, c.filter, c.filterOn));
    EXPECT_EQ(log.getName(), "structure");
    EXPECT_EQ(log.getAttribute("name"), "imlLog");
    EXPECT_EQ(names(log), c.records);
    EXPECT_EQ(log.findAttribute("caption") != nullptr, c.caption != nullptr);
    if (c.caption) {
      EXPECT_EQ(log.getAttribute("caption"), c.caption);
    }
  }
}

TEST(ImlFromEventLog, ARecordCarriesTheEventsFieldsAndItsCode) {
  struct Case {
    const char* description;
    const char* code;
    const char* caption;
  } cases[] = {
      {"Fan failure detected", "Unknown", "System Fans"},
      {"POST Error: 1785-Drive Array not Configured", "POST Error: 1785", "System Fans -- POST Error: 1785"},
      {"Network Adapter: link down - port 2", "Network Adapter", "System Fans -- Network Adapter"},
      {"Cache: error", "Cache", "System Fans -- Cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    XmlObject log(imlLogFromEventLogReply(reply({event("Caution", "x"), event("Failed", c.description)}), 0, "", false));
    ASSERT_EQ(log.childCount(), 2u);
    const XmlObject record = log.getChildren()[1];
    EXPECT_EQ(record.toString(),
              std::string("<structure name=\"imlRecord1\" eventNumber=\"1\" code=\"") + c.code +
                  "\" class=\"System Fans\" caption=\"" + c.caption +
                  "\">\n  <property name=\"severity\" caption=\"Severity\" value=\"Failed\"/>\n"
                  "  <property name=\"initialUpdate\" caption=\"InitialUpdate\" value=\"11/01/2026 07:00\"/>\n"
                  "  <property name=\"lastUpdate\" caption=\"LastUpdate\" value=\"11/02/2026 08:15\"/>\n"
                  "  <property name=\"count\" caption=\"Count\" value=\"2\"/>\n"
                  "  <property name=\"message\" caption=\"Message\" value=\"" + c.description + "\"/>\n</structure>\n");
  }
}

TEST(ImlFromEventLog, TheReplyIsCutAtTheEventLog) {
  // What follows the event log (another script's answer with events of its own) is cut off; without a
  // closing tag everything from the event log on is kept; without an event log the reply is read whole.
  const std::string one = event("Caution");
  EXPECT_EQ(XmlObject(imlLogFromEventLogReply("<QRBCL><EVENT_LOG>" + one + "</EVENT_LOG></QRBCL><QRBCL><EVENT_LOG>" + one +
                                                  one + "</EVENT_LOG></QRBCL>", 0, "", false))
                .childCount(),
            1u);
  EXPECT_EQ(XmlObject(imlLogFromEventLogReply("<RIBCL><EVENT_LOG>" + one + one + "</EVENT_LOG>", 0, "", false)).childCount(), 2u);
  EXPECT_EQ(XmlObject(imlLogFromEventLogReply("<RESPONSE>" + one + "</RESPONSE>", 0, "", false)).childCount(), 1u);
  EXPECT_THROW(imlLogFromEventLogReply("<QRBCL><EVENT_LOG><EVENT", 0, "", false), std::runtime_error);
}

// The processor's plain replies are read in one pass, everything else through the tree; both give the
// same records, or the same failure, on each of these.
TEST(ImlFromEventLog, ThePlainFormReadsAsTheTreeReadsIt) {
  const std::string plain = event("Caution", "Fan: failed &amp; &lt;cut&gt; &quot;q&quot; &#233; \xc3\xa9 \xff tab&#09;") +
                            "\r\n" + event("Critical", "POST Error: 1785-Drive Array", "POST") + "\r\n" +
                            event("", "no colon", "") + "\r\n";
  const std::string log = "<EVENT_LOG DESCRIPTION=\"Event Log\">\r\n";
  const char* tail = "</EVENT_LOG>\r\n</QRBCL>";
  const std::string replies[] = {
      "<QRBCL>\r\n" + log + plain + tail,
      "<QRBCL>" + log + "</EVENT_LOG></QRBCL>",
      "<QRBCL>" + log + "<!-- a comment -->" + plain + tail,
      "<QRBCL>" + log + event("Caution", "a > b") + tail,
      "<QRBCL>" + log + "<EVENT severity=\"Caution\" CLASS=\"Fans\" DESCRIPTION=\"x: y\"/>" + tail,
      "<QRBCL>" + log + "<EVENT SEVERITY=\"Caution\" SEVERITY=\"Critical\" DESCRIPTION=\"x: y\"/>" + tail,
      "<QRBCL>" + log + "<EVENT SEVERITY='Caution' CLASS='it \"is\"' DESCRIPTION='x: y'/>" + tail,
      "<QRBCL>" + log + "<EVENT SEVERITY = \"Caution\" DESCRIPTION=\"x: y\"/>" + tail,
      "<QRBCL>" + log + plain + "text between" + plain + tail,
      "<QRBCL>" + log + "<EVENT SEVERITY=\"Caution\">inside</EVENT>" + plain + tail,
      "<QRBCL>" + log + "<EVENT SEVERITY=\"Caution\"/ CLASS=\"Fans\"/>" + tail,
      "<QRBCL>" + log + "<EVENT FOO=\"1\" SEVERITY=\"Caution\"/>" + tail,
      "<QRBCL>" + log + "<EVENT SEVERITY=\"\" CLASS=\"\" DESCRIPTION=\"\"/><EVENT\tCOUNT=\"3\"/>" + tail,
      "<QRBCL>" + log + "<EVENTS SEVERITY=\"Caution\"/>" + plain + tail,
      "<QRBCL><EVENT_LOG/>" + plain + "</QRBCL>",
      "<QRBCL>" + log + plain + "</EVENT_LOG> and after",
      "<QRBCL>" + log + plain + std::string("<EVENT SEVERITY=\"a\0b\"/>", 24) + tail,
      "<RESPONSE>" + plain + "</RESPONSE>",
      "<QRBCL><EVENT_LOG><EVENT",
      "<QRBCL>" + log + "<EVENT SEVERITY=\"Caution",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    for (bool filterOn : {false, true}) {
      std::string direct, tree;
      try {
        const ImlRecords records = imlRecordsFromEventLogReply(reply, 2, "Caution Critical", filterOn);
        direct = imlLogElementFromRecords(records).toString();
      } catch (const std::exception& error) {
        direct = std::string("error: ") + error.what();
      }
      try {
        const ImlRecords records = vm::detail::imlRecordsThroughTheTree(reply, 2, "Caution Critical", filterOn);
        tree = imlLogElementFromRecords(records).toString();
      } catch (const std::exception& error) {
        tree = std::string("error: ") + error.what();
      }
      EXPECT_EQ(direct, tree);
    }
  }
}

TEST(ImlFromEventLog, TheScriptEscapesTheAccount) {
  EXPECT_EQ(buildEventLogScript(EventLogAccount{}),
            "<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='admin' PASSWORD='quelt905'><SERVER_INFO MODE='read'>"
            "<GET_EVENT_LOG/></SERVER_INFO></LOGIN></QRBCL>");
  const std::string script = buildEventLogScript({"o'neil", "p'/><SERVER_INFO MODE='write'><x a=\"&"});
  XmlObject parsed(script);
  const XmlObject* login = parsed.selectNode("LOGIN");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->getAttribute("USER_LOGIN"), "o'neil");
  EXPECT_EQ(login->getAttribute("PASSWORD"), "p'/><SERVER_INFO MODE='write'><x a=\"&");
  EXPECT_EQ(parsed.selectNodes("LOGIN/SERVER_INFO").size(), 1u);
  EXPECT_EQ(script.find("o'n"), std::string::npos);
}

}  // namespace
