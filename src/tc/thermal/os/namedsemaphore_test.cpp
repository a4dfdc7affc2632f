#include "tc/thermal/os/namedsemaphore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/windows/windowsnamedsemaphore.h"
#include "tc/thermal/err/accesserrors.h"
#include "testsupport.h"

namespace {

// The write directory whose locks/ the semaphores use, for the whole test program.
const testsupport::ProcessWriteDir writeDirectory("thermalwrite");

using Clock = std::chrono::steady_clock;

// The message of the operating-system error the call raises, and how long it took.
std::string failureOf(const std::function<void()>& call, Clock::duration* took = nullptr) {
  const auto start = Clock::now();
  std::string text = "no error";
  try {
    call();
  } catch (const err::OperatingSystemError& e) {
    text = e.getMessage();
  }
  if (took) *took = Clock::now() - start;
  return text;
}

const std::string timedOut = "WaitForSingleObject failed: specified timeout expired";

// A child that holds the name through the installation's other named semaphore, then waits to be killed.
pid_t startHolder(const std::string& name) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    char c = 'n';
    try {
      WindowsNamedSemaphore held(name, 0, true);
      c = 'y';
      (void)!::write(fds[1], &c, 1);
      while (true) ::pause();
    } catch (...) {
    }
    (void)!::write(fds[1], &c, 1);
    ::_exit(1);
  }
  ::close(fds[1]);
  char c = 0;
  (void)!::read(fds[0], &c, 1);
  ::close(fds[0]);
  return c == 'y' ? pid : -1;
}

TEST(NamedSemaphoreTest, NamesAreMadeValidAndLowerCase) {
  EXPECT_EQ(WindowsPellixNamedSemaphore("xmc_pavo_semaphore").getName(), "xmc_pavo_semaphore");
  EXPECT_EQ(WindowsPellixNamedSemaphore("Test/Lock:A").getName(), "test_lock_a");
  EXPECT_EQ(WindowsPellixNamedSemaphore("a\\b*c?d\"e<f>g|H").getName(), "a_b_c_d_e_f_g_h");
}

TEST(NamedSemaphoreTest, AnotherProcessHoldingTheNameMakesTheWaitTimeOut) {
  WindowsPellixNamedSemaphore semaphore("xmc_pavo_semaphore");
  const pid_t holder = startHolder("xmc_pavo_semaphore");
  ASSERT_GT(holder, 0);
  Clock::duration took{};
  EXPECT_EQ(failureOf([&] { semaphore.obtainLock(1); }, &took), timedOut);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));

  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(failureOf([&] { semaphore.obtainLock(1); }, &took), "no error");
  EXPECT_LT(took, std::chrono::milliseconds(900)) << "free at once";
  semaphore.releaseLock();
}

TEST(NamedSemaphoreTest, TwoObjectsOfOneNameExcludeEachOther) {
  WindowsPellixNamedSemaphore first("A:B");
  WindowsPellixNamedSemaphore second("a_b");
  second.releaseLock();  // not held: nothing happens
  first.obtainLock(1);
  first.obtainLock(1);  // held already: at once
  Clock::duration took{};
  EXPECT_EQ(failureOf([&] { second.obtainLock(1); }, &took), timedOut);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  first.releaseLock();
  first.releaseLock();
  EXPECT_EQ(failureOf([&] { second.obtainLock(1); }, &took), "no error");
  EXPECT_LT(took, std::chrono::milliseconds(900));
  {
    // Destroying a held object frees the name.
    WindowsPellixNamedSemaphore third("other name");
    third.obtainLock(1);
  }
  WindowsPellixNamedSemaphore fourth("Other Name");
  EXPECT_EQ(failureOf([&] { fourth.obtainLock(1); }), "no error");
}

TEST(NamedSemaphoreTest, AScopedLockHoldsTheNameWhileItLives) {
  PellixInterprocessNamedMutex mine("scoped"), theirs("SCOPED");
  std::unique_ptr<InterprocessScopedLock> lock = mine.lock(1);
  {
    // Locks of one mutex do not nest: the second does not wait.
    const auto again = mine.lock(1);
  }
  // The inner lock's end freed the name: the other mutex gets it.
  auto taken = theirs.lock(1);
  taken.reset();
  // (The old lock goes first: dropped after the new one was made, it would free the name again.)
  lock.reset();
  lock = mine.lock(1);
  EXPECT_EQ(failureOf([&] { theirs.lock(1); }), timedOut);
  lock.reset();
  EXPECT_EQ(failureOf([&] { theirs.lock(1); }), "no error");
}

}  // namespace
