/*
 * Exercises the shared file-system operations over the POSIX helper against a real directory tree.
 * The fixture builds the tree anew for every test in a temporary directory, and the tests query it
 * through one operations object: first candidate, listings, leaf walks, step-by-step pattern paths
 * and trimmed reads. Expected values are whole paths or whole log texts, so an extra entry or log
 * line fails as surely as a lost one. Log checks redirect the info tier into a string stream for
 * the life of a local object.
 */
#include "tc/thermal/files/filesystemoperations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "testsupport.h"

namespace {

// The info tier's lines while the object lives.
class InfoLines {
 public:
  // The constructor body runs after lines_ is built and the destructor body before it is
  // destroyed, so the tier is not left pointing at a dead stream. The destructor sets null rather
  // than the destination that stood before, so two such objects must not overlap.
  InfoLines() { dbg::setDestination(dbg::infoTier, &lines_); }
  ~InfoLines() { dbg::setDestination(dbg::infoTier, nullptr); }
  std::string text() const { return lines_.str(); }

 private:
  std::ostringstream lines_;
};

class FileSystem : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ + "/a/b");
    std::filesystem::create_directories(root_ + "/a/empty");
    std::filesystem::create_directories(root_ + "/c");
    for (const char* name : {"/a/one.xml", "/a/b/two.xml", "/a/b/two.xmlx", "/c/three.txt", "/top.xml"})
      testsupport::writeTextFile(root_ + name, " \n word \r\n");
    // A loop of links and a link out of the tree: neither is walked through.
    std::filesystem::create_directory_symlink(root_ + "/a", root_ + "/a/b/loop");
    std::filesystem::create_directory_symlink("/", root_ + "/c/outside");
  }
  testsupport::TempDir dir_{"thermalfs"};
  // Initialised from dir_.path, so dir_ must stay declared above it.
  const std::string root_ = dir_.path;
  CommonFileSystemOperations ops_{boost::shared_ptr<FileSystemOperationsHelper>(new PosixFileSystemOperationsHelper)};
};

TEST_F(FileSystem, TheFirstExistingCandidateWins) {
  InfoLines info;
  EXPECT_EQ(ops_.createTextFileAccessor(std::vector<std::string>{root_ + "/none.xml", root_ + "/top.xml"})->getFileName(), root_ + "/top.xml");
  EXPECT_EQ(ops_.createTextFileAccessor(std::vector<std::string>{root_ + "/a/one.xml", root_ + "/top.xml"})->getFileName(), root_ + "/a/one.xml");
  EXPECT_EQ(info.text(), "");
  const auto missing = ops_.createTextFileAccessor(std::vector<std::string>{"sysconf.xml", "sysconf.dat"});
  EXPECT_EQ(missing->getFileName(), "__file_does_not_exist__");
  EXPECT_FALSE(missing->exists());
  // One name is logged without a comma, and an empty list has a message of its own; the three
  // lines are compared together at the end, so the order of the calls matters.
  const auto one = ops_.createTextFileAccessor(std::vector<std::string>{"x.xml"});
  const auto none = ops_.createTextFileAccessor(std::vector<std::string>{});
  EXPECT_EQ(none->getFileName(), "__file_does_not_exist__");
  const std::string signature = "virtual boost::shared_ptr<TextFileAccessor> CommonFileSystemOperations::createTextFileAccessor(const std::vector<std::__cxx11::basic_string<char> >&)";
  EXPECT_EQ(info.text(), signature + " missing sysconf.xml, sysconf.dat file(s).\n" + signature +
                             " missing x.xml file(s).\n" + signature + " empty file list.\n");
}

TEST_F(FileSystem, ListsMatchWholeNames) {
  std::vector<std::string> matching = ops_.listMatching(root_ + "/a/b", ".*\\.xml");
  EXPECT_EQ(matching, std::vector<std::string>{root_ + "/a/b/two.xml"});
  // The separator stands in for the slash and the suffix is added to each result: two.xml becomes
  // a/b|two.xml.bak though no .bak file exists. Listing order is not relied on, hence the sort.
  matching = ops_.listMatching(root_ + "/a/b", "|", ".bak", "two.*");
  std::sort(matching.begin(), matching.end());
  EXPECT_EQ(matching, (std::vector<std::string>{root_ + "/a/b|two.xml.bak", root_ + "/a/b|two.xmlx.bak"}));
  EXPECT_EQ(ops_.listEntries(root_ + "/a/b/*.xml"), std::vector<std::string>{"two.xml"});
  EXPECT_TRUE(ops_.listDirectory(root_ + "/missing").empty());
  // loop leads to a directory that does have entries, so an empty answer shows the link was not
  // opened.
  EXPECT_TRUE(ops_.listDirectory(root_ + "/a/b/loop").empty());
  EXPECT_THROW(ops_.listMatching(root_, "("), std::regex_error);
  EXPECT_EQ(ops_.queryPlatformText("anything"), "");
  EXPECT_THROW(CommonFileSystemOperations(boost::shared_ptr<FileSystemOperationsHelper>()), err::SoftwareAssertionError);
}

