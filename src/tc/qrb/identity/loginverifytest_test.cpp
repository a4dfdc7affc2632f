// The log-in check with the EEPROM's password, on both roads to the EEPROM.
#include "tc/qrb/identity/loginverifytest.h"

#include <gtest/gtest.h>

#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbloginverify");

TEST(XmcVerifyLogin, TheEepromsPasswordMustOpenTheAdministratorsAccountOnBothRoads) {
  InBinDirectory cwd;
  XmcDevice device;
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWX";
  auto third = [](Description& d) { d.hardwareVersion = 3, d.application = 3; };
  const struct {
    const char* what;
    std::string stored, credential;
    std::function<void(Description&)> edit;
    const char* failure;
    std::size_t shown;  // asterisks for the password: one per character, byte 88 not among them
  } cases[] = {
      {"the packet road", "calvorin-admin", "calvorin-admin", {}, "", 14},
      {"the byte road", "calvorin-admin", "calvorin-admin", third, "", 14},
      {"another password", "bruvel", "calvorin-admin", {}, "XMC login failed", 6},
      {"24 characters, byte 88 left out, packet road", full, full, {}, "", 24},
      {"24 characters, byte 88 left out, byte road", full, full, third, "", 24},
      {"24 characters refused, packet road", full, "calvorin-admin", {}, "XMC login failed", 24},
      {"24 characters refused, byte road", full, "calvorin-admin", third, "XMC login failed", 24},
      {"an EEPROM that cannot be read: the empty password", "calvorin-admin", "calvorin-admin",
       [](Description& d) { d.errorCodes[0x70] = 2; }, "XMC login failed", 0},
  };
  for (const auto& c : cases) {
    Image lower = lowerHalf("CLV0A4B2601", c.stored);
    lower[88] = 'Z';
    identity::storeChecksum(lower);
    Eeprom eeprom(lower, [&](Description& d) {
      for (auto& account : d.accounts)
        if (account.user == "Administrator") account.credential = c.credential;
      if (c.edit) c.edit(d);
    });
    XmcVerifyLoginTest test(&device);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = outcomeOf(test, ""); });
    expectOutcome(outcome, c.failure, c.what);
    EXPECT_EQ(log.find(c.stored), std::string::npos) << c.what;
    EXPECT_EQ(outcome.find(c.stored), std::string::npos) << c.what;
    const std::string shown(c.shown, '*');
    if (*c.failure) {
      EXPECT_NE(outcome.find("Username: Administrator, Password: " + shown + "<"), std::string::npos) << outcome;
    } else {
      EXPECT_NE(log.find("Admin password is: " + shown + "\n"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
