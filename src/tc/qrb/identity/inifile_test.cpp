// The settings file's functions: what the readers find, what the writer changes, and that a write keeps
// the file whole, its mode, and every other writer's change.
#include "tc/qrb/identity/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

testsupport::ProcessWriteDir writeDir("qrbinifile");

std::string readBack(const std::string& path) {
  std::string content;
  platform::readFile(path, content);
  return content;
}

TEST(IniRead, KeysAreFoundInTheirSectionAfterTrimming) {
  testsupport::TempDir dir("qrbini");
  const std::string path = dir.file("diaginfo.ini");
  const struct {
    const char* what;
    std::string content;
    const char* value;   // ReadIniValue with a 25-byte buffer, default "none"
    const char* string;  // ReadIniString, default "none"
  } cases[] = {
      {"blanks around key and value", "[UNIT]\n  XmcPassword  =   secret1 \n", "secret1", "secret1"},
      {"no closing bracket", "[UNIT\nXmcPassword=secret1\n", "secret1", "secret1"},
      {"blanks inside the brackets", "[ UNIT ]\nXmcPassword=secret1\n", "secret1", "secret1"},
      {"the section in small letters", "[unit]\nXmcPassword=secret1\n", "none", "none"},
      {"the key in small letters", "[UNIT]\nxmcpassword=secret1\n", "none", "none"},
      {"a key before any section", "XmcPassword=secret1\n[UNIT]\n", "none", "none"},
      {"another section ends it", "[UNIT]\n[XMC]\nXmcPassword=secret1\n", "none", "none"},
      {"two brackets alone end it", "[UNIT]\n[]\nXmcPassword=secret1\n", "none", "none"},
      {"a repeated section is searched too", "[UNIT]\na=1\n[XMC]\n[UNIT]\nXmcPassword=secret2\n", "secret2", "secret2"},
      {"the first line wins", "[UNIT]\nXmcPassword=one\nXmcPassword=two\n", "one", "one"},
      {"a value of blanks and tabs is no key line", "[UNIT]\nXmcPassword= \t \n", "none", "none"},
      {"a trailing E9h is trimmed", "[UNIT]\nXmcPassword=abc\xE9\n", "abc", "abc"},
      {"a value of E9h alone", "[UNIT]\nXmcPassword=\xE9\nXmcPassword=later\n", "later", ""},
      {"30 characters arrive as 24", "[UNIT]\nXmcPassword=ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\n",
       "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"},
      {"a semicolon begins a key", "[UNIT]\n;XmcPassword=old\nXmcPassword=new\n", "new", "new"},
      {"no line end at the end", "[UNIT]\nXmcPassword=last", "last", "last"},
      {"a NUL ends what the line says", std::string("[UNIT]\nXmcPassword=ab\0cd\n", 21), "ab", "ab"},
  };
  for (const auto& c : cases) {
    testsupport::writeTextFile(path, c.content);
    char buffer[25] = {};
    const std::uint64_t count = ReadIniValue("UNIT", "XmcPassword", "none", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, c.value) << c.what;
    EXPECT_EQ(count, std::strlen(c.value)) << c.what;
    EXPECT_EQ(ReadIniString(path, "UNIT", "XmcPassword", "none").c_str(), std::string(c.string)) << c.what;
  }
  char buffer[25] = {};
  EXPECT_EQ(ReadIniValue("UNIT", "XmcPassword", "dflt", buffer, sizeof buffer, dir.file("missing.ini").c_str()), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(ReadIniString(dir.file("missing.ini"), "UNIT", "SerialNumber", "x"), "x");
}

TEST(IniRead, AVeryLongLineIsSeenInPiecesAndNeverOverruns) {
  testsupport::TempDir dir("qrbini");
  const std::string path = dir.file("diaginfo.ini");
  // The piece after the first 1023 characters begins a line of its own.
  testsupport::writeTextFile(path, "[UNIT]\n" + std::string(1023, 'x') + "XmcPassword=tail\n");
  char buffer[25] = {};
  ReadIniValue("UNIT", "XmcPassword", "none", buffer, sizeof buffer, path.c_str());
  EXPECT_STREQ(buffer, "tail");
}

TEST(IniWrite, TheKeyIsReplacedOrPlacedAtTheSectionsEnd) {
  testsupport::TempDir dir("qrbini");
  const std::string path = dir.file("diaginfo.ini");
  const struct {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"replaced in place, other lines kept", "; site\n[UNIT]\n XmcPassword = old \nSerialNumber=S1\n\n",
       "; site\n[UNIT]\nXmcPassword=new\nSerialNumber=S1\n\n"},
      {"before the next section", "[UNIT]\nSerialNumber=S1\n[XMC]\nPassword=p\n",
       "[UNIT]\nSerialNumber=S1\nXmcPassword=new\n[XMC]\nPassword=p\n"},
      {"in the last section, at the end", "[XMC]\nPassword=p\n[UNIT]\nSerialNumber=S1\n",
       "[XMC]\nPassword=p\n[UNIT]\nSerialNumber=S1\nXmcPassword=new\n"},
      {"no such section: at the end, no section added", "[XMC]\nPassword=p\n", "[XMC]\nPassword=p\nXmcPassword=new\n"},
      {"both duplicates replaced", "[UNIT]\nXmcPassword=a\nXmcPassword=b\n", "[UNIT]\nXmcPassword=new\nXmcPassword=new\n"},
      {"an empty value is no key line", "[UNIT]\nXmcPassword=\n[XMC]\n", "[UNIT]\nXmcPassword=\nXmcPassword=new\n[XMC]\n"},
      {"the last line without its line end", "[UNIT]\nSerialNumber=S1", "[UNIT]\nSerialNumber=S1\nXmcPassword=new\n"},
      {"an empty file", "", "XmcPassword=new\n"},
  };
  for (const auto& c : cases) {
    testsupport::writeTextFile(path, c.before);
    ASSERT_TRUE(WriteIniValue("UNIT", "XmcPassword", "new", path.c_str())) << c.what;
    EXPECT_EQ(readBack(path), c.after) << c.what;
  }
  const std::string created = dir.file("new.ini");
  ASSERT_TRUE(WriteIniValue("UNIT", "XmcPassword", "new", created.c_str()));
  EXPECT_EQ(readBack(created), "XmcPassword=new\n");
}

