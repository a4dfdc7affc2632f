// USB mass-storage devices driven with SCSI commands: a USB disk or flash drive, a USB diskette drive
// and a USB tape drive. Each adds a few texts and a drive number of its own, its class word, caption and
// discovery element.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/scsiblockdevice.h"

class USBDisk : public ScsiBlockDevice {
 public:
  USBDisk();
  USBDisk(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId, std::uint8_t lun,
          const std::uint8_t* address);
  // A copy carries the block device only: its own texts start empty.
  USBDisk(const USBDisk& other) : ScsiBlockDevice(other) {}
  static USBDisk* CreateFromScsiDevice(const ScsiDevice& device);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "USBDisk"; }
  USBDisk* Clone() const override { return new USBDisk(*this); }
  std::string GetDeviceClass() const override { return "scsiDisk"; }
  std::string GetModel() override { return vendor + " " + model; }
  std::string GetCaptionName() const override;
  void ToXml(XmlObject& element, bool catalogOnly) override;
  // The capacity text from the device; the capacity in bytes.
  std::uint64_t UpdateCapacity();

 private:
  std::string vendor;
  std::string model;
  std::string serialNumber;
  std::string capacity;
};

class USBFloppy : public ScsiBlockDevice {
 public:
  USBFloppy();
  explicit USBFloppy(const std::string& name);
  USBFloppy(const USBFloppy& other) : ScsiBlockDevice(other) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "USBFloppy"; }
  USBFloppy* Clone() const override { return new USBFloppy(*this); }
  std::string GetDeviceClass() const override { return "Diskette"; }
  std::string GetCaptionName() const override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  std::uint32_t GetFloppyNumber() const { return driveNumber; }
  void SetFloppyNumber(std::uint32_t value) { driveNumber = value; }
  void SetVendor(const std::string& value) { vendor = value; }
  void SetModel(const std::string& value) { model = value; }
  const std::string& GetVendor() const { return vendor; }
  const std::string& GetModelText() const { return model; }

 private:
  std::string vendor;
  std::string model;
  std::string unused;
  std::uint32_t driveNumber = 0;
};

class UsbTape : public ScsiDevice {
 public:
  UsbTape();
  explicit UsbTape(const std::string& name);
  // The copy drives the tape through a driver of its own: each tape deletes the one it holds.
  UsbTape(const UsbTape& other);
  ~UsbTape() override;

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "UsbTape"; }
  UsbTape* Clone() const override { return new UsbTape(*this); }
  std::string GetDeviceClass() const override { return "usbTape"; }
  std::string GetCaptionName() const override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  std::uint32_t GetTapeNumber() const { return driveNumber; }
  void SetTapeNumber(std::uint32_t value) { driveNumber = value; }

 private:
  std::string texts[3];
  std::uint32_t driveNumber = 0;
};
