#include "platform/process/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kStep = 65536;
constexpr std::uint64_t kReserve = 16000000;

bool nameInDevShm(const std::string& name) {
  struct stat st{};
  return ::stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "ostrel_shmtest_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    EXPECT_FALSE(nameInDevShm(name_)) << "left behind: " << name_;
    ::shm_unlink(("/" + name_).c_str());
  }
  std::string name_;
};

TEST_F(SharedMemoryTest, HoldersShareBytesAndTheLastOneRemovesTheName) {
  platform::SharedMemory first;
  ASSERT_TRUE(first.create(name_, kReserve, kStep)) << first.lastError();
  EXPECT_EQ(first.size(), kStep);
  EXPECT_TRUE(platform::SharedMemory::exists(name_));

  platform::SharedMemory second;
  ASSERT_TRUE(second.open(name_, kReserve)) << second.lastError();
  auto* a = static_cast<char*>(first.map(kStep));
  ASSERT_NE(a, nullptr);
  std::strcpy(a + 4, "hello");
  platform::SharedMemory::unmap(a, kStep);
  auto* b = static_cast<char*>(second.map(kStep));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b + 4, "hello");
  platform::SharedMemory::unmap(b, kStep);

  // A second creator of a live object opens it as it is, like a second CreateFileMapping.
  platform::SharedMemory third;
  ASSERT_TRUE(third.create(name_, kReserve, kStep));
  auto* c = static_cast<char*>(third.map(kStep));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c + 4, "hello");
  platform::SharedMemory::unmap(c, kStep);
  third.close();

  first.close();
  EXPECT_TRUE(platform::SharedMemory::exists(name_)) << "still held by the second handle";
  second.close();
  EXPECT_FALSE(platform::SharedMemory::exists(name_));
  EXPECT_FALSE(nameInDevShm(name_));
  platform::SharedMemory late;
  EXPECT_FALSE(late.open(name_, kReserve));
  EXPECT_TRUE(late.lastError().empty()) << "a missing object is not an error";
}

TEST_F(SharedMemoryTest, ObjectOfAKilledHolderIsStaleAndRemoved) {
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::SharedMemory memory;
    if (!memory.create(name_, kReserve, kStep)) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(nameInDevShm(name_)) << "the killed holder could not unlink";
  EXPECT_FALSE(platform::SharedMemory::exists(name_));
  EXPECT_FALSE(nameInDevShm(name_));

  // A stale object found by a creator starts again from empty.
  int fd = ::shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 3 * kStep), 0);
  ::close(fd);
  platform::SharedMemory memory;
  ASSERT_TRUE(memory.create(name_, kReserve, kStep));
  EXPECT_EQ(memory.size(), kStep);
}

TEST_F(SharedMemoryTest, GrowsWithinTheReserveAndRefusesViewsPastTheEnd) {
  platform::SharedMemory memory;
  ASSERT_TRUE(memory.create(name_, 3 * kStep, kStep));
  EXPECT_EQ(memory.map(2 * kStep), nullptr) << "a view past the end would fault on first touch";
  EXPECT_FALSE(memory.lastError().empty());
  ASSERT_TRUE(memory.grow(2 * kStep));
  EXPECT_EQ(memory.size(), 2 * kStep);
  void* view = memory.map(2 * kStep);
  ASSERT_NE(view, nullptr);
  static_cast<char*>(view)[2 * kStep - 1] = 'x';
  platform::SharedMemory::unmap(view, 2 * kStep);
  EXPECT_TRUE(memory.grow(kStep)) << "never shrinks";
  EXPECT_EQ(memory.size(), 2 * kStep);
  EXPECT_FALSE(memory.grow(4 * kStep));
  EXPECT_EQ(memory.map(4 * kStep), nullptr);
  EXPECT_FALSE(memory.lastError().empty());
}

// Copies in and out stay within the object: a read is cut short at its end, a write past it refused.
TEST_F(SharedMemoryTest, ReadsAndWritesStayWithinTheObject) {
  platform::SharedMemory writer;
  ASSERT_TRUE(writer.create(name_, 3 * kStep, kStep));
  platform::SharedMemory reader;
  ASSERT_TRUE(reader.open(name_, 3 * kStep));
  ASSERT_TRUE(writer.write(kStep - 4, "abcd", 4));
  char back[8] = {};
  EXPECT_EQ(reader.read(kStep - 4, back, sizeof back), 4u) << "cut short at the end";
  EXPECT_EQ(std::string(back, 4), "abcd");
  EXPECT_EQ(reader.read(kStep, back, sizeof back), 0u);
  EXPECT_FALSE(writer.write(kStep - 2, "abcd", 4)) << "a write past the end would lengthen the object";
  EXPECT_FALSE(writer.lastError().empty());
  EXPECT_EQ(writer.size(), kStep);
  // Seen through a view as well: one store, whichever way it is reached.
  void* view = reader.map(kStep);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(static_cast<char*>(view) + kStep - 4, "abcd", 4), 0);
  platform::SharedMemory::unmap(view, kStep);
  reader.close();
}

