/*
 * Tests of the SPD decoder hand it 512-byte module images and compare the texts, status values and
 * XML structures it returns with expectations written out here. An image is either zeros with a
 * few bytes set, so that a table row shows the bytes its result depends on, or a fixture file read
 * from disk. It goes into SpdInfo with a card number, a DIMM number and a part-number list or
 * null, and the getters are then called on that object. Vendor and assembly databases are found by
 * plain file name in the current directory, so the SpdDecoder tests run in a temporary directory
 * and write them there before the lookup. Factory mode is shared between tests, and TearDown
 * switches it off.
 */
#include "tc/memory/spd/spdinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/spd/partnumberlist.h"
#include "tc/memory/spd/spdtestsupport.h"
#include "testsupport.h"

namespace {

testsupport::ProcessWriteDir writeDir("spdinfotest");

using spdtest::Image;
using spdtest::image;

// A fixture module built by the image tool, padded to the 512 bytes the decoder takes.
Image fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_TEST_BIN_DIR) + "/rambench-spd/" + name + ".bin", std::ios::binary);
  // The extra parentheses round the first iterator keep this a variable definition; without them
  // C++ would parse the line as a function declaration.
  Image b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A missing file reads as zero bytes and fails here with the fixture's name. EXPECT is used
  // because ASSERT needs a function returning void; the test goes on with an image that the resize
  // fills with zeros.
  EXPECT_TRUE(b.size() == 256 || b.size() == 512) << name;
  b.resize(512, 0);
  return b;
}

// Returns "<absent>" when the structure has no such property, so that a missing property can be
// told from one whose value is empty.
std::string property(const XmlObject& structure, const std::string& name) {
  const XmlObject* p = structure.selectNode("property[@name=" + quotePathValue(name) + "]");
  return p ? p->getAttribute("value") : "<absent>";
}

// Each test runs in a directory of its own, where it writes the databases it needs.
class SpdDecoder : public ::testing::Test {
 protected:
  // The old directory has to be saved before the move, or TearDown would have nowhere to return
  // to.
  void SetUp() override {
    previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path);
  }
  // Runs after a failed assertion too, so a test that stopped while in factory mode does not pass
  // that mode on to the next. The directory is left here, before the cwd member is destroyed, so
  // the process is not standing in it at that moment.
  void TearDown() override {
    ramtest::Rig::setFactory(false);
    std::filesystem::current_path(previous);
  }
  testsupport::TempDir cwd{"spdcwd"};
  std::filesystem::path previous;
};

