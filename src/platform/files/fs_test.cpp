#include "platform/files/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "dmidecode.h"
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

// A content made in pieces replaces the file only once it is whole: while it is made the file keeps what
// it held.
TEST(Files, AFileWrittenInPiecesIsReplacedOnceWhole) {
  TempDir t;
  const std::string file = platform::joinPath(t.path, "dump.txt");
  ASSERT_TRUE(platform::writeFileAtomic(file, "old"));
  std::string content;
  ASSERT_TRUE(platform::writeFileAtomicInPieces(file, [&](const platform::PieceWriter& write) {
    EXPECT_TRUE(write("one "));
    ASSERT_TRUE(platform::readFile(file, content));
    EXPECT_EQ(content, "old");
    EXPECT_TRUE(write(std::string(3u << 20, 'x')));
    EXPECT_TRUE(write(" two"));
  }));
  ASSERT_TRUE(platform::readFile(file, content));
  EXPECT_EQ(content, "one " + std::string(3u << 20, 'x') + " two");
  EXPECT_EQ(platform::findFiles(platform::joinPath(t.path, "*")), std::vector<std::string>{"dump.txt"});
  EXPECT_FALSE(platform::writeFileAtomicInPieces(platform::joinPath(t.path, "missing/x"),
                                                 [](const platform::PieceWriter& write) { write("x"); }));
}

// A set of files is replaced all together or not at all: a file of the set that cannot be written (its
// directory is missing, or a directory stands in its place) leaves every file of the set as it was.
TEST(Files, ASetOfFilesIsReplacedWholeOrNotAtAll) {
  TempDir t;
  const std::string first = platform::joinPath(t.path, "a.xml");
  const std::string second = platform::joinPath(t.path, "b.xml");
  ASSERT_TRUE(platform::writeFilesAtomic({{first, "a1"}, {second, "b1"}}));
  std::string content;
  ASSERT_TRUE(platform::readFile(second, content));
  EXPECT_EQ(content, "b1");

  const std::string inPlace = platform::joinPath(t.path, "dir.xml");
  ASSERT_TRUE(std::filesystem::create_directory(inPlace));
  const struct {
    const char* name;
    std::string failing;
  } cases[] = {{"missing directory", platform::joinPath(t.path, "missing/b.xml")}, {"directory in place", inPlace}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t failed = 9;
    EXPECT_FALSE(platform::writeFilesAtomic({{first, "a2"}, {c.failing, "b2"}}, 0600, &failed));
    EXPECT_EQ(failed, 1u);
    ASSERT_TRUE(platform::readFile(first, content));
    EXPECT_EQ(content, "a1");
  }
  // No temporary stays behind.
  std::vector<std::string> files = platform::findFiles(platform::joinPath(t.path, "*"));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.xml", "b.xml"}));
}

