#include "tc/storage/arrays/qaci/qacitestlist.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

namespace {

// Entry numbers (1-79, the table's order) a range at a time.
std::vector<int> entries(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> numbers;
  for (auto [first, last] : ranges)
    for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

std::vector<int> planned(const QaciTestFacts& facts, bool catalog) {
  std::vector<int> numbers;
  const auto& rows = qaciControllerTests();
  for (const QaciTestRow* row : plannedQaciTests(facts, catalog)) numbers.push_back(static_cast<int>(row - &rows[0]) + 1);
  return numbers;
}

QaciTestFacts board(std::uint32_t id) {
  QaciDevice controller("QACI");
  platform::writeLe32(controller.IdControllerData() + laci::boardId, id);
  QaciTestFacts facts = QaciTestFacts::Of(controller);
  facts.driverAttached = true;
  return facts;
}

TEST(QaciTestList, TheTableHoldsItsSeventyNineEntriesAndTheirNamesakes) {
  const auto& rows = qaciControllerTests();
  ASSERT_EQ(rows.size(), 79u);
  const struct {
    int number;
    const char* name;
    const char* className;
    std::uint16_t a, b;
  } spots[] = {{1, "ScsiInsertTest", "ScsiInsertTest", 0, 0},
               {8, "ctrlMFGNvramTest", "NVRAMTest", 0x81, 0},
               {17, "ControllerMemTestECC", "RaidDiagTest", 1, 256},
               {31, "ControllerLedTest", "RaidDiagTest", 5, 0xFFFF},
               {36, "SASWRCTest", "RaidDiagTest", 8, 4},
               {44, "SASKAZBoardWRCTest", "RaidDiagTest", 15, 200},
               {48, "FBWCConfigBits", "NVRAMTest", 0x88, 0},
               {51, "SESIOMFGNVRAMTest", "SESNVRAMTest", 3, 0},
               {60, "LoadCurrentTest2", "LoadCurrentTest", 0xC3, 0},
               {63, "NonSGPIOBPLEDTest", "SESLEDTest", 15, 1},
               {76, "cmdDebugger", "QaciCmdDebugger", 0, 0},
               {79, "SASConnectorLedTest", "SASConnectorLedTest", 0, 0}};
  for (const auto& s : spots) {
    const QaciTestRow& row = rows[s.number - 1];
    EXPECT_STREQ(row.name, s.name) << s.number;
    EXPECT_STREQ(row.className, s.className) << s.number;
    EXPECT_EQ(row.a, s.a) << s.number;
    EXPECT_EQ(row.b, s.b) << s.number;
  }
  EXPECT_STREQ(rows[58].caption, "Load current battery test 1");
}

TEST(QaciTestList, EachControllerGetsTheEntriesOfItsFacts) {
  QaciTestFacts kAndE = board(0x3223103D);
  QaciTestFacts kAndEWithDrives = kAndE;
  kAndEWithDrives.drivesPresent = true;
  QaciTestFacts kAndEFlash = kAndE;
  kAndEFlash.superCap = true;
  QaciTestFacts qAndD = board(0x409D0E10);
  qAndD.totalMemory = 512;
  QaciTestFacts g = board(0x3245103D);
  g.installedMemory = 1024;
  QaciTestFacts gWithDrives = g;
  gWithDrives.drivesPresent = true;
  QaciTestFacts detached = kAndE;
  detached.driverAttached = false;
  QaciTestFacts outside = board(0x40700E10);

  const struct Case {
    const char* what;
    QaciTestFacts facts;
    bool catalog;
    std::vector<int> expected;
  } cases[] = {
      {"the catalog's prototype", QaciTestFacts{}, true, entries({{1, 62}, {64, 79}})},
      {"3223103Dh without drives", kAndE, false,
       entries({{1, 9}, {11, 16}, {18, 22}, {30, 30}, {32, 32}, {34, 43}, {46, 47}, {49, 61}, {65, 79}})},
      {"3223103Dh with drives", kAndEWithDrives, false,
       entries({{1, 9}, {11, 16}, {18, 22}, {30, 30}, {32, 32}, {34, 43}, {46, 47}, {49, 63}, {65, 79}})},
      {"3223103Dh with a super-capacitor", kAndEFlash, false,
       entries({{1, 9}, {11, 16}, {18, 22}, {30, 30}, {32, 32}, {34, 43}, {48, 58}, {65, 79}})},
      {"409D0E10h with total memory only", qAndD, false,
       entries({{1, 16}, {18, 22}, {31, 31}, {33, 38}, {49, 58}, {65, 71}, {76, 79}})},
      {"a 3245103Dh", g, false,
       entries({{1, 16}, {23, 28}, {30, 30}, {32, 32}, {45, 47}, {49, 59}, {65, 79}})},
      {"a 3245103Dh with drives", gWithDrives, false,
       entries({{1, 16}, {23, 28}, {30, 30}, {32, 32}, {45, 47}, {49, 59}, {62, 63}, {65, 79}})},
      {"a controller without its driver", detached, false,
       entries({{1, 6}, {8, 9}, {11, 16}, {18, 22}, {30, 30}, {32, 32}, {34, 43}, {46, 47}, {49, 61}, {65, 79}})},
      {"a controller of no family", outside, false, entries({{1, 6}, {77, 79}})},
  };
  for (const Case& c : cases) EXPECT_EQ(planned(c.facts, c.catalog), c.expected) << c.what;
}

TEST(QaciTestList, TheCatalogKeepsOneTestOfEachNameAndListsEveryEntry) {
  QaciDevice prototype("QACI");
  XmlObject element("<device/>");
  prototype.AddTests(element, true);
  // Only the classes of this build are made; each is listed once and kept once.
  std::vector<std::string> listed;
  for (const XmlObject* test : element.selectNodes("test")) listed.push_back(test->getAttribute("name"));
  std::vector<std::string> expected;
  for (const QaciTestRow* row : plannedQaciTests(QaciTestFacts{}, true))
    if (std::unique_ptr<::Test> made{createQaciTest(*row, nullptr, QaciTestFacts{})}) expected.push_back(row->name);
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(listed.empty());
  for (const std::string& name : listed) EXPECT_NE(prototype.FindTest(name), nullptr) << name;
  // A second call replaces the tests instead of adding to them.
  XmlObject again("<device/>");
  prototype.AddTests(again, true);
  EXPECT_EQ(prototype.GetTests().size(), std::set<std::string>(listed.begin(), listed.end()).size());
}

}  // namespace
