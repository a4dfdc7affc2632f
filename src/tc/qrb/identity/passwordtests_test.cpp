// The password tests on the identity EEPROM: reading and the tag comparison, writing to the EEPROM or the
// settings file and the verification that follows, with nothing of a password in the debug output or
// the write log.
#include "tc/qrb/identity/passwordtests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files/fs.h"
#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/identity/inifile.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbpasswords");

class Password : public ::testing::Test {
 protected:
  XmcDevice device_;
  InBinDirectory cwd_;
  // The settings file a run writes lies in the write directory.
  WriteFolder files_{"qrbpw"};

  std::string storedPassword() { return identity::fieldText(currentLowerHalf(), 64, 24); }
  bool checksumHolds() {
    const Image image = currentLowerHalf();
    return identity::storedChecksum(image) == static_cast<std::uint16_t>(identity::checksumSum(image));
  }
};

TEST_F(Password, TheTagPasswordMustEqualTheStoredOneByteForByte) {
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWX";
  const struct {
    const char* what;
    std::string stored, answer;
    bool passes;
  } cases[] = {
      {"equal", "calvorin-admin", "calvorin-admin", true},
      {"letter case differs", "calvorin-admin", "CALVORIN-ADMIN", false},
      {"empty password, empty answer", "", "", true},
      {"empty password, an answer", "", "x", false},
      {"24 characters, byte 88 not part of it", full, full, true},
      {"an answer longer than 24", full, full + "Y", false},
  };
  for (const auto& c : cases) {
    Image lower = lowerHalf("CLV0A4B2601", c.stored);
    lower[88] = 'Y';
    identity::storeChecksum(lower);
    Eeprom eeprom(lower);
    Operator tag({c.answer});
    VerifyXMCTagPasswordTest test(&device_);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = outcomeOf(test, ""); });
    expectOutcome(outcome, c.passes ? "" : "Password in XMC Tag is incorrect", c.what);
    EXPECT_EQ(tag.questions, std::vector<std::string>{"Please scan XMC Tag Password"}) << c.what;
    if (!c.stored.empty()) {
      EXPECT_EQ(log.find(c.stored), std::string::npos) << c.what << log;
    }
  }
}

TEST_F(Password, ReadShowsThePasswordOnlyAsAsterisks) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", "calvorin-admin"));
  ReadPasswordTest test(&device_);
  const std::string log = debugOutputOf([&] { EXPECT_EQ(outcomeOf(test, ""), ""); });
  EXPECT_NE(log.find("Password = **************\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("calvorin"), std::string::npos) << log;
}

TEST_F(Password, TheDefaultWrittenIsWhatVerifyExpectsAndNotbruvelRefusesIt) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", "calvorin-admin"));
  WritePasswordTest write(&device_);
  VerifyPasswordTest verify(&device_);
  EXPECT_NE(runOutcome(verify, ""), "") << "still the factory's password";
  std::string log = debugOutputOf([&] { ASSERT_EQ(runOutcome(write, ""), ""); });
  EXPECT_EQ(storedPassword(), "bruvel");
  const Image image = currentLowerHalf();
  for (std::size_t i = 70; i < 88; ++i) EXPECT_EQ(image[i], 0) << i;
  EXPECT_TRUE(checksumHolds());
  log += debugOutputOf([&] {
    EXPECT_EQ(runOutcome(verify, ""), "");
    expectOutcome(runOutcome(verify, "notbruvel='1'"), "Password in XMC controller EEPROM is incorrect", "notbruvel");
    expectOutcome(runOutcome(verify, "notbruvel='1' uppercase='1'"), "is incorrect", "the default stays small");
    ASSERT_EQ(runOutcome(write, "passwordString='Other-Pw-1'"), "");
    EXPECT_EQ(runOutcome(verify, "notbruvel='1'"), "");
    EXPECT_EQ(runOutcome(verify, "passwordString='Other-Pw-1'"), "");
    expectOutcome(runOutcome(verify, ""), "is incorrect", "no longer the default");
  });
  EXPECT_EQ(log.find("bruvel\n"), std::string::npos);
  EXPECT_EQ(log.find("Other-Pw"), std::string::npos) << log;
  std::string written;
  ASSERT_TRUE(platform::readFile(platform::joinPath(identity::writeDirectory(), "windowsWritePasswordTestOutput.txt"), written));
  EXPECT_NE(written.find("New password read from Tamsel EEPROM: "), std::string::npos);
  EXPECT_EQ(written.find("bruvel"), std::string::npos) << written;
  EXPECT_EQ(written.find("Other"), std::string::npos) << written;
  EXPECT_EQ(written.find("  Byte 64: 98"), std::string::npos) << "a password byte's value";
}

