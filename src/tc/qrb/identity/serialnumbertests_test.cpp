// The serial-number tests on the identity EEPROM: what each compares and writes, where "sn.txt" is
// found, the operator's scans, and writes that are refused or interrupted.
#include "tc/qrb/identity/serialnumbertests.h"

#include <gtest/gtest.h>

#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbserialnumbers");

class SerialNumber : public ::testing::Test {
 protected:
  XmcDevice device_;
  InBinDirectory cwd_;
  // In the write directory, where a file named from outside may lie.
  WriteFolder files_{"qrbsn"};

  std::string snFile(const std::string& content) {
    testsupport::writeTextFile(files_.file("sn.txt"), content);
    return files_.path + "/";
  }
};

TEST_F(SerialNumber, VerifyComparesTheFieldFromTheStartByteWithTheGivenOrFiledNumber) {
  const struct {
    const char* what;
    const char* eeprom;
    const char* file;  // null: no sn.txt
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"start byte 2 skips the number's first two characters", "X42", nullptr, "startbyte='2' serialnumber='SNX42'", ""},
      {"exact match", "CLV0A4B2601", nullptr, "serialnumber='CLV0A4B2601'", ""},
      {"letter case counts", "CLV0A4B2601", nullptr, "serialnumber='clv0a4b2601'", "is incorrect"},
      {"uppercase turns the parameter to capitals", "ABC123", nullptr, "uppercase='1' serialnumber='abc123'", ""},
      {"the file's word is never turned to capitals", "ABC123", "abc123\n", "uppercase='true'", "is incorrect"},
      {"the file's first word, blanks before it skipped", "CLV0A4B2601", " \t\nCLV0A4B2601 rest\n", "", ""},
      {"an empty file matches an empty field", "", "", "", ""},
      {"an empty file does not match a number", "CLV0A4B2601", "", "", "is incorrect"},
      {"a longer number does not match", "CLV0A4B2601", nullptr, "serialnumber='CLV0A4B26011'", "is incorrect"},
      {"a start byte that is no number counts as 0", "X42", nullptr, "startbyte='x5' serialnumber='X42'", ""},
      {"a start byte past the field is refused", "X42", nullptr, "startbyte='25' serialnumber='X42'", "Bad or missing parameter"},
      {"300 is 44 as a byte, past the field", "X42", nullptr, "startbyte='300' serialnumber='X42'", "Bad or missing parameter"},
      {"no sn.txt", "X42", nullptr, "", "File Open Failed"},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf(c.eeprom, "calvorin-admin"));
    std::string attributes = c.attributes;
    if (c.file) attributes += " path='" + snFile(c.file) + "'";
    else attributes += " path='" + files_.path + "/none/'";
    VerifySerialNumberTest test(&device_);
    expectOutcome(outcomeOf(test, attributes), c.failure, c.what);
  }
}

// Without a path, the sn.txt the board's serial-number test wrote into the write directory is the one
// read, wherever the programs run from; with none there, the current directory's (which has none here).
TEST_F(SerialNumber, WithoutAPathTheWriteDirectorysSnFileIsRead) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", ""));
  const std::string written = platform::joinPath(identity::writeDirectory(), "sn.txt");
  ASSERT_FALSE(platform::entryExists("sn.txt"));
  testsupport::writeTextFile(written, "CLV0A4B2601\n");
  VerifySerialNumberTest test(&device_);
  EXPECT_EQ(outcomeOf(test, ""), "");
  platform::removeFile(written);
  VerifySerialNumberTest again(&device_);
  expectOutcome(outcomeOf(again, ""), "File Open Failed", "no sn.txt anywhere");
}

TEST_F(SerialNumber, ThePathIsJoinedToTheFileNameWithoutASeparator) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", ""));
  testsupport::writeTextFile(files_.file("datasn.txt"), "CLV0A4B2601\n");
  VerifySerialNumberTest test(&device_);
  EXPECT_EQ(outcomeOf(test, "path='" + files_.path + "/data'"), "");
}

