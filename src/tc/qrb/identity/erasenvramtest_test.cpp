// The NVRAM erase: the word it sends by firmware, the statuses it reports, the restart it waits for,
// and a retry after an accepted erase that only waits.
#include "tc/qrb/identity/erasenvramtest.h"

#include <gtest/gtest.h>

#include "common/config/fileutils.h"
#include "platform/os/clock.h"

#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrberasenvram");

// The number of event-log entries the processor's status reply counts.
std::uint32_t logEntries(TamselDevice& device) {
  std::vector<std::uint8_t> request(4096), reply(4096);
  dwek::put16(request.data(), 0, dwek::version::requestSize);
  dwek::put16(request.data(), 4, dwek::version::command);
  device.SendPacket(request.data(), reply.data());
  return dwek::get32(reply.data(), dwek::version::logCountOffset);
}

bool logsIn(const std::string& user, const std::string& password) {
  return TamselInterface().LoginLogoutWithPassword(0, user, password);
}

class Erase : public ::testing::Test {
 protected:
  XmcDevice device_;
  InBinDirectory cwd_;
};

TEST_F(Erase, TheStandardEraseEmptiesTheLogResetsTheAccountsAndWaitsForTheRestart) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", "eeprom-pw"), [](Description& d) { d.silentAfterResetMs = 50000; });
  // The processor is silent after its start, too.
  platform::sleepMs(50000);
  ASSERT_GT(logEntries(device_), 0u);
  ASSERT_TRUE(logsIn("operator", "calvorin-operator"));
  EraseNvramTest test(&device_);
  std::string log;
  log = debugOutputOf([&] { EXPECT_EQ(runOutcome(test, ""), ""); });
  // One 40-second cycle of the first open was not enough; the second was.
  EXPECT_NE(log.find("start xmc close_open\n"), std::string::npos);
  EXPECT_EQ(log.find(platform::managementProcessorGuard(platform::ManagementProcessorGuard::Erase)), std::string::npos);
  EXPECT_EQ(logEntries(device_), 0u);
  EXPECT_FALSE(logsIn("operator", "calvorin-operator")) << "only the factory accounts remain";
  EXPECT_FALSE(logsIn("Administrator", "calvorin-admin"));
  EXPECT_TRUE(logsIn("Administrator", "eeprom-pw")) << "the Administrator's password is the EEPROM's";
}

// The restart wait lasts 40 s and more, past the host's grace: a cancel ends it, the erase sent, the run
// unjudged rather than failed on a processor that has not answered yet.
TEST_F(Erase, ACancelEndsTheRestartWait) {
  Eeprom eeprom(lowerHalf("CLV0A4B2601", "eeprom-pw"), [](Description& d) { d.silentAfterResetMs = 50000; });
  // Silent after its start, too.
  platform::sleepMs(50000);
  EraseNvramTest test(&device_);
  test.ResetParameters();
  test.Cancel();
  const std::string log = debugOutputOf([&] { EXPECT_EQ(outcomeOf(test, ""), "returned false"); });
  EXPECT_NE(log.find("start xmc close_open\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("tryCount="), std::string::npos) << log;
  EXPECT_EQ(log.find("the processor answered"), std::string::npos) << log;
}

TEST_F(Erase, TheGivenWordGoesOnlyToFirmwareThatTakesOneAndIsNotWaitedFor) {
  const std::string users = platform::managementProcessorGuard(platform::ManagementProcessorGuard::Users);
  const struct {
    const char* what;
    std::function<void(Description&)> firmware;
    std::string attributes;
    const char* failure;
    bool erased;
  } cases[] = {
      {"fourth generation: the users word resets the accounts, no erase", [](Description&) {},
       "magicWord='" + users + "'", "", false},
      {"a word cut after eight characters no longer matches", [](Description&) {}, "magicWord='" + users + "X'",
       "because of an invalid magic word", false},
      {"third generation 1.28: the word is taken",
       [](Description& d) { d.hardwareVersion = 3, d.application = 3, d.firmwareMinor = 28, d.firmwareMajor = 1; },
       "magicWord='" + users + "'", "", false},
      {"third generation 1.27: the word is ignored, the erase sent",
       [](Description& d) { d.hardwareVersion = 3, d.application = 3, d.firmwareMinor = 27, d.firmwareMajor = 1; },
       "magicWord='" + users + "'", "", true},
      {"no word: the erase", [](Description&) {}, "", "", true},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf("CLV0A4B2601", "eeprom-pw"), c.firmware);
    EraseNvramTest test(&device_);
    expectOutcome(runOutcome(test, c.attributes), c.failure, c.what);
    EXPECT_EQ(logEntries(device_) == 0, c.erased) << c.what;
    EXPECT_EQ(logsIn("operator", "calvorin-operator"), *c.failure != '\0') << c.what;
  }
}

TEST_F(Erase, AStatusNamesItsCauseAndCarriesItsValue) {
  const struct {
    std::int32_t status;
    const char* caption;
  } cases[] = {
      {0x170001, "XMC Erase NVRAM command failed because of an invalid magic word"},
      {0x170002, "XMC Erase NVRAM command failed because of a write failure"},
      {0x170003, "XMC Erase NVRAM command failed because of a flash in progress"},
      {0x5, "XMC Erase NVRAM command failed"},
  };
  for (const auto& c : cases) {
    Eeprom eeprom(lowerHalf("CLV0A4B2601", "x"), [&](Description& d) { d.errorCodes[0x17] = c.status; });
    EraseNvramTest test(&device_);
    const std::string outcome = runOutcome(test, "");
    expectOutcome(outcome, std::string("caption=\"") + c.caption + "\"", c.caption);
    expectOutcome(outcome, formatString("dwek 0x17 failed with 0x%x", c.status), c.caption);
  }
}

TEST_F(Erase, ARetryAfterAnAcceptedEraseOnlyWaits) {
  // Ten opens of three 40-second cycles each are not enough; the retry's opens are. A retry that sent
  // the erase again would restart the processor and find it silent for as long once more.
  Eeprom eeprom(lowerHalf("CLV0A4B2601", "x"), [](Description& d) { d.silentAfterResetMs = 2000000; });
  platform::sleepMs(2000000);
  EraseNvramTest test(&device_);
  XmlObject command("<runTest retries='1'/>");
  const std::string log = debugOutputOf([&] { EXPECT_EQ(XmlObject(test.Run(command)).getAttribute("currentState"), "passed"); });
  EXPECT_NE(log.find("tryCount=10 in open Xmc error"), std::string::npos) << log;
  EXPECT_NE(log.find("waiting for the restart only"), std::string::npos);
}

}  // namespace