// A whole replacement is told from the file before it at once, however soon it follows; only a regular
// file has a fingerprint.
TEST(Files, AFileReplacedWholeHasAnotherFingerprint) {
  TempDir t;
  const std::string file = platform::joinPath(t.path, "state.dat");
  EXPECT_EQ(platform::fileFingerprint(file), "");
  ASSERT_TRUE(platform::writeFileAtomic(file, "same"));
  const std::string first = platform::fileFingerprint(file);
  EXPECT_NE(first, "");
  EXPECT_EQ(platform::fileFingerprint(file), first);
  ASSERT_TRUE(platform::writeFileAtomic(file, "same"));
  EXPECT_NE(platform::fileFingerprint(file), first);
  EXPECT_EQ(platform::fileFingerprint(t.path), "");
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

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A file outside the directory under attack, which must stay byte-identical and keep its mode.
struct Victim {
  explicit Victim(const TempDir& outside) : path(outside.file("victim")) {
    testsupport::writeTextFile(path, "secret\n");
    ::chmod(path.c_str(), 0600);
  }
  void expectUntouched() const {
    EXPECT_EQ(testsupport::readTextFile(path), "secret\n");
    EXPECT_EQ(modeOf(path), 0600u);
  }
  std::string path;
};

TEST(SafeWrites, LinksPlantedAtTheNameOrTheOldTemporaryNameAreNeverFollowed) {
  TempDir t, outside;
  Victim victim(outside);
  const std::string file = t.file("survey.log.xml");
  // The name the atomic save once used for its temporary.
  fs::create_symlink(victim.path, file + ".tmp." + std::to_string(::getpid()));
  ASSERT_TRUE(platform::writeFileAtomic(file, "<log/>", 0644));
  victim.expectUntouched();
  EXPECT_EQ(testsupport::readTextFile(file), "<log/>");

  const std::string linked = t.file("systemcall.stdout.txt");
  fs::create_symlink(victim.path, linked);
  for (auto how : {platform::WriteOpen::createNew, platform::WriteOpen::replace, platform::WriteOpen::append}) {
    SCOPED_TRACE(static_cast<int>(how));
    errno = 0;
    EXPECT_FALSE(platform::writeFile(linked, "x", how));
    EXPECT_TRUE(errno == ELOOP || errno == EEXIST) << errno;
  }
  victim.expectUntouched();
  // A save over a link replaces the link itself, never the file behind it.
  ASSERT_TRUE(platform::writeFileAtomic(linked, "new"));
  victim.expectUntouched();
  EXPECT_FALSE(fs::is_symlink(linked));
}

TEST(SafeWrites, TemporariesHaveUnpredictableNamesAndAbandonedOnesAreSwept) {
  TempDir t;
  const std::string file = t.file("state");
  // pid 1 always runs; a pid above the system's limit never does.
  const std::string live = file + ".tmp.1.abc";
  const std::string dead = file + ".tmp.99999999.abc";
  const std::string oldForm = file + ".tmp.99999998";
  const std::string other = t.file("statefile.tmp.99999999.abc");
  for (const auto& p : {live, dead, oldForm, other}) testsupport::writeTextFile(p, "left");
  ASSERT_TRUE(platform::writeFileAtomic(file, "1"));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(oldForm));
  EXPECT_TRUE(fs::exists(other)) << "another file's temporaries are not this save's";

  // A writer that dies mid-save leaves "<file>.tmp.<pid>.<random>", which the next save removes.
  pid_t child = ::fork();
  if (child == 0) {
    std::string name = file + ".tmp." + std::to_string(::getpid()) + ".0123456789abcdef";
    testsupport::writeTextFile(name, "torn");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(platform::findFiles(file + ".tmp." + std::to_string(child) + ".*").size(), 1u);
  ASSERT_TRUE(platform::writeFileAtomic(file, "2"));
  EXPECT_TRUE(platform::findFiles(file + ".tmp." + std::to_string(child) + ".*").empty());
}

// A name as long as the file system takes (a survey kept under a machine's long serial number) is
// saved and replaced like a short one, its temporary gone after each save.
TEST(SafeWrites, NamesUpToTheFileSystemsLimitAreSavedAndReplaced) {
  TempDir t;
  std::size_t files = 0;
  for (std::size_t length : {std::size_t{200}, std::size_t{230}, std::size_t{240}, std::size_t{NAME_MAX}}) {
    SCOPED_TRACE(length);
    const std::string file = t.file(std::string(length - 4, 'S') + ".xml");
    ASSERT_TRUE(platform::writeFileAtomic(file, "<a/>")) << std::strerror(errno);
    ASSERT_TRUE(platform::writeFileAtomic(file, "<b/>")) << std::strerror(errno);
    EXPECT_EQ(testsupport::readTextFile(file), "<b/>");
    ++files;
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(t.path), fs::directory_iterator())), files)
        << "only the saved files stand in the directory";
  }
}

TEST(SafeWrites, NewFilesAreOwnerOnlyAndReplacementsKeepTheirMode) {
  TempDir t;
  const mode_t previous = ::umask(0);
  const std::string saved = t.file("saved.xml");
  const std::string opened = t.file("opened.txt");
  ASSERT_TRUE(platform::writeFileAtomic(saved, "a"));
  ASSERT_TRUE(platform::writeFile(opened, "a", platform::WriteOpen::replace));
  ::umask(previous);
  EXPECT_EQ(modeOf(saved), 0600u);
  EXPECT_EQ(modeOf(opened), 0600u);

  // An administrator's choice holds through every kind of rewrite.
  ::chmod(saved.c_str(), 0640);
  ::chmod(opened.c_str(), 0604);
  ASSERT_TRUE(platform::writeFileAtomic(saved, "b", 0600));
  ASSERT_TRUE(platform::writeFile(opened, "b", platform::WriteOpen::replace));
  ASSERT_TRUE(platform::writeFile(opened, "c", platform::WriteOpen::append));
  EXPECT_EQ(modeOf(saved), 0640u);
  EXPECT_EQ(modeOf(opened), 0604u);
  EXPECT_EQ(testsupport::readTextFile(opened), "bc");
  EXPECT_FALSE(platform::writeFile(opened, "d", platform::WriteOpen::createNew));
  EXPECT_EQ(errno, EEXIST);
}

