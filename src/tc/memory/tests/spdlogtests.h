// The SPD error log tests: BitErrorTest judges each listed DIMM's logged correctable and uncorrectable
// errors; SpdByteLoggingTest clears the log's signature on every module, SpdWriteTest writes the bytes
// the run command gives, both through the management processor's memory-module command.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class MemoryTestComponent;
class TotalMemoryDevice;

class BitErrorTest : public Test {
 public:
  static constexpr const char* className = "BitErrorTest";
  BitErrorTest() = default;
  explicit BitErrorTest(Device* device) : Test("BitErrorTest", device) {}
  BitErrorTest(const BitErrorTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new BitErrorTest(*this); }
  bool LocksDevice() const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // True when the SPD's error log shows any error; `detail` names what was found.
  static bool DecodeErrorLog(const std::uint8_t* spd, std::string& detail, bool& correctable, bool& uncorrectable);

 private:
  TotalMemoryDevice* mpMemoryDevice = nullptr;
  MemoryTestComponent* mpMemTestComp = nullptr;
};

class SpdByteLoggingTest : public Test {
 public:
  static constexpr const char* className = "SpdByteLoggingTest";
  SpdByteLoggingTest() { setFlags(); }
  explicit SpdByteLoggingTest(Device* device);
  SpdByteLoggingTest(const SpdByteLoggingTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new SpdByteLoggingTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

class SpdWriteTest : public Test {
 public:
  static constexpr const char* className = "SpdWriteTest";
  SpdWriteTest() { setFlags(); }
  explicit SpdWriteTest(Device* device);
  SpdWriteTest(const SpdWriteTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new SpdWriteTest(*this); }
  bool LocksDevice() const override { return true; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

  // The process-wide default offset: "0xBE", "0x18E" once a DDR4 system's test was made.
  static std::string DefaultOffset();

 private:
  void setFlags();
};

// The SPD error-log tests a catalog or an identification with the health driver offers, in their order.
void AddSpdErrorLogTests(TotalMemoryDevice& device, XmlObject& element, bool catalogRequested);
