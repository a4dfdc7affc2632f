// An optical drive driven as a SCSI device through the operating system's block channel: the identity
// texts discovery gives it, its property page and its read, no-media, readiness and LED tests.
#pragma once

#include <string>

#include "tc/storage/blockdevices/osblockdevice.h"

class ScsiCdrom : public OsBlockDevice {
 public:
  ScsiCdrom() : ScsiCdrom("", "") {}
  // No model until discovery gives one: the description starts empty.
  ScsiCdrom(const std::string& name, const std::string& path) : OsBlockDevice(name, path) { SetDescription(""); }
  // The block device only: the identity texts start empty.
  ScsiCdrom(const ScsiCdrom& other) : OsBlockDevice(other) {}
  ~ScsiCdrom() override = default;

  // The identity texts are not kept: discovery gives them again.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override {
    OsBlockDevice::Serialize(stream, storing, version);
  }
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiCdrom"; }
  ScsiCdrom* Clone() const override { return new ScsiCdrom(*this); }
  // "usbCdrom" when the name holds "usb" (lower case), else "cdrom".
  std::string GetDeviceClass() const override;
  std::string GetCaptionName() const override;
  void ToXml(XmlObject& element, bool catalogOnly) override;

  // The model is the device's description.
  virtual void SetModel(const std::string& text) { SetDescription(text); }
  virtual void SetFirmware(const std::string& text) { firmware = text; }
  virtual void SetDriveType(const std::string& text) { driveType = text; }
  virtual void SetSerialNumber(const std::string& text) { serialNumber = text; }

 private:
  std::string firmware;
  std::string driveType;
  std::string serialNumber;
};