// The cycle time is a medium part plus a signed fine correction, and the speed is 2,000,000
// divided by it in picoseconds. For the DDR3 1866 row, bytes 10 and 11 give 1/8 ns = 125 ps, 9 *
// 125 = 1125, and 0xCA is -54, so 1071 ps. For DDR4 2400, 7 * 125 = 875 and 0xD6 is -42, so 833
// ps. The result must hit a known cycle time: 1251 ps instead of 1250 gives "Unknown". A zero fine
// divisor drops the correction, while a zero in byte 11 gives a message instead of a division.
TEST_F(SpdDecoder, SpeedsFollowTheTimeBasesOfDdr3AndDdr4) {
  struct Case {
    const char* what;
    Image spd;
    const char* speed;
  } cases[] = {
      {"DDR3 1866 with a fine correction", image(11, {{9, 0x11}, {10, 1}, {11, 8}, {12, 9}, {34, 0xCA}}), "1866 Mbits"},
      {"DDR3 1600", image(11, {{9, 0x11}, {10, 1}, {11, 8}, {12, 10}}), "1600 Mbits"},
      {"DDR3 one picosecond off", image(11, {{9, 0x11}, {10, 1}, {11, 8}, {12, 10}, {34, 1}}), "Unknown"},
      {"DDR3 without a fine divisor", image(11, {{9, 0x10}, {10, 1}, {11, 8}, {12, 20}, {34, 5}}), "800 Mbits"},
      {"DDR3 byte 11 of 0", image(11, {{10, 1}, {12, 10}}), "SPD byte 11 Invalid"},
      {"DDR4 2400", image(12, {{18, 7}, {125, 0xD6}}), "2400 Mbits"},
      {"DDR4 2133", image(12, {{18, 8}, {125, 0xC2}}), "2133 Mbits"},
      {"DDR4 without a time base", image(12, {{17, 0x04}, {18, 7}, {125, 0xD6}}), "Unknown"},
      {"DDR2 has no speed here", image(8, {{9, 0x25}}), "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpdInfo info(1, 1, c.spd.data(), nullptr);
    EXPECT_EQ(info.GetDramSpeed(), c.speed);
  }
}

// The same byte means different things by memory type, so a row sets bytes for its own layout:
// module code 7 is a Mini-CDIMM on DDR3 and "Unknown" on DDR4. In the DDR3 Mini-CDIMM row byte 7
// is 0x09: the upper field is 1, giving rank "001", and the lower field is 1, giving width 4 << 1
// = 8. In the DDR4 LRDIMM row byte 12 is 0xDB, whose fields both hold 3: rank "011" and width 4 <<
// 3 = 32.
TEST_F(SpdDecoder, FieldsAreReadWhereEachTypesLayoutKeepsThem) {
  struct Case {
    const char* what;
    Image spd;
    const char *type, *module, *rank, *width, *bank, *config;
  } cases[] = {
      {"SGRAM", image(6, {{5, 2}, {13, 8}, {17, 4}}), "SGRAM DDR", "Unknown", "010", "8", "4", "FF_FF_FF_FF_FF_FF_FF"},
      {"DDR2 RDIMM", image(8, {{5, 0x61}, {13, 8}, {17, 8}, {20, 1}}), "SDRAM DDR2", "RDIMM", "001", "8", "8",
       "FF_FF_FF_FF_FF_FF_FF"},
      {"DDR2 SO-DIMM", image(8, {{20, 4}}), "SDRAM DDR2", "Unknown", "000", "0", "0", "FF_FF_FF_FF_FF_FF_FF"},
      {"FB-DIMM", image(9, {{4, 0x45}, {6, 7}, {7, 0x09}}), "DDR2 SDRAM FB-DIMM", "FB-DIMM", "001", "8", "8",
       "09_00_05_07_09_00_00"},
      {"FB-DIMM probe", image(10, {{6, 1}, {7, 0x1A}}), "DDR2 SDRAM FB-DIMM PROBE", "RDIMM", "011", "16", "4",
       "0a_00_00_01_1a_00_00"},
      {"DDR3 Mini-CDIMM", image(11, {{3, 0x07}, {4, 0x14}, {7, 0x09}, {12, 0x0C}, {60, 0x11}}), "DDR3", "Mini-CDIMM",
       "001", "8", "16", "0b_07_04_00_09_0c_11"},
      {"DDR3 LRDIMM", image(11, {{3, 11}, {7, 0x18}}), "DDR3", "LRDIMM", "011", "4", "8", "0b_0b_00_00_18_00_00"},
      {"DDR4 7 is nothing", image(12, {{3, 0x07}}), "DDR4", "Unknown", "000", "4", "4", "0c_07_00_00_00_00_00"},
      {"DDR4 LRDIMM", image(12, {{3, 4}, {4, 0x85}, {6, 0xFF}, {11, 0xFF}, {12, 0xDB}, {18, 7}}), "DDR4", "LRDIMM",
       "011", "32", "16", "0c_04_85_f3_3f_1b_07"},
      {"DDR4 72b-SO-RDIMM", image(12, {{3, 8}, {4, 0x50}}), "DDR4", "72b-SO-RDIMM", "000", "4", "16",
       "0c_08_50_00_00_00_00"},
      {"DDR3 72b-SO-UDIMM", image(11, {{3, 8}}), "DDR3", "72b-SO-UDIMM", "000", "4", "8", "0b_08_00_00_00_00_00"},
      {"unknown type", image(13), "Unknown", "Unknown", "", "", "", "FF_FF_FF_FF_FF_FF_FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpdInfo info(1, 1, c.spd.data(), nullptr);
    EXPECT_EQ(info.GetMemoryType(), c.type);
    EXPECT_EQ(info.GetMemoryDramType(), c.module);
    EXPECT_EQ(info.GetDimmRank(), c.rank);
    EXPECT_EQ(info.GetDramWidth(), c.width);
    EXPECT_EQ(info.GetBank(), c.bank);
    // The configuration text joins seven bytes in lower-case hex, some of them masked: in the DDR4
    // LRDIMM row byte 6 goes from ff to f3, byte 11 from ff to 3f and byte 12 from db to 1b. Types
    // before FB-DIMM, and unknown ones, give seven times FF.
    EXPECT_EQ(info.GetDimmConfig(), c.config);
  }
}

// Dates are BCD, so 0x15 and 0x32 read as year 2015, week 32. Serial numbers are the four bytes in
// lower-case hex with leading zeros kept.
TEST_F(SpdDecoder, IdentityValuesOfEachLayout) {
  Image ddr4 = image(12, {{322, 0x05}, {323, 0x15}, {324, 0x32}, {325, 0xDE}, {326, 0xAD}, {327, 0x00}, {328, 0x01}});
  const std::string part = "AB_c-9\x01 xyz";
  for (std::size_t i = 0; i < part.size(); ++i) ddr4[329 + i] = static_cast<std::uint8_t>(part[i]);
  const std::string assembly = "ABCDEFGHI";
  for (std::size_t i = 0; i < assembly.size(); ++i) ddr4[402 + i] = static_cast<std::uint8_t>(assembly[i]);
  SpdInfo info4(1, 1, ddr4.data(), nullptr);
  EXPECT_EQ(info4.GetManufacturerLocation(), "05");
  EXPECT_EQ(info4.GetManufacturerDate(), "Year 2015 Week 32");
  EXPECT_EQ(info4.GetManufacturerSerialNo(), "dead0001");
  // The underscore, the control character and the zero bytes come out as dots, while letters,
  // digits, the dash and the space stay. The 11 characters set here are followed by nine dots
  // because the DDR4 field is 20 bytes long; the DDR2 field below is 18.
  EXPECT_EQ(info4.GetManufacturerPartNumberValue(), std::string("AB.c-9. xyz") + std::string(9, '.'));
  // A dash goes in after the sixth of the nine assembly characters. The spare-part lookup has to
  // be given this dashed form.
  EXPECT_EQ(info4.GetAssemblyPartNumber(), "ABCDEF-GHI");

  const Image ddr2 = image(8, {{72, 0xA0}, {93, 0x1A}, {94, 0x01}, {95, 1}, {98, 0xFF}});
  SpdInfo info2(1, 1, ddr2.data(), nullptr);
  EXPECT_EQ(info2.GetManufacturerLocation(), "a0");
  // 0x1A is not valid BCD, but its digits are still weighed as 1 * 10 + 10 = 20, so the year is
  // 2020 and no error is raised.
  EXPECT_EQ(info2.GetManufacturerDate(), "Year 2020 Week 1");
  EXPECT_EQ(info2.GetManufacturerSerialNo(), "010000ff");
  EXPECT_EQ(info2.GetManufacturerPartNumberValue(), std::string(18, '.'));
  EXPECT_EQ(info2.GetAssemblyPartNumber(), "Not Available");
  EXPECT_EQ(info2.GetModuleNominalHeightValue(), "Not Available");

  // Memory type 5 has none of these fields in the decoder: texts come back as "Not Available" or
  // empty and counters as 0, without an exception.
  const Image other = image(5);
  SpdInfo none(1, 1, other.data(), nullptr);
  EXPECT_EQ(none.GetManufacturerDate(), "Not Available");
  EXPECT_EQ(none.GetManufacturerPartNumberValue(), "");
  EXPECT_EQ(none.GetSingleBitThresholdStatus(), 0);
  EXPECT_EQ(none.GetMultiBitCount(), 0);
}

// Bit 3 of the status adds the MEMBIST remark only when an error bit is set with it: 0x09 has it,
// 0x08 alone still reads as no errors. 0x0F as a whole means that the module does not support the
// feature.
TEST_F(SpdDecoder, ErrorStatusAndCounts) {
  struct Case {
    int status;
    const char* text;
    const char* count;
  } cases[] = {
      {0x00, "No DIMM errors detected", "7"},
      {0x08, "No DIMM errors detected", "7"},
      {0x01, "Correctable error threshold exceeded", "7"},
      {0x09, "Correctable error threshold exceeded (MEMBIST Error)", "7"},
      {0x04, "Unknown", "7"},
      {0x0F, "Feature Not Supported", "Feature Not Supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const Image spd = image(11);
    SpdInfo info(1, 1, spd.data(), nullptr);
    // The status must be formatted before the count: a status of 0x0F is remembered for its kind,
    // here 0, and turns the later count of that kind into "Feature Not Supported". A new SpdInfo
    // for each row keeps that memory from reaching the next one.
    EXPECT_EQ(info.FormatErrorStatus(0, c.status, "Correctable error threshold exceeded"), c.text);
    EXPECT_EQ(info.FormatErrorCount(0, 7), c.count);
    // The other kind keeps its count.
    EXPECT_EQ(info.FormatErrorCount(1, 3), "3");
  }
  // The record's bytes by layout: status, status, count, count.
  const Image ddr2 = image(8, {{177, 1}, {178, 2}, {180, 3}, {181, 4}});
  const Image ddr3 = image(11, {{218, 1}, {219, 2}, {220, 3}, {221, 4}});
  const Image ddr4 = image(12, {{436, 1}, {437, 2}, {438, 3}, {439, 4}});
  // The four values 1 to 4 differ, so a getter reading a neighbour's byte would show. DDR2 leaves
  // a gap at byte 179, while DDR3 and DDR4 keep the four bytes side by side.
  for (const Image* spd : {&ddr2, &ddr3, &ddr4}) {
    SpdInfo info(1, 1, spd->data(), nullptr);
    EXPECT_EQ(std::vector<int>({info.GetSingleBitThresholdStatus(), info.GetMultiBitStatus(),
                                info.GetSingleBitThresholdCount(), info.GetMultiBitCount()}),
              std::vector<int>({1, 2, 3, 4}));
  }
}

// Checks the names and the order of the properties as one list, so an added, missing or moved
// property fails. The order is common, factory-only, tail, then those of the type itself, and last
// the assembly number, which needs both factory mode and DDR4.
TEST_F(SpdDecoder, TheInformationStructureByTypeAndMode) {
  const Image ddr4 = fixture("ddr4-2400-rdimm");
  const Image ddr3 = fixture("ddr3-800-udimm");
  const Image ddr2 = fixture("ddr2-800-rdimm");
  const Image fb = fixture("fbdimm");
  const std::vector<std::string> common = {
      "spdMemoryType", "spdMemoryDRAMType", "spdDescription", "spdPartNumber", "spdDimmManufacturerName",
      "spdDimmManufacturerLocation", "spdDimmManufacturerDate", "spdDimmManufacturerSerialNo"};
  const std::vector<std::string> factoryOnly = {"spdDimmRank", "spdManufacturerPartNumber", "spdSingleBThresholdStatus",
                                                "spdmBitStatus", "spdSingleBitTCount", "spdMultiBitCount"};
  const std::vector<std::string> tail = {"spdDramWidth", "spdBank", "spdChecksum"};
  const std::vector<std::string> ddr34 = {"spdMemoryDRAMSpeed", "spdSdramAddressing", "spdModuleOrganization",
                                          "spdModuleNominalHeight", "spdStandardVoltageCapable", "spdLowVoltageCapable",
                                          "spdUltraLowVoltageCapable"};
  struct Case {
    const char* what;
    const Image& spd;
    bool factory;
    std::vector<std::string> own;
  } cases[] = {
      {"DDR4", ddr4, false, ddr34},
      {"DDR4 factory", ddr4, true, ddr34},
      {"DDR3", ddr3, false, ddr34},
      {"DDR2 factory", ddr2, true, {"spdModuleRow", "spdDimmPowerRating3"}},
      {"FB-DIMM", fb, false, {"spdSdramAddressing", "spdModuleOrganization", "spdDimmPowerRating1", "spdDimmPowerRating2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for both values, because the row before may have left the other mode on.
    ramtest::Rig::setFactory(c.factory);
    SpdInfo info(2, 3, c.spd.data(), nullptr);
    const XmlObject structure = info.GetSpdInfoXml();
    EXPECT_EQ(structure.getAttribute("name"), "serialPresenceDetect_2_3");
    EXPECT_EQ(structure.getAttribute("caption"), "Serial presence detect (SPD) information - DIMM 3, Card 2");
    std::vector<std::string> expected = common;
    if (c.factory) expected.insert(expected.end(), factoryOnly.begin(), factoryOnly.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.insert(expected.end(), c.own.begin(), c.own.end());
    if (c.factory && c.spd[2] == 12) expected.push_back("spdAssemblyPartNumber");
    std::vector<std::string> names;
    for (const XmlObject& p : structure.getChildren()) names.push_back(p.getAttribute("name"));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(structure.selectNode("property[@name='spdDimmManufacturerDate']")->getAttribute("techDetail"), "1");
  }
  // The last row ran outside factory mode, but the checks below must not depend on the order of
  // the rows.
  ramtest::Rig::setFactory(false);
  // DDR3 byte 6 bit 0 means not operable at 1.5 V; DDR4 byte 11 bit 0 means operable at 1.2 V.
  SpdInfo info3(1, 1, ddr3.data(), nullptr);
  const XmlObject s3 = info3.GetSpdInfoXml();
  // This "Yes" stands for a clear bit, while the low and ultra-low voltages below are "Yes" for a
  // set one. Reading the three bits alike would turn the standard voltage round.
  EXPECT_EQ(property(s3, "spdStandardVoltageCapable"), "Yes");
  EXPECT_EQ(property(s3, "spdLowVoltageCapable"), "Yes");
  EXPECT_EQ(property(s3, "spdUltraLowVoltageCapable"), "No");
  // The structure pads width and bank count to two digits, while GetDramWidth and GetBank return a
  // plain "8" for the same value.
  EXPECT_EQ(property(s3, "spdDramWidth"), "08");
  EXPECT_EQ(property(s3, "spdBank"), "08");
  EXPECT_EQ(property(s3, "spdModuleNominalHeight"), "0x11");
  SpdInfo info2(1, 1, ddr2.data(), nullptr);
  const XmlObject s2 = info2.GetSpdInfoXml();
  EXPECT_EQ(property(s2, "spdModuleRow"), "61");
  EXPECT_EQ(property(s2, "spdDimmPowerRating3"), "6108");
  SpdInfo infoFb(1, 1, fb.data(), nullptr);
  const XmlObject sFb = infoFb.GetSpdInfoXml();
  // A value that the FB-DIMM layout lacks is still listed, with this text, so the set of names
  // stays the same for the type.
  EXPECT_EQ(property(sFb, "spdModuleOrganization"), "Not Available");
  EXPECT_EQ(property(sFb, "spdDimmPowerRating1"), "4509");
  EXPECT_EQ(property(sFb, "spdDimmPowerRating2"), "4508");
}

// Card 0 and card -1 both mean no card in the caption, but the name still carries the number, and
// as unsigned: -1 becomes 4294967295, which is 2^32 - 1. DDR4 gives 32 rows and the other types
// 16, as its SPD is twice as long.
TEST_F(SpdDecoder, CaptionsAndRawData) {
  const Image ddr3 = image(11), ddr4 = image(12), other = image(3);
  struct Case {
    const Image& spd;
    std::int32_t card;
    const char* name;
    const char* caption;
    std::size_t rows;
  } cases[] = {
      {ddr3, 1, "serialPresenceDetectRaw_1_4", "Serial presence detect (SPD) raw data - DIMM 4, Card 1", 16},
      {ddr4, 0, "serialPresenceDetectRaw_0_4", "Serial presence detect (SPD) raw data - DIMM 4", 32},
      {ddr4, -1, "serialPresenceDetectRaw_4294967295_4", "Serial presence detect (SPD) raw data - DIMM 4", 32},
      {other, 2, "serialPresenceDetectRaw_2_4", "Serial presence detect (SPD) raw data - DIMM 4, Card 2", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpdInfo info(c.card, 4, c.spd.data(), nullptr);
    const XmlObject raw = info.GetSpdRawXml();
    EXPECT_EQ(raw.getAttribute("name"), c.name);
    EXPECT_EQ(raw.getAttribute("caption"), c.caption);
    EXPECT_EQ(raw.getAttribute("techDetail"), "1");
    EXPECT_EQ(raw.childCount(), c.rows);
  }
  // An unsupported type gives the structure's name and caption only.
  SpdInfo info(1, 1, other.data(), nullptr);
  EXPECT_EQ(info.GetSpdInfoXml().childCount(), 0u);
}

// Offsets in the rules are decimal and values hexadecimal: offset 20 with value 1 fits the DDR2
// image, and value C at offset 2 fits memory type 12. The second rule needs both of its bytes to
// match. It has no caption suffix and no additional description, so the DDR4 structure shows
// neither.
TEST_F(SpdDecoder, TheListSetsDescriptionsSparePartAndCaptionSuffix) {
  // The rules read the processor vendor and the machine id of a machine.
  healthtest::Machine machine(ramtest::machineWith(""));
  testsupport::writeTextFile("MemorySpareParts.xml",
                             "<SparePartDimmDeviceList><spd><checkByte offset='20' value='1'/><description>Two GB"
                             "</description><AdditionalDimmDescription>registered</AdditionalDimmDescription>"
                             "<SparePartNumber>222-B</SparePartNumber><CaptionExtra>fast</CaptionExtra></spd>"
                             "<spd><checkByte offset='2' value='C'/><checkByte offset='5' value='21'/><SparePartNumber>"
                             "444-D</SparePartNumber></spd></SparePartDimmDeviceList>");
  testsupport::writeTextFile("DIMMAssemblySparepartNum.xml",
                             "<list><DIMM Assemblypartnumber='abcdef-ghi' SparePartnumber='333-C'/></list>");
  PartNumberList list;
  // ASSERT, because the expectations below mean nothing if the list did not load.
  ASSERT_TRUE(list.Load());
  const Image ddr2 = image(8, {{20, 1}});
  SpdInfo info2(1, 1, ddr2.data(), &list);
  const XmlObject s2 = info2.GetSpdInfoXml();
  EXPECT_EQ(s2.getAttribute("caption"), "Serial presence detect (SPD) information - DIMM 1, Card 1 - fast");
  EXPECT_EQ(property(s2, "spdDescription"), "Two GB");
  EXPECT_EQ(property(s2, "spdAdditionalDimmDescription"), "registered");
  EXPECT_EQ(property(s2, "spdPartNumber"), "222-B");

  // DDR4 outside factory mode: the assembly number's spare part (matched without regard to case) first.
  Image ddr4 = image(12, {{5, 0x21}});
  for (std::size_t i = 0; i < 9; ++i) ddr4[402 + i] = static_cast<std::uint8_t>("ABCDEFGHI"[i]);
  SpdInfo info4(1, 1, ddr4.data(), &list);
  EXPECT_EQ(info4.GetSparePartNumber(), "333-C");
  EXPECT_EQ(info4.GetCaption("x"), "x - DIMM 1, Card 1");
  EXPECT_EQ(property(info4.GetSpdInfoXml(), "spdAdditionalDimmDescription"), "<absent>");
  // The same info4 object now answers differently, so the mode is read at the call and not stored
  // at construction. In factory mode the assembly list is passed over and the byte rules give
  // 444-D.
  ramtest::Rig::setFactory(true);
  EXPECT_EQ(info4.GetSparePartNumber(), "444-D");
  ramtest::Rig::setFactory(false);
  // The number becomes XBCDEF-GHI, which is not in the assembly list, so the lookup falls back to
  // the byte rules.
  ddr4[402] = 'X';
  SpdInfo unlisted(1, 1, ddr4.data(), &list);
  EXPECT_EQ(unlisted.GetSparePartNumber(), "444-D");
  // The lookup opens the file at each call: with the file gone, a number found a moment ago gives
  // an empty text.
  std::filesystem::remove("DIMMAssemblySparepartNum.xml");
  EXPECT_EQ(info4.LookupAssemblySparePart("ABCDEF-GHI"), "");
}

// Vendor names, from a database of the test's own rows (codes JEP-106 leaves unassigned).
TEST_F(SpdDecoder, TheManufacturerNameComesFromTheVendorDatabase) {
  testsupport::writeTextFile(
      "MemoryVendorNameDatabase.xml",
      "<jdecDimmVendorDatabase>"
      "<jdecVendorRecord jdecID117Table2='0' jdecID118Table1='2C' jdecVendorName=' Alpha Mem '/>"
      "<jdecVendorRecord jdecID117Table2='2' jdecID118Table1='0B' jdecVendorName='Bank Three'/>"
      "<JDECVENDORRECORD jdecID118Table1='00' jdecVendorName='Bank Three Zero'/>"
      "<jdecVendorRecord jdecID117Table2='F' jdecID118Table1='7A' jdecVendorName='Sixteen'/>"
      "<jdecVendorRecord jdecID118Table1='7A' jdecVendorName='Sixteen Again'/>"
      "</jdecDimmVendorDatabase>");
  struct Case {
    const char* what;
    Image spd;
    const char* name;
  } cases[] = {
      {"DDR3 parity and bits 6:4 of byte 117 ignored", image(11, {{117, 0x80}, {118, 0x2C}}), " Alpha Mem "},
      {"DDR2 continuation scan: the last matching record wins",
       image(8, {{64, 0x7F}, {65, 0x7F}, {66, 0x0B}}), "Bank Three Zero"},
      {"an inherited continuation count, the first direct match wins", image(12, {{320, 0x0F}, {321, 0x7A}}),
       "Sixteen"},
      {"FB-DIMM, a count inherited from the record before", image(9, {{117, 0x02}, {118, 0x00}}), "Bank Three Zero"},
      {"DDR3", image(11, {{117, 0x82}, {118, 0x0B}}), "Bank Three"},
      {"DDR4 zero identifier", image(12), ""},
      {"no record", image(11, {{117, 0x01}, {118, 0x2C}}), ""},
      // Bytes 64-71 of a DDR3 image are timings, not a maker's code.
      {"DDR3 timing bytes are no maker", image(11, {{64, 0x7F}, {65, 0x7F}, {66, 0x0B}, {117, 0x05}, {118, 0x01}}),
       ""},
      {"unsupported type", image(13, {{117, 0x00}, {118, 0x2C}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpdInfo info(1, 1, c.spd.data(), nullptr);
    // GetManufacturerName keeps the blanks of the database, as the first row shows. They are
    // trimmed when the structure is built, which is checked below.
    EXPECT_EQ(info.GetManufacturerName(), c.name);
  }
  const Image ddr3 = image(11, {{117, 0x80}, {118, 0x2C}});
  SpdInfo trimmed(1, 1, ddr3.data(), nullptr);
  EXPECT_EQ(property(trimmed.GetSpdInfoXml(), "spdDimmManufacturerName"), "Alpha Mem");

  // Damaged databases: a wrong root, a file that does not parse, a number that is not hexadecimal.
  for (const char* text : {"<jdecdimmvendordatabase><jdecVendorRecord jdecID117Table2='0' jdecID118Table1='2C' "
                           "jdecVendorName='x'/></jdecdimmvendordatabase>",
                           "<jdecDimmVendorDatabase><jdecVendorRecord"}) {
    testsupport::writeTextFile("MemoryVendorNameDatabase.xml", text);
    // In the first text the record would match this module, and just the lower-case root rules it
    // out; record elements, by contrast, match in any case, as JDECVENDORRECORD did above. The
    // same object sees the new file because the database is read again at each call.
    EXPECT_EQ(trimmed.GetManufacturerName(), "");
  }
  testsupport::writeTextFile("MemoryVendorNameDatabase.xml",
                             "<jdecDimmVendorDatabase><jdecVendorRecord jdecID117Table2='0' jdecID118Table1='2G'/>"
                             "</jdecDimmVendorDatabase>");
  // "2G" must not be read as 2 with the rest ignored. Unlike a file that does not parse, a bad
  // number reaches the caller as an exception, so callers have to be ready for it.
  EXPECT_THROW(trimmed.GetManufacturerName(), std::invalid_argument);
}

// The vendor names and the assembly numbers, there but unusable (a link, a FIFO, a file too large or cut
// short), are read as none and named for the identification, as the component's other lists are.
TEST(SpdDecoderLists, AnUnusableVendorOrAssemblyListIsReadAsNoneAndNamed) {
  namedfiletest::Places places;
  // Notes gather outside the object until they are taken. Those left by earlier tests are dropped
  // here, or the count of one in said would be wrong.
  takeUnusableFileNotes();
  const Image ddr4 = image(12, {{320, 0x0F}, {321, 0x7A}});
  SpdInfo info(1, 1, ddr4.data(), nullptr);
  // What the lookup gave and what it noted: "<caption>: <text>" of its one note, else what it found.
  auto said = [](const std::string& found) {
    const std::vector<ZunError> notes = takeUnusableFileNotes();
    // Anything but one note with nothing found gives a text that cannot pass for a note, such as
    // "none, 0 notes" or "found X, 1 notes", so a failure shows what happened.
    if (notes.size() != 1 || !found.empty())
      return (found.empty() ? std::string("none") : "found " + found) + ", " + std::to_string(notes.size()) + " notes";
    return notes[0].caption + ": " + notes[0].text;
  };
  const struct {
    const char* file;
    namedfiletest::Reader read;
  } lists[] = {{"MemoryVendorNameDatabase.xml", [&] { return said(info.LoadVendorNameDatabase().getName()); }},
               {"DIMMAssemblySparepartNum.xml", [&] { return said(info.LookupAssemblySparePart("AS2416-001")); }}};
  // Both lists go through the same set of damaged files, so they have to report them in the same
  // way.
  for (const auto& list : lists) {
    SCOPED_TRACE(list.file);
    namedfiletest::expectEachCaseNamed(places, list.file, list.read, identificationFileCaption, "none, 0 notes");
  }
  // A usable database is still read.
  testsupport::writeTextFile("MemoryVendorNameDatabase.xml",
                             "<jdecDimmVendorDatabase><jdecVendorRecord jdecID117Table2='F' jdecID118Table1='7A' "
                             "jdecVendorName='Sixteen'/></jdecDimmVendorDatabase>");
  EXPECT_EQ(info.GetManufacturerName(), "Sixteen");
  // Reading a usable file must leave no note, or a good database would be reported as damaged.
  EXPECT_TRUE(takeUnusableFileNotes().empty());
}

// The first entry lacks the second identifier byte and does not match, although its first byte
// fits the AD, 80 module; the third entry gives the line. The second entry also compares a die
// revision: location 3C is hexadecimal, byte 60, which must hold 4. The third names a location but
// no revision, so the maker alone decides.
TEST_F(SpdDecoder, TheExcludeListFlagsListedDdr3Modules) {
  const XmlObject list(
      "<excludeDimmVendor>"
      "<excludeDimmInfo excludeDimmVendorName='NoId118' excludeDimmJdec117ID='AD'/>"
      "<excludeDimmInfo excludeDimmVendorName='Die' excludeDimmJdec117ID='01' excludeDimmJdec118ID='98' "
      "excludeDimmDieRevLocation='3C' excludeDimmDieRev='4'/>"
      "<excludeDimmInfo excludeDimmVendorName='VendorOnly' excludeDimmJdec117ID='AD' excludeDimmJdec118ID='80' "
      "excludeDimmDieRevLocation='3C'/>"
      "</excludeDimmVendor>");
  struct Case {
    const char* what;
    Image spd;
    const char* line;
  } cases[] = {
      {"vendor alone, revision 00", image(11, {{117, 0xAD}, {118, 0x80}}), "VendorOnly,ad,80,00\n"},
      {"die revision matches", image(11, {{117, 0x01}, {118, 0x98}, {0x3C, 4}}), "Die,01,98,04\n"},
      {"die revision differs", image(11, {{117, 0x01}, {118, 0x98}, {0x3C, 5}}), ""},
      {"a DDR4 module is never compared", image(12, {{117, 0xAD}, {118, 0x80}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpdInfo info(1, 1, c.spd.data(), nullptr);
    // A hit is one line of name, both identifier bytes and the revision in lower-case hex, ended
    // by a newline; no hit is an empty text. The DDR4 row uses the bytes of the first row, so only
    // its type keeps it from matching.
    EXPECT_EQ(info.CheckExcludeList(list), c.line);
  }
  const Image ddr3 = image(11);
  SpdInfo info(1, 1, ddr3.data(), nullptr);
  // A number that is not hexadecimal throws and is not taken for an entry that does not match. The
  // fuzz target catches this exception for the same reason.
  EXPECT_THROW(info.CheckExcludeList(XmlObject("<x><excludeDimmInfo excludeDimmJdec117ID='q'/></x>")),
               std::invalid_argument);
}

// The checksum of DDR and DDR2 (byte 63) and the CRC-16 of the later layouts (both DDR4 blocks) are held
// to the stored bytes; a damaged image is still decoded.
TEST_F(SpdDecoder, DamagedImagesAreReportedAndStillDecoded) {
  struct Case {
    const char* fixture;
    std::string checksum;
  } cases[] = {
      {"ddr2-800-rdimm", "OK"},
      {"ddr3-800-udimm", "OK"},
      {"ddr4-2400-rdimm", "OK"},
      {"fbdimm", "OK"},
      {"ddr2-badsum", "Bad \\([0-9A-F]{2}, [0-9A-F]{2}\\)"},
      {"ddr3-2133-badcrc", "Bad \\([0-9A-F]{4}, [0-9A-F]{4}\\)"},
      {"ddr4-badcrc1", "Bad \\([0-9A-F]{4}, [0-9A-F]{4}\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Image spd = fixture(c.fixture);
    SpdInfo info(1, 1, spd.data(), nullptr);
    const XmlObject structure = info.GetSpdInfoXml();
    // regex_match has to cover the whole value, so "OK" allows nothing after it. The digit counts
    // tell the two methods apart: two for the one-byte sum, four for the CRC.
    EXPECT_TRUE(std::regex_match(property(structure, "spdChecksum"), std::regex(c.checksum)))
        << property(structure, "spdChecksum");
    EXPECT_NE(property(structure, "spdMemoryType"), "Unknown");
  }
  // The found and calculated values of the second DDR4 block.
  const Image spd = fixture("ddr4-badcrc1");
  SpdInfo info(1, 1, spd.data(), nullptr);
  // The last argument is the index of the last byte covered, not a length: 128 to 253 is 126
  // bytes, and the stored CRC follows at 254 and 255, low byte first.
  const unsigned calculated = SpdCrc16(spd.data(), 128, 253);
  EXPECT_EQ(info.GetChecksumStatus(),
            formatString("Bad (%04X, %04X)", static_cast<unsigned>(spd[254] | spd[255] << 8), calculated));
}

TEST(SpdText, BcdBinaryAndBases) {
  EXPECT_EQ(BcdToDecimal(0x15), 15u);
  // The digits are not checked: A counts as ten, so 0x1A is 10 + 10 = 20.
  EXPECT_EQ(BcdToDecimal(0x1A), 20u);
  EXPECT_EQ(ByteToBinaryText(0x29), "00101001");
  EXPECT_EQ(ParseIntInBase("1f", 16), 31);
  EXPECT_EQ(ParseIntInBase("17", 8), 15);
  const Image ddr2 = image(8), fb = image(9);
  EXPECT_FALSE(IsFbDimmOrNewer(ddr2.data()));
  EXPECT_TRUE(IsFbDimmOrNewer(fb.data()));
  // The check value of the CRC-16 used by SPD (XMODEM form).
  const std::string text = "123456789";
  // First and last index again, so 0 and 8 cover the nine characters.
  EXPECT_EQ(SpdCrc16(reinterpret_cast<const std::uint8_t*>(text.data()), 0, 8), 0x31C3);
}

}  // namespace
