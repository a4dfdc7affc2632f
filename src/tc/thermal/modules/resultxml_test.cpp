// Event elements and the testResult element, rendered from a small events file and message catalog.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/modules/modulestestsupport.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/xml/xmlelement.h"
#include "testsupport.h"

namespace {

// Events 62 and 37 share repair 901, 45 has an empty repair tag and 23 has neither code nor
// repair. Key 99 is left out on purpose: a case below relies on its absence.
const char* const events =
    "<events><evt id=\"62\" title=\"900\" category=\"failure\"><errorCode>F62</errorCode><repair>901</repair></evt>"
    "<evt id=\"45\" title=\"902\" category=\"failure\"><errorCode>F45</errorCode><repair/></evt>"
    "<evt id=\"37\" title=\"903\" category=\"warning\"><errorCode>W37</errorCode><repair>901</repair></evt>"
    "<evt id=\"23\" title=\"904\" category=\"information\"/></events>";

// Builds the writers over a real catalog and event table, so the expected strings cover the lookup
// of titles, codes and repairs as well as the XML layout.
class ResultXml : public ::testing::Test {
 protected:
  ResultXml()
      : catalog_("<msg id=\"2\"><en>Undefined event %1%</en></msg><msg id=\"186\"><en>Details: %1%</en></msg>"
                 "<msg id=\"900\"><en>Software failure</en></msg><msg id=\"901\"><en>Call &amp; wait</en></msg>"
                 "<msg id=\"902\"><en>Table damaged</en></msg><msg id=\"903\"><en>Fan slow</en></msg>"
                 "<msg id=\"904\"><en>Found</en></msg><msg id=\"905\"><en>Line &lt;two&gt;</en></msg>"),
        events_(dir_.path, events),
        writer_(catalog_.stringifier(), events_.table()),
        results_(catalog_.stringifier(), events_.table(), writer_) {}

  // Comparing the serialized form also checks attribute order, escaping and indentation.
  static std::string text(const XML_Element& element) {
    std::ostringstream out;
    element.write(out);
    return out.str();
  }

