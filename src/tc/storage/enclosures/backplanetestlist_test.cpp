/*
 * Pins down the test table, the conditions for offering the flash-part test, and the objects made
 * from the rows. The table is checked by position, name, class and numbers, then through
 * QaciBackPlane::ToXml in catalog mode, which must list the same names in the same order. The
 * flash-part cases work on a file in the current directory and so run through inFreshProcess.
 */
#include "tc/storage/enclosures/backplanetestlist.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "tc/framework/run/test.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/tests/enclosures/nvramtests.h"
#include "tc/storage/tests/enclosures/wellnesstests.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

TEST(BackPlaneTestList, TheTableHoldsItsThirtySevenTestsInOrderWithTheirArguments) {
  const auto& rows = backPlaneTests();
  // Stops the test on a wrong size, because the rows below are reached by fixed index.
  ASSERT_EQ(rows.size(), 37u);
  // A sample of rows, mostly where one group of tests ends or the next begins, so an inserted or
  // dropped row shifts at least one of them. Numbers count from 1, hence the number - 1 used as
  // index.
  const struct {
    int number;
    const char* name;
    const char* className;
    std::uint8_t part, a, b;
    bool setsIndex;
  } spots[] = {{1, "SESBP1NVRAMTest", "NVRAMTest", 0x01, 0, 0, true},
               {9, "SESMPStorEnclMgmtSettingNVRAMTest", "NVRAMTest", 0x13, 0, 0, true},
               {12, "SESSSDNVRAMTest", "NVRAMTest", 0x30, 0, 0, true},
               {18, "SESIOMFGWellnessTest", "SESWellnessLogTrackingTest", 0x20, 0, 0, true},
               {19, "writeNvramResourceTest", "WriteNvramResourceTest", 0x10, 0, 0, true},
               {20, "SESBPLEDTest", "SESLEDTest", 0, 0x0F, 1, false},
               {22, "sesSSDTest", "SESSevenSegDisplayTest", 0, 0x0F, 2, true},
               {23, "SESBPTRIColorLEDTest", "SESBPLEDTest", 0, 0x0F, 2, false},
               {24, "SASDriveMapTest", "DriveMapTest", 0, 0, 0, true},
               {31, "uidLEDTest", "SESUIDLEDTest", 0, 0, 0, true},
               {32, "VerifyWWIDTest", "VerifyWWIDTest", 0, 0, 0, false},
               {35, "wwidRangeCheck", "wwidRangeCheckTest", 0, 0, 0, false},
               {37, "macRangeCheck", "macRangeCheckTest", 0, 0, 0, false}};
  for (const auto& s : spots) {
    const BackPlaneTestRow& row = rows[s.number - 1];
    EXPECT_STREQ(row.name, s.name) << s.number;
    EXPECT_STREQ(row.className, s.className) << s.number;
    EXPECT_EQ(row.part, s.part) << s.number;
    EXPECT_EQ(row.a, s.a) << s.number;
    EXPECT_EQ(row.b, s.b) << s.number;
    EXPECT_EQ(row.setsIndex, s.setsIndex) << s.number;
  }
  // The I/O area: its own caption, the I/O description.
  EXPECT_EQ(rows[5].Caption(), "SES IO MFG NVRAM test");
  EXPECT_EQ(rows[5].Description(), "Reads I/O NVRAM and performs operation specified by user");
  EXPECT_EQ(rows[5].part, 0x20);
  for (int n = 13; n <= 18; ++n)
    EXPECT_EQ(rows[n - 1].Description(), "Verifies Status value (S/P/F) is written to the Wellness Log") << n;
  // Names are unique: a later test never replaces an earlier one.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j) EXPECT_STRNE(rows[i].name, rows[j].name);
  // The flash-part test has its own row; a second one in the table would escape the conditions of
  // offersFlashPart.
  for (const BackPlaneTestRow& row : rows) EXPECT_STRNE(row.name, "flashPart");
}

