#include "vm/hardware/sysconf.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/scrambler.h"
#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

// The SMBIOS document of a machine with these texts (an empty one leaves its structure out).
std::string smbios(const std::string& systemId, const std::string& boardProduct, const std::string& productName) {
  std::string text = "<smbios>";
  if (!productName.empty())
    text += "<structure type='1' name='sysInfo'><property name='productName' value='" + productName + "'/></structure>";
  if (!boardProduct.empty())
    text += "<structure type='2' name='BOARDINFO'><property name='product' value='" + boardProduct + "'/></structure>";
  if (!systemId.empty())
    text += "<structure type='195' name='ServerSystemID'><property name='ServerSystemID' value='" + systemId +
            "'/></structure>";
  return text + "</smbios>";
}

class Sysconf : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir_.path));
    machine("XYZ00A4B", "", "Calvorin Aster Gen11");
  }
  void TearDown() override {
    platform::changeDirectory(saved_);
    vm::detail::setSmbiosSourceForTests(nullptr);
    setDebugOutputEnabled(false);
  }
  void machine(const std::string& systemId, const std::string& board, const std::string& product) {
    std::string text = smbios(systemId, board, product);
    vm::detail::setSmbiosSourceForTests([text](XmlObject& document) { document.parseXml(text); });
  }
  void database(const std::string& file, const std::string& text) {
    std::string content = text;
    if (file == "sysconf.dat") xml::scrambleString(content);
    testsupport::writeTextFile(dir_.file(file), content);
  }
  std::string saved_;
  testsupport::TempDir dir_{"sysconftest"};
};

TEST_F(Sysconf, TheIdentityComesFromTheSystemIdThenTheBoard) {
  struct Case {
    const char* systemId;
    const char* board;
    const char* product;
    std::uint16_t id;
    const char* key;
    int generation;
  } cases[] = {
      {"XYZ00A4B", "", "Calvorin Aster Gen11", 0x0A4B, "A4B", 11},
      {"0000", "0A4Bh", "Calvorin Aster G7", 0x0A4B, "A4B", 7},
      {"", "0A4Bh", "Calvorin Aster", 0x0A4B, "A4B", 0},
      {"", "0A4BH", "Aster gen3 G5", 0, "Aster gen3 G5", 3},
      {"", "0A4B", "  Calvorin  ", 0, "  Calvorin  ", 0},
      {"", "rev 0A4Bh x", "Vantle", 0, "Vantle", 0},
      {"KVN 0x12", "", "ServerG", 0x12, "12", 0},
      {"ABCDZZZZ", "1Fh", "Gen99999999999", 0x1F, "1F", 0},
  };
  for (const Case& c : cases) {
    machine(c.systemId, c.board, c.product);
    EXPECT_EQ(dvmGetMachineId(), c.id) << c.systemId << "/" << c.board;
    EXPECT_EQ(dvmGetMachineOrProductId(), c.key) << c.systemId << "/" << c.board;
    EXPECT_EQ(dvmGetServerGeneration(), c.generation) << c.product;
    EXPECT_EQ(IsMachineIdUnknown(), c.id == 0);
  }
}

// The generation is the digits of the first "[gG]e*n*" that digits follow, as the pattern matcher
// reads it.
TEST_F(Sysconf, TheGenerationIsReadAsThePatternReadsIt) {
  const std::regex pattern("[gG]{1}e*n*([0-9]+)");
  const char* names[] = {"Calvorin Aster Gen11", "Aster G7", "gen3", "GEN3", "Gn4 Ge5", "Geen12x", "Gene7",
                         "G", "Gen", "g g9", "ag1b", "Genn 5", "G\xe9n7", "Gee", "xGeneration", "G0",
                         "G007", "Gnnn88G9", "gen1234567890123", "G2147483647", "G2147483648", "", "Vantle",
                         "G-4", "Gen 10 G8", "gEn9"};
  for (const char* name : names) {
    machine("", "", name);
    std::smatch match;
    const std::string text = name;
    int expected = 0;
    if (std::regex_search(text, match, pattern)) {
      try {
        expected = std::stoi(match[1].str());
      } catch (const std::exception&) {
        expected = 0;
      }
    }
    EXPECT_EQ(dvmGetServerGeneration(), expected) << name;
  }
}

TEST_F(Sysconf, AShortSystemIdFailsAndTheProductNameStandsIn) {
  machine("A4B", "", "Calvorin Aster");
  EXPECT_THROW(dvmGetMachineId(), std::out_of_range);
  setDebugOutputEnabled(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dvmGetMachineOrProductId(), "Calvorin Aster");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("dvmGetMachineOrProductId:: Couldn't get MachineId: "), std::string::npos) << log;
  EXPECT_TRUE(IsMachineIdUnknown());
}

