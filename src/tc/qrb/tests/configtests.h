// The processor's configuration states: its enable option set or cleared, its security jumper checked,
// its network interface's static address cleared back to DHCP.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

// The enable option of the miscellaneous configuration, set or cleared.
class MisclConfigTest : public QrbTest<MisclConfigTest> {
 public:
  static constexpr const char* className = "MisclConfigTest";
  MisclConfigTest() = default;
  explicit MisclConfigTest(Device* device);
  MisclConfigTest(const MisclConfigTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The security jumper's state against the expected one.
class SecurityJumperTest : public QrbTest<SecurityJumperTest> {
 public:
  static constexpr const char* className = "SecurityJumperTest";
  SecurityJumperTest() = default;
  explicit SecurityJumperTest(Device* device);
  SecurityJumperTest(const SecurityJumperTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The NIC's IP address, mask and domain suffix cleared, its DHCP client on.
class ClearXMCIpAddressTest : public QrbTest<ClearXMCIpAddressTest> {
 public:
  static constexpr const char* className = "ClearXMCIpAddressTest";
  ClearXMCIpAddressTest() = default;
  explicit ClearXMCIpAddressTest(Device* device);
  ClearXMCIpAddressTest(const ClearXMCIpAddressTest& other) = default;
  bool DoRun(XmlObject& command) override;
};
