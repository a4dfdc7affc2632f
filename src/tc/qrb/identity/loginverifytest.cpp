#include "tc/qrb/identity/loginverifytest.h"

#include <algorithm>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(XmcVerifyLoginTest);

using namespace identity;

XmcVerifyLoginTest::XmcVerifyLoginTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  caption = getLocalizedString("XMC Verify Login Credentials Test");
  description = getLocalizedString("Log in with Administrator Password");
}

namespace {
// The password in the bytes read from 64: up to its first zero, at most 24 characters, as the log-in
// sends it; byte 88, read with them, is no part of it.
std::string passwordIn(const std::string& bytes) { return bytes.substr(0, std::min(bytes.find('\0'), passwordSize)); }
}  // namespace

std::string XmcVerifyLoginTest::ReadPasswordThroughI2C() {
  EepromSession eeprom;
  std::string bytes;
  for (std::size_t i = passwordOffset; i <= passwordOffset + passwordSize; ++i)
    bytes += static_cast<char>(eeprom.read(static_cast<std::uint8_t>(i)));
  debugPrint("\nAdmin password is: %s\n", masked(passwordIn(bytes)).c_str());
  return bytes;
}

bool XmcVerifyLoginTest::DoRun(XmlObject&) {
  debugPrint("\nHello from XmcVerifyLoginTest\n");
  const std::string user = "Administrator";
  std::string password;
  TamselInterface channel;
  debugPrint("\nGetting password from EEPROM...\n ");
  if (channel.isXmc4Application()) {
    debugPrint("\nAbout to read 128 bytes from EEPROM\n");
    std::vector<std::uint8_t> bytes;
    if (channel.ReadXmcEeprom(bytes) && bytes.size() >= 128) {
      debugPrint("\nBytes sucessfully read from EEPROM\n");
      debugPrint("\nEEPROM contents:\n");
      std::string dump;
      for (std::size_t i = 0; i < 128; ++i) {
        const bool secret = i >= passwordOffset && i < passwordOffset + passwordSize;
        dump += secret ? "** " : formatString("%02x ", bytes[i]);
        if (i % 16 == 15) dump += "\n";
      }
      debugPrint("%s", dump.c_str());
      Image image{};
      std::copy(bytes.begin(), bytes.begin() + 128, image.begin());
      password = fieldText(image, passwordOffset, passwordSize);
      debugPrint("\nAdmin password is: %s\n", masked(password).c_str());
    } else {
      debugPrint("\ntamselInterface.ReadXmcEeprom - Unable to read password\n");
    }
  } else {
    password = passwordIn(ReadPasswordThroughI2C());
  }
  const std::string text = formatString("Username: %s, Password: %s", user.c_str(), masked(password).c_str());
  if (!channel.LoginLogoutWithPassword(0, user, password)) {
    debugPrint("\nXMC Login failed, %s", text.c_str());
    throw ZunError("XMC login failed", text, "");
  }
  if (!channel.LoginLogoutWithPassword(1, user, password)) {
    debugPrint("\nXMC LogOUT failed, %s", text.c_str());
    throw ZunError("XMC logout failed", text, "");
  }
  return true;
}