const char* const entries =
    "<SYSCONF>"
    "<SYSTEM key='a4b'><APPARATUS name='FRUPARSING' enable='1'/><APPARATUS name='Panel' type='HVZN' enable='2'/>"
    "</SYSTEM>"
    "<SYSTEM key='0A4C'><APPARATUS name='FRUPARSING' enable='7'/></SYSTEM>"
    "<SYSTEM key='Calvorin'><APPARATUS name='NoId' enable='1'/><APPARATUS type='HVZN'/></SYSTEM>"
    "<SYSTEM key='0000'><APPARATUS name='HealthController' type='Health' supported='yes'/></SYSTEM>"
    "</SYSCONF>";

TEST_F(Sysconf, EntriesAreFoundByTheSystemKeyIgnoringCase) {
  database("sysconf.xml", entries);
  XmlObject entry = GetUnprobedDeviceXml();
  EXPECT_EQ(entry.getAttribute("key"), "a4b");
  EXPECT_TRUE(IsApparatusInSysconf("FRUPARSING"));
  EXPECT_EQ(XmlObject(GetApparatusXml("FRUPARSING")).getAttribute("enable"), "1");
  EXPECT_EQ(GetApparatusXml("HealthController"), "");
  EXPECT_NE(findApparatus("HealthController"), "");
  EXPECT_EQ(GetDefaultSystemXml().getAttribute("key"), "0000");
  EXPECT_EQ(dvmGetHvznEnable(), 2);

  // An id written with its leading zero is not this machine's key.
  machine("XYZ00A4C", "", "Calvorin");
  EXPECT_TRUE(GetUnprobedDeviceXml().isEmpty());
  EXPECT_EQ(GetApparatusXml("FRUPARSING"), "");
  EXPECT_NE(findApparatus("HealthController"), "");
  EXPECT_EQ(dvmGetHvznEnable(), 0);

  // Without an id the trimmed product name is the key.
  machine("", "", "  Calvorin \t");
  EXPECT_TRUE(IsApparatusInSysconf("NoId"));
  // A key that would end the filter's quote is taken as text.
  machine("", "", "x' or @key='a4b");
  EXPECT_TRUE(GetUnprobedDeviceXml().isEmpty());
}

TEST_F(Sysconf, AnHvznSwitchWithoutItsValueFails) {
  database("sysconf.xml", entries);
  machine("", "", "Calvorin");
  // Id 0 looks for key "0": no such entry.
  EXPECT_EQ(dvmGetHvznEnable(), 0);
  database("sysconf.xml", "<SYSCONF><SYSTEM key='a4b'><APPARATUS type='hvzn'/></SYSTEM></SYSCONF>");
  machine("XYZ00A4B", "", "");
  EXPECT_THROW(dvmGetHvznEnable(), std::invalid_argument);
}

TEST_F(Sysconf, ThePlainDatabaseWinsOverTheScrambledOne) {
  EXPECT_TRUE(LoadSysconfXml().isEmpty());
  EXPECT_TRUE(GetUnprobedDeviceXml().isEmpty());
  EXPECT_EQ(findApparatus("HealthController"), "");
  database("sysconf.dat", "<SYSCONF><SYSTEM key='A4B'><APPARATUS name='FromDat'/></SYSTEM></SYSCONF>");
  EXPECT_TRUE(IsApparatusInSysconf("FromDat"));
  database("sysconf.xml", "<SYSCONF><SYSTEM key='A4B'><APPARATUS name='FromXml'/></SYSTEM></SYSCONF>");
  EXPECT_TRUE(IsApparatusInSysconf("FromXml"));
  EXPECT_FALSE(IsApparatusInSysconf("FromDat"));
  EXPECT_EQ(GetUnprobedDeviceXmlString(), "<SYSTEM key=\"A4B\">\n  <APPARATUS name=\"FromXml\"/>\n</SYSTEM>\n");
}

// A database that is not well-formed fails the lookups that pass errors on with its file named: the
// components report that error, and the parser's complaint alone says nothing of which file to mend.
TEST_F(Sysconf, ADamagedDatabaseIsNamedInTheLoadersError) {
  for (const char* file : {"sysconf.dat", "sysconf.xml"}) {
    SCOPED_TRACE(file);
    database(file, "<SYSCONF>\n<SYSTEM key='A4B'");
    try {
      LoadSysconfXml();
      ADD_FAILURE() << "no error";
    } catch (const XmlObjectParsingError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::string(file) + ": XML Parsing Error (line 2,", 0), 0u) << error.what();
    }
    EXPECT_THROW(GetDefaultSystemXml(), XmlObjectParsingError);
  }
}

// The shipped database has this machine's entry and the default one.
TEST_F(Sysconf, TheShippedDatabaseDescribesTheDefaultMachine) {
  ASSERT_TRUE(platform::changeDirectory(OSTREL_BIN_DIR));
  EXPECT_FALSE(platform::isReadableFile("sysconf.xml"));
  machine("KVNSY0A4B", "", "Calvorin Aster");
  EXPECT_TRUE(IsApparatusInSysconf("HealthController"));
  EXPECT_NE(findApparatus("SystemI2C"), "");
  EXPECT_EQ(GetDefaultSystemXml().getAttribute("key"), "0000");
}

}  // namespace