// The operator's sn.txt is a file named from outside: a link at its name, a folder out of the allowed
// places or a directory is refused by name, and the write leaves the EEPROM as it was; an empty file is
// an empty serial number.
TEST_F(SerialNumber, VerifyAndWriteReadSnFileUnderTheNamedFileRule) {
  const SnFiles files("CLV0A4B2601");
  for (const auto& c : files.cases) {
    {
      Eeprom eeprom(lowerHalf("CLV0A4B2601", "calvorin-admin"));
      VerifySerialNumberTest verify(&device_);
      SnFiles::expectOutcome(outcomeOf(verify, "path='" + c.path + "'"), c,
                             c.content.empty() ? "Serial number in XMC controller EEPROM is incorrect" : "");
    }
    Eeprom eeprom(lowerHalf("OLD0001", "calvorin-admin"));
    WriteSerialNumberTest write(&device_);
    SnFiles::expectOutcome(outcomeOf(write, "path='" + c.path + "'"), c, "");
    EXPECT_EQ(identity::fieldText(currentLowerHalf(), 4, 24), c.refusal.empty() ? c.content : "OLD0001") << c.what;
  }
}

TEST_F(SerialNumber, WriteStoresTheFieldFromTheStartByteAndRenewsTheChecksum) {
  Image before = lowerHalf("CLV0A4B2601XYZ", "calvorin-admin");
  Eeprom eeprom(before);
  WriteSerialNumberTest write(&device_);
  ASSERT_EQ(outcomeOf(write, "startbyte='2' serialnumber='SNX42' path='" + files_.path + "/none/'"), "");
  const Image after = currentLowerHalf();
  EXPECT_EQ(identity::fieldText(after, 4, 24), "X42");
  for (std::size_t i = 7; i < 26; ++i) EXPECT_EQ(after[i], 0) << i;
  EXPECT_EQ(after[26], before[26]);
  EXPECT_EQ(after[27], before[27]);
  EXPECT_EQ(identity::storedChecksum(after), static_cast<std::uint16_t>(identity::checksumSum(after)));
  for (std::size_t i = 28; i < 120; ++i) EXPECT_EQ(after[i], before[i]) << i;
  ReadSerialNumberTest read(&device_);
  const std::string log = debugOutputOf([&] { EXPECT_EQ(outcomeOf(read, ""), ""); });
  EXPECT_NE(log.find("SerialNumber = X42\n"), std::string::npos) << log;
}

TEST_F(SerialNumber, WriteTakesTheParameterInCapitalsOrTheFilesWordAsItStands) {
  const struct {
    const char* what;
    const char* file;
    std::string attributes;
    const char* stored;
  } cases[] = {
      {"the parameter in capitals, sn.txt never opened", "FILED01\n", "serialnumber='clv0a4b2601' uppercase='1'",
       "CLV0A4B2601"},
      {"sn.txt's word unchanged", "filed01 more\n", "uppercase='1'", "filed01"},
      {"an empty sn.txt clears the field", "", "", ""},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf("OLD0001", "calvorin-admin"));
    WriteSerialNumberTest write(&device_);
    ASSERT_EQ(outcomeOf(write, c.attributes + " path='" + snFile(c.file) + "'"), "") << c.what;
    const Image after = currentLowerHalf();
    EXPECT_EQ(identity::fieldText(after, 4, 24), c.stored) << c.what;
    EXPECT_EQ(identity::storedChecksum(after), static_cast<std::uint16_t>(identity::checksumSum(after))) << c.what;
  }
}

