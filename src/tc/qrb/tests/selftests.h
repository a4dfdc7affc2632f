// The management hardware's own power-on diagnostics: every fault they report becomes a failure naming
// its item (the older board's POST, the processor's POST, the processor's PCI built-in self test).
#pragma once

#include "tc/qrb/tests/qrbtest.h"

// The board's POST items; the first fault ends the test.
class SelfTest : public QrbTest<SelfTest> {
 public:
  static constexpr const char* className = "SelfTest";
  SelfTest() = default;
  explicit SelfTest(Device* device);
  SelfTest(const SelfTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

// The processor's POST items; every fault is named.
class DiagTest : public QrbTest<DiagTest> {
 public:
  static constexpr const char* className = "DiagTest";
  DiagTest() = default;
  explicit DiagTest(Device* device);
  DiagTest(const DiagTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

// The completion code of the processor function's BIST register.
class BISTTest : public QrbTest<BISTTest> {
 public:
  static constexpr const char* className = "BISTTest";
  BISTTest() = default;
  explicit BISTTest(Device* device);
  BISTTest(const BISTTest& other) = default;
  bool DoRun(XmlObject& command) override;
};