TEST_F(Password, VerifyChecksThePasswordBeforeTheChecksum) {
  const struct {
    const char* what;
    const char* stored;
    bool badChecksum;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"checksum only: another password", "other", false, "checksumonly='1'", ""},
      {"checksum only: a bad checksum", "bruvel", true, "checksumonly='1'", "Checksum in XMC controller EEPROM"},
      {"a wrong password before a bad checksum", "other", true, "", "Password in XMC controller EEPROM"},
      {"the right password, a bad checksum", "bruvel", true, "", "Checksum in XMC controller EEPROM"},
      {"uppercase expects the default in capitals", "BRUVEL", false, "uppercase='1'", ""},
      {"uppercase converts the given password", "ABC", false, "uppercase='1' passwordString='abc'", ""},
  };
  for (const auto& c : cases) {
    Image lower = lowerHalf("CLV0A4B2601", c.stored);
    if (c.badChecksum) lower[120] ^= 1;
    Eeprom eeprom(lower);
    VerifyPasswordTest verify(&device_);
    expectOutcome(runOutcome(verify, c.attributes), c.failure, c.what);
  }
}

TEST_F(Password, TheScannedPasswordMustHaveItsLengthAndTheFileTakesItInsteadOfTheEeprom) {
  const Image before = lowerHalf("CLV0A4B2601", "calvorin-admin");
  const std::string ini = files_.file("diaginfo.ini");
  const struct {
    const char* what;
    std::string attributes;
    std::vector<std::string> answers;
    std::size_t prompts;
    const char* failure;
    const char* stored;  // in the EEPROM afterwards
  } cases[] = {
      {"length 8, two 7-character answers", "scan='1' length='8'", {"1234567", "7654321"}, 2, "Bad or missing parameter",
       "calvorin-admin"},
      {"length 8, the second answer fits", "scan='1' length='8'", {"1234567", "12345678"}, 2, "", "12345678"},
      {"length 0 takes any answer", "scan='1'", {"x"}, 1, "", "x"},
      {"an empty answer is asked again", "scan='1'", {"", ""}, 2, "Bad or missing parameter", "calvorin-admin"},
      {"30 characters are written as 24", "scan='1'", {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"}, 1, "",
       "ABCDEFGHIJKLMNOPQRSTUVWX"},
      {"uppercase", "scan='1' uppercase='1'", {"abc-def"}, 1, "", "ABC-DEF"},
      {"write to the file prompts without scan", "writetofile='1' path='" + files_.path + "'", {"filed-pw"}, 1, "",
       "calvorin-admin"},
  };
  for (const auto& c : cases) {
    testsupport::writeTextFile(ini, "[UNIT]\n");
    Eeprom eeprom(before);
    Operator scans(c.answers);
    WritePasswordTest write(&device_);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = runOutcome(write, c.attributes); });
    expectOutcome(outcome, c.failure, c.what);
    EXPECT_EQ(scans.questions.size(), c.prompts) << c.what;
    if (!scans.questions.empty()) {
      EXPECT_EQ(scans.questions[0].rfind("Please Scan Password ", 0), 0u) << scans.questions[0];
    }
    EXPECT_EQ(storedPassword(), c.stored) << c.what;
    for (const std::string& answer : c.answers) {
      if (answer.size() > 2) {
        EXPECT_EQ(log.find(answer), std::string::npos) << c.what;
      }
    }
  }
  EXPECT_EQ(ReadIniString(ini, "UNIT", "XmcPassword", "none"), "filed-pw");
}

