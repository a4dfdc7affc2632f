// The data-file readers on small files of their own and on the files the build ships.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/config/scrambler.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/pciboardsreader.h"
#include "tc/thermal/files/pcivendorsreader.h"
#include "tc/thermal/files/sysconfreader.h"
#include "testsupport.h"

namespace {

// Tests write small inputs into the temporary directory; missing() names a path there without
// writing it, and shipped() takes a path as it stands.
class Readers : public testing::Test {
 protected:
  boost::shared_ptr<TextFileAccessor> file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path + "/" + name;
    testsupport::writeTextFile(path, text);
    return boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(path));
  }
  boost::shared_ptr<TextFileAccessor> missing(const std::string& name) {
    return boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(dir_.path + "/" + name));
  }
  static boost::shared_ptr<TextFileAccessor> shipped(const std::string& path) {
    return boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(path));
  }
  testsupport::TempDir dir_{"thermalreaders"};
};

TEST_F(Readers, DiagConfigGivesDebugLevelsOneToThreeAndElseZero) {
  // Two entries named two show that the first wins, and Two beside it that names are compared with
  // case. The entry deep sits inside group and is not seen, since direct children of the root are
  // what counts.
  DiagConfigFileReader reader(file("diagconfig.xml",
                                   "<diagConfig>\n"
                                   "  <tc name='one' debug='1'/><tc name='two' debug='2'/><tc name='three' debug='3'/>\n"
                                   "  <tc name='four' debug='4'/><tc name='word' debug='x'/><tc name='empty' debug=''/>\n"
                                   "  <tc name='none'/><tc name='big' debug='70000'/><tc name='neg' debug='-1'/>\n"
                                   "  <tc name='two' debug='3'/><tc name='Two' debug='3'/>\n"
                                   "  <group><factory/><tc name='deep' debug='2'/></group>\n"
                                   "</diagConfig>\n"));
  // Values outside 1 to 3 read as 0 and not as the nearest level: 4, 70000, -1, x and an empty
  // value, the same as no attribute or no entry at all.
  const std::map<std::string, std::uint16_t> levels = {
      {"one", 1}, {"two", 2}, {"three", 3}, {"four", 0}, {"word", 0}, {"empty", 0}, {"none", 0},
      {"big", 0}, {"neg", 0}, {"Two", 3}, {"deep", 0}, {"absent", 0}};
  for (const auto& [name, level] : levels) EXPECT_EQ(reader.getDebugLevel(name), level) << name;
  // Only a direct child turns factory mode on.
  EXPECT_FALSE(reader.isFactoryMode());
  DiagConfigFileReader factory(file("factory.xml", "<x><tc name='a'/><factory><y/></factory></x>"));
  EXPECT_TRUE(factory.isFactoryMode());
}

TEST_F(Readers, DiagConfigReadsOnceAndRefusesAMissingFile) {
  // Built outside the try: the constructor must not throw, the first query does, because reading
  // is put off until then.
  DiagConfigFileReader absent(missing("diagconfig.xml"));
  try {
    absent.isFactoryMode();
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "DiagConfigFileReader::parseFile(): File does not exist: " + dir_.path + "/diagconfig.xml");
  }
  auto accessor = file("once.xml", "<c><tc name='a' debug='2'/></c>");
  DiagConfigFileReader reader(accessor);
  EXPECT_EQ(reader.getDebugLevel("a"), 2);
  // The file now holds other answers for both queries, yet level 2 and no factory mode remain: the
  // first query's parse serves the later ones.
  accessor->writeContents("<c><factory/><tc name='a' debug='3'/></c>");
  EXPECT_EQ(reader.getDebugLevel("a"), 2);
  EXPECT_FALSE(reader.isFactoryMode());
  DiagConfigFileReader broken(file("broken.xml", "<c><tc name='a'></c>"));
  EXPECT_THROW(broken.getDebugLevel("a"), err::XML_ParsingError);
  // The shipped configuration names no debug level: every component reads 0.
  DiagConfigFileReader suite(shipped(std::string(OSTREL_SOURCE_DIR) + "/data/diagconfig.xml"));
  EXPECT_FALSE(suite.isFactoryMode());
  for (const char* component : {"librambench.so", "libthermalbench.so", "libdiskbench.so"})
    EXPECT_EQ(suite.getDebugLevel(component), 0) << component;
}

