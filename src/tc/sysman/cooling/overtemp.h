// The board's over-temperature circuitry (factory): one device per over-temperature chip that this
// system's configuration lists, each with OverTempTest, which forces the condition on the chip's sensors
// and watches the system react. The chip kinds are in overtempchips.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/sysman/i2c/i2cdevice.h"

class OverTempBaseDevice : public I2CDevice {
 public:
  OverTempBaseDevice() = default;
  explicit OverTempBaseDevice(const std::string& name) : I2CDevice(name) {}
  OverTempBaseDevice(const OverTempBaseDevice& other) = default;

  std::string GetDeviceClass() const override { return "TamselTempDevice"; }
  void Initialize() override = 0;
  // Nothing of the chip kinds' own to forget.
  void Uninitialize() override {}
  // OverTempTest only in the factory or the catalog.
  void DoID(XmlObject& element, bool catalogOnly) override;

  // The chip's register through the bound controller; every kind reaches it alike.
  virtual std::uint8_t ReadRegister(std::uint8_t offset);
  virtual void WriteRegister(std::uint8_t offset, std::uint8_t value);
  // True: every configured sensor tripped and recovered; a detected failure is a ZunError.
  virtual bool forceOverTemp(bool interruptsOnly, std::int32_t delaySeconds) = 0;
  // Puts back what a killed run of the chip left changed and noted in the write directory (nothing by
  // default); the identification calls it while no live run holds the device.
  virtual void PutBackKilledRun() {}
  // The running test's cancel, looked at in the long waits of forceOverTemp (none outside a run).
  void SetCancelCheck(std::function<bool()> check) { cancelCheck = std::move(check); }
  bool Canceled() const { return cancelCheck && cancelCheck(); }
  // Sleeps `milliseconds` in short slices; false, at once, when the run is canceled.
  bool PauseUnlessCanceled(std::uint64_t milliseconds) const;

 private:
  std::function<bool()> cancelCheck;
};

// A test of an I2C device; it never marks the device busy.
class I2CTest : public Test {
 public:
  I2CTest() = default;
  I2CTest(const std::string& name, Device* device) : Test(name, device) {}
  I2CTest(const I2CTest& other) = default;
  bool LocksDevice() const override { return false; }
};

class OverTempTestFan : public SysManClass<OverTempTestFan, I2CTest> {
 public:
  static constexpr const char* className = "OverTempTestFan";

  OverTempTestFan() { setFlags(); }
  explicit OverTempTestFan(Device* device) : SysManClass("OverTempTest", device) { setFlags(); }
  OverTempTestFan(const OverTempTestFan& other) : SysManClass(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  // It lowers limits and clears the shutdown enables over the values it found and writes those back:
  // a run beside it would take the lowered and cleared ones for the values found and leave them.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
  BooleanParameter interruptsOnly;
  NumericParameter<int> delayAfterOverheat;
};

// Appends (through `add`) one device per over-temperature chip of this system's configuration, in the
// order WD, GC, HW; an error ends it, keeping the devices appended so far.
void BuildOverTempDevices(const std::function<bool(Device*)>& add);