// Canceled at the first scan question, the empty answer is no scan: the run ends canceled there, not
// asked again, the tag not judged, nothing written to the EEPROM or the file.
TEST_F(Password, ARunCanceledAtTheScanQuestionEndsThereWithNothingWritten) {
  const Image before = lowerHalf("CLV0A4B2601", "calvorin-admin");
  const std::string ini = files_.file("diaginfo.ini");
  const struct {
    const char* test;
    std::string attributes;
    const char* question;
  } cases[] = {
      {"VerifyXMCTagPasswordTest", "", "Please scan XMC Tag Password"},
      {"WritePasswordTest", "scan='1' length='8'", "Please Scan Password 8 character in length"},
      {"WritePasswordTest", "writetofile='1' path='" + files_.path + "'", "Please Scan Password 0 character in length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test + (" " + c.attributes));
    testsupport::writeTextFile(ini, "[UNIT]\n");
    Eeprom eeprom(before);
    std::unique_ptr<::Test> test;
    if (std::string(c.test) == "WritePasswordTest") test = std::make_unique<WritePasswordTest>(&device_);
    else test = std::make_unique<VerifyXMCTagPasswordTest>(&device_);
    Operator scans({""}, [&] { test->Cancel(); });
    XmlObject command("<runTest retries='0' " + c.attributes + "/>");
    const XmlObject result(test->Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "canceled") << result.toString();
    EXPECT_EQ(result.selectNodes("error", "").size(), 0u) << result.toString();
    EXPECT_EQ(scans.questions, std::vector<std::string>{c.question});
    EXPECT_EQ(storedPassword(), "calvorin-admin");
    EXPECT_EQ(ReadIniString(ini, "UNIT", "XmcPassword", "none"), "none");
  }
}

// The settings file a run reads its password from is named from outside: a link at its name or a folder
// out of the allowed places fails by name, and neither the EEPROM nor the expected password takes the
// password another file holds.
TEST_F(Password, TheFiledPasswordIsReadUnderTheNamedFileRule) {
  const Image before = lowerHalf("CLV0A4B2601", "calvorin-admin");
  const testsupport::TempDir elsewhere("qrbpwread");
  testsupport::writeTextFile(elsewhere.file("diaginfo.ini"), "[UNIT]\nXmcPassword=calvorin-admin\n");
  const WriteFolder linked("qrbpwlinked");
  ASSERT_EQ(::symlink(elsewhere.file("diaginfo.ini").c_str(), linked.file("diaginfo.ini").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {linked.path, linked.file("diaginfo.ini") + " cannot be read: a symbolic link, which is not followed"},
      {elsewhere.path, elsewhere.file("diaginfo.ini") + " cannot be read: not in " + namedFilePlacesText},
  };
  for (const auto& [folder, refusal] : cases) {
    Eeprom eeprom(before);
    WritePasswordTest write(&device_);
    VerifyPasswordTest verify(&device_);
    for (::Test* test : {static_cast<::Test*>(&write), static_cast<::Test*>(&verify)}) {
      const std::string outcome = runOutcome(*test, "readfromfile='1' path='" + folder + "'");
      expectOutcome(outcome, "caption=\"File Open Failed\"", refusal);
      expectOutcome(outcome, refusal + "</error>", refusal);
    }
    EXPECT_EQ(storedPassword(), "calvorin-admin") << refusal;
  }
}

// A relative path names a folder of the write directory for the file written, and the runs that read the
// password back take it from there, not from the agent directory.
TEST_F(Password, ARelativePathReadsTheFileWhereTheWriteTestPutIt) {
  const WriteFolder relative("qrbpwrelative");
  const std::string path = "path='qrbpwrelative'";
  testsupport::writeTextFile(relative.file("diaginfo.ini"), "[UNIT]\n");
  Eeprom eeprom(lowerHalf("CLV0A4B2601", "calvorin-admin"));
  {
    Operator scans({"filed-pw"});
    WritePasswordTest write(&device_);
    ASSERT_EQ(runOutcome(write, "writetofile='1' " + path), "");
  }
  EXPECT_EQ(ReadIniString(relative.file("diaginfo.ini"), "UNIT", "XmcPassword", "none"), "filed-pw");
  EXPECT_FALSE(platform::entryExists(platform::joinPath(binDirectory(), "qrbpwrelative")));
  WritePasswordTest write(&device_);
  ASSERT_EQ(runOutcome(write, "readfromfile='1' " + path), "");
  EXPECT_EQ(storedPassword(), "filed-pw");
  VerifyPasswordTest verify(&device_);
  EXPECT_EQ(runOutcome(verify, "readfromfile='1' " + path), "");
}

TEST_F(Password, TheFileRoadFailsWhenItCannotDoItsPart) {
  const Image before = lowerHalf("CLV0A4B2601", "calvorin-admin");
  const std::string ini = files_.file("diaginfo.ini");
  {
    Eeprom eeprom(before);
    testsupport::writeTextFile(ini, "[UNIT]\nSerialNumber=S1\n");
    WritePasswordTest write(&device_);
    expectOutcome(runOutcome(write, "readfromfile='1' path='" + files_.path + "'"), "Bad or missing parameter",
                  "no password in the file");
    EXPECT_EQ(storedPassword(), "calvorin-admin");
    testsupport::writeTextFile(ini, "[UNIT]\nXmcPassword = from-file \n");
    ASSERT_EQ(runOutcome(write, "readfromfile='1' path='" + files_.path + "'"), "");
    EXPECT_EQ(storedPassword(), "from-file");
    VerifyPasswordTest verify(&device_);
    EXPECT_EQ(runOutcome(verify, "readfromfile='1' path='" + files_.path + "'"), "");
  }
  {
    Eeprom eeprom(before);
    Operator scans({"filed-pw"});
    WritePasswordTest write(&device_);
    expectOutcome(runOutcome(write, "writetofile='1' path='" + files_.path + "/absent'"),
                  "Password could not be written to diaginfo.ini", "a directory that is not there");
  }
  {
    // Outside the write directory, /mnt and /media, the agent directory included, nothing is written.
    const testsupport::TempDir elsewhere("qrbpwout");
    for (const std::string& folder : {elsewhere.path, binDirectory()}) {
      Operator scans({"filed-pw"});
      WritePasswordTest write(&device_);
      const std::string failed = runOutcome(write, "writetofile='1' path='" + folder + "'");
      expectOutcome(failed, "Password could not be written to diaginfo.ini", folder);
      expectOutcome(failed, folder + "/diaginfo.ini: the file must lie in the write directory, /mnt or /media", folder);
      EXPECT_FALSE(platform::entryExists(platform::joinPath(folder, "diaginfo.ini"))) << folder;
      platform::removeFile(platform::joinPath(binDirectory(), "diaginfo.ini"));
    }
  }
  {
    // Writes the EEPROM acknowledges but drops: the password read back is not the one written.
    Eeprom eeprom(before, [](Description& d) {
      for (auto& device : d.i2cDevices)
        if (device.bus == 2 && device.address == 0xA0) device.writeProtected = true;
    });
    WritePasswordTest write(&device_);
    expectOutcome(runOutcome(write, ""), "Password in XMC controller EEPROM is incorrect", "dropped writes");
  }
}

}  // namespace
