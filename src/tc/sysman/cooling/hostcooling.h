// This host's fans and temperature sensors from its hardware monitors (platform/sysman/host_hwmon.h), read
// only: the fan slots and temperature devices of a machine whose description names that source and has
// no health driver. Their tests judge the readings; nothing is ever written to a monitor.
#pragma once

#include <cstdint>
#include <string>

#include "tc/sysman/cooling/fanslot.h"
#include "tc/sysman/cooling/tempdevice.h"

// The sysfs directory of this host's hardware monitors as the machine names it (the machine installed
// first); empty when it names none.
std::string hostMonitorSource();

class HostFanSlotDevice : public SysManDevice<HostFanSlotDevice, FanSlotDevice> {
 public:
  static constexpr const char* className = "HostFanSlotDevice";
  static constexpr const char* deviceClass = "fanSlot";

  HostFanSlotDevice() = default;
  // The fan at `index` of the monitors' fans in their order.
  HostFanSlotDevice(const std::string& name, int32_t index) : SysManDevice(name, index) {}
  HostFanSlotDevice(const HostFanSlotDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
  // Present while its rpm reads; failed when the monitor flags it; never redundant.
  int IsRedundant() override { return 0; }
  int IsFailed() override;
  int IsPresent() override;
};

class HostTempDevice : public SysManDevice<HostTempDevice, TempDevice> {
 public:
  static constexpr const char* className = "HostTempDevice";
  static constexpr const char* deviceClass = "temp";

  HostTempDevice() = default;
  // The sensor at `index` of the monitors' temperatures in their order, named temp<index + 1>.
  explicit HostTempDevice(int32_t index) : SysManDevice(index, -1, -1) {}
  HostTempDevice(const HostTempDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
  bool IsOverThreshold() override;
  // The reading against the monitor's limit (none: no upper check) less the offset, and the minimum.
  int IsOverThreshold(int offset, int minimum, int& reading, int& threshold) override;
};