TEST(SafeWrites, ReplacementsKeepTheFilesGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file another group";
  TempDir t;
  const std::string file = t.file("testlog.xml");
  ASSERT_TRUE(platform::writeFileAtomic(file, "a"));
  const gid_t chosen = ::getegid() + 4242;
  ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), chosen), 0);
  ASSERT_TRUE(platform::writeFileAtomic(file, "b"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, chosen);
}

TEST(SafeReads, OnlyRegularFilesUnderTheLimitAreReadAndNothingWaits) {
  TempDir t;
  const std::string fifo = t.file("machine.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = t.file("supportedsystems.dat");
  fs::create_symlink("/dev/zero", zero);
  const std::string big = t.file("big.xml");
  testsupport::writeTextFile(big, std::string(1001, 'x'));
  const std::string plain = t.file("plain.xml");
  testsupport::writeTextFile(plain, "<a/>");
  const std::string link = t.file("link.xml");
  fs::create_symlink(plain, link);

  struct Case {
    std::string path;
    bool followLinks;
    bool readable;
    int error;
  } cases[] = {
      {fifo, true, false, EINVAL},  {zero, true, false, EINVAL}, {t.path, true, false, EISDIR},
      {big, true, false, EFBIG},    {plain, true, true, 0},      {link, true, true, 0},
      {link, false, false, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.followLinks ? "" : " (links refused)"));
    std::string content = "before";
    platform::ReadLimits limits;
    limits.maxBytes = 1000;
    limits.followLinks = c.followLinks;
    errno = 0;
    EXPECT_EQ(platform::readFile(c.path, content, limits), c.readable);
    if (c.readable) {
      EXPECT_EQ(content, "<a/>");
    } else {
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(content, "before");
    }
  }
  EXPECT_FALSE(platform::fileExists(fifo));
  EXPECT_FALSE(platform::fileExists(zero));
  EXPECT_FALSE(platform::isReadableFile(fifo));
  EXPECT_EQ(platform::regularFileSize(fifo), -1);
  EXPECT_EQ(platform::regularFileSize(big), 1001);
  // Nothing to read is no refusal: /proc files report no size.
  std::string status;
  EXPECT_TRUE(platform::readFile("/proc/self/status", status));
  EXPECT_NE(status.find("Pid:"), std::string::npos);
  // Nor does a file of no stated length that runs over many reads lose or pad a byte of it.
  std::string smaps;
  EXPECT_TRUE(platform::readFile("/proc/self/smaps", smaps));
  EXPECT_GT(smaps.size(), 4096u);
  EXPECT_EQ(smaps.find('\0'), std::string::npos);
  EXPECT_EQ(smaps.back(), '\n');
  EXPECT_NE(smaps.rfind("VmFlags:"), std::string::npos);
}

