// The processor's loopback engine: the network points (MAC, PHYs, RJ-45 ports, UARTs) and the serial
// loopback at a chosen speed, each run, stopped and counted.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/qrb/tests/qrbtest.h"

class TamselInterface;

namespace qrbtests {
// The processor's speed code of a baud-rate option ("Baud115200" 4 ... "Baud9600" 0); 0 for any other.
std::uint8_t baudRateCode(const std::string& option);
// The five options, fastest first.
void addBaudRateOptions(EnumerationParameter& parameter);
}  // namespace qrbtests

class LoopBackTest : public QrbTest<LoopBackTest> {
 public:
  static constexpr const char* className = "LoopBackTest";
  LoopBackTest() = default;
  explicit LoopBackTest(Device* device);
  // The parameters are the next run's: a copy starts with fresh ones.
  LoopBackTest(const LoopBackTest& other) : QrbTest(other) {}
  // It starts, polls and stops the processor's one loopback engine: held against another job's loopback
  // run, whose stop would end this one's loopback and whose packets this one would count.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  void StartLoopback(TamselInterface& run, std::uint32_t mode, std::uint32_t packets);
  void StopLoopback(TamselInterface& run);
  void CheckLoopbackStatistics(TamselInterface& run);
  bool SetLoopbackBaudRate();
  bool RunTimedLoopbacks(TamselInterface& run, const bool* selected);
  bool RunPacketLoopbacks(TamselInterface& run, const bool* selected);
  bool TestWithXMC3(TamselInterface& run, const bool* selected);

  EnumerationParameter baudrate;
  NumericParameter<int> testtime;
  NumericParameter<int> numberofpackets;
  NumericParameter<int> numberofiterations;
  BooleanParameter macloopback, backphyloopback, frontphyloopback, backexternalportloopback, uartaloopback,
      uartbloopback;
};

class SerialTest : public QrbTest<SerialTest> {
 public:
  static constexpr const char* className = "SerialTest";
  SerialTest() = default;
  explicit SerialTest(Device* device) : QrbTest("SerialTest", device) {}
  SerialTest(const SerialTest& other) : QrbTest(other) {}
  // The same engine, and the serial speed with it: held as the loopback test.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  bool SetBaudRate(TamselInterface& run, std::uint8_t code);
  bool SerialLoopbackXmc2(TamselInterface& run, std::uint32_t packets);
  bool SerialLoopbackXmc3(TamselInterface& run, std::uint32_t packets);
  void CheckPollStatistics(const std::uint8_t* reply, std::uint32_t packets, int pollsMade, int pollLimit);
  // The count checks of a last or running poll; throws the first that fails.
  void checkCounts(const std::uint8_t* reply, std::uint32_t packets);

  EnumerationParameter baudrate;
  NumericParameter<int> numberofpackets;
  NumericParameter<int> timeoutseconds;
};
