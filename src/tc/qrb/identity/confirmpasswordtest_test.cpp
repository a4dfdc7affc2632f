// The administrator password confirmed by a log-in or against the settings file's [XMC] entry, the
// scans it takes, and the record file of the password entered.
#include "tc/qrb/identity/confirmpasswordtest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/fs.h"
#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbconfirmpassword");

class ConfirmPassword : public ::testing::Test {
 protected:
  XmcDevice device_;
  InBinDirectory cwd_;
  testsupport::TempDir files_{"qrbconfirm"};
};

TEST_F(ConfirmPassword, TheLogInUsesTheEnteredOrTheDefaultPassword) {
  const struct {
    const char* what;
    const char* credential;  // the Administrator's
    std::string attributes;
    std::vector<std::string> scans;
    const char* failure;
    std::size_t prompts;
  } cases[] = {
      {"no attributes: the default", "bruvel", "", {}, "", 0},
      {"no attributes, another password", "calvorin-admin", "", {}, "XMC Login Password Incorrect", 0},
      {"the parameter", "calvorin-admin", "password='calvorin-admin'", {}, "", 0},
      {"uppercase", "CALVORIN-ADMIN", "password='calvorin-admin' uppercase='1'", {}, "", 0},
      {"uppercase turns the default to capitals", "BRUVEL", "uppercase='1'", {}, "", 0},
      {"six wrong lengths", "bruvel", "scan='1'", {"a", "b", "c", "d", "e", "f"}, "Expected password length: 8", 6},
      {"the third scan has the length", "calvorin", "scan='1'", {"", "short", "calvorin"}, "", 3},
      {"length 0 takes any answer", "x", "scan='1' length='0'", {"x"}, "", 1},
      {"length 0 and nothing but empty answers", "x", "scan='1' length='0' scanRetryCount='2'", {}, "Bad or missing parameter", 3},
      {"300 retries are 44", "x", "scan='1' length='0' scanRetryCount='300'", {}, "Bad or missing parameter", 45},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf("CLV0A4B2601", ""), [&](Description& d) {
      for (auto& account : d.accounts)
        if (account.user == "Administrator") account.credential = c.credential;
    });
    Operator scans(c.scans);
    ConfirmPasswordTest test(&device_);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = outcomeOf(test, c.attributes); });
    expectOutcome(outcome, c.failure, c.what);
    EXPECT_EQ(scans.questions.size(), c.prompts) << c.what;
    if (c.prompts) {
      EXPECT_EQ(scans.questions[0].find("Please Scan Password "), 0u) << scans.questions[0];
    }
    EXPECT_EQ(log.find("calvorin"), std::string::npos) << c.what;
  }
}

// Canceled at the first scan question, the empty answer is no scan: asked no more (the retry count may
// reach 255), nobody logged in, no record written.
TEST_F(ConfirmPassword, ARunCanceledAtTheScanQuestionAsksNoMore) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", ""));
  const std::string record = platform::joinPath(identity::writeDirectory(), "canceledpwd.txt");
  for (const char* attributes : {"scan='1' scanRetryCount='200'", "comparetofile='1'"}) {
    SCOPED_TRACE(attributes);
    platform::removeFile(record);
    ConfirmPasswordTest test(&device_);
    Operator scans({""}, [&] { test.Cancel(); });
    EXPECT_EQ(outcomeOf(test, std::string(attributes) + " filename='canceledpwd.txt'"), "returned false");
    EXPECT_EQ(scans.questions.size(), 1u);
    EXPECT_FALSE(platform::fileExists(record));
  }
}