// The system's own files have the limit of the setting, sized to the machine without it; a refusal by
// size tells the size, the limit and what sets it.
TEST(SafeReads, OwnFilesHaveTheLimitOfTheirSettingAndRefusalsSayWhy) {
  testsupport::EnvVarGuard restore(platform::ownFileLimitSetting);
  const std::size_t megabyte = 1u << 20;
  ::unsetenv(platform::ownFileLimitSetting);
  const std::size_t sized = platform::ownFileLimit();
  EXPECT_GE(sized, 1024 * megabyte);
  EXPECT_GE(sized, static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) / 4 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  for (const char* unusable : {"", "0", "-3", "12x", "99999999999999999999999"}) {
    SCOPED_TRACE(unusable);
    ::setenv(platform::ownFileLimitSetting, unusable, 1);
    EXPECT_EQ(platform::ownFileLimit(), sized);
  }
  ::setenv(platform::ownFileLimitSetting, "2", 1);
  EXPECT_EQ(platform::ownFileLimit(), 2 * megabyte);
  const platform::ReadLimits own = platform::ownFileReadLimits();
  EXPECT_EQ(own.maxBytes, 2 * megabyte);
  EXPECT_FALSE(own.followLinks);

  TempDir t;
  const std::string big = t.file("result.xml");
  testsupport::writeTextFile(big, std::string(2 * megabyte + 1, 'x'));
  std::string content;
  EXPECT_FALSE(platform::readFile(big, content, own));
  EXPECT_EQ(platform::readRefusalText(),
            "2097153 bytes, larger than its size limit of 2097152 bytes (the setting OSTRELOWNFILELIMIT, in megabytes)");
  EXPECT_FALSE(platform::readFile(big, content, platform::ReadLimits{platform::maxDocumentBytes / 16, false}));
  EXPECT_EQ(platform::readRefusalText(), "2097153 bytes, larger than its size limit of 1048576 bytes");
  testsupport::writeTextFile(big, std::string(platform::maxDocumentBytes + 1, 'x'));
  EXPECT_FALSE(platform::readFile(big, content, platform::ReadLimits{platform::maxDocumentBytes, false}));
  EXPECT_EQ(platform::readRefusalText(),
            "16777217 bytes, larger than its size limit of 16777216 bytes (the fixed limit of files from outside)");
  // A file of no stated length that runs past the limit: how much there was is not known.
  EXPECT_FALSE(platform::readFile("/proc/self/maps", content, platform::ReadLimits{10, true}));
  EXPECT_EQ(platform::readRefusalText(), "larger than its size limit of 10 bytes");
}

TEST(SafeReads, RangesReadOnlyWhatIsAsked) {
  TempDir t;
  const std::string blob = t.file("disk.img");
  testsupport::writeTextFile(blob, "0123456789");
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    const char* expected;
  } cases[] = {{0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {100, 1, ""}};
  for (const Case& c : cases) {
    std::string content;
    ASSERT_TRUE(platform::readFileRange(blob, c.offset, c.length, content));
    EXPECT_EQ(content, c.expected) << c.offset;
  }
  std::string content;
  EXPECT_FALSE(platform::readFileRange(t.path, 0, 1, content));
}

// The directories the programs make are 0755 whatever the umask, as their files are 0600: a umask that
// takes the owner's write bit would leave them unable to put their own files there. One that is there
// already keeps its mode.
TEST(SafeWrites, NewDirectoriesAre0755WhateverTheUmaskAndOldOnesKeepTheirMode) {
  TempDir t;
  const std::string own = t.file("locks"), nested = t.file("a/b/machine-state"), plain = t.file("plain");
  const std::string kept = t.file("kept");
  ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
  const mode_t previous = ::umask(0277);
  const bool made = platform::makeOwnDirectory(own) && platform::makeDirectories(nested) &&
                    platform::makeDirectory(plain) && platform::makeOwnDirectory(kept);
  ::umask(previous);
  ASSERT_TRUE(made);
  for (const std::string& directory : {own, t.file("a"), t.file("a/b"), nested, plain})
    EXPECT_EQ(modeOf(directory), 0755u) << directory;
  EXPECT_EQ(modeOf(kept), 0700u);
}

