#include "platform/files/directory_watch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

void writeText(const fs::path& path, const char* text) { std::ofstream(path) << text; }

// Each kind of change moves the version of the watched directory once it is there, and nothing moves it
// while nothing changes: a reader that skips its look on an equal version misses no change.
TEST(DirectoryVersion, MovesOnEveryChangeOfAnEntryAndStaysOtherwise) {
  TempDir t;
  const fs::path dir = fs::path(t.path) / "state";
  fs::create_directories(dir);
  writeText(dir / "item", "old");
  struct Case {
    const char* what;
    std::function<void()> change;
    bool staysAfter = true;  // false: no watch can stand on what is left, so every look is a change
  };
  const Case cases[] = {
      {"a file renamed into place", [&] { writeText(dir / "item.new", "new"); fs::rename(dir / "item.new", dir / "item"); }},
      {"a file made", [&] { writeText(dir / "other", "x"); }},
      {"a file removed", [&] { fs::remove(dir / "other"); }},
      {"a file written in place and closed", [&] { std::ofstream(dir / "item", std::ios::app) << "more"; }},
      {"its mode changed", [&] { fs::permissions(dir / "item", fs::perms::owner_read); }},
      {"the directory removed", [&] { fs::remove_all(dir); }},
      {"the directory made again", [&] { fs::create_directories(dir); }},
      {"the directory replaced by a link", [&] {
         fs::remove_all(dir);
         fs::create_directory(fs::path(t.path) / "elsewhere");
         fs::create_directory_symlink(fs::path(t.path) / "elsewhere", dir);
       },
       false},
      {"the link replaced by a directory", [&] { fs::remove(dir); fs::create_directory(dir); }},
  };
  std::uint64_t before = platform::directoryVersion(dir.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::uint64_t after = platform::directoryVersion(dir.string());
    EXPECT_NE(after, before);
    before = platform::directoryVersion(dir.string());
    EXPECT_EQ(before == after, c.staysAfter);
  }
}

// A change made by another process is seen as soon as that process has made it.
TEST(DirectoryVersion, SeesTheChangeOfAnotherProcess) {
  TempDir t;
  const fs::path dir = fs::path(t.path) / "state";
  fs::create_directories(dir);
  const std::uint64_t before = platform::directoryVersion(dir.string());
  ASSERT_EQ(platform::directoryVersion(dir.string()), before);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child's own watch, not the parent's events read away.
    platform::directoryVersion(dir.string());
    writeText(dir / "item.new", "new");
    fs::rename(dir / "item.new", dir / "item");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_NE(platform::directoryVersion(dir.string()), before);
}

}  // namespace
