// The firmware expectations held to the processor's version and date words: single values, the two
// acceptable combinations, the flag file, and a board that never answers.
#include "tc/qrb/tests/firmwaretests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/fs.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbfirmwaretests");

// 2004-06-15 and 2005-11-02 as date words (year from 1990).
constexpr std::uint32_t june2004 = 14u << 26 | 6u << 22 | 15u << 17;
constexpr std::uint32_t november2005 = 15u << 26 | 11u << 22 | 2u << 17;

std::string outcome(std::uint16_t version, std::uint32_t date, const std::string& attributes) {
  Processor processor([&](Description& d) {
    d.firmwareMajor = static_cast<std::uint8_t>(version >> 8);
    d.firmwareMinor = static_cast<std::uint8_t>(version);
    d.information.firmwareDate = date;
  });
  TamselDevice device("xmcDevice");
  device.SetDescription("Integrated Tevron IV");
  FirmwareXMCTest test(&device);
  return outcomeOf(test, attributes);
}

TEST(FirmwareExpectations, SingleAndTwoValueChecksAgainstTheProcessor) {
  InBinDirectory cwd;
  const char* mismatch = "Firmware Revision Does Not Match";
  const char* pairs = "rom2month='06,11' rom2day='15,02' rom2year='2004,2005' rom2revision='150,160'";
  const struct {
    const char* what;
    std::uint16_t version;
    std::uint32_t date;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"nothing expected", 0x0123, june2004, "", ""},
      {"the revision in four digits", 0x0123, june2004, "romrevision='0123'", ""},
      {"three digits read as 1230h", 0x0123, june2004, "romrevision='123'", mismatch},
      {"a letter first leaves it unchecked", 0x0123, june2004, "romrevision='A123'", ""},
      {"lower-case digits", 0x0ABC, june2004, "romrevision='0abc'", ""},
      {"the year matches field 14", 0x0123, june2004, "romyear='2004'", ""},
      {"another year", 0x0123, june2004, "romyear='2005'", mismatch},
      {"year 0 is unchecked", 0x0123, june2004, "romyear='0' rommonth='' romday=''", ""},
      {"month and day", 0x0123, june2004, "rommonth='6' romday='15'", ""},
      {"a wrong day alone", 0x0123, june2004, "romday='16'", mismatch},
      {"first combination", 0x0150, june2004, pairs, ""},
      {"second combination", 0x0160, november2005, pairs, ""},
      {"the combinations never mix", 0x0160, june2004, pairs, mismatch},
      {"blank and slash separators", 0x0150, june2004,
       "rom2month='06 11' rom2day='15/02' rom2year='2004 2005' rom2revision='150 160'", ""},
      {"two of the four given", 0x0150, june2004, "rom2month='06,11' rom2day='15,02'", "Bad or missing parameter"},
      {"an empty value is not given", 0x0150, june2004, "rom2month='' rom2day=''", ""},
      {"the single check first", 0x0150, june2004, "romrevision='0151' rom2month='06,11'", mismatch},
      {"flag without a file fails", 0x0150, june2004, "romrevision='0151' flag='TRUE'", mismatch},
      {"a word other than true is no flag", 0x0150, june2004, "romrevision='0151' flag='yes' file='flag.txt'", mismatch},
  };
  for (const auto& c : cases) expectOutcome(outcome(c.version, c.date, c.attributes), c.failure, c.what);
}

TEST(FirmwareExpectations, AMismatchWithTheFlagLeavesAnEmptyFileAndPasses) {
  InBinDirectory cwd;
  identitytest::WriteFolder dir("qrbflag");
  // A name far past the 79 characters of the old buffer is taken whole.
  const std::string file = dir.file(std::string(120, 'f') + ".flag");
  testsupport::writeTextFile(file, "earlier contents");
  EXPECT_EQ(outcome(0x020A, june2004, "romrevision='0151' flag='1' file='" + file + "'"), "");
  std::string content = "?";
  ASSERT_TRUE(platform::readFile(file, content));
  EXPECT_EQ(content, "");
  // The failure names the file it could not create.
  const std::string failed = outcome(0x020A, june2004, "romrevision='0151' flag='1' file='" + dir.file("missing/flag") + "'");
  expectOutcome(failed, "File Open Failed", "a directory that does not exist");
  expectOutcome(failed, dir.file("missing/flag") + " cannot be created", "the file named");
  // No mismatch, no file.
  const std::string untouched = dir.file("untouched");
  EXPECT_EQ(outcome(0x020A, june2004, "romrevision='020A' flag='1' file='" + untouched + "'"), "");
  EXPECT_FALSE(platform::fileExists(untouched));
}

