// The tests of the IPMI-based management controllers (the Tevron family): the event log cleared and
// read, the firmware revision held to the run's expectations, the NIC's external loopback watched on its
// LED. Each takes the controller's kind for its texts.
#pragma once

#include <cstdint>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/qrb/bmc/tevronbasetest.h"
#include "tc/qrb/tests/qrbtest.h"

class cRandomNumber;

template <class Self>
using TevronTest = QrbTest<Self, TevronBaseTest>;

class TevronClearLogTest : public TevronTest<TevronClearLogTest> {
 public:
  static constexpr const char* className = "TevronClearLogTest";
  TevronClearLogTest() = default;
  TevronClearLogTest(Device* device, std::int32_t kind);
  TevronClearLogTest(const TevronClearLogTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

class TevronLogTest : public TevronTest<TevronLogTest> {
 public:
  static constexpr const char* className = "TevronLogTest";
  TevronLogTest() = default;
  TevronLogTest(Device* device, std::int32_t kind);
  TevronLogTest(const TevronLogTest& other) : QrbTest(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  BooleanParameter checkErrors;
};

class TevronFirmwareTest : public TevronTest<TevronFirmwareTest> {
 public:
  static constexpr const char* className = "TevronFirmwareTest";
  TevronFirmwareTest() = default;
  TevronFirmwareTest(Device* device, std::int32_t kind);
  TevronFirmwareTest(const TevronFirmwareTest& other) : QrbTest(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter file, rom2day, rom2month, rom2revision, rom2year, romday, rommonth, romrevision, romyear;
  BooleanParameter flag;
};

class TevronNicLoopbackTest : public TevronTest<TevronNicLoopbackTest> {
 public:
  static constexpr const char* className = "TevronNicLoopbackTest";
  TevronNicLoopbackTest() = default;
  TevronNicLoopbackTest(Device* device, std::int32_t kind);
  TevronNicLoopbackTest(const TevronNicLoopbackTest& other) : QrbTest(other) {}
  // It starts and stops the controller's one loopback: held against another job's loopback run, whose
  // packets would replace this one's continuous loopback and whose stop would end it.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 protected:
  // The seed of the pattern's draw: -1, the seconds of the local time.
  virtual std::int32_t patternSeed() const { return -1; }

 private:
  NumericParameter<int> numberofpackets;
};