TEST_F(FileSystem, CollectsTheLeavesWithoutFollowingLinks) {
  std::set<std::string> leaves;
  // Excluding a directory drops its whole subtree. An empty directory counts as a leaf, and so
  // does the link loop.
  ops_.collectFiles(root_, {root_ + "/c"}, leaves);
  const std::set<std::string> expected = {root_ + "/a/one.xml", root_ + "/a/b/two.xml", root_ + "/a/b/two.xmlx",
                                          root_ + "/a/b/loop", root_ + "/a/empty", root_ + "/top.xml"};
  EXPECT_EQ(leaves, expected);
  std::set<std::string> excluded;
  ops_.collectFiles(root_ + "/c", {root_ + "/c"}, excluded);
  EXPECT_TRUE(excluded.empty());
  std::set<std::string> alone;
  ops_.collectFiles(root_ + "/c", {}, alone);
  EXPECT_EQ(alone, (std::set<std::string>{root_ + "/c/outside", root_ + "/c/three.txt"}));
}

// A directory is listed by its own name, whatever characters it holds: a name with wildcard characters
// is not read as a pattern for its parent's files.
TEST_F(FileSystem, DirectoriesWithWildcardCharactersInTheirNamesAreWalked) {
  for (const char* name : {"/odd/d[1]", "/odd/d?", "/odd/*"}) std::filesystem::create_directories(root_ + name);
  // d1 and dx are the bait: read as a wildcard, d[1] would match the file d1, and d? would match
  // both.
  for (const char* name : {"/odd/d[1]/in.txt", "/odd/d?/q.txt", "/odd/*/star.txt", "/odd/d1", "/odd/dx"})
    testsupport::writeTextFile(root_ + name, "x");
  EXPECT_EQ(ops_.listDirectory(root_ + "/odd/d[1]"), std::vector<std::string>{root_ + "/odd/d[1]/in.txt"});
  std::set<std::string> leaves;
  ops_.collectFiles(root_ + "/odd", {}, leaves);
  EXPECT_EQ(leaves, (std::set<std::string>{root_ + "/odd/d[1]/in.txt", root_ + "/odd/d?/q.txt", root_ + "/odd/*/star.txt",
                                           root_ + "/odd/d1", root_ + "/odd/dx"}));
  std::set<std::string> found;
  ops_.findMatchingPaths(root_ + "/odd", "d\\[1\\]/.*", found);
  EXPECT_EQ(found, std::set<std::string>{root_ + "/odd/d[1]/in.txt"});
  // A pattern that names no directory still lists the files it matches.
  EXPECT_EQ(ops_.listEntries(root_ + "/odd/d[1y]"), std::vector<std::string>{"d1"});
}

TEST_F(FileSystem, FindsPathsStepByStep) {
  std::set<std::string> found;
  // The first step keeps a and c; the second is tried under each, giving a/b and c/three.txt. A
  // directory can be a result too.
  ops_.findMatchingPaths(root_, "[ac]/(b|three\\.txt)", found);
  EXPECT_EQ(found, (std::set<std::string>{root_ + "/a/b", root_ + "/c/three.txt"}));
  found.clear();
  ops_.findMatchingPaths(root_, "a/b/two\\.xml", found);
  EXPECT_EQ(found, std::set<std::string>{root_ + "/a/b/two.xml"});
  found.clear();
  ops_.findMatchingPaths(root_, "[ac]", found);
  EXPECT_EQ(found, (std::set<std::string>{root_ + "/a", root_ + "/c"}));
}

TEST_F(FileSystem, ReadsWholeFilesTrimmed) {
  InfoLines info;
  EXPECT_EQ(ops_.readContents(root_ + "/top.xml"), "word");
  EXPECT_EQ(ops_.readContents(root_ + "/none"), "");
  EXPECT_EQ(info.text(), "CommonFileSystemOperations::readContents() : " + root_ + "/none file doesn't exist or could not be read\n");
  FileSystemOperationsFactory factory;
  // Both temporaries live until the comparison ends, so equal pointers could not come from a
  // reused address.
  EXPECT_NE(factory.createFileSystemOperations(), factory.createFileSystemOperations());
}

}  // namespace
