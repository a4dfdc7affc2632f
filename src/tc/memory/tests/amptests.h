// The Advanced Memory Preservation tests: the mirrored, online-spare and RAID modes. Each checks the
// states the memory subsystem, its cartridges and DIMMs report for the mode; the mirrored and
// online-spare tests also have a fault provoked (the operator's error injection switch, or the
// firmware's injection request) and check the switchover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class AmpTest : public Test {
 public:
  AmpTest() = default;
  AmpTest(const std::string& name, Device* device);
  AmpTest(const AmpTest& other) : Test(other), m_FailureCode(other.m_FailureCode) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "AmpTest"; }
  Persistent* Clone() const override { return new AmpTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject&) override { return true; }
  virtual void ThrowFailure();

  static void GetMemorySubsystemStatusText(std::int32_t value, char* buffer, std::size_t length);
  static void GetCartridgeStateText(std::int32_t value, char* buffer, std::size_t length);
  static void GetCartridgeHealthText(std::int32_t value, char* buffer, std::size_t length);
  static void GetDimmStatusText(std::int32_t value, char* buffer, std::size_t length);

  [[noreturn]] void ThrowMemorySubsystemStatusError(std::int32_t expected, std::int32_t received);
  [[noreturn]] void ThrowCartridgeStateError(std::int32_t expected, std::int32_t received, std::uint8_t cartridge);
  [[noreturn]] void ThrowCartridgeHealthError(std::int32_t expected, std::int32_t received, std::uint8_t cartridge);
  [[noreturn]] void ThrowDimmStatusError(std::int32_t expected, std::int32_t received, std::uint8_t dimm,
                                         std::uint8_t cartridge);
  [[noreturn]] void ThrowCartridgeDataError(std::uint8_t cartridge);
  [[noreturn]] void ThrowDimmDataError(std::uint8_t dimm, std::uint8_t cartridge);
  [[noreturn]] void ThrowMissingImlEvent(std::uint16_t eventClass, std::uint16_t eventCode);

  std::int32_t FailureCode() const { return m_FailureCode; }

 protected:
  [[noreturn]] void throwDetail(std::int32_t code, const char* caption, const std::string& detail);
  // The configuration check the online-spare and RAID tests share: the mode's value at `modeOffset`
  // (0 sets `notConfigured`), then the subsystem, cartridge 1 (health `health`) and DIMMs 1 to 4.
  bool verifyConfiguration(std::uint8_t* buffer, std::size_t modeOffset, std::int32_t notConfigured,
                           std::int32_t health);
  // Subsystem status, cartridge 1's state and health, DIMMs' statuses, each as expected or thrown.
  bool expectSubsystem(std::uint8_t* buffer, std::int32_t expected);
  void expectCartridge(std::uint8_t* buffer, std::int32_t state, std::int32_t health);
  void expectDimm(std::uint8_t* buffer, std::uint8_t dimm, std::int32_t status);

  std::int32_t m_FailureCode = 0;
};

class AmpMirrorTest : public AmpTest {
 public:
  AmpMirrorTest() = default;
  explicit AmpMirrorTest(Device* device);
  AmpMirrorTest(const AmpMirrorTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "AmpMirrorTest"; }
  Persistent* Clone() const override { return new AmpMirrorTest(*this); }
  bool DoRun(XmlObject& command) override;

  bool IsMirroredModeActive();
  bool AreMirroredDimmsHealthy();
  bool IsCartridgeHealthy(std::uint8_t cartridge);
  bool IsDimmHealthy(std::uint8_t cartridge, std::uint8_t dimm);
};

class AmpOlsTest : public AmpTest {
 public:
  AmpOlsTest() = default;
  explicit AmpOlsTest(Device* device);
  AmpOlsTest(const AmpOlsTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "AmpOlsTest"; }
  Persistent* Clone() const override { return new AmpOlsTest(*this); }
  bool DoRun(XmlObject& command) override;

  bool VerifyConfiguration(std::uint8_t* buffer);
  bool CauseSwitchover();
  bool VerifySwitchoverInitiated(std::uint8_t* buffer);
  bool VerifySwitchoverFinished(std::uint8_t* buffer);
  [[noreturn]] void ThrowInjectionError(std::int32_t expected, std::int32_t received);
};

class AmpRaidTest : public AmpTest {
 public:
  AmpRaidTest() = default;
  explicit AmpRaidTest(Device* device);
  AmpRaidTest(const AmpRaidTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "AmpRaidTest"; }
  Persistent* Clone() const override { return new AmpRaidTest(*this); }
  bool DoRun(XmlObject& command) override;

  bool VerifyConfiguration(std::uint8_t* buffer);
};
