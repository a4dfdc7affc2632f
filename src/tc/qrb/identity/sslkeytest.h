// Whether the entry-level controller's SSL key is programmed: its 16 bytes in FRU device 1, read over
// IPMI, must not all be zero.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class ZQLSSLKeyVerifyTest : public QrbTest<ZQLSSLKeyVerifyTest, Test> {
 public:
  static constexpr const char* className = "ZQLSSLKeyVerifyTest";
  ZQLSSLKeyVerifyTest() = default;
  explicit ZQLSSLKeyVerifyTest(Device* device);
  ZQLSSLKeyVerifyTest(const ZQLSSLKeyVerifyTest& other) = default;

  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};