TEST_F(SerialNumber, ANumberLongerThanTheFieldIsRefusedBeforeAnythingIsWritten) {
  const Image before = lowerHalf("CLV0A4B2601", "calvorin-admin");
  Eeprom eeprom(before);
  WriteSerialNumberTest write(&device_);
  expectOutcome(outcomeOf(write, "serialnumber='ABCDEFGHIJKLMNOPQRSTUVWXY'"), "Bad or missing parameter", "25 characters");
  EXPECT_EQ(currentLowerHalf(), before);
  ASSERT_EQ(outcomeOf(write, "serialnumber='ABCDEFGHIJKLMNOPQRSTUVWX'"), "") << "24 characters fit";
  EXPECT_EQ(identity::fieldText(currentLowerHalf(), 4, 24), "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST_F(SerialNumber, AnInterruptedWritePutsTheBytesBackSoTheChecksumStillHolds) {
  const Image before = lowerHalf("CLV0A4B2601", "calvorin-admin");
  // 128 reads and three writes go through; the fourth write fails through all its retries.
  Eeprom eeprom(before, [](Description& d) {
    for (auto& device : d.i2cDevices)
      if (device.bus == 2 && device.address == 0xA0) {
        device.statuses.assign(128 + 3, 0);
        device.statuses.insert(device.statuses.end(), 31, 4);
      }
  });
  WriteSerialNumberTest write(&device_);
  EXPECT_NE(outcomeOf(write, "serialnumber='NEW0000001'"), "");
  EXPECT_EQ(currentLowerHalf(), before);
}

TEST_F(SerialNumber, TheScanRefusesEmptyAnswersAndDnsNamesForThreePromptsAtMost) {
  const struct {
    const char* what;
    std::vector<std::string> answers;
    std::vector<std::string> questions;
    const char* stored;  // null: the test fails
  } cases[] = {
      {"a first good scan", {"CLV0A4B2601"}, {"Please Scan Serial Number"}, "CLV0A4B2601"},
      {"an empty scan", {"", "CLV0A4B2601"}, {"Please Scan Serial Number", "Scan Serial Number Again"}, "CLV0A4B2601"},
      {"the DNS name in any case", {"xMcCLV0A4B2601", "CLV0A4B2601"},
       {"Please Scan Serial Number", "Scan Serial Number - Not DNS name"}, "CLV0A4B2601"},
      {"the last chance", {"", "XMC1", "CLV0A4B2601"},
       {"Please Scan Serial Number", "Scan Serial Number Again", "Re-Scan Serial Number - Last Chance"}, "CLV0A4B2601"},
      {"three bad scans", {"XMC1", "", "Xmc2"},
       {"Please Scan Serial Number", "Scan Serial Number - Not DNS name", "Re-Scan Serial Number - Last Chance"},
       nullptr},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf("OLD0001", ""));
    Operator scans(c.answers);
    WriteSerialNumberTest write(&device_);
    const std::string outcome = outcomeOf(write, "scan='1' serialnumber='IGNORED'");
    EXPECT_EQ(scans.questions, c.questions) << c.what;
    if (c.stored) {
      EXPECT_EQ(outcome, "") << c.what;
      EXPECT_EQ(identity::fieldText(currentLowerHalf(), 4, 24), c.stored) << c.what;
    } else {
      expectOutcome(outcome, "Bad or missing parameter", c.what);
      EXPECT_EQ(identity::fieldText(currentLowerHalf(), 4, 24), "OLD0001") << c.what;
    }
  }
}

// Canceled at the first scan question, the empty answer is no scan: nothing more is asked, nothing is
// written, and the run is not failed on a missing number.
TEST_F(SerialNumber, ARunCanceledAtTheScanQuestionAsksNoMoreAndWritesNothing) {
  Eeprom eeprom(lowerHalf("OLD0001", ""));
  WriteSerialNumberTest write(&device_);
  Operator scans({""}, [&] { write.Cancel(); });
  EXPECT_EQ(outcomeOf(write, "scan='1'"), "returned false");
  EXPECT_EQ(scans.questions, std::vector<std::string>{"Please Scan Serial Number"});
  EXPECT_EQ(identity::fieldText(currentLowerHalf(), 4, 24), "OLD0001");
}

TEST_F(SerialNumber, TheCatalogListsTheParametersInOrder) {
  WriteSerialNumberTest write(&device_);
  XmlObject element(write.ToXml());
  std::vector<std::string> names;
  for (const XmlObject* p : element.selectNodes("parameter", "")) names.push_back(p->getAttribute("name"));
  // After the framework's own.
  EXPECT_EQ(names, (std::vector<std::string>{"retries", "startbyte", "serialnumber", "path", "uppercase", "scan"}));
  VerifySerialNumberTest verify(&device_);
  EXPECT_EQ(XmlObject(verify.ToXml()).selectNodes("parameter", "").size(), 5u);
}

}  // namespace
