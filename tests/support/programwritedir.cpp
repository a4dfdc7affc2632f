// Linked into every unit-test program: before its first test the program has a write directory of its
// own, and the write directories the process keeps (getWriteDirectory, and the test components'
// GetWriteDirectory) are read then, so a test's own write directory (TempWriteDir), removed when the
// test ends, is never a kept one that a later lock or file makes again. Compiled alone: it names the
// two without their headers, as weak references.
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/os/env.h"
#include "testsupport.h"

// Weak: a program without the common layer or the components' framework has no such directory to
// read (and links without it).
std::string getWriteDirectory() __attribute__((weak));
std::string GetWriteDirectory() __attribute__((weak));

namespace {

class ProgramWriteDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's re-run of the program is left as it was: its test may name a write directory of
    // its own for the process to keep.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    // One the caller names stands: a test file's own (ProcessWriteDir), or, in a child the program
    // runs of itself for one test, the parent's.
    const auto named = platform::getEnvironmentVariable("OSTRELWRITEDIR");
    if (!named || named->empty())
      made_ = std::make_unique<testsupport::ProcessWriteDir>(std::string(program_invocation_short_name) + "-write");
    if (getWriteDirectory) getWriteDirectory();
    if (GetWriteDirectory) GetWriteDirectory();
  }
  void TearDown() override { made_.reset(); }

 private:
  std::unique_ptr<testsupport::ProcessWriteDir> made_;
};

[[maybe_unused]] ::testing::Environment* const programWriteDirectory =
    ::testing::AddGlobalTestEnvironment(new ProgramWriteDirectory);

}  // namespace