// The catalog's backplane lists the tests of its table, in the table's order, once, at every ToXml.
TEST(BackPlaneTestList, TheCatalogsBackplaneListsTheBuiltTestsOnceAndNeverTheFlashPart) {
  // The expected names come from building each row with default arguments, so a row whose class
  // cannot be made would be missing here too. The check against 37 catches that case.
  std::vector<std::string> expected;
  for (const BackPlaneTestRow& row : backPlaneTests())
    if (std::unique_ptr<::Test> made{createBackPlaneTest(row, BackPlaneTestArgs{})}) expected.push_back(row.name);
  // Every row's class is in this build.
  EXPECT_EQ(expected.size(), 37u);
  QaciBackPlane prototype;
  // The same prototype is asked twice with a fresh element: tests that piled up would show as 74
  // on the second pass.
  for (int pass = 0; pass < 2; ++pass) {
    XmlObject element("<device/>");
    prototype.ToXml(element, true);
    std::vector<std::string> listed;
    for (const XmlObject* test : element.selectNodes("test")) listed.push_back(test->getAttribute("name"));
    EXPECT_EQ(listed, expected) << pass;
    EXPECT_EQ(prototype.GetTests().size(), expected.size()) << pass;
  }
}

TEST(BackPlaneTestList, OnlyADiscoveredBackplaneThatIsNoExpanderCardOffersTheFlashPartWhenItsFileIsThere) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    // Asked before the file exists. The same arguments give true once it is written, so the file
    // alone makes the difference.
    EXPECT_FALSE(offersFlashPart(false, false));
    std::ofstream("flashpart") << "image";
    const struct {
      bool catalog, expanderCard, offered;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases)
      EXPECT_EQ(offersFlashPart(c.catalog, c.expanderCard), c.offered) << c.catalog << c.expanderCard;
  });
  EXPECT_STREQ(flashPartTest().name, "flashPart");
  EXPECT_STREQ(flashPartTest().className, "FlashPart");
}

// A FIFO named flashpart offers no part programming, and the identification that asks is not held in
// its open.
TEST(BackPlaneTestList, AFlashPartNameThatIsAFifoOffersNothingAtOnce) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    ASSERT_EQ(::mkfifo("flashpart", 0600), 0);
    // Runs on its own thread, so that a blocked open can be noticed. Without launch::async the
    // call might be deferred, and wait_for would then never report ready.
    auto offered = std::async(std::launch::async, [] { return offersFlashPart(false, false); });
    if (offered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the offer waits on the FIFO\n");
      // Leaves without running destructors: the future from std::async waits for its thread when
      // destroyed, and a thread stuck in the open would hold the test for ever.
      std::_Exit(1);
    }
    EXPECT_FALSE(offered.get());
  });
}

// The NVRAM rows make the part tests told the backplane's enclosure, with the row's part and texts.
TEST(BackPlaneTestList, TheNvramRowsMakeTheirPartsTestsToldTheEnclosure) {
  // Index 3 differs from the default 0, so a test that was never told its enclosure is found out.
  const BackPlaneTestArgs args{nullptr, 3, "", ""};
  // Row number and expected part. Rows 1 and 13 share part 0x01 but build different classes, as do
  // 6 and 18 with 0x20.
  const struct {
    int number;
    std::uint8_t part;
  } spots[] = {{1, 0x01}, {6, 0x20}, {12, 0x30}, {13, 0x01}, {17, 0x10}, {18, 0x20}};
  for (const auto& s : spots) {
    const BackPlaneTestRow& row = backPlaneTests()[s.number - 1];
    std::unique_ptr<::Test> made{createBackPlaneTest(row, args)};
    // Must stop here on null, since the object is used right below.
    ASSERT_NE(made, nullptr) << s.number;
    EXPECT_EQ(made->GetName(), row.name);
    EXPECT_EQ(made->GetCaption(), row.Caption());
    EXPECT_EQ(made->GetClassName(), std::string(row.className));
    if (auto* nvram = dynamic_cast<NVRAMTest*>(made.get())) {
      EXPECT_EQ(nvram->GetPartCode(), s.part) << s.number;
      EXPECT_EQ(nvram->GetEnclosureIndex(), 3) << s.number;
    } else if (auto* wellness = dynamic_cast<SESWellnessLogTrackingTest*>(made.get())) {
      EXPECT_EQ(wellness->GetPartCode(), s.part) << s.number;
      EXPECT_EQ(wellness->GetEnclosureIndex(), 3) << s.number;
    } else {
      // A row that builds some third class fails here and does not slip through without its part
      // and index being checked.
      ADD_FAILURE() << s.number << " " << made->GetClassName();
    }
  }
}

}  // namespace
