// The fan-control backplane microcontroller behind the management controller's private bus (factory):
// its node id, the audible test that overrides the fans' PWM, and the duty-cycle test.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"
#include "vm/ipmi/ipmii2c.h"

class ptstream;

// The FanControl apparatus of this system's entry: where the microcontroller sits.
struct FanControlAddress {
  std::uint8_t bus = 0, channel = 0, address = 0;
  // The Master Write-Read bus selector of a private bus.
  std::uint8_t Selector() const { return ipmii2c::busSelector(channel, bus); }
};

// The checksum that makes the bytes sum to 0 modulo 256.
std::uint8_t fanControlChecksum(std::initializer_list<std::uint8_t> bytes);

class QuenmoorDevice : public SysManDevice<QuenmoorDevice, Device> {
 public:
  static constexpr const char* className = "QuenmoorDevice";
  static constexpr const char* deviceClass = "Quenmoor";

  QuenmoorDevice() = default;
  explicit QuenmoorDevice(const std::string& name) : SysManDevice(name, true) {}
  QuenmoorDevice(const QuenmoorDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
  // 0 when it cannot be read.
  int DiscoverNodeInformation();
};

class FanAudibleTest : public SysManTest<FanAudibleTest, Test> {
 public:
  static constexpr const char* className = "FanAudibleTest";
  static constexpr bool locksDevice = true;

  FanAudibleTest() = default;
  explicit FanAudibleTest(Device* device);
  FanAudibleTest(const FanAudibleTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

namespace fantests {
// The command's attribute as a number (`fallback` when it is absent).
int attributeOr(const XmlObject& command, const char* name, const char* fallback);
struct CatalogParameter {
  const char *name, *caption, *description, *min, *max, *defaultValue;
};
// The framework's entry with the parameters that the run reads from the command's attributes.
std::string withParameters(const std::string& entry, std::initializer_list<CatalogParameter> parameters,
                           bool translateCaption);
}  // namespace fantests

class FanDutyCycleTest : public SysManTest<FanDutyCycleTest, Test> {
 public:
  static constexpr const char* className = "FanDutyCycleTest";
  static constexpr bool locksDevice = true;

  FanDutyCycleTest() = default;
  explicit FanDutyCycleTest(Device* device);
  FanDutyCycleTest(const FanDutyCycleTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