TEST(SafeWrites, OwnDirectoriesThatAreLinksAreRefused) {
  TempDir t, outside;
  const std::string made = t.file("machine-state");
  EXPECT_TRUE(platform::makeOwnDirectory(made));
  EXPECT_TRUE(platform::makeOwnDirectory(made));
  const std::string linked = t.file("locks");
  fs::create_symlink(outside.path, linked);
  std::string error;
  EXPECT_FALSE(platform::makeOwnDirectory(linked, &error));
  EXPECT_NE(error.find("is a link"), std::string::npos) << error;
  testsupport::writeTextFile(t.file("processinfo"), "");
  EXPECT_FALSE(platform::makeOwnDirectory(t.file("processinfo"), &error));
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  // The test alone, of what is there already, says the same and makes nothing.
  EXPECT_TRUE(platform::isOwnDirectory(made));
  for (const std::string& refused : {linked, t.file("processinfo"), t.file("missing")}) {
    error.clear();
    EXPECT_FALSE(platform::isOwnDirectory(refused, &error)) << refused;
    EXPECT_NE(error.find(refused), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(t.file("missing")));
  EXPECT_TRUE(fs::is_empty(outside.path));
}

TEST(SafeWrites, AFileSizeLimitFailsTheWriteInsteadOfKillingTheProcess) {
  TempDir t;
  const std::string file = t.file("big.xml");
  auto writeBeyondTheLimit = [&file] {
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    platform::letOversizedWritesFail();
    bool ok = platform::writeFileAtomic(file, std::string(100000, 'x'));
    int error = errno;
    std::exit(!ok && error == EFBIG && !fs::exists(file) ? 0 : 1);
  };
  EXPECT_EXIT(writeBeyondTheLimit(),
      ::testing::ExitedWithCode(0), "");
}

// A name claimed by creating it (a dated survey) and then not filled is given back, whatever stopped the
// write; a file that was there before is another writer's, never removed, and keeps what it held.
TEST(SafeWrites, ANewFileThatCannotBeWrittenWholeIsNotLeftBehind) {
  TempDir t;
  const std::string claimed = t.file("survey2027-01-02-00-20-48.xml");
  const std::string appended = t.file("testlog.xml");
  testsupport::writeTextFile(appended, "old");
  auto writeBeyondTheLimit = [&] {
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    platform::letOversizedWritesFail();
    const std::string big(100000, 'x');
    bool claimFailed = !platform::writeFile(claimed, big, platform::WriteOpen::createNew) && errno == EFBIG;
    bool appendFailed = !platform::writeFile(appended, big, platform::WriteOpen::append) && errno == EFBIG;
    // The append stopped at the limit is taken back: the file is as it was, not torn.
    std::string kept;
    const bool whole = platform::readFile(appended, kept) && kept == "old";
    std::exit(claimFailed && appendFailed && !fs::exists(claimed) && whole ? 0 : 1);
  };
  EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
}

// The room a file holds is told apart from its holes and its end; the file system it lies on is the
// one findmnt names, its size and free room those df reports.
TEST(FileSystems, AFilesHolesTakeNoRoomAndItsFileSystemIsTheOneMounted) {
  TempDir t;
  const std::string file = t.file("sparse.img");
  platform::PositionedFile f;
  ASSERT_TRUE(f.open(file, platform::PositionedFile::Open::create));
  const std::string block(1 << 20, 'x');
  ASSERT_TRUE(f.writeAt(0, block.data(), block.size()));
  ASSERT_TRUE(f.writeAt(8u << 20, block.data(), block.size()));
  EXPECT_TRUE(f.allocated(0, 1 << 20));
  EXPECT_TRUE(f.allocated(8u << 20, 1 << 20));
  EXPECT_TRUE(f.allocated(0, 0));
  // A file system without holes (SEEK_HOLE answering the end) holds the gap as data.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool holes = ::lseek(fd, 0, SEEK_HOLE) < (9 << 20);
  ::close(fd);
  if (holes) {
    EXPECT_FALSE(f.allocated(4u << 20, 4096));
  }
  EXPECT_FALSE(f.allocated((9u << 20) - 512, 1024)) << "past the end";
  EXPECT_FALSE(f.allocated(16u << 20, 512)) << "past the end";
  int status = -1;
  std::string mounted = dmidecode::runTool({"findmnt", "-n", "-o", "TARGET", "--target", t.path}, &status);
  if (status != 0) {
    GTEST_SKIP() << "findmnt is needed";
  }
  while (!mounted.empty() && mounted.back() == '\n') mounted.pop_back();
  EXPECT_EQ(platform::fileSystemMountPoint(file), mounted);
  platform::FileSystemSpace space;
  ASSERT_TRUE(platform::fileSystemSpace(file, space));
  struct statvfs volume{};
  ASSERT_EQ(::statvfs(t.path.c_str(), &volume), 0);
  EXPECT_EQ(space.size, std::uint64_t{volume.f_blocks} * volume.f_frsize);
  EXPECT_GT(space.size, 0u);
  EXPECT_FALSE(platform::fileSystemSpace(t.file("no/such/dir/file"), space));
}

}  // namespace

TEST(PathSteps, OnlyAWholeStepOfTwoDotsIsAParentStep) {
  const struct {
    const char* path;
    bool parent;
  } cases[] = {{"..", true},   {"../x", true},  {"a/..", true},   {"a/../b", true}, {"/..", true},
               {"a..b", false}, {"..a/b", false}, {"a/b..", false}, {".", false},    {"", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::hasParentStep(c.path), c.parent) << c.path;
}
