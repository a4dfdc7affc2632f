// The baseboard management controller itself: identified by Get Device ID (name, description, model and
// the firmware version its UID test chooses by), its LAN MAC address checked against the site's
// prefixes in the factory, and the unit-identification light switched by Chassis Identify. It carries
// the self-test results test and the chassis UID test.
#pragma once

#include <cstdint>
#include <string>

#include "tc/sysman/bmc/ipmidevice.h"

class BmcDevice : public SysManDevice<BmcDevice, IpmiDevice> {
 public:
  static constexpr const char* className = "BmcDevice";
  static constexpr const char* deviceClass = "BMC";

  BmcDevice() = default;
  explicit BmcDevice(const std::string& name) : SysManDevice(name) {}
  // Only the IpmiDevice part: the texts start empty.
  BmcDevice(const BmcDevice& other) : SysManDevice(other) {}

  // The IpmiDevice part, then the firmware version text (the only text kept).
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  // The MAC check: its two properties in the factory without the health driver, nothing elsewhere.
  virtual void CheckMacAddress(XmlObject& element);
  // Chassis Identify: 1 on until switched off, 2 on for the controller's interval, 3 on for `seconds`,
  // 4 off (another option is sent as 2). True when the controller completed it; a request that was not
  // carried is the ZunError "Indefinite UID ON not supported".
  virtual bool SetUid(int option, std::uint8_t seconds = 0);
  // While a chassis UID run may have the light on it is noted here in the write directory, so the
  // identification switches off a light that a host killed meanwhile left on; empty for a nameless device.
  std::string LitUidNote() const;

  const std::string& GetFirmwareVersion() const { return firmwareVersion; }
  void SetFirmwareVersion(const std::string& text) { firmwareVersion = text; }
  const std::string& GetNameText() const { return nameText; }
  const std::string& GetDescriptionText() const { return descriptionText; }
  const std::string& GetModelText() const { return modelText; }

 private:
  // A live run's light is its own: only with the light's hold taken.
  void SwitchOffUidLeftOn();

  std::string descriptionText;
  std::string nameText;
  std::string modelText;
  std::string firmwareVersion;
};

// The tests of the controller: nothing beyond IpmiTest.
class BmcTest : public IpmiTest {
 public:
  BmcTest() = default;
  BmcTest(const std::string& name, BmcDevice* device) : IpmiTest(name, device) {}
  BmcTest(const BmcTest& other) = default;
};

class BmcSelfTest : public SysManTest<BmcSelfTest, BmcTest> {
 public:
  static constexpr const char* className = "BmcSelfTest";
  static constexpr bool locksDevice = false;

  BmcSelfTest() { setFlags(); }
  explicit BmcSelfTest(BmcDevice* device);
  BmcSelfTest(const BmcSelfTest& other) : SysManTest(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

// This system's IPMI apparatus in the system configuration (the first APPARATUS of type IPMI of the
// SYSTEM entry keyed by the machine id); empty when there is none.
XmlObject IpmiApparatus();
// The apparatus's `enable` switch for the chassis UID test: true unless it is there and its low byte,
// read as a decimal number, is 0.
bool IsIpmiApparatusEnabled();