  // Members are initialized in this order, whatever the constructor's list says: events_ needs the
  // directory's path, writer_ needs the catalog and the table, and results_ keeps a reference to
  // writer_. Moving one up would hand out something not yet constructed.
  testsupport::TempDir dir_{"thermalresults"};
  thermaltest::Catalog catalog_;
  thermaltest::Events events_;
  PellixTC_EventXMLifier writer_;
  PellixTC_TestResultXMLifier results_;
};

TEST_F(ResultXml, WritesEachCategoryWithItsAttributesLinesAndRepair) {
  // The argument fills %1% of message 186, giving "Details: bad".
  const UserMessage details = UserMessage(186) % std::string("bad");
  // Layout depends on the text: after message lines, repairAction follows the last &#10; directly,
  // while in an element without text it gets its own indented line. Key 99 shows the fallback for
  // an event the table lacks: message 2 serves as both caption and repair, and the code is built
  // from the key as MISSING_EVENT_99.
  struct Case {
    EventStatus event;
    std::string xml;
  } cases[] = {
      {EventStatus(62, failureCategory) << details << UserMessage(905),
       "<error caption=\"Software failure\" errorCode=\"F62\">Details: bad&#10;Line &lt;two&gt;&#10;"
       "<repairAction>Call &amp; wait</repairAction>\n</error>\n"},
      {EventStatus(45, failureCategory), "<error caption=\"Table damaged\" errorCode=\"F45\"/>\n"},
      {EventStatus(37, warningCategory) << details,
       "<warning caption=\"Fan slow\" errorCode=\"W37\">Details: bad&#10;<repairAction>Call &amp; wait</repairAction>\n"
       "</warning>\n"},
      {EventStatus(23, informationCategory) << details << UserMessage(905),
       "<info caption=\"Found\">Details: bad&#10;Line &lt;two&gt;&#10;</info>\n"},
      {EventStatus(99, failureCategory), "<error caption=\"Undefined event 99\" errorCode=\"MISSING_EVENT_99\">\n"
                                         "  <repairAction>Undefined event 99</repairAction>\n</error>\n"},
  };
  for (const Case& c : cases) {
    // A fresh parent for each case keeps the child count at one.
    const boost::shared_ptr<XML_Element> parent(new XML_ElementStub("p"));
    writer_.appendEvent(c.event, parent);
    // ASSERT rather than EXPECT, because the next line indexes the first child.
    ASSERT_EQ(parent->getChildren().size(), 1u);
    EXPECT_EQ(text(*parent->getChildren()[0]), c.xml) << c.event.getKey();
  }
}

TEST_F(ResultXml, TestResultCarriesStateTimesLocationAndEventsInOrder) {
  // The delay of -5 is written as given; this element does not clamp it. The info event stays
  // ahead of the error, so the list is not sorted by severity.
  const boost::shared_ptr<XML_Element> failed = results_.createTestResultElement(
      "failed", "00:00:01", -5, {EventStatus(23, informationCategory), EventStatus(45, failureCategory)}, "Bay 2");
  EXPECT_EQ(text(*failed),
            "<testResult currentState=\"failed\" testTime=\"00:00:01\" testDelayTime=\"-5\" deviceLocation=\"Bay 2\">\n"
            "  <info caption=\"Found\"/>\n"
            "  <error caption=\"Table damaged\" errorCode=\"F45\"/>\n"
            "</testResult>\n");
  // An empty location leaves out the attribute, and with no events the element closes itself.
  EXPECT_EQ(text(*results_.createTestResultElement("passed", "00:00:00", 1500, {}, "")),
            "<testResult currentState=\"passed\" testTime=\"00:00:00\" testDelayTime=\"1500\"/>\n");
}

TEST_F(ResultXml, RefusesAnUnknownCategoryWithoutAddingAnything) {
  const boost::shared_ptr<XML_Element> parent(new XML_ElementStub("p"));
  // 3 matches none of the categories the writer knows, and the cast lets it through to the runtime
  // check.
  const EventStatus odd(77, static_cast<EventCategory>(3));
  EXPECT_EQ(thermaltest::errorOf<std::range_error>([&] { writer_.appendEvent(odd, parent); }),
            "PellixTC_TestResultHelper::addEventToTestResult: Unknown EventCategory of 3 for event with key of 77");
  EXPECT_TRUE(parent->getChildren().empty());
  // The good event comes first, so the refusal strikes after one child has been built; the caller
  // still gets the exception and no partial element.
  EXPECT_THROW(results_.createTestResultElement("passed", "t", 0, {EventStatus(23, informationCategory), odd}, ""),
               std::range_error);
  // Both arguments are bad here: the null parent is reported first, as invalid_argument and not
  // range_error.
  EXPECT_THROW(writer_.appendEvent(odd, boost::shared_ptr<XML_Element>()), std::invalid_argument);
}

// The failure is appended last, so a search that stopped at the first entry would miss it. Empty
// lists and empty sets match nothing.
TEST(EventStatusLists, FindCategoriesAndKeysAnywhereInTheList) {
  const std::vector<EventStatus> notes = {EventStatus(37, warningCategory), EventStatus(23, informationCategory)};
  std::vector<EventStatus> failed = notes;
  failed.push_back(EventStatus(45, failureCategory));
  EXPECT_FALSE(containsFailure(notes));
  EXPECT_TRUE(containsFailure(failed));
  EXPECT_FALSE(containsFailure({}));
  EXPECT_TRUE(containsAnyKind(notes, {2, 5}));
  EXPECT_FALSE(containsAnyKind(notes, {0}));
  EXPECT_FALSE(containsAnyKind(notes, {}));
  // Events are matched by key alone: 45 was added as a failure and is still found when asked for
  // as information.
  EXPECT_TRUE(containsEvent(failed, EventStatus(45, informationCategory)));
  EXPECT_FALSE(containsEvent(notes, EventStatus(45, failureCategory)));
}

}  // namespace
