#include "common/config/fileutils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/text/sourceposition.h"
#include "common/windows/windowsdir.h"
#include "common/windows/windowsmutex.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "platform/process/command_runner.h"
#include "platform/process/process.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;

// Restores OSTRELWRITEDIR after a test that changes it.
struct EnvGuard : testsupport::EnvVarGuard {
  EnvGuard() : testsupport::EnvVarGuard("OSTRELWRITEDIR") {}
};

TEST(WriteDirectory, FollowsTheVariableAndIsNeverTheProgramDirectory) {
  EnvGuard guard;
  TempDir t;
  const std::string current = platform::currentDirectory();
  struct Case { std::optional<std::string> value; std::string expected; };
  const Case cases[] = {
      {std::nullopt, platform::defaultWriteDirectory},
      {std::string(""), platform::defaultWriteDirectory},
      // One that names no directory stays what it names, so the writes fail with its name.
      {t.path + "/missing", t.path + "/missing"},
      {t.path, t.path},
      {t.path + "/", t.path},
      {t.path + "//", t.path + "/"},
      {std::string("relative/"), current + "/relative"},
  };
  for (const auto& c : cases) {
    if (c.value) platform::setEnvironmentVariable("OSTRELWRITEDIR", *c.value);
    else platform::unsetEnvironmentVariable("OSTRELWRITEDIR");
    EXPECT_EQ(resolveWriteDirectory(), c.expected) << (c.value ? *c.value : "(unset)");
    EXPECT_NE(resolveWriteDirectory(), getExecutableDirectory()) << (c.value ? *c.value : "(unset)");
  }
}

TEST(WriteDirectory, APreparedOneIsUsableOrTheErrorNamesIt) {
  EnvGuard guard;
  TempDir t;
  testsupport::writeTextFile(t.file("plain"), "x");
  const std::string longName = t.path + "/" + std::string(300, 'w');
  std::filesystem::create_symlink(t.file("loop"), t.file("loop"));
  struct Case { std::string value; std::string said; };
  const Case cases[] = {
      {t.path, ""},
      {t.path + "/missing", "The write directory " + t.path + "/missing, which OSTRELWRITEDIR names, does not exist"},
      {t.file("plain"), "The write directory " + t.file("plain") + ", which OSTRELWRITEDIR names, is not a directory"},
      // Names the system cannot follow are not missing ones: the reason is named.
      {longName, "The write directory " + longName + ", which OSTRELWRITEDIR names, cannot be reached: File name too long"},
      {t.file("loop"), "The write directory " + t.file("loop") +
                           ", which OSTRELWRITEDIR names, cannot be reached: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    platform::setEnvironmentVariable("OSTRELWRITEDIR", c.value);
    EXPECT_EQ(platform::prepareWriteDirectory(), c.said) << c.value;
  }
  EXPECT_FALSE(platform::entryExists(t.path + "/missing"));
}

// Run by the test below as a process of its own: had the test's own write directory been read first, it
// would be the one kept, and the lock taken after the test would make it again.
TEST(WriteDirectory, DISABLED_ATestsOwnIsNeverTheKeptOne) {
  std::string own;
  {
    testsupport::TempWriteDir dir;
    own = dir.path;
    WindowsNamedSemaphore during("kept directory during", 0, true);
    EXPECT_NE(getWriteDirectory(), own);
  }
  WindowsNamedSemaphore after("kept directory after", 0, true);
  EXPECT_FALSE(platform::entryExists(own));
}

// Run by the test below as well: a death test's re-run of the program ends without removing anything,
// so it takes its lock in the directory its parent gave it, not in one of its own.
TEST(WriteDirectoryDeathTest, DISABLED_TheRerunTakesItsLockInTheGivenOne) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WindowsNamedSemaphore lock("kept directory rerun", 0, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// A run of a test program with no write directory set leaves nothing in the temporary directory.
TEST(WriteDirectory, AProgramRunLeavesNoDirectoryBehind) {
  for (const char* test : {"WriteDirectory.DISABLED_ATestsOwnIsNeverTheKeptOne",
                           "WriteDirectoryDeathTest.DISABLED_TheRerunTakesItsLockInTheGivenOne"}) {
    TempDir temporary("programtmp");
    TempDir output("programout");
    platform::CommandRequest run;
    run.argv = {"env", "-u", "OSTRELWRITEDIR", "TMPDIR=" + temporary.path, platform::currentExecutablePath(),
                "--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + test};
    run.stdoutPath = output.file("out.txt");
    run.stderrPath = output.file("err.txt");
    EXPECT_EQ(platform::runCommand(run), 0) << test << "\n" << testsupport::readTextFile(run.stdoutPath);
    std::string left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary.path))
      left += entry.path().string() + "\n";
    EXPECT_EQ(left, "") << test;
  }
}

TEST(ProgramPaths, OwnPathAndHostBesideIt) {
  const std::string own = findExecutablePath("");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own, getExecutableDirectory() + "/" + getExecutableFileName());
  EXPECT_EQ(getHostProgramPath(), getExecutableDirectory() + "/ostreltc");
  EXPECT_EQ(findExecutablePath("no_such_program_anywhere"), "");
  EXPECT_FALSE(findExecutablePath("sh").empty());
  EXPECT_FALSE(findExecutablePath("sh.exe").empty());
}

