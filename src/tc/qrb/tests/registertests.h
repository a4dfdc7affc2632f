// Tests that change a setting of the management hardware and check that it took: a bit of a processor
// register, the older board's event log through its settings word, the board's reset.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

// Sets or clears one bit of a processor register (an xRegister) and reads it back.
class XRegisterWriteTest : public QrbTest<XRegisterWriteTest> {
 public:
  static constexpr const char* className = "XRegisterWriteTest";
  XRegisterWriteTest() = default;
  explicit XRegisterWriteTest(Device* device);
  XRegisterWriteTest(const XRegisterWriteTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// With "clearlog", empties the older board's event log: the settings word with the clear bit, then
// without it.
class InitializeTest : public QrbTest<InitializeTest> {
 public:
  static constexpr const char* className = "InitializeTest";
  InitializeTest() = default;
  explicit InitializeTest(Device* device);
  InitializeTest(const InitializeTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// Asks the older board's driver for a reset.
class ResetTest : public QrbTest<ResetTest> {
 public:
  static constexpr const char* className = "ResetTest";
  ResetTest() = default;
  explicit ResetTest(Device* device);
  ResetTest(const ResetTest& other) = default;

  bool DoRun(XmlObject& command) override;
};
