/*
 * Exercises the tiered streams from both ends: through an initializer that attaches a file, a
 * crash report and standard error, and directly with one string stream set on the tiers.
 * Destinations and std::cerr's buffer are process-wide, so guard objects put them back when a test
 * ends, and the order in which the guards are declared decides the order of that cleanup. Tests
 * that change process limits or depend on the end of the process run in a child process and report
 * through its exit code or its error output.
 */
#include "tc/thermal/debug/debugstreams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/files/fs.h"
#include "tc/thermal/debug/crashreport.h"
#include "tc/thermal/debug/debuggerinitializer.h"
#include "tc/thermal/err/accesserrors.h"
#include "testsupport.h"

namespace {

// Every tier goes nowhere again when the test ends.
struct DetachedTiers {
  ~DetachedTiers() {
    for (dbg::Tier tier : {dbg::infoTier, dbg::traceTier, dbg::dumpTier}) dbg::setDestination(tier, nullptr);
  }
};

// The process's standard error stream, read while it lives.
class StandardErrorCapture {
 public:
  // `text_` has to be declared before `saved_`, since the initializer of `saved_` already hands
  // out the buffer of `text_`. The old buffer goes back in the destructor; otherwise std::cerr
  // would keep pointing into a destroyed object.
  StandardErrorCapture() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~StandardErrorCapture() { std::cerr.rdbuf(saved_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

void writeEveryTier() {
  dbg::infoStream() << "info line" << std::endl;
  dbg::traceStream() << "trace line" << std::endl;
  dbg::dumpStream() << "dump line" << std::endl;
}

// Level 3 is the highest that adds a tier, so 7 gives the same file as 3. Standard error and the
// crash report are expected to hold all three lines even at level 1.
TEST(DebuggerInitializerTest, TheLevelDecidesWhatReachesTheFile) {
  const std::string all = "info line\ntrace line\ndump line\n";
  const struct {
    std::uint16_t level;
    std::string file;
  } cases[] = {
      {1, "info line\n"},
      {2, "info line\ntrace line\n"},
      {3, all},
      {7, all},
  };
  for (const auto& c : cases) {
    // Locals are destroyed in reverse, so the directory declared first goes last, after the tiers
    // have let go of the file in it.
    testsupport::TempDir dir("thermaldebug");
    DetachedTiers detached;
    StandardErrorCapture standardError;
    StandardDebuggerInitializer initializer;
    initializer.initialize(dir.file("thermalbench.debug"), c.level);
    writeEveryTier();
    EXPECT_EQ(testsupport::readTextFile(dir.file("thermalbench.debug")), c.file) << "level " << c.level;
    EXPECT_EQ(standardError.text(), all) << "level " << c.level;
    EXPECT_EQ(initializer.crashReport()->keptText(), all) << "level " << c.level;
    // Empties the report while std::cerr is still captured, so nothing of it is left over to print
    // later.
    initializer.finish();
    EXPECT_FALSE(initializer.crashReport());
  }
}

// An initializer over a directory of its own, the standard error stream read, finished at the end.
class DebugFileTest : public testing::Test {
 protected:
  // A destructor's body runs before the members are destroyed, so the report is emptied while the
  // capture and the directory still exist.
  ~DebugFileTest() override { initializer_.finish(); }
  testsupport::TempDir dir_{"thermaldebug"};
  DetachedTiers detached_;
  StandardErrorCapture standardError_;
  StandardDebuggerInitializer initializer_;
};

TEST_F(DebugFileTest, WithoutEchoStandardErrorStaysQuiet) {
  initializer_.initializeStreams(dir_.file("c.debug"), 3, false);
  writeEveryTier();
  EXPECT_EQ(standardError_.text(), "");
  EXPECT_EQ(testsupport::readTextFile(dir_.file("c.debug")), "info line\ntrace line\ndump line\n");
}

// Relies on the other tests detaching the tiers: a destination left behind by one of them would
// receive these lines.
TEST(DebuggerInitializerTest, BeforeInitializingNothingIsWritten) {
  DetachedTiers detached;
  StandardErrorCapture standardError;
  writeEveryTier();
  EXPECT_EQ(standardError.text(), "");
}

// A second initialize replaces the destinations: no line is doubled, the file is appended to.
TEST_F(DebugFileTest, InitializingAgainWritesEachLineOnce) {
  testsupport::writeTextFile(dir_.file("t.debug"), "earlier run\n");
  initializer_.initialize(dir_.file("t.debug"), 1);
  initializer_.initialize(dir_.file("t.debug"), 2);
  // The trace tier lies above the first call's level 1 and within the second's 2, so finding this
  // line in the file shows that the later level holds.
  dbg::traceStream() << "once" << std::endl;
  EXPECT_EQ(testsupport::readTextFile(dir_.file("t.debug")), "earlier run\nonce\n");
  EXPECT_EQ(standardError_.text(), "once\n");
  EXPECT_EQ(initializer_.crashReport()->keptText(), "once\n");
}

TEST_F(DebugFileTest, ALinkAtTheFileNameIsNotFollowed) {
  testsupport::writeTextFile(dir_.file("target"), "kept\n");
  std::filesystem::create_symlink(dir_.file("target"), dir_.file("l.debug"));
  initializer_.initialize(dir_.file("l.debug"), 3);
  dbg::infoStream() << "not through the link" << std::endl;
  EXPECT_EQ(testsupport::readTextFile(dir_.file("target")), "kept\n");
  // The link must also still be there: refusing to follow it does not mean replacing it with a
  // regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("l.debug")));
  // The other destinations still get the line.
  EXPECT_EQ(standardError_.text(), "not through the link\n");
}

// A line the file cannot take whole (a file-size limit, a full disk) is not left torn at its end, where
// the next line written once there is room again would run on from it.
TEST(DebuggerInitializerDeathTest, ALineStoppedByAFileSizeLimitLeavesNoTornEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir("thermaldebug");
  const std::string path = dir.file("limit.debug");
  testsupport::writeTextFile(path, "earlier run\n");
  // The limit applies to a whole process, hence the child. The file starts with 12 bytes, so under
  // a limit of 4096 at most 4084 of the 8001 bytes of the long line could fit; the expected
  // content has none of them. The soft limit alone is lowered, which lets the child raise it again
  // for the second line. The child's exit code, 0 or 1, carries the result of the comparison.
  EXPECT_EXIT(
      {
        struct rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        platform::letOversizedWritesFail();
        static StandardDebuggerInitializer initializer;
        initializer.initializeStreams(path, 1, false);
        dbg::infoStream() << std::string(8000, 'x') << std::endl;
        limit.rlim_cur = hard;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        dbg::infoStream() << "after the limit" << std::endl;
        initializer.finish();
        std::exit(testsupport::readTextFile(path) == "earlier run\nafter the limit\n" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DebugFileTest, TwoThreadsWriteWholeLines) {
  initializer_.initializeStreams(dir_.file("threads.debug"), 1, false);
  const int lines = 300;
  // Indentation is 0 here, so a line's first piece is empty and its text, newline included, is a
  // single piece written under the file's lock. The 40 repeated letters make a mixture of two
  // threads easy to see.
  auto writer = [&](char name) {
    for (int i = 0; i < lines; ++i)
      dbg::infoStream() << "thread " << name << " line " << i << " " << std::string(40, name) << std::endl;
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::set<std::string> expected;
  for (char name : {'a', 'b'})
    for (int i = 0; i < lines; ++i)
      expected.insert(std::string("thread ") + name + " line " + std::to_string(i) + " " + std::string(40, name));
  std::istringstream file(testsupport::readTextFile(dir_.file("threads.debug")));
  std::set<std::string> seen;
  for (std::string line; std::getline(file, line);) {
    // The expected set has 600 distinct lines; a torn or mixed line matches none of them and is
    // printed as it was read.
    EXPECT_EQ(expected.count(line), 1u) << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen, expected);
}

// The component's end without an orderly finish: the crash report writes its last 1024 pieces (each line
// is an indentation piece and a text piece) under its heading.
TEST(DebuggerInitializerDeathTest, AnEndWithPiecesKeptPrintsTheLastOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir("thermaldebug");
  const std::string path = dir.file("end.debug");
  EXPECT_EXIT(
      {
        static StandardDebuggerInitializer initializer;
        initializer.initializeStreams(path, 1, false);
        for (int i = 0; i < 600; ++i) dbg::traceStream() << "line " << i << std::endl;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^Debugger is ending with data still in the logBuffer:\nline 88\nline 89\n.*line 599\n$");
}

// The three tiers share one string stream, so the result also shows the order in which lines of
// different tiers were flushed.
class DebugStreamTest : public testing::Test {
 protected:
  DebugStreamTest() {
    for (dbg::Tier tier : {dbg::infoTier, dbg::traceTier, dbg::dumpTier}) dbg::setDestination(tier, &out_);
  }
  DetachedTiers detached_;
  std::ostringstream out_;
};

TEST_F(DebugStreamTest, IndentationAndPendingTextGoWithTheNextFlush) {
  dbg::traceStream(2) << "two in" << std::endl;
  // Without a flush this text waits in the trace stream's buffer, so the information line written
  // next comes out before it.
  dbg::traceStream() << "started ";
  dbg::infoStream() << "other tier" << std::endl;
  dbg::traceStream() << "and ended" << std::endl;
  dbg::dumpStream() << std::hex << 255 << std::endl;
  // Format flags stay on the thread's stream between fetches: std::hex from the line before still
  // applies, and 16 is written as 10.
  dbg::dumpStream() << 16 << std::endl;
  // A negative indentation counts as 0.
  dbg::infoStream(-3) << "never negative" << std::endl;
  EXPECT_EQ(out_.str(), "  two in\nother tier\nstarted and ended\nff\n10\nnever negative\n");
}

TEST_F(DebugStreamTest, EachThreadHasItsOwnStream) {
  dbg::traceStream() << "main ";
  // The worker's flush sends its own buffer alone; "main " stays pending in the main thread's
  // stream and comes out with the next flush there. Joining at once fixes the order.
  std::thread([] { dbg::traceStream() << "worker" << std::endl; }).join();
  dbg::traceStream() << "thread" << std::endl;
  EXPECT_EQ(out_.str(), "worker\nmain thread\n");
}

TEST_F(DebugStreamTest, TheComponentsLineForms) {
  // The function name passed in is already qualified, so the class name appears twice in the
  // expected line.
  dbg::traceEntry("thermalbench::FanDeviceOperations", "thermalbench::FanDeviceOperations::setFanBlowout",
                  " : sensorNumber=3");
  dbg::traceExit("thermalbench::FanDeviceOperations", "thermalbench::FanDeviceOperations::setFanBlowout",
                 " : return=1");
  dbg::traceRunning("void thermalbench::FanStatusTest::run(const TestParameters&)");
  // Passed on as std::exception, yet the expected text names err::FirmwareError, the run-time
  // type. An empty line comes before each of the two caught forms.
  dbg::traceCaught("void f()", err::FirmwareError("W", "M"));
  dbg::traceCaughtUnknown("void g()");
  EXPECT_EQ(out_.str(),
            ">>>> thermalbench::FanDeviceOperations::thermalbench::FanDeviceOperations::setFanBlowout : sensorNumber=3\n"
            "<<<< thermalbench::FanDeviceOperations::thermalbench::FanDeviceOperations::setFanBlowout : return=1\n"
            "Running: void thermalbench::FanStatusTest::run(const TestParameters&)\n"
            "\n"
            "void f() has caught an exception of type 'err::FirmwareError' with message of: FirmwareError thrown by W: M\n"
            "\n"
            "void g() has caught an unknown exception\n");
}

TEST_F(DebugStreamTest, TheTracerIsTheDummy) {
  // An assertion that stops the test, because the next line dereferences the pointer.
  ASSERT_TRUE(dbg::callStackTracer());
  EXPECT_EQ(dbg::callStackTracer()->callingFunction(), "{unknown function}");
}

}  // namespace
