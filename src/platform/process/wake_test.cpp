#include "platform/process/wake.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/clock.h"

namespace {

std::string uniqueName(const char* what) {
  return std::string("wake-test-") + what + "-" + std::to_string(::getpid());
}

// Blocks until the thread is inside the system call it waits in, so what follows happens during the
// wait (where the system does not show it, at once: the order is then left to chance).
void awaitBlockedIn(pid_t process, pid_t thread, long call) {
  const std::string path = "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/syscall";
  for (;;) {
    std::ifstream file(path);
    long number = -1;
    if (!(file >> number)) return;
    if (number == call) return;
    std::this_thread::yield();
  }
}

// A child that does nothing until it is killed.
pid_t startIdleChild() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    while (true) ::pause();
  }
  return pid;
}

TEST(WakeTest, AWakeSentBeforeTheWaitIsKeptAndOnlyItsListenerHearsIt) {
  const std::string name = uniqueName("early");
  platform::WakeListener listener(name);
  ASSERT_TRUE(listener.listening());
  EXPECT_FALSE(platform::WakeListener(name).listening()) << "one listener per name";
  platform::WakeListener other(uniqueName("other"));
  ASSERT_TRUE(other.listening());

  platform::sendWake(name);
  platform::sendWake(name);
  // No limit: a wake that was lost would hang here.
  EXPECT_TRUE(platform::waitForAny({listener.descriptor()}, -1));
  EXPECT_FALSE(platform::waitForAny({other.descriptor()}, 0));
  EXPECT_TRUE(listener.drain());
  EXPECT_FALSE(platform::waitForAny({listener.descriptor()}, 0)) << "drained";
  EXPECT_FALSE(listener.drain());
  // A name nobody listens on takes the wake without a complaint or a wait.
  platform::sendWake(uniqueName("nobody"));
}

TEST(WakeTest, AWakeFromAnotherProcessEndsAWaitUnderWay) {
  const std::string name = uniqueName("during");
  platform::WakeListener listener(name);
  ASSERT_TRUE(listener.listening());
  const pid_t self = ::getpid();
  const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  const pid_t sender = ::fork();
  if (sender == 0) {
    awaitBlockedIn(self, waiter, SYS_ppoll);
    platform::sendWake(name);
    ::_exit(0);
  }
  ASSERT_GT(sender, 0);
  EXPECT_TRUE(platform::waitForAny({listener.descriptor()}, -1));
  int status = 0;
  ::waitpid(sender, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WakeTest, APeerThatEndsBeforeOrDuringTheWaitEndsIt) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "killed during the wait" : "killed before the wait");
    const pid_t child = startIdleChild();
    ASSERT_GT(child, 0);
    platform::ProcessWatch watch(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(watch.watching());
    EXPECT_FALSE(watch.ended());
    std::thread killer;
    if (during) {
      const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
      killer = std::thread([waiter, child] {
        awaitBlockedIn(::getpid(), waiter, SYS_ppoll);
        ::kill(child, SIGKILL);
      });
    } else {
      ::kill(child, SIGKILL);
    }
    EXPECT_TRUE(platform::waitForAny({watch.descriptor()}, -1));
    if (killer.joinable()) killer.join();
    // Not reaped yet: an unreaped child has ended all the same.
    EXPECT_TRUE(watch.ended());
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(watch.ended());
  }
}

TEST(WakeTest, TheWaitEndsOnItsTimeOutOrOnASignalRaisedInTheProcess) {
  const auto begin = std::chrono::steady_clock::now();
  platform::WakeListener listener(uniqueName("quiet"));
  EXPECT_FALSE(platform::waitForAny({listener.descriptor(), -1}, 20));
  EXPECT_GE(std::chrono::steady_clock::now() - begin,
            std::chrono::microseconds(static_cast<long long>(20000 * 0.9 * platform::timeScale())));
  EXPECT_FALSE(platform::waitForAny({-1}, -1)) << "nothing to wait on is no wait for ever";

  platform::WakeSignal signal;
  const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread raiser([&] {
    awaitBlockedIn(::getpid(), waiter, SYS_ppoll);
    signal.raise();
  });
  EXPECT_TRUE(platform::waitForAny({listener.descriptor(), signal.descriptor()}, -1));
  raiser.join();
  EXPECT_TRUE(platform::waitForAny({signal.descriptor()}, 0)) << "it stays raised";
}

}  // namespace
