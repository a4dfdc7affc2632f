#include "platform/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "testsupport.h"

namespace {

using testsupport::TempDir;

TEST(JoinPath, PutsExactlyOneSeparatorBetween) {
  struct Case { const char* dir; const char* name; const char* joined; };
  const Case cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"}, {"", "b", "b"},
      {"/a", "", "/a"},    {"/", "b", "/b"},     {"a//", "b/c", "a/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::joinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

TEST(Files, ExistenceDistinguishesFilesAndDirectories) {
  TempDir t;
  const std::string file = platform::joinPath(t.path, "f.txt");
  ASSERT_TRUE(platform::writeFileAtomic(file, "hello"));
  EXPECT_TRUE(platform::fileExists(file));
  EXPECT_FALSE(platform::fileExists(t.path));
  EXPECT_FALSE(platform::fileExists(""));
  EXPECT_TRUE(platform::directoryExists(t.path));
  EXPECT_FALSE(platform::directoryExists(file));
  std::string content;
  ASSERT_TRUE(platform::readFile(file, content));
  EXPECT_EQ(content, "hello");
  EXPECT_TRUE(platform::removeFile(file));
  EXPECT_FALSE(platform::removeFile(file));
}

TEST(Files, AtomicWriteLeavesNoTemporaryAndReplacesWhole) {
  TempDir t;
  const std::string file = platform::joinPath(t.path, "log.xml");
  ASSERT_TRUE(platform::writeFileAtomic(file, std::string(100000, 'a')));
  ASSERT_TRUE(platform::writeFileAtomic(file, "short"));
  std::string content;
  ASSERT_TRUE(platform::readFile(file, content));
  EXPECT_EQ(content, "short");
  EXPECT_EQ(platform::findFiles(platform::joinPath(t.path, "*")), std::vector<std::string>{"log.xml"});
  EXPECT_FALSE(platform::writeFileAtomic(platform::joinPath(t.path, "missing/x"), "x"));
}

TEST(Files, FindFilesMatchesPatternAndSkipsDirectories) {
  TempDir t;
  for (const char* n : {"a.xml", "b.xml", "c.txt"}) platform::writeFileAtomic(platform::joinPath(t.path, n), "");
  platform::makeDirectory(platform::joinPath(t.path, "d.xml"));
  auto names = platform::findFiles(platform::joinPath(t.path, "*.xml"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.xml", "b.xml"}));
  EXPECT_TRUE(platform::findFiles(platform::joinPath(t.path, "nothing/*.xml")).empty());
}

TEST(Files, MakeDirectoriesCreatesEveryLevel) {
  TempDir t;
  const std::string deep = platform::joinPath(t.path, "a/b/c");
  EXPECT_FALSE(platform::makeDirectory(deep));
  EXPECT_TRUE(platform::makeDirectories(deep));
  EXPECT_TRUE(platform::directoryExists(deep));
  EXPECT_EQ(platform::realPath(platform::joinPath(t.path, "a/b/../b/c")), platform::realPath(deep));
}

}  // namespace