// A file an installation may ship is the write directory's when anything stands there, else the shipped one.
TEST(ProgramPaths, AWrittenFileStandsBeforeTheShippedOne) {
  const TempDir written("writtenorshipped"), shipped("writtenorshippedbin");
  testsupport::writeTextFile(shipped.file("state.dat"), "shipped");
  EXPECT_EQ(writtenOrShippedFile("state.dat", written.path, shipped.path), shipped.file("state.dat"));
  // Even a FIFO there is the write directory's, for its reader to refuse.
  ASSERT_EQ(::mkfifo(written.file("state.dat").c_str(), 0600), 0);
  EXPECT_EQ(writtenOrShippedFile("state.dat", written.path, shipped.path), written.file("state.dat"));
}

TEST(Directories, ListingAcceptsEveryPathForm) {
  TempDir t;
  for (const char* n : {"a.xml", "b.txt"}) platform::writeFileAtomic(t.path + "/" + n, "");
  auto list = [](const std::string& path) {
    std::unique_ptr<Dir> dir(Dir::Open(path));
    std::vector<std::string> names;
    while (dir->hasNext()) names.push_back(dir->next());
    EXPECT_EQ(dir->next(), "");
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> all{".", "..", "a.xml", "b.txt"};
  EXPECT_EQ(list(t.path), all);
  EXPECT_EQ(list(t.path + "/"), all);
  EXPECT_EQ(list(t.path + "/*"), all);
  EXPECT_EQ(list(t.path + "/a*"), std::vector<std::string>{"a.xml"});
  // A pattern that does not end in "*" names a directory to list, as the system's own listing does.
  EXPECT_TRUE(list(t.path + "/*.xml").empty());
  EXPECT_TRUE(list(t.path + "/missing").empty());
  auto files = findFiles(t.path + "/*");
  EXPECT_EQ(files.size(), 2u);
}

TEST(Formatting, FormatStringHasNoLengthLimit) {
  const std::string big(10000, 'x');
  EXPECT_EQ(formatString("%s-%d", big.c_str(), 7), big + "-7");
  EXPECT_EQ(formatString("%s", ""), "");
}

TEST(SystemLanguage, TheFirstVariableSetDecidesAndOnlyWholeCodesCount) {
  testsupport::EnvVarGuard all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
  struct Case {
    const char *all, *messages, *lang, *expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "xx"},
      {nullptr, nullptr, "de_DE.UTF-8", "de"},
      {nullptr, nullptr, "ja", "ja"},
      {nullptr, nullptr, "fr@euro", "fr"},
      {nullptr, "it_IT", "de_DE", "it"},
      {"es_ES.UTF-8", "it_IT", "de_DE", "es"},
      // C and POSIX name no language: they still decide, over what the later variables say.
      {"C", nullptr, "de_DE.UTF-8", "xx"},
      {"POSIX", nullptr, "de_DE.UTF-8", "xx"},
      {nullptr, "C.UTF-8", "fr_FR", "xx"},
      // Empty is as unset.
      {"", "", "fr_FR", "fr"},
      {nullptr, nullptr, "", "xx"},
      {nullptr, nullptr, "deutsch", "xx"},
      {nullptr, nullptr, "enx_US", "xx"},
      {nullptr, nullptr, "zh_CN", "xx"},
      {nullptr, nullptr, "EN_us", "xx"},
  };
  auto set = [](const char* name, const char* value) {
    if (value) platform::setEnvironmentVariable(name, value);
    else platform::unsetEnvironmentVariable(name);
  };
  for (const Case& c : cases) {
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    EXPECT_EQ(getSystemLanguage("xx"), c.expected)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(SourcePosition, StartsAtSrcAndDropsTheExtension) {
  EXPECT_EQ(sourcePosition("/work/main/src/common/windows/windowsnamedsemaphore.cpp", 42),
            "src/common/windows/windowsnamedsemaphore(line 42), ");
  EXPECT_EQ(sourcePosition("/x/src/a.b/src/c.cpp", 1), "src/c(line 1), ");
  try {
    ZUN_THROW_RUNTIME("boom");
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("src/common/config/fileutils_test(line ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("), boom"), std::string::npos);
  }
}

TEST(DebugOutput, SilentWhileOffAndHexDumpBreaksLines) {
  setDebugOutputEnabled(false);
  EXPECT_EQ(debugPrint("%s", "hidden"), 0);
  setDebugOutputEnabled(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(debugPrint("n=%d", 5), 3);
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i);
  debugHexDump(bytes, 16, 16);
  debugHexDump(bytes + 16, 1, 16);
  std::string out = testing::internal::GetCapturedStderr();
  setDebugOutputEnabled(false);
  EXPECT_EQ(out, "n=5"
                 "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n\n"
                 "10 \n");
}

TEST(ProcessMutex, LockThatCannotBeHadThrowsInsteadOfRunningUnlocked) {
  WindowsMutex mutex;
  WindowsMutexLock first(mutex, 100);
  bool threw = false;
  std::thread other([&] {
    try {
      WindowsMutexLock second(mutex, 50);
    } catch (const std::runtime_error&) {
      threw = true;
    }
  });
  other.join();
  EXPECT_TRUE(threw);
  first.unlock();
  first.unlock();  // releases at most once
  std::thread later([&] { WindowsMutexLock third(mutex, 100); });
  later.join();
}

}  // namespace
