// Whether the processor notices a remote-console user: the operator chooses the state expected, logs in
// or out when the state differs, and the state is read again after 30 seconds. The integrated processor
// shows it in its status word, the entry-level controller in its session table.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class ConfirmLoginTest : public QrbTest<ConfirmLoginTest> {
 public:
  static constexpr const char* className = "ConfirmLoginTest";
  ConfirmLoginTest() = default;
  explicit ConfirmLoginTest(Device* device);
  ConfirmLoginTest(const ConfirmLoginTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

 private:
  bool loggedIn(bool first);
};

class ZQLConfirmLoginTest : public QrbTest<ZQLConfirmLoginTest, Test> {
 public:
  static constexpr const char* className = "ZQLConfirmLoginTest";
  ZQLConfirmLoginTest() = default;
  explicit ZQLConfirmLoginTest(Device* device);
  ZQLConfirmLoginTest(const ZQLConfirmLoginTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // An active IPMI 1.5 or 2.0 session on the device's LAN channel.
  virtual bool IsRemoteSessionActive();
};
