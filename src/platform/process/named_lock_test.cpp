#include "platform/process/named_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "testsupport.h"

namespace {

class NamedLockTest : public ::testing::Test {
 protected:
  testsupport::TempDir temp_{"namedlock"};
  std::string dir_ = temp_.path;
};

// Forks a child that takes the lock, reports through a pipe and then waits to be killed.
pid_t startHolder(const std::string& dir, const std::string& name) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    platform::NamedLock lock(dir, name);
    char c = lock.lock(0) == platform::NamedLock::Result::Obtained ? 'y' : 'n';
    (void)!::write(fds[1], &c, 1);
    while (true) ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  (void)!::read(fds[0], &c, 1);
  ::close(fds[0]);
  return c == 'y' ? pid : -1;
}

TEST_F(NamedLockTest, WaiterTimesOutThenGetsLockWhenHolderIsKilled) {
  pid_t holder = startHolder(dir_, "shared");
  ASSERT_GT(holder, 0);

  platform::NamedLock lock(dir_, "shared");
  ASSERT_TRUE(lock.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock.lock(1000), platform::NamedLock::Result::TimedOut);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_FALSE(lock.tryLock());

  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock.lock(5000), platform::NamedLock::Result::Obtained);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The holder is named by its process, to the lock's own object and to a look from outside, and nobody
// once it is gone; a free lock or a missing file has no holder.
TEST_F(NamedLockTest, TheHolderIsNamedByItsProcessUntilItDies) {
  EXPECT_EQ(platform::namedLockHolder(dir_, "held"), 0);
  pid_t holder = startHolder(dir_, "held");
  ASSERT_GT(holder, 0);
  platform::NamedLock lock(dir_, "held");
  EXPECT_EQ(lock.holder(), holder);
  EXPECT_EQ(platform::namedLockHolder(dir_, "held"), holder);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(lock.holder(), 0);
  EXPECT_EQ(platform::namedLockHolder(dir_, "held"), 0);
  ASSERT_TRUE(lock.tryLock());
  EXPECT_EQ(platform::namedLockHolder(dir_, "held"), ::getpid());
}

TEST_F(NamedLockTest, TwoObjectsInOneProcessExcludeEachOther) {
  platform::NamedLock first(dir_, "one");
  platform::NamedLock second(dir_, "one");
  platform::NamedLock other(dir_, "two");
  ASSERT_TRUE(first.tryLock());
  EXPECT_FALSE(second.tryLock());
  EXPECT_TRUE(other.tryLock());
  EXPECT_TRUE(first.unlock());
  EXPECT_TRUE(second.tryLock());
}

TEST_F(NamedLockTest, DestroyingHolderReleasesAndLockFileStays) {
  {
    platform::NamedLock holder(dir_, "gone");
    ASSERT_TRUE(holder.tryLock());
  }
  platform::NamedLock next(dir_, "gone");
  EXPECT_TRUE(next.tryLock());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/gone"));
}

// A lock object gone leaves its descriptor to the next one of this process: a forked child must not
// take it (its description would be the parent's, and the two would not exclude each other), and a
// lock directory removed since is made again.
TEST_F(NamedLockTest, ADescriptorLeftByAnObjectGoneExcludesAForkedChildAndAWriteDirectoryMadeAgain) {
  { platform::NamedLock left(dir_, "kept"); }
  pid_t holder = startHolder(dir_, "kept");
  ASSERT_GT(holder, 0);
  {
    platform::NamedLock here(dir_, "kept");
    ASSERT_TRUE(here.ok());
    EXPECT_FALSE(here.tryLock());
  }
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);

  const std::string locks = dir_ + "/write/locks";
  { platform::NamedLock left(locks, "again"); }
  std::filesystem::remove_all(dir_ + "/write");
  platform::NamedLock made(locks, "again");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made.tryLock());
  EXPECT_TRUE(std::filesystem::exists(locks + "/again"));
}

TEST_F(NamedLockTest, MissingDirectoryIsCreated) {
  platform::NamedLock lock(dir_ + "/locks/deeper", "x");
  EXPECT_TRUE(lock.ok());
  EXPECT_TRUE(lock.tryLock());
}

// A lock that cannot be opened (a read-only or full write directory, something else at its name) says
// which file it is, so every caller's error names it.
TEST_F(NamedLockTest, ALockThatCannotBeOpenedNamesItsFile) {
  const std::string locks = dir_ + "/locks";
  std::filesystem::create_directories(locks + "/taken");
  platform::NamedLock lock(locks, "taken");
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.openError().find(locks + "/taken: "), std::string::npos) << lock.openError();
}

// A write directory that turned read-only (a file system remounted so after an error) still locks with
// the lock files that are there, so a front end reaches the jobs running in it; one that is not there
// cannot be made and says so. The read-only directory is a bind mount in a mount namespace of a child's
// own, which goes with the child.
TEST_F(NamedLockTest, ALockFileThatIsThereLocksOnAReadOnlyFileSystem) {
  const std::string locks = dir_ + "/locks";
  { platform::NamedLock there(locks, "there"); }
  platform::NamedLock held(locks, "held");
  ASSERT_EQ(held.lock(0), platform::NamedLock::Result::Obtained);
  enum : int { thereRefused = 2, heldTaken = 4, missingMade = 8 };
  const int failures = testsupport::runOnReadOnlyDirectory(locks, [&] {
    int found = 0;
    platform::NamedLock there(locks, "there");
    if (!there.ok() || !there.tryLock()) found |= thereRefused;
    platform::NamedLock other(locks, "held");
    if (!other.ok() || other.tryLock()) found |= heldTaken;
    platform::NamedLock missing(locks, "missing");
    if (missing.ok() || missing.openError().find(locks + "/missing: ") == std::string::npos) found |= missingMade;
    return found;
  });
  if (failures == testsupport::noReadOnlyNamespace) GTEST_SKIP() << "no mount namespace of its own for a child here";
  ASSERT_NE(failures, testsupport::stayedWritable) << "the bind mount was writable";
  ASSERT_NE(failures, testsupport::checkDidNotEnd);
  EXPECT_FALSE(failures & thereRefused) << "a lock file that is there neither opened nor locked read-only";
  EXPECT_FALSE(failures & heldTaken) << "a lock held by another was taken through the read-only file";
  EXPECT_FALSE(failures & missingMade) << "a missing lock file opened, or its refusal named no file";
  EXPECT_FALSE(std::filesystem::exists(locks + "/missing"));
}

// A check on the read-only directory that throws has not passed: its child ends there, answering so.
TEST_F(NamedLockTest, ACheckThatThrowsOnAReadOnlyDirectoryIsNoPass) {
  const int failures =
      testsupport::runOnReadOnlyDirectory(dir_, []() -> int { throw std::runtime_error("the check's own failure"); });
  if (failures == testsupport::noReadOnlyNamespace) GTEST_SKIP() << "no mount namespace of its own for a child here";
  EXPECT_EQ(failures, testsupport::checkDidNotEnd);
}

}  // namespace
