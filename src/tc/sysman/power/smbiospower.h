// The power usage an OEM SMBIOS structure (type 210) reports, and its factory range test.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

class SmbiosPowerDevice : public SysManDevice<SmbiosPowerDevice, Device> {
 public:
  static constexpr const char* className = "SmbiosPowerDevice";
  static constexpr const char* deviceClass = "SmbiosPowerDevice";

  SmbiosPowerDevice() = default;
  explicit SmbiosPowerDevice(const std::string& name) : SysManDevice(name, true) {}
  SmbiosPowerDevice(const SmbiosPowerDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
};

class Smbios210test : public SysManTest<Smbios210test, Test> {
 public:
  static constexpr const char* className = "Smbios210test";
  static constexpr bool locksDevice = true;

  Smbios210test() { setFlags(); }
  explicit Smbios210test(Device* device);
  Smbios210test(const Smbios210test& other) : SysManTest(other), reserved(other.reserved) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // The "Power usage" text of the type-210 structure, "???" without one.
  virtual std::string ReadPowerUsage();
  // Hexadecimal ("0x" prefix allowed), up to the first character that is no digit.
  static std::uint32_t ParsePowerUsage(const std::string& text);

 private:
  void setFlags();
  NumericParameter<int> lowerBoundary;
  NumericParameter<int> upperBoundary;
  int32_t reserved = 0;
};
