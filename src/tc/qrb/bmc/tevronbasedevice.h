// The base of the IPMI-based management controllers: the identification shape every kind shares and the
// operations their tests reach the controller through.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

// The firmware-version record: revision (major in the high byte, two BCD digits of minor in the low
// byte), then a packed date word.
struct TevronFirmwareRecord {
  std::uint16_t revision = 0;
  std::uint32_t date = 0;
};

class TevronBaseDevice : public Device {
 public:
  TevronBaseDevice() = default;
  TevronBaseDevice(const std::string& name, bool makeUnique) : Device(name, makeUnique) {}
  TevronBaseDevice(const TevronBaseDevice& other) = default;

  std::string GetDeviceClass() const override { return "TevronDevice"; }
  // Caption, description by kind, category, then the kind's own identification.
  void DoID(XmlObject& element, bool catalogOnly) override;

  virtual std::int32_t GetDeviceKind() const = 0;
  // The kind the device's tests are built with: a kind's tests carry its texts also in the catalog,
  // where the device is never initialised.
  virtual std::int32_t GetTestKind() const { return GetDeviceKind(); }
  virtual void IdentifyDevice(XmlObject& element, bool catalogOnly) = 0;
  virtual bool ClearLog() = 0;
  virtual bool GetFirmwareVersion(TevronFirmwareRecord& record) = 0;
  virtual std::uint16_t GetSelInformation(int what) = 0;
  virtual bool GetUidInformation() = 0;
  virtual int ReadLog(bool checkErrors) = 0;
  virtual bool StartNicLoopback() = 0;
  virtual bool StopNicLoopback() = 0;
  virtual bool RunNicLoopback(std::uint32_t count) = 0;
  virtual bool NicLoopback() = 0;
  // The packet count a controller takes for a NIC loopback without end.
  static constexpr std::uint32_t endlessLoopbackCount = 0xFFFF;
  // Whether the continuous loopback still runs; a controller that cannot tell is taken to.
  virtual bool NicLoopbackContinues() { return true; }
  // The continuous loopback a host killed in a loopback run left noted is stopped, if it still runs; the
  // note stays while the stop goes unanswered. The caller holds the device.
  void StopLoopbackLeftByKilledRun();

  // The description of a device kind (translated).
  static std::string kindDescription(std::int32_t kind);
};
