#include "tc/storage/tests/enclosures/maptests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/tests/arrays/firmwarefixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using firmwaretest::Bytes;

using firmwaretest::Firmware;

XmlObject run(::Test& test, const std::string& attributes = "") { return storagetest::runTestWith(test, attributes); }
std::string firstError(const XmlObject& r) { return storagetest::firstErrorOf(r); }


}  // namespace

TEST(DriveMaps, TheEnclosureMapIsItsFirstWordInHex) {
  struct Case {
    const char* expected;
    bool refused;
    const char* error;
  } cases[] = {{"78563412", false, nullptr},
               {"12345678", false, "Data Mismatch: exp=12345678, act=78563412"},
               {"", false, "Data Mismatch: exp=00000000, act=78563412"},
               {"00000000", true, "The drive map could not be read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Firmware f;
    f.e.devices[0].replies[ses::driveMap] = {0x12, 0x34, 0x56, 0x78};
    if (c.refused) f.e.failing[ses::driveMap] = true;
    DriveMapTest test(f.controller());
    const XmlObject r = run(test, std::string("SASEXTDriveMap='") + c.expected + "'");
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
  // Past the list nothing answers.
  Firmware f;
  DriveMapTest test(f.controller());
  test.SetEnclosureIndex(4);
  EXPECT_EQ(firstError(run(test, "SASEXTDriveMap='00000000'")).rfind("The drive map could not be read", 0), 0u);
}

TEST(DriveMaps, PhySpeedMapsReportEveryDifferenceAndAFailedReadFails) {
  Bytes expanders;
  for (int i = 0; i < 8; ++i) {
    Bytes word(8, 0);
    const std::uint64_t value = 0x1111111111111111ULL * static_cast<std::uint64_t>(i);
    platform::writeLe32(word.data(), static_cast<std::uint32_t>(value));
    platform::writeLe32(word.data() + 4, static_cast<std::uint32_t>(value >> 32));
    expanders.insert(expanders.end(), word.begin(), word.end());
  }
  struct Case {
    std::string parameters;
    std::uint8_t code;
    const char* error;
  } cases[] = {
      {"phySpeedMapExp2=' 2222222222222222\n'", 0, nullptr},
      {"phySpeedMapExp0=' ' phySpeedMapExp1=' ' phySpeedMapExp2=' ' phySpeedMapExp3=' ' phySpeedMapExp4=' ' "
       "phySpeedMapExp5=' ' phySpeedMapExp6=' ' phySpeedMapExp7=' '",
       0, nullptr},
      {"phySpeedMapExp0='0000000000000000' phySpeedMapExp2='2222222222222223' phySpeedMapExp5='5555555555555554'", 0,
       "Expander phy speed map mismatch: [Expander2--Expected=2222222222222223, Actual=2222222222222222] "
       "[Expander5--Expected=5555555555555554, Actual=5555555555555555] "},
      {"phySpeedMapExp0='0000000000000000'", 0x87, "The expander phy speed maps could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    Firmware f;
    f.results[0xFF02] = Firmware::result(c.code, 4, expanders);
    ExpPhySpeedMapTest test(f.controller());
    std::string attributes = c.parameters;
    for (int i = 0; i < 8; ++i)
      if (attributes.find("phySpeedMapExp" + std::to_string(i)) == std::string::npos)
        attributes += " phySpeedMapExp" + std::to_string(i) + "='" +
                      (i == 0 ? std::string(16, '0') : std::string(16, static_cast<char>('0' + i))) + "'";
    const XmlObject r = run(test, attributes);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
  struct ControllerCase {
    const char *parameters, *error;
    bool refused;
  } controllerCases[] = {
      {"ctrlPhySpeedMap='0000000F' obExpPhySpeedMap='000000FF'", nullptr, false},
      {"ctrlPhySpeedMap='0000000F ' obExpPhySpeedMap='000000fF'",
       "Controller phy speed map mismatch: [Controller phy speed map--Expected=0000000F , Actual=0000000F] "
       "[Onboard expander phy speed map--Expected=000000fF, Actual=000000FF] ",
       false},
      {"ctrlPhySpeedMap='00000000' obExpPhySpeedMap='00000000'", "The controller phy speed map could not be read", true},
  };
  for (const ControllerCase& c : controllerCases) {
    SCOPED_TRACE(c.parameters);
    Firmware f;
    f.results[0xFF03] = Firmware::result(0, 4, {0x0F, 0, 0, 0, 0xFF, 0, 0, 0});
    if (c.refused) f.refused = 0xD3;
    ControllerPhySpeedMapTest test(f.controller());
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
}

TEST(ExtendedSas, TheMapsArePrefixesAndTheFirmwareStatusDecides) {
  Bytes map(64);
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    const char* what;
    std::string parameters;
    std::uint8_t status;
    const char* error;
    std::size_t starts;
  } cases[] = {
      {"nothing to compare", "subtests='DriveMap' expDriveMap=''", 0, nullptr, 0},
      {"a prefix", "subtests='DriveMap' expDriveMap='A0A1'", 0, nullptr, 1},
      {"lower case", "subtests='DriveMap' expDriveMap='a0a1'", 0,
       "Expected data did not match actual data: Expected drive map=a0a1, Actual drive map=A0A1", 1},
      {"32-byte phy map", "subtests='PhyMap' ExpanderMapSize='Byte32' expPhyMap='A0'", 0, nullptr, 1},
      {"all, passing", "subtests='All' expDriveMap='A0' expPhyMap='A0' sectors='65546'", 0, nullptr, 4},
      {"status in the table", "subtests='All'", 0x84,
       "The RAID board is not functioning correctly, see details for specific problem.: SAS drive missing", 2},
      {"status outside it", "subtests='All'", 0x0C, "DLD firmware encountered problem: Error Code, 0Ch", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Firmware f;
    for (std::uint16_t subtest : {0xFF05, 0xFF06, 0xFF09, 0xFF0A}) f.results[subtest] = Firmware::result(0, 4, map);
    f.results[10] = Firmware::result(c.status, 0, {});
    ExtSasNoKAZBoardTest test(f.controller());
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
    EXPECT_EQ(f.starts.size(), c.starts);
    if (c.starts == 4) {
      // The thresholds block (continue flag 1), then the run carrying the sectors' low 16 bits.
      EXPECT_EQ(f.starts[2].size(), 16u);
      EXPECT_EQ(platform::readLe32(&f.starts[2][4]), 1u);
      EXPECT_EQ(platform::readLe16(&f.starts[3][2]), 10u);
    }
  }
  // A failed map read fails; it is not compared as zeros.
  Firmware f;
  f.results[0xFF06] = Firmware::result(0x87, 4, Bytes(64, 0));
  ExtSasNoKAZBoardTest test(f.controller());
  EXPECT_EQ(firstError(run(test, "subtests='DriveMap' expDriveMap='00'")).rfind("The drive map could not be read", 0), 0u);
}

// Status 89h: the records (at most four of the 54 bytes) in the error and appended to the write
// directory's threshold file.
TEST(ExtendedSas, AThresholdReportNamesItsRecordsAndKeepsThemInItsFile) {
  const std::string path = joinPath(getWriteDirectory(), ExtSasNoKAZBoardTest::thresholdFile);
  std::filesystem::remove(path);
  struct Case {
    std::uint8_t count;
    const char* lines;
  } cases[] = {{0, ""},
               {1, "Device Number of Expander = 0003\nPHY Number = 0012\nInvalid Dword Count = 7\nDisparity Count = -1\n"},
               {9, nullptr}};
  std::string file;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.count});
    Bytes details(54, 0);
    details[1] = 0x89;
    details[5] = c.count;
    for (std::size_t i = 0; i < 4; ++i) {
      platform::writeLe16(&details[6 + 12 * i], static_cast<std::uint16_t>(3 + i));
      details[8 + 12 * i] = static_cast<std::uint8_t>(12 + i);
      platform::writeLe32(&details[10 + 12 * i], 7);
      platform::writeLe32(&details[14 + 12 * i], 0xFFFFFFFFu);
    }
    Firmware f;
    f.results[10] = Firmware::result(0x89, 0, details);
    ExtSasNoKAZBoardTest test(f.controller());
    const std::string error = firstError(run(test, "subtests='All'"));
    const std::string text = ExtSasNoKAZBoardTest::ThresholdRecords(details.data());
    EXPECT_EQ(error, std::string("The RAID board is not functioning correctly, see details for specific problem.: "
                                 "SAS expander phy error\n") + text);
    if (c.lines) {
      EXPECT_EQ(text, c.lines);
    }
    if (c.count == 9) {
      EXPECT_NE(text.find("Device Number of Expander = 0006\n"), std::string::npos);
      EXPECT_NE(text.find("9 records reported, 4 shown"), std::string::npos);
    }
    file += text + "\n\n\n";
  }
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), file);
}
