#include "vm/health/health.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "testsupport.h"
#include "vm/health/healthsimmachine.h"

namespace {

TEST(Health, WithoutTheHealthDriverNothingIsAvailable) {
  EXPECT_FALSE(dvmIsHealthAvailable());
}

// The machine's sysconf entry (key A4B, the simulated machine's server id) may switch the health driver
// off; the answer is decided by the first call and kept for the process.
TEST(Health, TheSysconfEntryDecidesOnceWhetherTheDriverMayBeUsed) {
  healthtest::Machine machine("<machine><healthDriver version='3.4.1'/></machine>");
  testsupport::TempDir cwd("healthsysconf");
  struct Back {
    std::string previous = platform::currentDirectory();
    ~Back() {
      platform::changeDirectory(previous);
      vm::detail::resetHealthAvailabilityForTests();
      setDebugOutputEnabled(false);
    }
  } back;
  ASSERT_TRUE(platform::changeDirectory(cwd.path));
  auto sysconf = [&](const std::string& apparatus) {
    testsupport::writeTextFile(cwd.file("sysconf.xml"),
                               "<SYSCONF><SYSTEM key='a4b'>" + apparatus + "</SYSTEM></SYSCONF>");
  };
  const std::string no = "<APPARATUS name='HealthController' type='Health' supported='no'/>";
  const std::string yes = "<APPARATUS name='HealthController' type='Health' supported='yes'/>";
  const struct {
    const char* what;
    std::string entry;
    bool available;
  } cases[] = {
      {"supported no", no, false},
      {"supported yes", yes, true},
      {"no attribute", "<APPARATUS name='HealthController' type='Health'/>", true},
      {"another apparatus says no", "<APPARATUS name='HealthController' type='Fan' supported='no'/>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sysconf(c.entry);
    vm::detail::resetHealthAvailabilityForTests();
    setDebugOutputEnabled(true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dvmIsHealthAvailable(), c.available);
    const std::string log = ::testing::internal::GetCapturedStderr();
    setDebugOutputEnabled(false);
    EXPECT_EQ(log.find("APPARATUS[@name='HealthController' @type='Health']/@supported = false\n") != std::string::npos,
              !c.available)
        << log;
    // Read once: a changed entry does not change the answer.
    sysconf(c.available ? no : yes);
    EXPECT_EQ(dvmIsHealthAvailable(), c.available);
  }
}

}  // namespace
