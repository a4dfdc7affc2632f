// A removable-disk cartridge drive that the operating system presents as a disk: its model, its device
// path, its firmware and the cartridge's capacity, and the test that ejects the cartridge.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"

class RdxTapeDevice : public ScsiBlockDevice {
 public:
  RdxTapeDevice() : RdxTapeDevice("") {}
  explicit RdxTapeDevice(const std::string& name);
  // The copy sends through a driver of its own: each drive deletes the one it holds.
  RdxTapeDevice(const RdxTapeDevice& other);
  ~RdxTapeDevice() override;

  std::int32_t GetStreamVersion() const override { return 0; }
  // The SCSI device's record, then the model and the device path.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  using ScsiBlockDevice::Assign;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RdxTapeDevice"; }
  RdxTapeDevice* Clone() const override { return new RdxTapeDevice(*this); }
  std::string GetDeviceClass() const override { return "rdxTape"; }
  void DoID(XmlObject& element, bool catalogOnly) override;
  bool IsUnitReady() override { return IsMediaPresent(); }

  // A cartridge is loaded when the drive reports a block count and a block size; a read that throws
  // counts as none.
  bool IsMediaPresent();
  // "Media Not Installed" without a cartridge, else its size in Mbytes or Gbytes.
  std::string CapacityText();
  // The cartridge just left the drive: its capacity is asked again next time.
  void ForgetMedium() { ForgetCapacity(); }

  const std::string& GetModelText() const { return model; }
  void SetModel(const std::string& text) { model = text; }
  const std::string& GetDevicePath() const { return devicePath; }
  void SetDevicePath(const std::string& text) { devicePath = text; }

 private:
  std::string model;
  std::string devicePath;
};

// Makes sure a cartridge is in the drive (asking the operator for one when not), then ejects it.
class RdxEjectTest : public Test {
 public:
  RdxEjectTest() : RdxEjectTest("", nullptr) {}
  RdxEjectTest(const std::string& name, Device* device);
  RdxEjectTest(const RdxEjectTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RdxEjectTest"; }
  Persistent* Clone() const override { return new RdxEjectTest(*this); }
  // It ejects the cartridge: held as the tape's eject test.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

  // The waits for a cartridge after the operator was asked for one.
  static constexpr int mediaWaits = 10;
  static constexpr std::int16_t mediaWaitMs = 1000;
};
