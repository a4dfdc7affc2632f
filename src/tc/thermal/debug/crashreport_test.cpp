/*
 * Checks the crash report stream through the text its destructor writes to a string target and
 * through keptText(), then checks the fixed answers of the tracer the factory makes.
 */
#include "tc/thermal/debug/crashreport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string heading = "Debugger is ending with data still in the logBuffer:\n";

// What a stream of the given size writes to its target at its end, after the pieces were flushed in turn
// (and cleared first when asked).
std::string lastWords(std::uint64_t maximum, const std::vector<std::string>& pieces, bool clearAtEnd = false) {
  std::ostringstream target;
  {
    // The destructor does the writing, so this scope must close before the target is read, and the
    // target is declared outside it to outlive the stream.
    CrashReportStream stream(target, maximum);
    for (const std::string& piece : pieces) stream << piece << std::flush;
    if (clearAtEnd) stream.clearLogBuffer();
    // No flush follows, so this text never becomes a piece and must be missing from every result.
    stream << "never flushed";
  }
  return target.str();
}

TEST(CrashReportStreamTest, KeepsTheLastPiecesForItsEnd) {
  // With no pieces, or after a clear, not even the heading is written. With a maximum of 3,
  // flushing d pushes a out and leaves bcd.
  const struct {
    std::uint64_t maximum;
    std::vector<std::string> pieces;
    bool cleared;
    std::string written;
  } cases[] = {
      {3, {}, false, ""},
      {3, {"a", "b", "c", "d"}, false, heading + "bcd"},
      {3, {"a", "b", "c", "d"}, true, ""},
      {2, {"a", "", "b"}, false, heading + "b"},  // the empty piece pushed "a" out
      {1024, {"  ", "one\n", "", "two\n"}, false, heading + "  one\ntwo\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastWords(c.maximum, c.pieces, c.cleared), c.written) << c.pieces.size();
}

TEST(CrashReportStreamTest, ShowsWhatItKeeps) {
  std::ostringstream target;
  CrashReportStream stream(target, 2);
  // Flushing z makes three pieces for two places, so x goes; the unflushed rest is not kept text.
  stream << "x" << std::flush << "y" << std::flush << "z" << std::flush << "pending";
  EXPECT_EQ(stream.keptText(), "yz");
  stream.clearLogBuffer();
  EXPECT_EQ(stream.keptText(), "");
}

TEST(CallStackTracerTest, ThisPlatformsTracerKnowsNothing) {
  const std::shared_ptr<CallStackTracer> tracer = PlatformSpecificCallStackTracerFactory().create();
  ASSERT_TRUE(tracer);
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(tracer->callStack(), "{unknown call stack}");
    EXPECT_EQ(tracer->currentFunction(), "{unknown function}");
    EXPECT_EQ(tracer->callingFunction(), "{unknown function}");
  }
}

}  // namespace
