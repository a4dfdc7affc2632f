// The DIMM SPD error counter tests: verify that each listed DIMM's error status and count bytes read 0,
// or reset them to 0, one byte at a time, through the health driver (SetDimmSPDInfoTest) or through the
// management controller's SPD byte request (SetDimmSPDInfoTestIpmi). Every failed byte adds a detail;
// the test fails once, after all DIMMs.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "vm/ipmi/ipmi.h"

class MemoryTestComponent;
class TotalMemoryDevice;

class SpdCounterTest : public Test {
 public:
  // The error log's bytes: correctable status and count, uncorrectable status and count.
  struct ByteSet {
    std::uint8_t correctableStatus, correctableCount, uncorrectableStatus, uncorrectableCount;
  };
  static constexpr ByteSet firstSet{177, 180, 178, 181};
  static constexpr ByteSet secondSet{218, 220, 219, 221};

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  bool LocksDevice() const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // True when it did not throw.
  bool ProcessDimms();
  // Handles the byte m_Board, m_Dimm, m_Offset names; false when it failed.
  bool SetAndVerifySpdByte(std::string& caption, std::string& text);

 protected:
  SpdCounterTest() { setIdentity(); }
  explicit SpdCounterTest(Device* device);
  SpdCounterTest(const SpdCounterTest& other);
  // The byte set of a DIMM whose SPD image is given.
  virtual const ByteSet& ByteSetFor(const std::uint8_t* spd) const = 0;
  // The current byte through the test's road: the write of m_Value, the read into `value`.
  virtual bool WriteSpdByte() = 0;
  virtual bool ReadSpdByte(std::uint8_t& value) = 0;
  // The part of the byte read that is compared.
  virtual int ComparedValue(std::uint8_t value) const { return value; }
  virtual void DebugMiscompare(int actual) const;
  // The detail of a failed byte after its opening text.
  virtual std::string FailureDetail(int actual) const { return locationText(actual, "%02d"); }
  // "Card=01, DIMM=03, offset=B4, actual=" and the value in `actualFormat`.
  std::string locationText(int actual, const char* actualFormat) const;

  std::uint8_t m_Board = 0;
  std::uint8_t m_Dimm = 0;
  std::uint8_t m_Offset = 0;
  std::uint8_t m_Value = 0;
  bool m_VerifyOnly = false;
  std::int32_t reserved = 0;
  BooleanParameter SetDimmSpdSBE;
  BooleanParameter SetDimmSpdMBE;
  BooleanParameter VerifyDimmSpdValue;
  TotalMemoryDevice* mpMemoryDevice = nullptr;
  MemoryTestComponent* mpMemTestComp = nullptr;

 private:
  void setIdentity();
};

class SetDimmSPDInfoTest : public SpdCounterTest {
 public:
  static constexpr const char* className = "SetDimmSPDInfoTest";
  SetDimmSPDInfoTest() = default;
  explicit SetDimmSPDInfoTest(Device* device) : SpdCounterTest(device) {}
  SetDimmSPDInfoTest(const SetDimmSPDInfoTest& other) = default;

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new SetDimmSPDInfoTest(*this); }

 protected:
  const ByteSet& ByteSetFor(const std::uint8_t* spd) const override;
  bool WriteSpdByte() override;
  bool ReadSpdByte(std::uint8_t& value) override;
};

class SetDimmSPDInfoTestIpmi : public SpdCounterTest {
 public:
  static constexpr const char* className = "SetDimmSPDInfoTestIpmi";
  SetDimmSPDInfoTestIpmi() = default;
  explicit SetDimmSPDInfoTestIpmi(Device* device) : SpdCounterTest(device) {}
  SetDimmSPDInfoTestIpmi(const SetDimmSPDInfoTestIpmi& other) = default;

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new SetDimmSPDInfoTestIpmi(*this); }

 protected:
  const ByteSet& ByteSetFor(const std::uint8_t* spd) const override;
  bool WriteSpdByte() override;
  bool ReadSpdByte(std::uint8_t& value) override;
  int ComparedValue(std::uint8_t value) const override;
  void DebugMiscompare(int actual) const override;
  std::string FailureDetail(int actual) const override;

 private:
  // A request of the SPD byte command; false when no reply with the byte came.
  bool send(std::uint8_t operation);
  IpmiReply m_Reply;
};

// The counter test the device offers: through the management controller when the resilient-memory
// layout comes from it or the memory is DDR3, else through the health driver.
Test* MakeSpdCounterTest(TotalMemoryDevice* device);