TEST_F(ConfirmPassword, TheFileIsSearchedForTheXmcSectionAndItsPasswordToken) {
  const WriteFolder folder("confirmini");
  const std::string ini = folder.file("diaginfo.ini");
  const struct {
    const char* what;
    const char* content;
    std::string attributes;
    std::vector<std::string> scans;
    const char* failure;  // "returned false" for a mismatch
  } cases[] = {
      {"small letters, the value exact", "[xmc]\npassword=Secret1\n", "length='7'", {"Secret1"}, ""},
      {"the value's case counts", "[XMC]\nPassword=Secret1\n", "length='7'", {"secret1"}, "returned false"},
      {"uppercase compares the capital form", "[XMC]\nPassword=SECRET1\n", "length='7' uppercase='1'", {"secret1"}, ""},
      {"blanks around the equals sign", "[XMC]\nPassword = Secret1\n", "length='7'", {"Secret1"}, "Bad or missing parameter"},
      {"a longer section word", "[XMCUNIT]\nPassword=Secret1\n", "length='7'", {"Secret1"}, ""},
      {"no section", "[UNIT]\nPassword=Secret1\n", "length='7'", {"Secret1"}, "Bad or missing parameter"},
      {"the key in a later section counts", "[XMC]\n[UNIT]\nPassword=Secret1\n", "length='7'", {"Secret1"}, ""},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf("CLV0A4B2601", ""));
    testsupport::writeTextFile(ini, c.content);
    Operator scans(c.scans);
    ConfirmPasswordTest test(&device_);
    expectOutcome(outcomeOf(test, c.attributes + " comparetofile='1' path='" + folder.path + "'"), c.failure, c.what);
  }
  Operator scans({"Secret1"});
  ConfirmPasswordTest test(&device_);
  expectOutcome(outcomeOf(test, "length='7' comparetofile='1' path='" + folder.path + "/none'"), "File Open Failed",
                "no file");
}

// The settings file is named from outside: a link at its name, a folder out of the allowed places or a
// directory is refused by name, never read for the password it may hold; an empty file holds no section.
TEST_F(ConfirmPassword, TheFileIsReadUnderTheNamedFileRule) {
  const std::string content = "[XMC]\nPassword=Secret1\n";
  testsupport::writeTextFile(files_.file("diaginfo.ini"), content);
  const WriteFolder linked("confirmlinked"), directory("confirmdir"), empty("confirmempty");
  ASSERT_EQ(::symlink(files_.file("diaginfo.ini").c_str(), linked.file("diaginfo.ini").c_str()), 0);
  platform::makeDirectory(directory.file("diaginfo.ini"));
  testsupport::writeTextFile(empty.file("diaginfo.ini"), "");
  const std::pair<std::string, std::string> cases[] = {
      {linked.path, "cannot be read: a symbolic link, which is not followed"},
      {files_.path, "cannot be read: not in "},
      {directory.path, "cannot be read: a directory, not a file"},
      {empty.path, "Bad or missing parameter"},
  };
  for (const auto& [path, failure] : cases) {
    Eeprom eeprom(lowerHalf("CLV0A4B2601", ""));
    Operator scans({"Secret1"});
    ConfirmPasswordTest test(&device_);
    expectOutcome(outcomeOf(test, "length='7' comparetofile='1' path='" + path + "'"), failure, path);
  }
}

TEST_F(ConfirmPassword, TheRecordFileLiesInTheWriteDirectoryForItsOwnerOnly) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", ""));
  ConfirmPasswordTest test(&device_);
  // The log-in fails (another password), the record is written first.
  expectOutcome(outcomeOf(test, "password='entered-1' filename='pwdfile.txt'"), "XMC Login Password Incorrect", "record");
  const std::string record = platform::joinPath(identity::writeDirectory(), "pwdfile.txt");
  std::string content;
  ASSERT_TRUE(platform::readFile(record, content));
  EXPECT_EQ(content, "The password enterd by the user is entered-1\n ");
  struct stat info {};
  ASSERT_EQ(::stat(record.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const char* refused : {"../pwdfile.txt", "/etc/pwdfile.txt", "a/../../b.txt"})
    expectOutcome(outcomeOf(test, std::string("password='x' filename='") + refused + "'"), "Bad or missing parameter",
                  refused);
  EXPECT_FALSE(platform::entryExists("/etc/pwdfile.txt"));
  // A folder planted in the write directory as a link leads the record nowhere.
  const std::string link = platform::joinPath(identity::writeDirectory(), "planted");
  ASSERT_EQ(::symlink(files_.path.c_str(), link.c_str()), 0);
  expectOutcome(outcomeOf(test, "password='x' filename='planted/pwdfile.txt'"), "Bad or missing parameter", "link");
  platform::removeFile(link);
  EXPECT_FALSE(platform::entryExists(files_.file("pwdfile.txt")));
}

}  // namespace
