// Proves that the administrator password in the identity EEPROM opens the processor: read (in one
// manufacturing packet, or byte by byte on older processors), then a log-in and a log-out with it.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class XmcVerifyLoginTest : public QrbTest<XmcVerifyLoginTest> {
 public:
  static constexpr const char* className = "XmcVerifyLoginTest";
  XmcVerifyLoginTest() = default;
  explicit XmcVerifyLoginTest(Device* device);
  XmcVerifyLoginTest(const XmcVerifyLoginTest& other) = default;

  bool DoRun(XmlObject& command) override;
  // The 25 bytes at 64-88 as a text of 25 characters (zero bytes included).
  virtual std::string ReadPasswordThroughI2C();
};
