// The server's fan slots: one per populated slot of the health driver, with its status and detect
// tests, and one per fan sensor of the management controller's summary, which only reports.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/bmc/ipmidevice.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

// The name of a fan zone number; "Unknown" above 15.
std::string fanZoneName(int zone);

class FanSlotDevice : public SysManDevice<FanSlotDevice, Device> {
 public:
  static constexpr const char* className = "FanSlotDevice";
  static constexpr const char* deviceClass = "fanSlot";

  FanSlotDevice() = default;
  FanSlotDevice(const std::string& name, int32_t index) : SysManDevice(name, true), slotIndex(index) {}
  FanSlotDevice(const FanSlotDevice& other) : SysManDevice(other), slotIndex(other.slotIndex) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  // The slot's flags as the health driver reports them now; 0 when it hands back no slot.
  virtual int IsRedundant();
  virtual int IsFailed();
  virtual int IsPresent();
  int32_t GetSlotIndex() const { return slotIndex; }

 private:
  // "Low Speed" or "High Speed" when this system's configuration asks for the mode, else empty.
  std::string performanceMode();
  int32_t slotIndex = -1;
};

class IpmiFanSlotDevice : public SysManDevice<IpmiFanSlotDevice, IpmiDevice> {
 public:
  static constexpr const char* className = "IpmiFanSlotDevice";
  static constexpr const char* deviceClass = "fanSlot";

  IpmiFanSlotDevice() = default;
  IpmiFanSlotDevice(const std::string& name, std::uint8_t slot, int32_t rpm)
      : SysManDevice(name), slotNumber(slot), reading(rpm) {}
  IpmiFanSlotDevice(const IpmiFanSlotDevice& other)
      : SysManDevice(other), slotNumber(other.slotNumber), reading(other.reading) {}

  void DoID(XmlObject& element, bool catalogOnly) override;
  std::uint8_t GetSlotNumber() const { return slotNumber; }

 private:
  std::uint8_t slotNumber = 0;
  int32_t reading = 0;
};

class FanStatusTest : public SysManTest<FanStatusTest, Test> {
 public:
  static constexpr const char* className = "FanStatusTest";
  static constexpr bool locksDevice = true;

  FanStatusTest() = default;
  explicit FanStatusTest(Device* device);
  FanStatusTest(const FanStatusTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

class FanDetectTest : public SysManTest<FanDetectTest, Test> {
 public:
  static constexpr const char* className = "FanDetectTest";
  static constexpr bool locksDevice = true;

  FanDetectTest() = default;
  explicit FanDetectTest(Device* device);
  FanDetectTest(const FanDetectTest& other) = default;
  bool DoRun(XmlObject& command) override;
};