TEST(IniWrite, TheFileKeepsItsModeANewOneIsPrivateAndAFailedWriteChangesNothing) {
  testsupport::TempDir dir("qrbini");
  const std::string path = dir.file("diaginfo.ini");
  testsupport::writeTextFile(path, "[UNIT]\nXmcPassword=old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteIniValue("UNIT", "XmcPassword", "new", path.c_str()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  const std::string created = dir.file("fresh.ini");
  ASSERT_TRUE(WriteIniValue("UNIT", "XmcPassword", "new", created.c_str()));
  ASSERT_EQ(::stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(WriteIniValue("UNIT", "XmcPassword", "new", dir.file("absent/diaginfo.ini").c_str()));
  EXPECT_FALSE(platform::entryExists(dir.file("absent")));
  // Only the file itself: no temporary left beside it.
  std::vector<std::string> names;
  for (const auto& entry : platform::listDirectory(dir.path))
    if (!entry.isDirectory) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"diaginfo.ini", "fresh.ini"}));
}

// The file holds a password: a link at its name is read as no file and refused for a write, so no reader
// takes another file's value and no rewrite copies another file into it.
TEST(IniFiles, ALinkAtTheNameIsNeverFollowed) {
  testsupport::TempDir dir("qrbini");
  const std::string other = dir.file("other.ini"), path = dir.file("diaginfo.ini");
  const std::string content = "[UNIT]\nXmcPassword=elsewhere\nOther=kept\n";
  testsupport::writeTextFile(other, content);
  ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
  char value[25] = {};
  EXPECT_EQ(ReadIniValue("UNIT", "XmcPassword", "none", value, sizeof value, path.c_str()), 4u);
  EXPECT_STREQ(value, "none");
  EXPECT_EQ(ReadIniString(path, "UNIT", "XmcPassword", "none"), "none");
  EXPECT_FALSE(WriteIniValue("UNIT", "XmcPassword", "new", path.c_str()));
  RemoveIniKey(path.c_str(), "UNIT", "XmcPassword");
  EXPECT_TRUE(platform::isSymbolicLink(path));
  EXPECT_EQ(readBack(other), content);
}

TEST(IniWrite, TwoWritersAtOnceKeepBothChanges) {
  testsupport::TempDir dir("qrbini");
  const std::string path = dir.file("diaginfo.ini");
  testsupport::writeTextFile(path, "[UNIT]\n");
  auto writer = [&](const char* prefix) {
    for (int i = 0; i < 25; ++i) {
      const std::string key = prefix + std::to_string(i);
      EXPECT_TRUE(WriteIniValue("UNIT", key.c_str(), "v", path.c_str()));
    }
  };
  std::thread one(writer, "a"), two(writer, "b");
  one.join();
  two.join();
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(ReadIniString(path, "UNIT", prefix + std::to_string(i), "lost"), "v") << prefix << i;
}

TEST(IniRemove, EveryLineOfTheKeyInTheSectionGoesAndOnlyThen) {
  testsupport::TempDir dir("qrbini");
  const std::string path = dir.file("diaginfo.ini");
  testsupport::writeTextFile(path, "XmcPassword=top\n[UNIT]\nXmcPassword=a\nx=1\nXmcPassword=b\n[XMC]\nXmcPassword=c\n");
  RemoveIniKey(path.c_str(), "UNIT", "XmcPassword");
  EXPECT_EQ(readBack(path), "XmcPassword=top\n[UNIT]\nx=1\n[XMC]\nXmcPassword=c\n");
  struct stat before {}, after {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  RemoveIniKey(path.c_str(), "UNIT", "XmcPassword");
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "nothing to remove: the file is not rewritten";
}

TEST(IniTrim, BytesThatReadAsAtMost20hGoFromBothEnds) {
  const struct {
    std::string text, trimmed;
  } cases[] = {{" \t a b \r\n", "a b"}, {"\xE9x\xFF", "x"}, {" \t ", ""}, {"", ""}, {"\x7Fz\x7F", "\x7Fz\x7F"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.trimmed);
    std::string copy = c.text;
    EXPECT_EQ(std::string(TrimBlanks(copy.data())), c.trimmed);
  }
}

}  // namespace