// Only the holder that closes last is asked whether the name goes, and its answer holds.
TEST_F(SharedMemoryTest, OnlyTheLastHolderChoosesWhetherTheNameGoes) {
  platform::SharedMemory first;
  platform::SharedMemory second;
  ASSERT_TRUE(first.create(name_, kReserve, kStep));
  ASSERT_TRUE(second.open(name_, kReserve));
  int asked = 0;
  first.closeChoosing([&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 0) << "another holder is left";
  EXPECT_TRUE(nameInDevShm(name_));
  second.closeChoosing([&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(nameInDevShm(name_)) << "kept for a process still to open it";
  bool unheld = false;
  platform::SharedMemory again;
  ASSERT_TRUE(again.open(name_, kReserve, platform::SharedMemory::Unheld::keep, &unheld));
  EXPECT_TRUE(unheld);
  platform::SharedMemory joined;
  ASSERT_TRUE(joined.open(name_, kReserve, platform::SharedMemory::Unheld::keep, &unheld));
  EXPECT_FALSE(unheld) << "held by `again`";
  joined.close();
  again.closeChoosing([] { return true; });
  EXPECT_FALSE(nameInDevShm(name_));
}

// Each holder's close first sees the other's shared lock; one of them must still remove the name.
TEST_F(SharedMemoryTest, TwoHoldersClosingAtOnceStillRemoveTheName) {
  for (int round = 0; round < 300; ++round) {
    platform::SharedMemory first;
    platform::SharedMemory second;
    ASSERT_TRUE(first.create(name_, kReserve, kStep)) << first.lastError();
    ASSERT_TRUE(second.open(name_, kReserve)) << second.lastError();
    std::atomic<int> ready{0};
    auto closeTogether = [&](platform::SharedMemory& memory) {
      ++ready;
      while (ready.load() < 2) {
      }
      memory.close();
    };
    std::thread other(closeTogether, std::ref(second));
    closeTogether(first);
    other.join();
    ASSERT_FALSE(nameInDevShm(name_)) << "round " << round;
  }
}

// A stale object is claimed for reading before it goes; a live one is never claimed.
TEST_F(SharedMemoryTest, OnlyAnObjectThatNobodyHoldsIsClaimedAndDiscarded) {
  const std::string stale = name_ + "_1";
  const std::string held = name_ + "_2";
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::SharedMemory memory;
    if (!memory.create(stale, kReserve, kStep)) ::_exit(1);
    auto* bytes = static_cast<char*>(memory.map(kStep));
    std::strcpy(bytes + 4, "left");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  platform::SharedMemory live;
  ASSERT_TRUE(live.create(held, kReserve, kStep));

  std::vector<std::string> names = platform::SharedMemory::list(name_ + "_");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{stale, held}));
  platform::SharedMemory claimer;
  EXPECT_FALSE(claimer.claimStale(held, kReserve));
  ASSERT_TRUE(claimer.claimStale(stale, kReserve));
  auto* bytes = static_cast<char*>(claimer.map(kStep));
  ASSERT_NE(bytes, nullptr);
  EXPECT_STREQ(bytes + 4, "left");
  platform::SharedMemory::unmap(bytes, kStep);
  claimer.discard();
  EXPECT_FALSE(nameInDevShm(stale));
  live.close();
  EXPECT_FALSE(nameInDevShm(held));
}

// With one descriptor left the object opens but cannot be told from a replacement of its name: the
// open fails with the reason, not with a name said to change under it.
TEST_F(SharedMemoryTest, AnOpenWithoutDescriptorsToSpareNamesTheShortage) {
  platform::SharedMemory live;
  ASSERT_TRUE(live.create(name_, kReserve, kStep)) << live.lastError();
  auto openWithOneDescriptorLeft = [this] {
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    struct rlimit limit = {static_cast<rlim_t>(lowestFree + 1), static_cast<rlim_t>(lowestFree + 1)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    platform::SharedMemory opened;
    const bool ok = opened.open(name_, kReserve);
    std::fprintf(stderr, "%s\n", opened.lastError().c_str());
    // No destructors at exit: without a descriptor to spare, the undefined-behaviour checker's own look at
    // an object's type fails and reports it as damaged.
    std::fflush(stderr);
    ::_exit(ok ? 2 : 0);
  };
  EXPECT_EXIT(openWithOneDescriptorLeft(), ::testing::ExitedWithCode(0), std::strerror(EMFILE));
  live.close();
}

TEST_F(SharedMemoryTest, RejectsNamesWithSlashes) {
  platform::SharedMemory memory;
  EXPECT_FALSE(memory.create("a/b", kReserve, kStep));
  EXPECT_FALSE(memory.lastError().empty());
  EXPECT_FALSE(platform::SharedMemory::exists("a/b"));
}

}  // namespace