TEST_F(Readers, BoardsAreFoundByTheFullKeyThenTheShortOne) {
  // The list mixes entries to be found with ones to be passed over: an element before PCI, a dev
  // without id, a board element, and a second PCI list, whose DDDD0004 is not read. AAAA0001
  // occurs twice and the first name stands.
  PCI_BoardsFileReader reader(file("allboards.xml",
                                   "<SSBoardList><other/><PCI>\n"
                                   "  <dev id='123400AB5A6B0001'><name>Full</name><type>nic</type></dev>\n"
                                   "  <dev id='123400AB'><name>Short</name><type>any</type></dev>\n"
                                   "  <dev id='AAAA0001'><name>Only short</name></dev>\n"
                                   "  <dev id='abcd0001'><name>Lower case</name></dev>\n"
                                   "  <dev id='BBBB0002'/>\n"
                                   "  <dev id='AAAA0001'><name>Second</name></dev>\n"
                                   "  <dev><name>No id</name></dev><board id='CCCC0003'><name>x</name></board>\n"
                                   "</PCI><PCI><dev id='DDDD0004'><name>Second list</name></dev></PCI></SSBoardList>"));
  PCI_BoardInfo info{"unchanged", "unchanged"};
  // Before readFile the map is empty, so even a listed board is not found.
  EXPECT_FALSE(reader.findBoard(0x1234, 0x00AB, 0x5A6B, 0x0001, info));
  reader.readFile();
  struct Case {
    std::uint16_t vendor, device, subVendor, sub;
    bool found;
    const char* name;
    const char* type;
  };
  // Subsystem 0002 has no full key, so 123400AB answers with Short. ABCD and 0001 are looked up as
  // ABCD0001, which does not match the id written abcd0001. BBBB0002 has neither name nor type and
  // is still found, with empty texts.
  const Case cases[] = {
      {0x1234, 0x00AB, 0x5A6B, 0x0001, true, "Full", "nic"},
      {0x1234, 0x00AB, 0x5A6B, 0x0002, true, "Short", "any"},
      {0xAAAA, 0x0001, 0x1111, 0x2222, true, "Only short", ""},
      {0xABCD, 0x0001, 0, 0, false, "", ""},
      {0xBBBB, 0x0002, 0, 0, true, "", ""},
      {0xCCCC, 0x0003, 0, 0, false, "", ""},
      {0xDDDD, 0x0004, 0, 0, false, "", ""},
  };
  for (const Case& c : cases) {
    // Refilled for each case, so a miss must leave both fields as they were and a hit must
    // overwrite both, even with an empty type.
    PCI_BoardInfo found{"unchanged", "unchanged"};
    EXPECT_EQ(reader.findBoard(c.vendor, c.device, c.subVendor, c.sub, found), c.found) << c.name;
    EXPECT_EQ(found.name, c.found ? c.name : "unchanged");
    EXPECT_EQ(found.type, c.found ? c.type : "unchanged");
  }
}

TEST_F(Readers, BoardListFormatErrorsAreExact) {
  PCI_BoardsFileReader wrongRoot(file("a.xml", "<BoardList><PCI/></BoardList>"));
  // Tag names are compared with case, so pci does not pass for PCI.
  PCI_BoardsFileReader noPci(file("b.xml", "<SSBoardList><pci/></SSBoardList>"));
  EXPECT_EQ(testsupport::messageOf([&] { wrongRoot.readFile(); }),
            "PCI_BoardsFileReader file format invalid : root tag not SSBoardList");
  EXPECT_EQ(testsupport::messageOf([&] { noPci.readFile(); }),
            "PCI_BoardsFileReader file format invalid : SSBoardList does not contain tag PCI");
  // An empty file fails in the parser, before the root tag is looked at, hence the other exception
  // type.
  PCI_BoardsFileReader empty(file("c.xml", ""));
  EXPECT_THROW(empty.readFile(), err::XML_ParsingError);
}

