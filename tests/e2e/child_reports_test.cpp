// Every end-to-end test runs its processes with their sanitizer reports sent to a directory of the
// test program's own, and fails on any report found there when the program ends (ctest runs each test
// as a program of its own, so the report lands on the test that caused it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "childreports.h"
#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "platform/files/fs.h"
#include "platform/process/child_process.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

class ChildReportCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's re-run of this program dies without its tear-down; its children report into the
    // directory of the run that started it, whose variables they inherit.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    directory_ = testsupport::makeTempDir("ostrel-childreports");
    testsupport::exportChildReportEnvironment(directory_);
  }
  void TearDown() override {
    if (directory_.empty()) return;
    const std::string reports = testsupport::collectChildReports(directory_);
    if (!reports.empty()) ADD_FAILURE() << "a process started by the test reported faults:\n" << reports;
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

 private:
  std::string directory_;
};

[[maybe_unused]] ::testing::Environment* const childReportCheck =
    ::testing::AddGlobalTestEnvironment(new ChildReportCheck);

TEST(ChildReports, OptionsKeepTheirOwnAndAddTheLogPath) {
  testsupport::EnvVarGuard asan("ASAN_OPTIONS");
  testsupport::EnvVarGuard ubsan("UBSAN_OPTIONS");
  platform::setEnvironmentVariable("ASAN_OPTIONS", "detect_leaks=1");
  platform::unsetEnvironmentVariable("UBSAN_OPTIONS");
  auto environment = testsupport::childReportEnvironment("/tmp/reports");
  EXPECT_EQ(environment["ASAN_OPTIONS"], "detect_leaks=1:log_path=/tmp/reports/report");
  EXPECT_EQ(environment["UBSAN_OPTIONS"], "log_path=/tmp/reports/report");
  EXPECT_NE(environment["LSAN_OPTIONS"].find("log_path=/tmp/reports/report"), std::string::npos);
}

TEST(ChildReports, CollectsEveryFaultReportAndNoNotice) {
  testsupport::TempDir dir("childreports");
  EXPECT_EQ(testsupport::collectChildReports(dir.path), "");
  testsupport::writeTextFile(dir.file("report.4242"), "ERROR: LeakSanitizer: detected memory leaks\n");
  testsupport::writeTextFile(dir.file("report.4343"), "");
  testsupport::writeTextFile(dir.file("report.4444"), "==4445==Unable to get registers from thread 4444.\n");
  testsupport::writeTextFile(dir.file("report.4545"), "x.cpp:3:7: runtime error: signed integer overflow\n");
  testsupport::writeTextFile(dir.file("other.txt"), "not a report");
  const std::string reports = testsupport::collectChildReports(dir.path);
  EXPECT_NE(reports.find("== report.4242\nERROR: LeakSanitizer"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("4343"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("4444"), std::string::npos) << reports;
  EXPECT_NE(reports.find("== report.4545\nx.cpp:3:7: runtime error"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("not a report"), std::string::npos) << reports;
}

#if defined(__SANITIZE_ADDRESS__)
// The whole road: a sanitized child that leaks, started as the system starts its processes, leaves a
// report where the test looks.
TEST(ChildReports, ALeakingChildLeavesItsReport) {
  ipctest::testWriteDirectory();
  testsupport::TempDir dir("childleak");
  testsupport::EnvVarGuard asan("ASAN_OPTIONS");
  testsupport::EnvVarGuard ubsan("UBSAN_OPTIONS");
  testsupport::EnvVarGuard lsan("LSAN_OPTIONS");
  testsupport::exportChildReportEnvironment(dir.path);
  const std::string child = platform::realPath(std::string(OSTREL_TEST_BIN_DIR) + "/ipcchild");
  DiagnosticsProcessController controller(child, testsupport::parseElement("<run><leak/><exit/></run>"));
  controller.start();
  // By its id: until the child has loaded its program, no process runs under the program's path.
  const std::uint32_t id = controller.getProcessId();
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(ipctest::waitFor([&] { return !platform::processExists(id); }));
  std::string found;  // every file the child left, for a failure's message
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    found += "== " + entry.path().filename().string() + "\n" + testsupport::readTextFile(entry.path().string());
  EXPECT_NE(testsupport::collectChildReports(dir.path).find("LeakSanitizer"), std::string::npos) << found;
}
#endif

}  // namespace
