// The compliance device's three tests: the SMBIOS structures against the configuration's expectations
// (report in smbios.log of the write directory), the ACPI identifiers and sleep states of the operating
// system's registry (acpi.log), and the SPMI table that describes the IPMI controller (ipmi.log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ComplianceDevice;

class ComplianceSMBIOSTest : public SysManTest<ComplianceSMBIOSTest, Test> {
 public:
  static constexpr const char* className = "ComplianceSMBIOSTest";
  static constexpr bool locksDevice = false;

  ComplianceSMBIOSTest() { setFlags(); }
  explicit ComplianceSMBIOSTest(Device* device);
  ComplianceSMBIOSTest(const ComplianceSMBIOSTest& other) = default;

  bool DoRun(XmlObject& command) override;
  // One structure type of the device's table copy against `system` (null: no expectations); its lines
  // go to `log`; true when it counts as matched.
  bool CheckType(ComplianceDevice& device, int type, std::string& log);

  const XmlObject* system = nullptr;

 private:
  void setFlags();

  std::int32_t matched = 0;
  std::int32_t total = 0;
  std::uint16_t serialPorts = 0, parallelPorts = 0, keyboardPorts = 0, mousePorts = 0, usbPorts = 0;
};

class ComplianceACPITest : public SysManTest<ComplianceACPITest, Test> {
 public:
  static constexpr const char* className = "ComplianceACPITest";
  static constexpr bool locksDevice = false;

  ComplianceACPITest() { setFlags(); }
  explicit ComplianceACPITest(Device* device);
  ComplianceACPITest(const ComplianceACPITest& other) = default;

  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

class ComplianceIPMITest : public SysManTest<ComplianceIPMITest, Test> {
 public:
  static constexpr const char* className = "ComplianceIPMITest";
  static constexpr bool locksDevice = false;

  ComplianceIPMITest() { setFlags(); }
  explicit ComplianceIPMITest(Device* device);
  ComplianceIPMITest(const ComplianceIPMITest& other) = default;

  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

// The ACPI checks on the device with the configuration's COMPLIANCE element (null: none); the report is
// appended to acpi.log.
bool RunAcpiChecks(ComplianceDevice& device, const XmlObject* system);
// 1 when the OEM id of the registry key's first subkey (its '_' padding taken off) is `expected`, 0
// when it differs, -1 when it cannot be read.
int ReadAcpiOemId(const std::string& path, const std::string& expected, std::string& got);
// Whether "_<STATE>_" lies in the first 2048 bytes of the DSDT or in its last 2048.
bool FindAcpiState(const std::string& upperCaseState, const std::vector<std::uint8_t>& dsdt);
// 1 when the text occurs at a position p, start <= p < end, with p + its length < end.
int FindTextInBuffer(const std::string& text, std::size_t start, std::size_t end, const std::uint8_t* bytes);