TEST_F(Readers, ShippedBoardListFindsItsBoards) {
  PCI_BoardsFileReader reader(shipped(std::string(OSTREL_SOURCE_DIR) + "/data/allboards.xml"));
  reader.readFile();
  PCI_BoardInfo info;
  ASSERT_TRUE(reader.findBoard(0x1E4B, 0x1650, 0x103D, 0x22BE, info));
  EXPECT_EQ(info.name, "Korvane 4-port 1Gb Ethernet Adapter 331i");
  ASSERT_TRUE(reader.findBoard(0x1C5F, 0x0323, 0x103D, 0x3245, info));
  EXPECT_EQ(info.name, "Korvane Array Controller S420");
  // Both outcomes are allowed here: no entry, or an entry for 1E4B and 1650 alone under another
  // name. What must not happen is that the board of subsystem 22BE answers for subsystem 0000.
  EXPECT_FALSE(reader.findBoard(0x1E4B, 0x1650, 0x103D, 0x0000, info) && info.name == "Korvane 4-port 1Gb Ethernet Adapter 331i");
}

TEST_F(Readers, VendorLinesAreReadAsTheyStand) {
  // Six entries remain: 8086, 1234, A1, FF, 5555 and 4444. ABCD has no name, 12345 is too long, #
  // and zz99 are not hex, and the second 8086 yields to the first.
  PCI_VendorFileReader reader(file("pcivendors.txt",
                                   "  8086 Intel-like Corp\r\n\r\n\t1234 Another name\n"
                                   "ABCD\n12345 Too long\n# 1111 comment\na1  Leading blanks  \n"
                                   "zz99 Not hex\n8086 Second name\n00ff\tTabbed\n5555 Shared\n4444 Shared\n"));
  reader.readFile();
  EXPECT_EQ(reader.getVendorCount(), 6u);
  EXPECT_EQ(reader.getVendorName(0x8086), "Intel-like Corp");
  EXPECT_EQ(reader.getVendorName(0x1234), "Another name");
  EXPECT_EQ(reader.getVendorName(0x00A1), "Leading blanks");
  EXPECT_EQ(reader.getVendorName(0x00FF), "Tabbed");
  EXPECT_EQ(reader.getVendorName(0xABCD), "");
  EXPECT_EQ(reader.getVendorId("Shared"), 0x4444);
  EXPECT_EQ(reader.getVendorId("shared"), 0xFFFF);
  // Unlike in the diagnostics and system readers, a file that is not there is no error here, just
  // an empty list.
  PCI_VendorFileReader none(missing("absent.txt"));
  none.readFile();
  EXPECT_EQ(none.getVendorCount(), 0u);
}

