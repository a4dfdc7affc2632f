// Confirms the administrator password: a log-in as "Administrator" with it, or a comparison with the
// password "diaginfo.ini" records under [XMC]. On request the password entered is kept in a record file
// for the production process.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class ConfirmPasswordTest : public QrbTest<ConfirmPasswordTest> {
 public:
  static constexpr const char* className = "ConfirmPasswordTest";
  ConfirmPasswordTest() = default;
  explicit ConfirmPasswordTest(Device* device);
  ConfirmPasswordTest(const ConfirmPasswordTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

 private:
  std::string scannedPassword(std::uint8_t length, std::uint8_t retries);
  // The password the file records under the [XMC] section's "Password=" token.
  std::string filedPassword(const std::string& file);
  void logIn(const std::string& password);
};