TEST(FirmwareExpectations, TheFlagFileLiesInTheWriteDirectoryAndNeverEmptiesAFileElsewhere) {
  InBinDirectory cwd;
  const std::string mismatch = "romrevision='0151' flag='1' file='";
  // A relative name is a file of the write directory, not of the programs' directory.
  EXPECT_EQ(outcome(0x020A, june2004, mismatch + "relative.flag'"), "");
  EXPECT_TRUE(platform::fileExists(platform::joinPath(identity::writeDirectory(), "relative.flag")));
  EXPECT_FALSE(platform::entryExists(platform::joinPath(binDirectory(), "relative.flag")));

  testsupport::TempDir elsewhere("qrbflagelsewhere");
  const std::string victim = elsewhere.file("victim");
  testsupport::writeTextFile(victim, "earlier contents");
  const std::string link = platform::joinPath(identity::writeDirectory(), "planted");
  ASSERT_EQ(::symlink(elsewhere.path.c_str(), link.c_str()), 0);
  for (const std::string& refused : {victim, std::string("../victim"), std::string("planted/victim"), link + "/victim"})
    expectOutcome(outcome(0x020A, june2004, mismatch + refused + "'"), "File Open Failed", refused);
  platform::removeFile(link);
  std::string content;
  ASSERT_TRUE(platform::readFile(victim, content));
  EXPECT_EQ(content, "earlier contents");

  // The programs' directory is only read, named absolutely or through the current directory: a flag file
  // there would empty a shipped file.
  const std::string shipped = platform::joinPath(binDirectory(), "agentdir.flag");
  for (const std::string& refused : {shipped, platform::joinPath(platform::currentDirectory(), "agentdir.flag")}) {
    const std::string failed = outcome(0x020A, june2004, mismatch + refused + "'");
    expectOutcome(failed, "File Open Failed", refused);
    expectOutcome(failed, refused + ": the file must lie in the write directory, /mnt or /media", refused);
    EXPECT_FALSE(platform::entryExists(shipped));
    platform::removeFile(shipped);
  }
}

TEST(BoardFirmware, ALostReplyFailsWhateverIsExpected) {
  InBinDirectory cwd;
  const struct {
    const char* what;
    const char* board;
    const char* children;
    const char* attributes;
    const char* failure;
  } cases[] = {
      {"the revision matches", "firmware='1.80'", "", "romrevision='0150'", ""},
      {"another revision", "firmware='1.80'", "", "romrevision='0151'", "Firmware Revision Does Not Match"},
      {"no reply, nothing expected", "firmware='1.80'", "<fault noReply='1'/>", "",
       "did not answer the firmware version request"},
      {"no reply, a revision expected", "firmware='1.80'", "<fault noReply='1'/>", "romrevision='0150'",
       "did not answer the firmware version request"},
  };
  for (const auto& c : cases) {
    Board board(c.board, c.children);
    QRBDevice device("QRB", false);
    FirmwareTest test(&device);
    expectOutcome(outcomeOf(test, c.attributes), c.failure, c.what);
  }
}

TEST(FirmwareTests, TheCatalogListsTheTenExpectationsInOrder) {
  QRBDevice board("QRB", false);
  FirmwareTest test(&board);
  const XmlObject element(test.ToXml());
  EXPECT_EQ(element.getAttribute("interactive"), "1");
  std::vector<std::string> names, types;
  for (const XmlObject& child : element.getChildren()) {
    names.push_back(child.getAttribute("name"));
    types.push_back(child.getAttribute("type"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"retries", "romrevision", "romday", "rommonth", "romyear", "rom2revision",
                                             "rom2day", "rom2month", "rom2year", "flag", "file"}));
  EXPECT_EQ(types[9], "bool");
  EXPECT_EQ(types[10], "dword");
  EXPECT_EQ(element.getChildren()[9].getAttribute("defaultValue"), "0");
}

}  // namespace