// The vendor lines of the system's PCI id list (those that begin with four hex digits and two blanks)
// read as that list names them.
TEST_F(Readers, VendorsOfThePciIdListReadAsTheListNamesThem) {
  std::ifstream ids("/usr/share/misc/pci.ids");
  if (!ids) GTEST_SKIP() << "no pci.ids on this machine";
  std::map<std::uint16_t, std::string> expected;
  std::string vendorLines;
  for (std::string line; std::getline(ids, line);) {
    // C is itself a hex digit: without the stop, a class line such as "C 00  Unclassified device"
    // would pass the test below, with blanks at positions 4 and 5, and be taken for vendor 000C.
    if (line.rfind("C ", 0) == 0) break;  // the device classes follow the vendors
    // The length test comes first: it makes positions 4 and 5 valid and leaves at least one
    // character for the name at 6. Device lines start with a tab and comments with #, so the hex
    // test drops them.
    if (line.size() > 6 && std::isxdigit(static_cast<unsigned char>(line[0])) && line[4] == ' ' && line[5] == ' ') {
      vendorLines += line + "\n";
      expected.emplace(static_cast<std::uint16_t>(std::stoul(line.substr(0, 4), nullptr, 16)), line.substr(6));
    }
  }
  ASSERT_GT(expected.size(), 1000u);
  PCI_VendorFileReader reader(file("ids.txt", vendorLines));
  reader.readFile();
  EXPECT_EQ(reader.getVendorCount(), expected.size());
  for (const auto& [id, name] : expected) EXPECT_EQ(reader.getVendorName(id), name) << std::hex << id;
  PCI_VendorFileReader shippedList(shipped(std::string(OSTREL_SOURCE_DIR) + "/data/pcivendors.txt"));
  shippedList.readFile();
  EXPECT_EQ(shippedList.getVendorCount(), 5u);
  EXPECT_EQ(shippedList.getVendorId("Korvane"), 0x103D);
}

// A1 is listed after 00A1, whose desc marks an entry no query should reach. 0 and FFFF are there
// to catch keys cut to 16 bits. x3 shares slot 3 with m3 but has another type.
const char* const sysconf =
    "<SYSCONF>\n"
    "  <SYSTEM key='00A1'><APPARATUS name='UID' desc='never'/></SYSTEM>\n"
    "  <SYSTEM key='A1'>\n"
    "    <APPARATUS name='UID' desc='Front UID' statusPort='5'/>\n"
    "    <APPARATUS name='FRUPARSING' enable='2'/>\n"
    "    <APPARATUS name='ServerPowerSettings' HalfPowerCap='750'/>\n"
    "    <APPARATUS name='m3' type='MEZZ' slotNumber='3'/><APPARATUS name='m4' type='MEZZ' slotNumber='4'/>\n"
    "    <APPARATUS name='x3' type='OTHER' slotNumber='3'/>\n"
    "  </SYSTEM>\n"
    "  <SYSTEM key='B2'><APPARATUS name='FRUPARSING' enable='0'/>"
    "<APPARATUS name='ServerPowerSettings' HalfPowerCap='lots'/></SYSTEM>\n"
    "  <SYSTEM key='0'><APPARATUS name='UID' desc='zero'/></SYSTEM>\n"
    "  <SYSTEM key='FFFF'><APPARATUS name='UID' desc='all ones'/></SYSTEM>\n"
    "  <SYSTEM key='A4B'><APPARATUS name='UID' desc='a4b'/></SYSTEM>\n"
    "</SYSCONF>\n";

TEST_F(Readers, SystemKeysSelectTheirEntryAndOnlyIt) {
  SysConfFileReader reader(file("sysconf.xml", sysconf));
  struct Case {
    const char* key;
    const char* desc;
  };
  // A key is matched by value against entries written without leading zeros: 00a1 leads to A1. Cut
  // to 16 bits, 10000 would become 0 and 1FFFF would become FFFF, both of which are listed, so a
  // wrong hit would show.
  const Case cases[] = {
      {"A1", "Front UID"}, {"00a1", "Front UID"}, {"0a1", "Front UID"}, {"0", "zero"}, {"0000", "zero"},
      {"ffff", "all ones"}, {"a4b", "a4b"},
      // No hex digits, past 16 bits, trailing junk: no entry, so no ports of another model are driven.
      {"", ""}, {"xyz", ""}, {"10000", ""}, {"1FFFF", ""}, {"A4Bx", ""}, {" A1", ""}, {"A1 ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader.getApparatusAttribute(c.key, "UID", "desc"), c.desc) << "'" << c.key << "'";
    // An empty desc in the table stands for no entry at all; this works because the entries
    // reached here all have a UID with a text.
    EXPECT_EQ(reader.hasSystemEntry(c.key), *c.desc != '\0') << "'" << c.key << "'";
  }
  // The key of the latest query is kept as it was given, trailing blank included, even though it
  // selected nothing.
  EXPECT_EQ(reader.getSystemKey(), "A1 ");
}

TEST_F(Readers, SystemQueriesAnswerFromTheEntry) {
  SysConfFileReader reader(file("sysconf.xml", sysconf));
  // An enable of 2 counts as on and 0 as off; a system that is not listed, C3, reads as off.
  EXPECT_TRUE(reader.isFRU_ParsingEnabled("A1"));
  EXPECT_FALSE(reader.isFRU_ParsingEnabled("B2"));
  EXPECT_FALSE(reader.isFRU_ParsingEnabled("C3"));
  // 500 is the fallback: B2 holds the word lots in place of a number, and C3 has no entry.
  EXPECT_EQ(reader.getHalfPowerCap("A1"), 750u);
  EXPECT_EQ(reader.getHalfPowerCap("B2"), 500u);
  EXPECT_EQ(reader.getHalfPowerCap("C3"), 500u);
  EXPECT_EQ(reader.getApparatusAttribute("A1", "UID", "statusPort"), "5");
  EXPECT_EQ(reader.getApparatusAttribute("A1", "UID", "missing"), "");
  // Type and slot number both have to fit, so x3 in slot 3 is left out.
  const XML_Element::ElementList slot3 = reader.getMezzanineApparatus("A1", 3);
  ASSERT_EQ(slot3.size(), 1u);
  EXPECT_EQ(findAttributeValue(slot3[0]->getAttributes(), "name"), "m3");
  EXPECT_TRUE(reader.hasMezzanineSlot("A1", 4));
  EXPECT_FALSE(reader.hasMezzanineSlot("A1", 5));
  EXPECT_TRUE(reader.getApparatusElements("C3", "@type='MEZZ'").empty());
  EXPECT_EQ(reader.getApparatusElements("A1", "@type='MEZZ'").size(), 2u);

  SysConfFileReader absent(missing("__file_does_not_exist__"));
  try {
    absent.hasSystemEntry("A1");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "SysConfFileReader::parseFile(): File does not exist: " + dir_.path + "/__file_does_not_exist__");
  }
  // The power cap falls back to 500 even where hasSystemEntry throws for the same file.
  EXPECT_EQ(absent.getHalfPowerCap("A1"), 500u);
}

TEST_F(Readers, TheScrambledFormReadsAsThePlainOne) {
  std::string scrambled = sysconf;
  xml::scrambleString(scrambled);
  SysConfFileReader plain(file("sysconf.xml", sysconf));
  SysConfFileReader dat(file("sysconf.dat", scrambled));
  for (const char* key : {"A1", "B2", "0", "A4B"})
    EXPECT_EQ(dat.getApparatusAttribute(key, "UID", "desc"), plain.getApparatusAttribute(key, "UID", "desc")) << key;
  EXPECT_EQ(dat.getHalfPowerCap("A1"), 750u);
  // The shipped database and the scrambled copy the build made of it answer alike.
  SysConfFileReader source(shipped(std::string(OSTREL_SOURCE_DIR) + "/data/sysconf.xml.in"));
  SysConfFileReader built(shipped(std::string(OSTREL_BIN_DIR) + "/sysconf.dat"));
  for (const char* key : {"A4B", "a4b", "0", "1234"}) {
    EXPECT_EQ(built.hasSystemEntry(key), source.hasSystemEntry(key)) << key;
    for (const char* attribute : {"desc", "statusPort", "togglePort"})
      EXPECT_EQ(built.getApparatusAttribute(key, "UID", attribute), source.getApparatusAttribute(key, "UID", attribute));
    EXPECT_EQ(built.isFRU_ParsingEnabled(key), source.isFRU_ParsingEnabled(key));
  }
  // Pins one real value, since two readers that found nothing would also agree.
  EXPECT_EQ(source.getApparatusAttribute("A4B", "UID", "statusPort"), "5");
}

}  // namespace
